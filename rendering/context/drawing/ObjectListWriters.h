#pragma once
// The standard path's writers of a node's ranges in the per-object lists:
// "zeroza_LightData" with "zeroza_LightIndices0/1", and
// "zeroza_ReflectionProbeData"; each writes only when the node's range
// differs from the previous node's.

#include <cstdint>

class DrawBatcher;
struct PerDrawLightRange;

class ObjectLightDataWriter
{
public:
    ObjectLightDataWriter(DrawBatcher& batcher, bool lightIndices) : m_Batcher(batcher), m_LightIndices(lightIndices) {}
    void SetForNode(const PerDrawLightRange& lights);

private:
    bool SameAsLast(const PerDrawLightRange& lights) const;

    static constexpr int32_t kCachedIndices = 8;
    DrawBatcher& m_Batcher;
    bool m_LightIndices;
    bool m_Written = false;
    int32_t m_Count = 0;
    bool m_MainLight = false;
    int32_t m_Indices[kCachedIndices] = {};
    // Above eight lights only the list's identity is kept: its entries are compared in place.
    const int32_t* m_Entries = nullptr;
};

class ObjectProbeDataWriter
{
public:
    // `lightEntryCount`: the probe part of the combined index buffer starts after every light entry.
    ObjectProbeDataWriter(DrawBatcher& batcher, int32_t lightEntryCount) : m_Batcher(batcher), m_LightEntryCount(lightEntryCount) {}
    void SetForNode(const PerDrawLightRange& probes);

private:
    DrawBatcher& m_Batcher;
    int32_t m_LightEntryCount;
    bool m_Written = false;
    int32_t m_Count = 0;
    const int32_t* m_Indices = nullptr;
};
