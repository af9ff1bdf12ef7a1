/*
 * Turns the snapshot's per-object light and probe lists into one range per main-queue node, so
 * that a draw can find its lights and probes by node index. Both builders first wait for the jobs
 * behind those lists, and then use an offset array just when it has one element more than there
 * are nodes; otherwise start and count keep their defaults. Light ranges point into indices copied
 * to the output, while probe ranges point straight into the snapshot's own array, so they hold
 * only as long as that array does.
 */
#include "rendering/context/drawing/DrawLightRanges.h"

#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
    constexpr int32_t kBakedOnly = 2;
    constexpr uint16_t kNoLightmapBelow = 0xFFFE;
}

bool MainLightAffectsNode(int32_t cullingMask, int32_t bakeCategory, int32_t layer, bool lightmapped)
{
    // The range test comes first because shifting a 32-bit value by a negative amount, or by 32 or
    // more, is undefined.
    if (layer < 0 || layer > 31 || (uint32_t(cullingMask) & (1u << layer)) == 0)
        return false;
    return !(lightmapped && bakeCategory == kBakedOnly);
}

void BuildDrawLightRanges(RenderSceneSnapshot& snapshot, int32_t mainLight, DrawLightRanges& out)
{
    PerObjectLists& lists = snapshot.perObjectLists;
    lists.WaitForJobs();
    const RenderNodeQueue& queue = snapshot.mainQueue;
    const uint32_t nodeCount = queue.GetNodeCount();
    const RenderNode* nodes = queue.GetNodesData();
    const dynamic_array<ActiveLight>& lights = snapshot.lights.activeLights;
    const ActiveLight* main = mainLight >= 0 && size_t(mainLight) < lights.size() ? &lights[size_t(mainLight)] : nullptr;
    // Node i owns the entries from offset i up to offset i + 1, so 3 nodes need 4 offsets: 0, 2,
    // 2, 5 give counts of 2, 0 and 3.
    const bool haveLists = lists.lightOffsets.size() == size_t(nodeCount) + 1;

    // Sized before the ranges are built, since they keep raw pointers into this array and a later
    // resize could move it.
    out.indices.resize_uninitialized(haveLists ? lists.lightEntries.size() : 0);
    for (size_t i = 0; i < out.indices.size(); ++i)
        out.indices[i] = lists.lightEntries[i].activeLightIndex;
    out.ranges.resize_initialized(nodeCount, PerDrawLightRange());
    for (uint32_t i = 0; i < nodeCount; ++i)
    {
        PerDrawLightRange& range = out.ranges[i];
        const RenderNode& node = nodes[i];
        const bool lightmapped = node.renderData.lightmapIndex < kNoLightmapBelow;
        range.mainLight = main != nullptr && MainLightAffectsNode(main->cullingMask, main->bakeCategory, node.layer, lightmapped);
        // The main-light flag above does not depend on the lists, so it is set even for nodes that
        // leave here with an empty range.
        if (!haveLists)
            continue;
        const uint32_t start = lists.lightOffsets[i] & kObjectLightOffsetMask;
        const uint32_t end = lists.lightOffsets[size_t(i) + 1] & kObjectLightOffsetMask;
        range.start = int32_t(start);
        range.count = end > start ? int32_t(end - start) : 0;
        range.indices = out.indices.data() + start;
    }
}

void BuildDrawProbeRanges(RenderSceneSnapshot& snapshot, DrawLightRanges& out)
{
    PerObjectLists& lists = snapshot.perObjectLists;
    lists.WaitForJobs();
    const uint32_t nodeCount = snapshot.mainQueue.GetNodeCount();
    const bool haveLists = lists.probeOffsets.size() == size_t(nodeCount) + 1;
    out.lightEntryCount = int32_t(lists.lightEntries.size());
    out.probes.resize_initialized(nodeCount, PerDrawLightRange());
    for (uint32_t i = 0; haveLists && i < nodeCount; ++i)
    {
        PerDrawLightRange& range = out.probes[i];
        const uint32_t start = lists.probeOffsets[i];
        const uint32_t end = lists.probeOffsets[size_t(i) + 1];
        range.start = int32_t(start);
        range.count = end > start ? int32_t(end - start) : 0;
        range.indices = lists.probeIndices.data() + start;
    }
}
