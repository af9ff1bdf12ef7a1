/*
 * Runs one cull of a scene: it sets up the renderer lists, schedules the visibility, light and
 * reflection-probe work, then tells callbacks and scripts what is visible. The lists must be in
 * place before the cull starts, since its steps read them from the shared results. Work is chained
 * through fences in those results, and the calling thread waits for all jobs that read live
 * renderers before any callback may destroy one. Reflection-probe jobs may still be running when
 * the cull returns, so their readers wait for the probe fence.
 */
#include "rendering/camera/culling/SceneCulling.h"

#include <algorithm>
#include <cmath>

#include "core/jobs/JobSystem.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/Object.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RendererTypePostPass.h"
#include "rendering/camera/culling/RendererVisibility.h"
#include "rendering/camera/culling/SceneCullingHooks.h"
#include "rendering/context/LightCulling.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"

namespace
{
    // Indices into the results' sources and visible lists; code that reads a list by number relies
    // on this order.
    enum CullingList
    {
        kOccluderList,
        kSceneList,
        kSceneIntermediateList,
        kCameraIntermediateList,
    };

    // Culling reads the list as it is now: later additions are refused until it is cleared.
    RendererSource ReadIntermediateRenderers(IntermediateRenderers& list)
    {
        list.SetCullingDone(true);
        return { list.GetBounds(), list.GetRecords(), list.GetCount(), 0 };
    }

    // Restriction bit 1, kept while the messages go out.
    constexpr uint32_t kWillRenderRestriction = kObjectCallbackRestrictedDuringAwake;

    // Culls the batch renderer groups through a hook, on the calling thread, and lists their
    // batches for the render nodes. The old output is released and the old lists cleared first, so
    // an early return leaves no batches of the previous cull listed.
    void CullBatchRendererGroups(CullResults& results)
    {
        ReleaseBatchCullingOutput(results.batchCullingOutput);
        results.batchLists.clear();
        const SceneCullingHooks& hooks = GetSceneCullingHooks();
        if (hooks.cullBatchRendererGroups == nullptr)
        {
            static LogMessageOnceSite s_NoGroups;
            s_NoGroups.Log("Scene culling has no batch renderer groups; their culling output is empty", kLogMessage, 0);
            return;
        }
        BatchRendererCullingInput input;
        input.planes = results.nodeParameters.planes;
        input.planeCount = results.nodeParameters.planeCount;
        // The LOD data and the matrix are passed by pointer into the results, so they must stay in
        // place during the call.
        input.lod = &results.parameters.lod;
        input.sceneCullingMask = results.parameters.sceneCullingMask;
        input.cullingMatrix = &results.parameters.cullingMatrix;
        input.cameraPlane = ComputeCameraPlane(results.parameters);
        results.batchCullingOutput = hooks.cullBatchRendererGroups(input);
        if (results.batchCullingOutput == nullptr)
            return;
        if (hooks.listBatchRendererGroups == nullptr)
        {
            static LogMessageOnceSite s_NoGroupLists;
            s_NoGroupLists.Log("Scene culling cannot list the batch renderer groups' batches; they get no render nodes", kLogMessage, 0);
            return;
        }
        hooks.listBatchRendererGroups(results);
        int32_t longest = 0;
        for (const BatchRendererList& list : results.batchLists)
            longest = std::max(longest, list.count);
        // The table holds its own index at each position, so one table serves all batch lists,
        // whatever their length. It is only extended: with 4 items and a longest list of 6, items
        // 4 and 5 are added.
        for (int32_t item = static_cast<int32_t>(results.batchListItems.size()); item < longest; ++item)
            results.batchListItems.push_back(item);
    }

    // Gathers what light culling needs from the results. The planes come from the node culling
    // parameters, which must be filled before this is called.
    LightCullingView MakeLightCullingView(const CullResults& results)
    {
        const SceneCullingParameters& parameters = results.parameters;
        LightCullingView view;
        for (int32_t i = 0; i < results.nodeParameters.planeCount; ++i)
            view.planes[i] = results.nodeParameters.planes[i];
        view.planeCount = results.nodeParameters.planeCount;
        view.cameraPosition = parameters.position;
        view.viewDirection = parameters.viewDirection;
        view.nearPlane = parameters.nearClipPlane;
        view.farPlane = parameters.farClipPlane;
        view.cullingMask = parameters.cullingMask;
        view.sceneCullingMask = parameters.sceneCullingMask;
        view.maximumVisibleLights = results.maximumVisibleLights;
        view.shadowDistance = results.shadowDistance;
        view.shadowCasters = results.shadowCasters != 0;
        view.renderingPath = results.renderingPath;
        view.eyeCount = (results.sceneCullOptions & kSceneCullStereo) != 0 ? 2 : 1;
        // Both eyes get the same culling matrix, also when the view is stereo.
        view.worldToClip[0] = parameters.cullingMatrix;
        view.worldToClip[1] = parameters.cullingMatrix;
        view.shadowCulling = results.shadowCulling;
        std::copy(results.layerShadowCullDistances, results.layerShadowCullDistances + kNodeCullingLayerCount, view.layerShadowCullDistances);
        view.excludeLightmappedCastersByDefault = results.excludeLightmappedCastersByDefault;
        view.casterListCount = results.listCount;
        // The whole table is copied; casterListCount tells how many of its entries count.
        std::copy(results.sources, results.sources + kCullingOutputCount, view.casterLists);
        return view;
    }

    void CullLights(CullResults& results)
    {
        const LightCullingHooks& hooks = GetLightCullingHooks();
        const bool lightCullingHooks = GetGlobalCallbacks().cullingPass.size() != 0;
        // With culling-pass callbacks registered, the renderer lists of the post pass are complete
        // before light culling is scheduled. The post pass must therefore have been scheduled by
        // now.
        if (lightCullingHooks)
            WaitForFence(results.rendererTypePostPassFence);
        static LogMessageOnceSite s_NoLightCount;
        if (hooks.countLights == nullptr)
            s_NoLightCount.Log("Scene culling cannot count the lights; light culling runs to find out", kLogMessage, 0);
        // Without a way to count, one light is assumed, so that culling still runs.
        const int32_t lightCount = hooks.countLights != nullptr ? hooks.countLights() : 1;
        // A scene without lights skips the jobs and only resets these flags, but registered
        // callbacks make light culling run even with no lights.
        if (lightCount == 0 && !lightCullingHooks)
        {
            results.lights.hasMainLight = 0;
            results.lights.anyDirectionalLightHasShadows = 0;
            return;
        }
        ScheduleLightCulling(MakeLightCullingView(results), results.lights, results.cullingSystemFence, results.lightFinalizationFence);
    }

    // Selects the probes that share a scene mask bit with the view, then schedules two chained
    // jobs: one finds the visible probes, the other builds the list of visible probe records from
    // them.
    void CullReflectionProbes(CullResults& results)
    {
        const SceneCullingHooks& hooks = GetSceneCullingHooks();
        if (hooks.getReflectionProbeManager == nullptr)
        {
            static LogMessageOnceSite s_NoProbeManager;
            s_NoProbeManager.Log("Scene culling has no reflection-probe manager; no reflection probe is culled", kLogMessage, 0);
            return;
        }
        ReflectionProbeManagerData& manager = results.probeManager;
        // The hook fills the manager data, so the count is read only after it has reported
        // success.
        if (!hooks.getReflectionProbeManager(manager) || manager.count == 0)
            return;
        const uint64_t viewMask = results.parameters.sceneCullingMask;
        results.selectedProbes.clear();
        // Holds record numbers of the manager: if only records 1 and 3 of 4 match, this becomes 1,
        // 3 and the index map below becomes 0, 1.
        for (uint64_t probe = 0; probe < manager.count; ++probe)
            if ((manager.records[probe].sceneMask & viewMask) != 0)
                results.selectedProbes.push_back(probe);
        const uint64_t selected = results.selectedProbes.size();
        results.reflectionProbeIndexMap.clear();
        for (uint64_t i = 0; i < selected; ++i)
            results.reflectionProbeIndexMap.push_back(static_cast<int32_t>(i));
        // Room for the case that every selected probe is visible. The jobs get raw pointers to
        // these arrays and to the count, so neither may be resized or moved until the probe fence
        // is done.
        results.visibleProbes.resize_uninitialized(static_cast<size_t>(selected));
        results.visibleProbeCount = 0;
        const NodeCullingParameters& view = results.nodeParameters;
        ScheduleReflectionProbeCulling(results.reflectionProbeOutputFence, view.planes, view.planeCount, manager,
                                       results.selectedProbes.data(), selected, results.visibleProbes.data(), &results.visibleProbeCount);
        // Takes the first job's fence as its dependency, because it reads the visible probes and
        // their count.
        ScheduleVisibleReflectionProbeList(results.reflectionProbeFence, results.reflectionProbeOutputFence,
                                           results.visibleReflectionProbes, manager, results.selectedProbes.data(), selected,
                                           results.visibleProbes.data(), &results.visibleProbeCount);
    }

    void InvokeSceneCulled(CullResults& results)
    {
        // Scene handles of the dynamic renderers; the occluder list's are the data's static indices.
        dynamic_array<int32_t> dynamicHandles(MemLabelId::TempAlloc);
        // Visible indices count from the start of their own list: index 5 in a list whose first
        // handle is 300 is scene handle 305.
        for (int32_t index : results.visible[kSceneList])
            dynamicHandles.push_back(index + results.sources[kSceneList].firstHandle);
        // Only pointers are handed over, into the temporary array above and the visible lists, so
        // callbacks may use them only during the call. Intermediate renderers are not reported.
        SceneVisibleLists lists;
        lists.dynamicHandles = dynamicHandles.data();
        lists.dynamicCount = static_cast<int32_t>(dynamicHandles.size());
        lists.staticIndices = results.visible[kOccluderList].data();
        lists.staticCount = static_cast<int32_t>(results.visible[kOccluderList].size());
        GetGlobalCallbacks().cullingSetup.Invoke(&lists, &results.parameters);
    }
}

// Splits the scene's nodes into a static front part, covered by the occlusion data, and the
// dynamic rest, and adds the intermediate renderers of the scene and of the camera. With 1000
// nodes and 300 static ones the first list covers 0 to 299 and the second has 700 nodes with first
// handle 300.
void PrepareSceneCullingLists(RendererScene& scene, CullResults& results)
{
    const RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
    const int32_t nodeCount = scene.GetNodeCount();
    int32_t occluded = 0;
    if (scene.GetOcclusionData() != nullptr && hooks.staticRendererCount != nullptr)
        occluded = hooks.staticRendererCount(scene.GetOcclusionData());
    // The occlusion data may count more renderers than the scene holds now; the limit keeps the
    // second list's count from going negative.
    occluded = occluded < nodeCount ? occluded : nodeCount;

    results.listCount = kCullingOutputCount;
    // Emptied first, so a list that is not filled below, such as the camera's when there is no
    // owner, has no nodes and a count of zero.
    for (RendererSource& source : results.sources)
        source = RendererSource{};
    results.sources[kOccluderList] = { scene.GetBounds(), scene.GetNodes(), occluded, 0 };
    results.sources[kSceneList] = { scene.GetBounds() + occluded, scene.GetNodes() + occluded, nodeCount - occluded, occluded };
    results.sources[kSceneIntermediateList] = ReadIntermediateRenderers(scene.GetIntermediateRenderers());
    InstanceRenderDataCache* cameraLists = GetInstanceRenderDataCache();
    IntermediateRenderers* cameraList =
        cameraLists != nullptr && results.ownerInstanceID != 0 ? cameraLists->GetOrCreate(results.ownerInstanceID) : nullptr;
    if (cameraList != nullptr)
        results.sources[kCameraIntermediateList] = ReadIntermediateRenderers(*cameraList);
}

// The near plane's unit normal, with the distance from the camera position to that plane as its
// fourth number. A camera at the origin looking along -z with near 1 and far 3 sums to (0, 0, -3,
// -3): the normal is (0, 0, -1), d / length is -1, and the distance is 1.
Plane ComputeCameraPlane(const SceneCullingParameters& parameters)
{
    const Matrix4x4f& m = parameters.cullingMatrix;
    // Rows 2 and 3 of the culling matrix: the near plane's normal.
    const float x = m.Get(2, 0) + m.Get(3, 0);
    const float y = m.Get(2, 1) + m.Get(3, 1);
    const float z = m.Get(2, 2) + m.Get(3, 2);
    const float d = m.Get(2, 3) + m.Get(3, 3);
    const float length = std::sqrt(x * x + y * y + z * z);
    // A matrix without a usable near plane gives a zero plane instead of a division by zero.
    if (length <= 0)
        return Plane(0, 0, 0, 0);
    const Vector3f normal(x / length, y / length, z / length);
    return Plane(normal.x, normal.y, normal.z, -(Dot(normal, parameters.position) + d / length));
}

void CullScene(CullResults& results)
{
    for (int32_t list = 0; list < kCullingOutputCount; ++list)
        results.visible[list].clear();
    for (dynamic_array<BaseRenderer*>& list : results.rendererTypeLists)
        list.clear();
    results.willRenderRenderers.clear();
    KeepLODChoices(results);
    // The planes and masks written here are read by every culling step below, so this comes before
    // any of them.
    FillNodeCullingParameters(results);

    CullBatchRendererGroups(results);
    // The post pass depends on the visibility fence, and light culling may wait for the post pass,
    // so the three are scheduled in this order.
    ScheduleRendererVisibilityJobs(results.rendererVisibilityFence, results);
    ScheduleRendererTypePostPass(results.rendererTypePostPassFence, results);
    if ((results.sceneCullOptions & kSceneCullLights) != 0)
        CullLights(results);
    if ((results.sceneCullOptions & kSceneCullReflectionProbes) != 0)
        CullReflectionProbes(results);

    // The culled notice below reads the visible lists directly.
    WaitForFence(results.rendererVisibilityFence);
    // The notices and messages below may destroy renderers outright: the post pass reads them first,
    // and the renderers it lists are kept by id from here on.
    WaitForFence(results.rendererTypePostPassFence);
    // So do the shadow-caster jobs, which read the renderers behind the nodes; local
    // lights get theirs from light culling's own jobs, which the finalization fence follows.
    WaitForFence(results.lightFinalizationFence);
    for (ShadowedLightCullingRecord& record : results.lights.shadowedLights)
        WaitForFence(record.fence);
    // A pointer to a renderer destroyed by a callback would dangle, while its id can still be
    // looked up and simply finds nothing. The ids are therefore taken before the first callback
    // runs.
    dynamic_array<int32_t> willRenderIDs(MemLabelId::TempAlloc);
    willRenderIDs.resize_uninitialized(results.willRenderRenderers.size());
    for (size_t i = 0; i < willRenderIDs.size(); ++i)
        willRenderIDs[i] = static_cast<Renderer*>(results.willRenderRenderers[i])->GetInstanceID();
    InvokeSceneCulled(results);
    DispatchOnWillRenderObject(GetSceneRendererRegistry(), willRenderIDs.data(), static_cast<int32_t>(willRenderIDs.size()));
}

// Sends the will-render message to each renderer in order, with the scene locked and callbacks
// restricted for as long as the messages go out.
void DispatchOnWillRenderObject(RendererScene& scene, const int32_t* rendererIDs, int32_t count)
{
    if (count == 0)
        return;
    const uint32_t saved = SetObjectCallbackRestrictionFlags(GetObjectCallbackRestrictionFlags() | kWillRenderRestriction);
    scene.SetLocked(true);
    // Each id is resolved just before its message, so a renderer destroyed by an earlier message
    // is skipped.
    for (int32_t i = 0; i < count; ++i)
        if (Renderer* renderer = dynamic_instanceID_cast<Renderer>(rendererIDs[i]))
            renderer->DeliverMessage(kOnWillRenderObject);
    scene.SetLocked(false);
    // Puts back the saved flags instead of clearing the bit, so a restriction that was already set
    // by the caller stays set.
    SetObjectCallbackRestrictionFlags(saved);
}
