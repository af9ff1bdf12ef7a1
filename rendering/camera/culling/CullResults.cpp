/*
 * Manages the life of one view's cull record and the pointers inside it. Jobs write into the
 * record through its fences, so destruction waits for them before anything they use is released.
 * The node filters read the view through pointers into the same record, and the LOD choices can be
 * moved into copies it owns, which leaves those pointers valid.
 */
#include "rendering/camera/culling/CullResults.h"

#include "core/jobs/JobSystem.h"
#include "rendering/camera/culling/SceneCullingHooks.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"

CullResults::CullResults()
{
    for (dynamic_array<int32_t>& list : visible)
        list.set_memory_label(MemLabelId::TempJobAlloc);
    for (dynamic_array<BaseRenderer*>& list : rendererTypeLists)
        list.set_memory_label(MemLabelId::TempJobAlloc);
    for (int32_t set = 0; set < kMaxLODDataSets; ++set)
    {
        lodLevelCopies[set].set_memory_label(MemLabelId::TempJobAlloc);
        lodFadeCopies[set].set_memory_label(MemLabelId::TempJobAlloc);
    }
}

CullResults::~CullResults()
{
    // Has to come first: a job still running could write into the arrays, the snapshot or the
    // batch output while they are being freed.
    WaitForAllJobs();
    if (snapshot != nullptr)
        snapshot->Release();
    ReleaseBatchCullingOutput(batchCullingOutput);
}

void CullResults::WaitForAllJobs()
{
    WaitForFence(rendererVisibilityFence);
    WaitForFence(cullingSystemFence);
    WaitForFence(lightFinalizationFence);
    WaitForFence(reflectionProbeOutputFence);
    WaitForFence(reflectionProbeFence);
    WaitForFence(rendererTypePostPassFence);
    // Each shadowed light's culling has a fence of its own, which the waits above do not cover.
    for (ShadowedLightCullingRecord& record : lights.shadowedLights)
        WaitForFence(record.fence);
}

void FillNodeCullingParameters(CullResults& results)
{
    const SceneCullingParameters& view = results.parameters;
    NodeCullingParameters& node = results.nodeParameters;
    node.planes = view.planes;
    node.planeCount = view.planeCount;
    node.cullingMask = view.cullingMask;
    // The distances are copied, so a later change to the view's needs another call to reach the
    // filters.
    for (int32_t layer = 0; layer < kNodeCullingLayerCount; ++layer)
        results.nodeLayerCullDistances[layer] = view.layerFarCullDistances[layer];
    node.layerCullDistances = results.nodeLayerCullDistances;
    node.layerCullMode = view.layerCullKind;
    node.origin = view.position;
    // Points at the record's own array, so the level pointers that KeepLODChoices replaces are
    // seen here without filling the parameters again.
    node.lodDataSets = results.lodDataSets;
    node.lodDataSetCount = results.lodDataSetCount;
}

void KeepLODChoices(CullResults& results)
{
    for (int32_t set = 0; set < results.lodDataSetCount; ++set)
    {
        LODDataSetVisibility& levels = results.lodDataSets[set];
        dynamic_array<uint8_t>& levelCopy = results.lodLevelCopies[set];
        // Null stays null, which means no choice was made. Levels already in the copy are skipped,
        // so a second call neither repeats the work nor assigns an array from its own storage.
        if (levels.groupVisibleLevels != nullptr && levels.groupVisibleLevels != levelCopy.data())
        {
            levelCopy.assign(levels.groupVisibleLevels, levels.groupVisibleLevels + levels.groupCount);
            levels.groupVisibleLevels = levelCopy.data();
        }
        const float* fades = results.lodFadeValues[set];
        dynamic_array<float>& fadeCopy = results.lodFadeCopies[set];
        if (fades != nullptr && fades != fadeCopy.data())
        {
            fadeCopy.assign(fades, fades + levels.groupCount);
            results.lodFadeValues[set] = fadeCopy.data();
        }
    }
}
