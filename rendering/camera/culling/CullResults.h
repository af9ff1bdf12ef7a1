#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/strings/DynamicArray.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/context/ReflectionProbeCulling.h"
#include "rendering/context/culling/CullingResultsArrays.h"
#include "rendering/renderers/RendererTypes.h"

class BaseRenderer;
class RenderSceneSnapshot;

// Options of the scene cull, bits 2 to 4 of a cull request.
enum SceneCullOption : uint8_t
{
    kSceneCullLights = 1 << 2,
    kSceneCullReflectionProbes = 1 << 3,
    kSceneCullStereo = 1 << 4,
};

constexpr int32_t kMaxLODDataSets = 4;

// One batch renderer group's batches as a renderer list of their own (list
// kCullingOutputCount + i of the node preparation). Every batch is listed: the
// group's culling callback decides what shows.
struct BatchRendererList
{
    const SceneNode* batches = nullptr;
    int32_t count = 0;
    int32_t groupIndex = 0; // its record in the batch culling output
};

// Everything one view's cull leaves for its render; created by the caller per
// view and frame, filled, culled once by CullScene, read and destroyed. Jobs'
// outputs are reached only through the fences here.
struct CullResults
{
    CullResults();
    ~CullResults();
    CullResults(const CullResults&) = delete;
    CullResults& operator=(const CullResults&) = delete;

    // Waits for every job that may still write the record.
    void WaitForAllJobs();

    JobFence cullingSystemFence;
    JobFence rendererVisibilityFence;
    JobFence lightFinalizationFence;

    // Per renderer list, its source and the visible entries (indices into the source).
    int32_t listCount = 0;
    RendererSource sources[kCullingOutputCount];
    dynamic_array<int32_t> visible[kCullingOutputCount];
    const void* occlusionData = nullptr;
    void* occlusionQueryBuffer = nullptr;
    bool occlusionCulling = false;
    // The batch renderer groups' output, owned through the scene cull's slots; null when empty.
    void* batchCullingOutput = nullptr;
    dynamic_array<BatchRendererList> batchLists{ MemLabelId::TempJobAlloc };
    // 0, 1, 2, ...: the visible items of every batch list.
    dynamic_array<int32_t> batchListItems{ MemLabelId::TempJobAlloc };

    JobFence rendererTypePostPassFence;
    // Renderers whose game objects get "OnWillRenderObject".
    dynamic_array<BaseRenderer*> willRenderRenderers{ MemLabelId::TempJobAlloc };
    // Per renderer type with callbacks, its visible renderers in list and visible order.
    dynamic_array<BaseRenderer*> rendererTypeLists[kRendererTypeCount];

    LightCullingResults lights;

    JobFence reflectionProbeFence;
    JobFence reflectionProbeOutputFence;
    dynamic_array<VisibleReflectionProbeRecord> visibleReflectionProbes{ MemLabelId::TempJobAlloc };
    dynamic_array<int32_t> reflectionProbeIndexMap{ MemLabelId::TempJobAlloc };
    // The probe culling's inputs and output; the jobs read them until the fences are done.
    dynamic_array<uint64_t> selectedProbes{ MemLabelId::TempJobAlloc };
    dynamic_array<uint64_t> visibleProbes{ MemLabelId::TempJobAlloc };
    int32_t visibleProbeCount = 0;
    ReflectionProbeManagerData probeManager;

    SceneCullingParameters parameters;
    // The filters' view of `parameters`; FillNodeCullingParameters keeps them in step.
    NodeCullingParameters nodeParameters;
    float nodeLayerCullDistances[kNodeCullingLayerCount] = {};
    // Per LOD data set, the visible level mask of each of its groups (the
    // LOD manager's, when it exists); renderers of other sets show every level.
    LODDataSetVisibility lodDataSets[kMaxLODDataSets];
    const float* lodFadeValues[kMaxLODDataSets] = {}; // per group, its cross-fade; null for none
    int32_t lodDataSetCount = 0;
    // The record's own copies of the LOD choices above, once culling starts.
    dynamic_array<uint8_t> lodLevelCopies[kMaxLODDataSets];
    dynamic_array<float> lodFadeCopies[kMaxLODDataSets];

    int32_t maximumVisibleLights = -1; // negative: no limit
    float shadowDistance = 0;
    // Filled by a camera's cull: what shadows are culled by, and per layer the
    // camera's own cull distance for casters (0: unlimited).
    ShadowCullingData shadowCulling;
    float layerShadowCullDistances[kNodeCullingLayerCount] = {};
    // Lights that leave it to the scene keep lightmapped renderers out of their shadows.
    bool excludeLightmappedCastersByDefault = false;
    int32_t renderingPath = 1;
    uint8_t sceneCullOptions = 0;
    uint8_t perObjectCulling = 1;
    uint8_t shadowCasters = 1;
    int32_t replacementShader = 0;
    int32_t replacementTag = 0;
    void* passThrough = nullptr;
    int32_t passThroughValue = 0;
    bool valid = false; // culled
    int32_t ownerInstanceID = 0; // the camera culled; its per-instance caches go with the record

    RenderSceneSnapshot* snapshot = nullptr;
    // A scriptable pipeline's view of the cull; empty for camera culls.
    ScriptableCullArrays scriptable;
};

// Points the filters' parameters at the view's planes, mask, layer distances
// and LOD data sets.
void FillNodeCullingParameters(CullResults& results);

// Points the LOD data sets at copies the record owns: scripts told of the cull
// may add LOD groups, which moves the LOD manager's arrays, before the render
// nodes read the choice.
void KeepLODChoices(CullResults& results);
