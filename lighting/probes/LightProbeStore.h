#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "graphics/textures/LightProbeSharedData.h"

class LightProbes;

// The light probes of every loaded scene combined into one shared block. Readers
// that keep the block take a reference; the store copies a block somebody still
// holds before it changes it, so a frame in flight keeps its data.
class LightProbeStore
{
public:
    LightProbeStore();
    ~LightProbeStore();
    LightProbeStore(const LightProbeStore&) = delete;
    LightProbeStore& operator=(const LightProbeStore&) = delete;

    // No reference taken: valid until the store next changes.
    LightProbeSharedData* GetSharedData() const { return m_SharedData; }
    // With a reference the holder gives back with LightProbeSharedData::Release.
    LightProbeSharedData* AcquireSharedData();
    LightProbeSharedData* GetOrCreateSharedData();
    void MakeSharedDataUnique();

    void AddLightProbes(LightProbes* probes);
    void RemoveLightProbes(LightProbes* probes);
    void Clear();
    void SetLightProbes(LightProbes* probes);
    // Over the start of the combined coefficients, as far as both go.
    void SetBakedCoefficients(const SphericalHarmonicsL2* coefficients, size_t count);
    // Null (detaching, whatever the probes), or an array of one record per combined
    // probe, owned by the caller; an array of another length is refused.
    void SetRealtimeCoefficients(const dynamic_array<SphericalHarmonicsL2>* coefficients);
    const dynamic_array<SphericalHarmonicsL2>* GetRealtimeCoefficients() const { return m_RealtimeCoefficients; }
    // Combined probes less those of contents removed since the last clear.
    int32_t GetActiveProbeCount() const;

    static Hash128 ComputeContentHash(const LightProbes& probes);

    // Told when the combined probes need a new tetrahedralization (the managed
    // LightProbes class by default).
    void (*needsRetetrahedralization)() = nullptr;

    struct Entry
    {
        uint64_t probeSetOffset, probeSetCount, positionOffset, positionCount, coefficientOffset, coefficientCount;
        Hash128 contentHash;
        dynamic_array<Hash128> nonTetrahedralizedSets{ MemLabelId::HashMap };
    };
    const dynamic_array<Entry>& GetEntries() const { return m_Entries; }

private:
    struct HashByFirstWord
    {
        size_t operator()(const Hash128& hash) const { return static_cast<uint32_t>(hash.u64[0]); }
    };
    const Entry* FindEntry(const Hash128& hash) const;
    void RefreshContent(const Entry& entry, const LightProbes& probes);
    void MergeContent(LightProbes& probes, const Hash128& hash);
    void WarnOfCloseProbes(const LightProbes& probes) const;

    std::unordered_map<Hash128, LightProbes*, HashByFirstWord> m_ContentObjects;
    std::unordered_map<Hash128, int32_t, HashByFirstWord> m_ContentUsers;
    dynamic_array<Entry> m_Entries{ MemLabelId::DynamicArray };
    LightProbeSharedData* m_SharedData = nullptr;
    dynamic_array<Hash128> m_PendingRemovals{ MemLabelId::DynamicArray };
    const dynamic_array<SphericalHarmonicsL2>* m_RealtimeCoefficients = nullptr;
};

// The global store: null before CreateLightProbeStore and after DestroyLightProbeStore.
LightProbeStore* GetLightProbeStore();
void CreateLightProbeStore();
void DestroyLightProbeStore();
