/*
 * Turns each renderer list into the indices of its visible entries, either on the calling thread
 * or through jobs. A range starts as a list of candidates in the caller's buffer, which the
 * filters then narrow down in place.
 */
#include "rendering/camera/culling/RendererVisibility.h"

#include "core/jobs/JobSystem.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/SceneCullingJobs.h"
#include "rendering/context/IndexList.h"
#include "rendering/context/NodeVisibilityFilters.h"

int32_t CullRendererListRange(const CullResults& results, int32_t list, int32_t first, int32_t end, int32_t* out)
{
    const RendererSource& source = results.sources[list];
    const NodeCullingParameters& parameters = results.nodeParameters;
    IndexList indices{ out, 0, end - first };
    // Without nodes there is no layer or LOD data to read, so every index of the range starts as a
    // candidate.
    if (source.nodes == nullptr)
    {
        for (int32_t i = first; i < end; ++i)
            indices.indices[indices.size++] = i;
        FilterNodesByPlanes(parameters, source.bounds, indices);
        return indices.size;
    }
    CollectBaseVisibleNodes(parameters, source.nodes, first, end, indices);
    FilterNodesByPlanes(parameters, source.bounds, indices);
    FilterNodesByLayerDistance(parameters, source.nodes, source.bounds, indices);
    return indices.size;
}

void CullRendererListsSingleThreaded(CullResults& results)
{
    for (int32_t list = 0; list < results.listCount; ++list)
    {
        dynamic_array<int32_t>& visible = results.visible[list];
        const int32_t count = results.sources[list].count;
        // Sized for the case that everything is visible, then cut to the number found: 100
        // renderers with 37 visible end at size 37.
        visible.resize_uninitialized(static_cast<size_t>(count));
        visible.resize_uninitialized(static_cast<size_t>(CullRendererListRange(results, list, 0, count, visible.data())));
    }
}

void ScheduleRendererVisibilityJobs(JobFence& fence, CullResults& results)
{
    // Work still tied to this fence must end before the fence is reused and the visible lists are
    // written again.
    WaitForFence(fence);
    CullRendererListsInParallel(fence, results);
}
