/*
 * Manages the lifetime of counted light-probe blocks and builds the sorted table that finds a
 * probe set by its hash. A block starts with one holder, from Create or CreateCopy, and frees
 * itself in the Release that drops the last one.
 */
#include "graphics/textures/LightProbeSharedData.h"

#include <algorithm>

void ProbeSetTetrahedralization::Clear()
{
    m_HullRays.clear_dealloc();
    m_Tetrahedra.clear_dealloc();
}

bool Hash128Less(const Hash128& a, const Hash128& b)
{
    return a.u64[0] != b.u64[0] ? a.u64[0] < b.u64[0] : a.u64[1] < b.u64[1];
}

void LightProbeData::Clear()
{
    m_Tetrahedralization.Clear();
    m_ProbeSets.clear_dealloc();
    m_Positions.clear_dealloc();
}

void LightProbeData::BuildProbeSetLookup(dynamic_array<std::pair<Hash128, ProbeSetIndex>>& out) const
{
    out.clear();
    for (const ProbeSetIndex& set : m_ProbeSets)
        out.push_back({ set.m_Hash, set });
    const auto byHash = [](const auto& a, const auto& b) { return Hash128Less(a.first, b.first); };
    // Stability matters: sets of equal hash keep their stored order, so the unique step below
    // retains the earliest. Sets with hashes B, A, A end as the first A, then B.
    std::stable_sort(out.begin(), out.end(), byHash);
    auto last = std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    out.erase(last, out.end());
}

LightProbeSharedData::LightProbeSharedData(MemLabelId arrayLabel) : coefficients(arrayLabel), occlusion(arrayLabel) {}

// Member by member: each array keeps its source's label and gets storage of its own.
LightProbeSharedData::LightProbeSharedData(const LightProbeSharedData& source)
    : label(source.label), coefficients(source.coefficients), occlusion(source.occlusion), data(source.data)
{
}

LightProbeSharedData* LightProbeSharedData::Create()
{
    return VISTREL_NEW(LightProbeSharedData, MemLabelId::GI)(MemLabelId::GI);
}

LightProbeSharedData* LightProbeSharedData::CreateCopy(const LightProbeSharedData& source)
{
    // The copy constructor leaves the count out, so it starts at 1 however many holders the source
    // has.
    return VISTREL_NEW(LightProbeSharedData, source.label)(source);
}

void LightProbeSharedData::Release()
{
    // The subtraction returns the count before it, so 1 means this caller was the last holder.
    if (refCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        VISTREL_DELETE(this, label);
    }
}
