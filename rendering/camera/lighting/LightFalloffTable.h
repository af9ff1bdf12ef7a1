#pragma once
// The distance falloff lookup table the real-time GI kit reads for a light:
// 13 samples at fixed fractions of the light's range. Tables are shared by
// every light with the same kind and range, through an atomic reference count.

#include <atomic>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/utilities/Hash128.h"

enum LightFalloffKind : int32_t
{
    kLightFalloffInverseSquared = 0, // with smooth range attenuation
    kLightFalloffInverseSquaredNoRangeAttenuation = 1,
    kLightFalloffLinear = 2,
    kLightFalloffLegacy = 3,
    kLightFalloffLegacyAlias = 4, // treated exactly like 3
};

// The kit's table block (64 bytes): two integers, then fourteen floats.
struct InputLightFalloffTableBlock
{
    int32_t header[2];
    float values[14];
};
static_assert(sizeof(InputLightFalloffTableBlock) == 64);

// The kit's default table: integers 0, every value 0 but the last, which is 1.
void InitDefaultInputLightFalloffTable(InputLightFalloffTableBlock& block);

Hash128 HashLightFalloffParams(int32_t kind, float range);

class ZerozaInputLightFalloffTable
{
public:
    // Allocated with `label`; the reference count starts at 0.
    static ZerozaInputLightFalloffTable* Create(MemLabelId label, int32_t kind, float range);

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release frees the table block and the object.
    void Release();

    const InputLightFalloffTableBlock* GetTable() const { return m_Table; }
    int32_t GetKind() const { return m_Kind; }
    // -1 for the legacy kinds, whose table does not depend on the range.
    float GetRange() const { return m_Range; }
    uint32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }
    Hash128 GetHash() const { return HashLightFalloffParams(m_Kind, m_Range); }

    virtual ~ZerozaInputLightFalloffTable() = default;

protected:
    ZerozaInputLightFalloffTable(MemLabelId label, int32_t kind, float range);
    // Frees the table block.
    virtual void ReleaseTableData();

private:
    std::atomic<uint32_t> m_RefCount{ 0 };
    InputLightFalloffTableBlock* m_Table = nullptr;
    int32_t m_Kind;
    float m_Range;
    MemLabelId m_Label;
};
