/*
 * Packs, converts, reorders and resizes bone weights of variable count held in one array of 32-bit
 * words. The array starts with vertexCount + 1 offsets, counted from the array's own start,
 * followed by the entries; vertex v owns the words from packed[v] up to packed[v + 1]. Two
 * vertices with one and two bones give offsets 3, 4, 6 and then three entries. Any change to the
 * vertex count therefore shifts every offset. Apart from the resize, which tests the offsets
 * first, the functions that read the array trust it to match the vertexCount they are given.
 */
#include "graphics/meshes/VariableBoneWeights.h"

#include <algorithm>
#include <utility>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"

namespace
{
constexpr uint32_t kFullWeight = 65535;
constexpr float kWeightScale = 1.0f / 65535.0f;
constexpr uint32_t kFullWeightOnBoneZero = kFullWeight << 16;

// An entry keeps its weight in the high 16 bits and its bone index in the low 16.
uint32_t EntryWeight(uint32_t entry) { return entry >> 16; }
uint32_t EntryBone(uint32_t entry) { return entry & 0xFFFF; }

// Whether the offsets in front cover exactly the entries of `vertexCount` vertices.
bool OffsetsDescribe(const dynamic_array<uint32_t>& packed, uint32_t vertexCount)
{
    // The size test comes first so that the two offset reads stay inside the array. With both ends
    // fixed, rising offsets in between cannot leave the entries.
    if (packed.size() < size_t(vertexCount) + 1 || packed[0] != size_t(vertexCount) + 1 || packed[vertexCount] != packed.size())
        return false;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        if (packed[v + 1] < packed[v])
            return false;
    }
    return true;
}

// Appends one vertex's entries; false (logged) for no weights or rising ones.
bool PackVertex(uint32_t vertex, const BoneWeight1* weights, uint32_t count, uint32_t precisionBits, dynamic_array<uint32_t>& out)
{
    if (count == 0)
    {
        LogFormat(kLogError, "Vertex %u has zero bone weights!", vertex);
        return false;
    }
    const float steps = float((1u << precisionBits) - 1);
    // Counts come from a uint8_t per vertex, so at most 255 weights arrive here.
    BoneWeight1 kept[256];
    uint32_t keptCount = 1;
    kept[0] = weights[0];
    float sum = weights[0].weight;
    for (uint32_t k = 1; k < count; ++k)
    {
        // A dropped weight still bounds the next one.
        if (weights[k].weight > weights[k - 1].weight)
        {
            LogFormat(kLogError, "Vertex %u bone weights are not in descending order!", vertex);
            return false;
        }
        // Drops a weight that would be less than half a step of the running sum. At 8 bits, after
        // a first weight of 1.0, 0.001 is dropped and 0.01 is kept.
        if (weights[k].weight >= 0.5f / steps * (sum + weights[k].weight))
        {
            kept[keptCount++] = weights[k];
            sum += weights[k].weight;
        }
    }
    // A sum near zero is not divided by; all-zero weights quantise to 0 and the first bone
    // receives the full weight.
    if (sum > 0.00001f)
    {
        for (uint32_t k = 0; k < keptCount; ++k)
            kept[k].weight /= sum;
    }
    // What rounding leaves of the budget goes to the strongest, so the vertex sums to exactly 65535.
    uint32_t quantised[256];
    uint32_t budget = kFullWeight;
    for (uint32_t k = 0; k < keptCount; ++k)
    {
        // A script's weights may be negative, infinite or NaN: the step count is cast only
        // inside [0, steps], so such a weight quantises to 0 and the budget goes to the first.
        const float scaled = kept[k].weight * steps + 0.5f;
        const uint32_t stepCount = scaled >= 1.0f ? uint32_t(std::min(scaled, steps)) : 0u;
        // The budget caps the total: at 8 bits, two weights of 0.5 become 128 steps or 32768 each,
        // and the second is cut to 32767. Weights 0.75 and 0.25 give 48896 and 16384, and the 255
        // left over raises the first to 49151.
        quantised[k] = std::min(budget, stepCount << (16 - precisionBits));
        budget -= quantised[k];
    }
    quantised[0] += budget;
    for (uint32_t k = 0; k < keptCount && quantised[k] != 0; ++k)
    {
        // An entry holds 16 bits of its bone: a wider index would skin to another bone.
        if (kept[k].boneIndex < 0 || kept[k].boneIndex > 0xFFFF)
        {
            LogFormat(kLogError, "Vertex %u bone index %d is outside 0 to 65535!", vertex, int(kept[k].boneIndex));
            return false;
        }
        out.push_back((quantised[k] << 16) | uint32_t(kept[k].boneIndex));
    }
    return true;
}
} // namespace

bool PackVariableBoneWeights(dynamic_array<uint32_t>& out, const uint8_t* bonesPerVertex, const BoneWeight1* weights, uint32_t vertexCount,
                             uint32_t precisionBits)
{
    uint64_t total = 0;
    for (uint32_t v = 0; v < vertexCount; ++v)
        total += bonesPerVertex[v];
    // Built apart from `out`, so a vertex that fails leaves the caller's weights unchanged.
    dynamic_array<uint32_t> packed(out.get_memory_label());
    // An upper bound, since PackVertex may drop weights.
    packed.reserve(size_t(vertexCount) + 1 + total);
    packed.resize_initialized(size_t(vertexCount) + 1, 0u);
    const BoneWeight1* next = weights;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        // The size before appending is this vertex's offset, which is why the offset block has to
        // exist before any entry.
        packed[v] = static_cast<uint32_t>(packed.size());
        if (!PackVertex(v, next, bonesPerVertex[v], precisionBits, packed))
            return false;
        // Steps by the input count, not by the number of entries kept.
        next += bonesPerVertex[v];
    }
    packed[vertexCount] = static_cast<uint32_t>(packed.size());
    out = std::move(packed);
    return true;
}

void ConvertVariableToFourBone16(const dynamic_array<uint32_t>& packed, BoneWeights4UInt16* out, uint32_t vertexCount)
{
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const uint32_t first = packed[v];
        const uint32_t entries = packed[v + 1] - first;
        // Packed entries run from strongest to weakest, so the first four are the ones to keep.
        const uint32_t taken = std::min<uint32_t>(entries, 4);
        BoneWeights4UInt16& record = out[v];
        record = BoneWeights4UInt16{};
        uint32_t sum = 0;
        for (uint32_t k = 0; k < taken; ++k)
        {
            record.weight[k] = static_cast<uint16_t>(EntryWeight(packed[first + k]));
            record.boneIndex[k] = static_cast<uint16_t>(EntryBone(packed[first + k]));
            sum += record.weight[k];
        }
        // Only a vertex that lost entries needs rescaling to the full sum.
        if (entries <= 4 || sum == 0)
            continue;
        const float scale = float(kFullWeight) / float(sum);
        uint32_t rest = 0;
        for (uint32_t k = 1; k < 4; ++k)
        {
            record.weight[k] = static_cast<uint16_t>(scale * record.weight[k] + 0.5f);
            rest += record.weight[k];
        }
        // Taking the remainder absorbs the rounding. Five weights of 13107 leave four summing to
        // 52428; at scale 1.25 the last three become 16384 and the first 16383.
        record.weight[0] = static_cast<uint16_t>(kFullWeight - rest);
    }
}

void UnpackVariableBoneWeights(const dynamic_array<uint32_t>& packed, uint8_t* bonesPerVertex, BoneWeight1* weights, uint32_t vertexCount)
{
    BoneWeight1* next = weights;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        bonesPerVertex[v] = static_cast<uint8_t>(packed[v + 1] - packed[v]);
        // `weights` must have room for every entry of the array, as they are written back to back.
        for (uint32_t e = packed[v]; e < packed[v + 1]; ++e)
            *next++ = {float(EntryWeight(packed[e])) * kWeightScale, int32_t(EntryBone(packed[e]))};
    }
}

uint32_t GetMaxVariableBoneIndex(const dynamic_array<uint32_t>& packed, uint32_t vertexCount)
{
    uint32_t largest = 0;
    for (size_t e = size_t(vertexCount) + 1; e < packed.size(); ++e)
        largest = std::max(largest, EntryBone(packed[e]));
    return largest;
}

void BuildBoneToVertexLists(const dynamic_array<uint32_t>& packed, dynamic_array<dynamic_array<uint32_t>>& lists, uint32_t vertexCount)
{
    lists.clear();
    if (packed.size() <= size_t(vertexCount) + 1)
        return;
    // One list per bone up to the highest used; bones that no vertex names keep an empty list.
    lists.resize_initialized(GetMaxVariableBoneIndex(packed, vertexCount) + 1, dynamic_array<uint32_t>(lists.get_memory_label()));
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        for (uint32_t e = packed[v]; e < packed[v + 1]; ++e)
        {
            dynamic_array<uint32_t>& list = lists[EntryBone(packed[e])];
            // Vertices are visited in order, so a vertex already listed for this bone can only be
            // the last element.
            if (list.empty() || list.back() != v)
                list.push_back(v);
        }
    }
}

void ReorderVariableBoneWeights(dynamic_array<uint32_t>& packed, const uint32_t* newToOld, uint32_t vertexCount)
{
    dynamic_array<uint32_t> reordered(packed.get_memory_label());
    reordered.reserve(packed.size());
    reordered.resize_initialized(size_t(vertexCount) + 1, 0u);
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        reordered[v] = static_cast<uint32_t>(reordered.size());
        const uint32_t old = newToOld[v];
        // An index outside the old vertices gives a vertex without entries: its offset equals the
        // next one.
        if (old >= vertexCount)
            continue;
        for (uint32_t e = packed[old]; e < packed[old + 1]; ++e)
            reordered.push_back(packed[e]);
    }
    reordered[vertexCount] = static_cast<uint32_t>(reordered.size());
    packed = std::move(reordered);
}

void ResizeVariableBoneWeights(dynamic_array<uint32_t>& packed, uint32_t oldVertexCount, uint32_t newVertexCount)
{
    // Weights that are not the old vertices' were read for a stored vertex count: the load check judges them.
    if (packed.empty() || oldVertexCount == newVertexCount || !OffsetsDescribe(packed, oldVertexCount))
        return;
    dynamic_array<uint32_t> resized(packed.get_memory_label());
    if (newVertexCount < oldVertexCount)
    {
        const uint32_t removed = oldVertexCount - newVertexCount;
        // Fewer offsets in front move every entry down. Three vertices with one entry each have
        // offsets 4, 5, 6, 7; cut to two vertices they become 3, 4, 5.
        for (uint32_t v = 0; v <= newVertexCount; ++v)
            resized.push_back(packed[v] - removed);
        for (uint32_t e = oldVertexCount + 1; e < packed[newVertexCount]; ++e)
            resized.push_back(packed[e]);
    }
    else
    {
        const uint32_t added = newVertexCount - oldVertexCount;
        for (uint32_t v = 0; v <= oldVertexCount; ++v)
            resized.push_back(packed[v] + added);
        // Each added vertex owns one entry, so its end lies one past the previous end. Growing
        // from one single-entry vertex to three turns offsets 2, 3 into 4, 5, 6, 7.
        for (uint32_t k = 1; k <= added; ++k)
            resized.push_back(packed[oldVertexCount] + added + k);
        for (size_t e = size_t(oldVertexCount) + 1; e < packed.size(); ++e)
            resized.push_back(packed[e]);
        // These entries must follow the copied ones, where the added offsets point; they bind the
        // new vertices fully to bone 0.
        for (uint32_t k = 0; k < added; ++k)
            resized.push_back(kFullWeightOnBoneZero);
    }
    packed = std::move(resized);
}

void ClearVariableBoneWeights(dynamic_array<uint32_t>& packed) { packed.clear_dealloc(); }

bool SkinBufferUsesCapsTarget(const GraphicsCaps& caps, int32_t bonesPerVertex)
{
    // Variable-count skinning has a capability bit of its own; all other bone counts share one.
    return (caps.computeSkinningFlags & (bonesPerVertex == kVariableBones ? 64u : 32u)) != 0;
}
