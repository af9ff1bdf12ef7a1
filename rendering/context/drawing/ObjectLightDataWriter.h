#pragma once
// "zeroza_LightData" and "zeroza_LightIndices0/1" of the standard path: a
// node's range in the per-object light list, written only when it differs
// from the previous node's.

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
