/*
 * Runs a camera's opaque or transparent forward part from object list to scheduled draws.
 * DoForwardRenderLoop gathers what the part needs in a reference-counted ForwardLoopState,
 * PrepareObjects turns usable objects into light lists and pass entries, and the sort is scheduled
 * on the job workers. RenderPart then draws shadow maps, raises the camera events and schedules
 * render jobs that wait on the sort's fence. The jobs may outlast the call, so each holds a
 * reference and the last release frees the state. Callers reach the loop through
 * BuiltinRenderLoopHooks, filled by InstallForwardRenderLoop.
 */
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/ForwardLightListBuilder.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/forward/ForwardDrawNodes.h"
#include "rendering/camera/loops/forward/ForwardLoopLightProbes.h"
#include "rendering/camera/loops/forward/ForwardLoopState.h"
#include "rendering/camera/loops/forward/ForwardPassSelection.h"
#include "rendering/camera/loops/forward/ForwardPassSort.h"
#include "rendering/camera/loops/forward/ForwardRenderJob.h"
#include "rendering/camera/loops/forward/RenderLoopSceneFromCull.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/camera/shadows/ForwardShadows.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/culling/ObjectLightLists.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    ProfilerMarker s_OpaqueMarker(kProfilerCategoryRender, "RenderForwardOpaque.Render");
    ProfilerMarker s_AlphaMarker(kProfilerCategoryRender, "RenderForwardAlpha.Render");

    constexpr size_t kLightListBytesPerObject = 176;
    constexpr int32_t kVertexLitRenderingPath = 0;

    // The hooks are filled at start-up and set back to null at cleanup, so no pointer to this loop
    // stays behind in them.
    AutoInitializeAndCleanup g_ForwardRenderLoopRecord([](void*) { InstallForwardRenderLoop(); },
                                                       [](void*) {
                                                           BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
                                                           hooks.acquireScene = nullptr;
                                                           hooks.doForwardRenderLoop = nullptr;
                                                       },
                                                       -1);

    // What the quality level asks of one call.
    struct ForwardQuality
    {
        // These values stand when there are no quality settings to read.
        int32_t pixelLightCount = 4;
        bool shadowmaskMixing = false;
        bool softVegetation = true;
    };

    ForwardQuality ReadQuality()
    {
        ForwardQuality quality;
        if (const QualitySettings* settings = GetQualitySettingsPtr())
        {
            const QualityLevel& level = settings->GetCurrent();
            quality.pixelLightCount = level.pixelLightCount;
            // Mode 0 is the plain shadowmask; other modes leave the flag false, which lets
            // ReadShadowmaskFade go on to the distance fade.
            quality.shadowmaskMixing = level.shadowmaskMode == 0;
            quality.softVegetation = level.softVegetation;
        }
        return quality;
    }

    // The distance shadowmask's hand-over: real-time shadows fade into the baked
    // mask over the end of the shadow range, and the light lists add the fade
    // to each light's baked occlusion.
    struct ShadowmaskFade
    {
        // The defaults describe no fade: offset 1 and scale 0 give 1 - 1 = 0 at any distance.
        bool active = false;
        Vector3f cameraPosition;
        float scale = 0;
        float offset = 1;
    };

    ShadowmaskFade ReadShadowmaskFade(const RenderLoopContext& context, const ForwardQuality& quality, bool vertexLitPath)
    {
        ShadowmaskFade fade;
        const CullResults* results = context.cullResults;
        // Without a shadow range there are no real-time shadows to fade from: the mask alone occludes.
        if (quality.shadowmaskMixing || vertexLitPath || results == nullptr || results->shadowDistance <= 0)
            return fade;
        const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        // The availability test comes first, as the hook may be null.
        if (!IsBuiltinLoopStepAvailable(hooks.usingShadowmask != nullptr, BuiltinLoopStep::kShadowmaskSwitch) || !hooks.usingShadowmask())
            return fade;
        const float distance = results->shadowDistance;
        const Vector4f params =
            MakeShadowFadeVector(1, context.camera->GetFar(), distance, ShadowFadeDistance(results->shadowCulling, distance));
        fade.active = true;
        fade.cameraPosition = context.cameraPosition;
        fade.scale = params.z;
        fade.offset = params.w;
        return fade;
    }

    float NodeShadowmaskFade(const ShadowmaskFade& fade, const RenderNode& node)
    {
        constexpr uint32_t kLightProbeUsageProxyVolume = 2;
        // A proxy volume carries its own occlusion.
        if (RendererFlags::kLightProbeUsage.Get(node.renderData.flags) == kLightProbeUsageProxyVolume)
            return 1.0f;
        if (!fade.active)
            return 0.0f;
        // Measured to the centre of the bounds, so a node has one fade for its whole extent. With
        // scale 0.05 and offset -4, distance 80 gives 1, distance 90 gives 0.5, and 100 or more
        // gives 0.
        const float distance = Magnitude(node.renderData.worldAABB.m_Center - fade.cameraPosition);
        return 1.0f - std::min(std::max(fade.offset + fade.scale * distance, 0.0f), 1.0f);
    }

    const ShaderPropertySheet* NodePropertyBlock(const RenderNode& node, uint32_t slot)
    {
        // A node has either a single sheet pointer shared by its slots or an array with one
        // element per slot; in the second case the slot must lie within the array, as it is not
        // checked here.
        if (!node.HasPropertySheetArray())
            return static_cast<const ShaderPropertySheet*>(node.propertySheets);
        return static_cast<const RenderNodePropertySheet*>(node.propertySheets)[slot].sheet;
    }

    // Light list, subshader choice and pass entries of every object.
    struct ObjectLightSlice
    {
        const ObjectLightEntry* entries = nullptr;
        int32_t count = 0;
        bool offScreen = false;
    };

    // A node's slice of the per-object light lists; empty without them or for
    // nodes past them (extra nodes have none).
    ObjectLightSlice NodeLights(const PerObjectLists* lists, uint32_t node)
    {
        ObjectLightSlice slice;
        // A node's entries run from its own offset to the next node's, so N offsets serve N - 1
        // nodes: with 5 offsets, node 3 is the last and node 4 gets the empty slice.
        if (lists == nullptr || size_t(node) + 1 >= lists->lightOffsets.size())
            return slice;
        // The offset word also carries flag bits such as kObjectLightsOffScreen, so they are
        // masked off before it is used as an index.
        const uint32_t first = lists->lightOffsets[size_t(node)] & kObjectLightOffsetMask;
        const uint32_t end = lists->lightOffsets[size_t(node) + 1] & kObjectLightOffsetMask;
        // Empty ranges and ranges past the entries end here too, with offScreen still false.
        if (end <= first || end > lists->lightEntries.size())
            return slice;
        slice.entries = lists->lightEntries.data() + first;
        slice.count = int32_t(end - first);
        slice.offScreen = (lists->lightOffsets[size_t(node)] & kObjectLightsOffScreen) != 0;
        return slice;
    }

    void PrepareObjects(ForwardLoopState& state, RenderObjectList& callerObjects, bool vertexLitPath, const ForwardQuality& quality)
    {
        const RenderLoopScene& scene = *state.scene;
        const ShadowmaskFade shadowmaskFade = ReadShadowmaskFade(*state.context, quality, vertexLitPath);
        ActiveLightSet activeLights;
        if (scene.lights != nullptr)
        {
            activeLights.lights = scene.lights->activeLights.data();
            activeLights.count = int32_t(scene.lights->activeLights.size());
            activeLights.hasMainLight = scene.lights->hasMainLight != 0;
        }
        const ForwardLoopLightProbes probes;
        ForwardLightListSettings settings;
        settings.pixelLightLimit = vertexLitPath ? 0 : quality.pixelLightCount;
        settings.probes = &probes;
        // The scene cull's jobs build each node's light list; they are read from here on.
        PerObjectLists* perObject = scene.perObjectLists;
        if (perObject != nullptr)
            perObject->WaitForJobs();
        const uint32_t count = uint32_t(state.objects.size());
        for (uint32_t i = 0; i < count; ++i)
        {
            RenderObjectData& object = state.objects[i];
            // Pushed before the early exits below, which keeps one offset per object and the
            // indices in step.
            state.lightListOffsets.push_back(uint32_t(state.lightLists.size()));
            const RenderNode& node = scene.nodes[object.nodeIndex];
            const RuntimeShader* runtime = object.shader != nullptr ? object.shader->GetRuntimeShader() : nullptr;
            if (runtime == nullptr)
                continue;
            const bool lightmapped = IsLightmapIndex(node.renderData.lightmapIndex);
            // Set by the subshader choice, or worked out again below when the choice was made
            // earlier.
            bool vertexLit = vertexLitPath;
            if (object.subShaderIndex == -1)
            {
                object.subShaderIndex = int16_t(ChooseForwardSubShader(*runtime, vertexLitPath, lightmapped, vertexLit));
                // Also stored in the caller's list, whose order matches this copy, so a later pass
                // over the list finds the choice made and skips it.
                callerObjects[i].subShaderIndex = object.subShaderIndex;
            }
            else
                vertexLit = vertexLitPath || runtime->pathSubShader[2] == -1;
            // A negative or too large index leaves the object without light list or entries.
            if (object.subShaderIndex < 0 || size_t(object.subShaderIndex) >= runtime->subShaders.size())
                continue;
            const SubShader& subShader = *runtime->subShaders[size_t(object.subShaderIndex)];

            // The node's fill chose how probes light it.
            uint8_t flags = uint8_t((lightmapped ? kForwardLightsLightmapped : 0) | (node.lightProbeKind & 7) << kForwardLightsAmbientModeShift);
            // The forward-add and main-light restrictions matter to pixel lighting alone, so a
            // vertex-lit object does not get them.
            if (vertexLit)
                flags |= kForwardLightsVertexLit;
            else
                flags |= uint8_t((subShader.hasForwardAdd ? 0 : kForwardLightsNoForwardAdd) |
                                 (subShader.forwardBaseOnlyDirectional ? kForwardLightsMainDirectionalOnly : 0));
            settings.flags = flags;
            // Kept as an offset because the build may move the buffer as it grows; the reference
            // below is taken afterwards and must not be held past the next object's build.
            const uint32_t offset = uint32_t(state.lightLists.size());
            const ObjectLightSlice slice = NodeLights(perObject, object.nodeIndex);
            BuildObjectForwardLightList(state.lightLists, subShader.hasClassicLightingPass, slice.entries, slice.count, slice.offScreen,
                                        activeLights, node, NodePropertyBlock(node, object.materialSlot >> 1),
                                        NodeShadowmaskFade(shadowmaskFade, node), settings);
            const ForwardLightList& lights = *reinterpret_cast<const ForwardLightList*>(state.lightLists.data() + offset);
            if (state.shadows != nullptr)
                CollectShadowReceiver(*state.shadows, node, lights, subShader.forwardAddShadows);

            const SharedMaterialData* material = node.materials[object.materialSlot >> 1].sharedData;
            ForwardPassFilter filter;
            filter.vertexLit = vertexLit;
            filter.lightmapped = lightmapped;
            filter.additionalPixelLights = lights.pixelLightCount > 0;
            filter.softVegetation = quality.softVegetation;
            // Without shared material data no light mode is filtered out as disabled; entries may
            // still be added, and the draw skips them.
            if (material != nullptr)
            {
                filter.disabledLightModes = material->disabledPasses.data();
                filter.disabledCount = int32_t(material->disabledPasses.size());
            }
            const size_t first = state.entries.size();
            AppendForwardPasses(state.entries, subShader, i, filter);
            const RendererRenderData& data = node.renderData;
            for (size_t e = first; e < state.entries.size(); ++e)
            {
                ForwardPassEntry& entry = state.entries[e];
                // Two 16-bit values share a word, the first in the low half: first submesh 3 and
                // count 4 become 0x00040003. Draw can then compare both lightmap indices with one
                // test.
                entry.lightmapIndices = uint32_t(data.lightmapIndex) | uint32_t(data.dynamicLightmapIndex) << 16;
                entry.staticBatchWord = uint32_t(data.staticBatchFirstSubMesh) | uint32_t(data.staticBatchSubMeshCount) << 16;
                entry.staticBatchGroup = scene.rendererValues != nullptr ? int32_t(scene.rendererValues[object.nodeIndex]) : 0;
            }
        }
    }

    void ExecuteCameraEvent(Camera& camera, int32_t event)
    {
        const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        if (IsBuiltinLoopStepAvailable(hooks.executeCameraEvent != nullptr, BuiltinLoopStep::kCameraCommandBuffers))
            hooks.executeCameraEvent(camera, event);
    }

    // Runs after the sort; the render jobs wait for it. Their references keep the state.
    void AssignCallbackCursorsOfSortedEntries(void* userData)
    {
        ForwardLoopState& state = *static_cast<ForwardLoopState*>(userData);
        // Needs the final order, as cursors follow the queues of the sorted entries.
        AssignCallbackCursors(state.ranges, state.entriesPerJob, state.entries.data(), state.objects.data(), state.scene->callbacks,
                              state.scene->callbackCount);
        // Each job copied its range when it was constructed, before the cursors were known; jobs
        // and ranges were filled in the same order, so equal indices belong together.
        for (size_t i = 0; i < state.jobs.size(); ++i)
            state.jobs[i]->range = state.ranges[i];
    }

    void ScheduleRenderJobs(ForwardLoopState& state, GfxDevice& device, const ForwardQuality& quality)
    {
        const uint32_t entryCount = uint32_t(state.entries.size());
        const int32_t callbackCount = state.scene->callbackCount;
        // Callbacks alone are enough to go on: with no entries the split still gives one empty
        // range, and its job runs them.
        if (entryCount == 0 && callbackCount == 0)
            return;
        state.entriesPerJob =
            ForwardEntriesPerJob(entryCount, device.GetGraphicsJobCount(int32_t(entryCount)), device.GetMinGraphicsJobItemCount());
        SplitForwardRenderJobs(entryCount, state.entriesPerJob, state.queues, state.ranges);
        dynamic_array<GfxParallelRenderItem*> items(MemLabelId::TempJobAlloc);
        for (ForwardJobRange& range : state.ranges)
        {
            // Filled in before the job is constructed, because it copies the range.
            range.shadowmaskMixing = quality.shadowmaskMixing;
            range.targetWidth = device.GetCurrentTargetWidth();
            // The constructor takes the job's references, and the loop state owns the job from
            // here on.
            ForwardRenderJob* job = VISTREL_NEW(ForwardRenderJob, MemLabelId::TempJobAlloc)(state, range);
            state.jobs.push_back(job);
            items.push_back(job);
        }
        JobFence ready = state.sortFence;
        // A single range already starts at the first callback, so cursors are worked out just for
        // several. The render jobs then wait for that job instead of the sort; it follows the sort
        // itself.
        if (state.ranges.size() > 1 && entryCount > 0 && callbackCount > 0)
            ScheduleJobAfter(ready, AssignCallbackCursorsOfSortedEntries, &state, state.sortFence);
        const auto run = [](void* item, void* userData) {
            RunForwardRenderJob(*static_cast<ForwardLoopState*>(userData), *static_cast<ForwardRenderJob*>(item));
        };
        if (GetGfxThreadingMode() != kGfxThreadingModeLegacyGraphicsJobs)
        {
            device.ExecuteParallelRenderJobs(int32_t(items.size()), run, items.data(), &state, ready);
            return;
        }
        // Job clients of legacy graphics jobs wait for the render thread on
        // every call they forward (shader properties, pass counts), which waits
        // for their own stream: the jobs record on the calling device instead.
        LogMessageOnce("Forward render loop: legacy graphics jobs draw on the main device; its job clients cannot forward calls.",
                       kLogScriptingWarning, 0);
        // Naming the class calls the base implementation and bypasses a virtual override.
        device.GfxDevice::ExecuteParallelRenderJobs(int32_t(items.size()), run, items.data(), &state, ready);
    }

    void RenderPart(ForwardLoopState& state, GfxDevice& device, const ForwardLoopOptions& options, const ForwardQuality& quality)
    {
        const CameraRenderMarkerScope marker(options.opaque ? s_OpaqueMarker : s_AlphaMarker);
        Camera& camera = *state.context->camera;
        GlobalShaderState* global = GetGlobalShaderState();
        // Shadow maps come before the camera's view is set and its target cleared, because drawing
        // them uses views and targets of their own.
        if (state.shadows != nullptr && global != nullptr)
            RenderForwardShadowMaps(*state.shadows, device, *global, options.targetSetupFlags);
        if (global != nullptr)
            SetLightmapDecodeValues(state.lightmaps.bakedDecode, state.lightmaps.realtimeDecode, *global);
        device.SetViewMatrix(state.context->worldToCamera);
        if (options.clearTarget)
            camera.Clear(false);
        if (const RenderSettings* settings = GetRenderSettings())
            settings->SetupAmbient(device);
        ExecuteCameraEvent(camera, options.opaque ? kCameraEventBeforeForwardOpaque : kCameraEventBeforeForwardAlpha);
        // Assigned afresh here; jobs read the flags when they build their drawers, so this has to
        // precede ScheduleRenderJobs, as do the default cookies.
        state.flags = kForwardLoopInstancing;
        // Dynamic batching needs the build setting and is left off for a part that follows the
        // deferred loop.
        if (!options.afterDeferred && GetBuildSettingsPtr() != nullptr && GetBuildSettings().enableDynamicBatching)
            state.flags |= kForwardLoopDynamicBatching;
        // Lights without a cookie of their own sample these; no render settings leave the spot one unbound.
        const RenderSettings* renderSettings = GetRenderSettings();
        FillTextureShaderParams(state.defaultSpot, renderSettings != nullptr ? renderSettings->GetDefaultSpotCookie() : nullptr);
        FillTextureShaderParams(state.defaultPoint, GetAttenuationTexture());
        ScheduleRenderJobs(state, device, quality);
        // Set again so the closing event starts from the camera's view, whatever was bound while
        // the jobs were issued.
        device.SetViewMatrix(state.context->worldToCamera);
        ExecuteCameraEvent(camera, options.opaque ? kCameraEventAfterForwardOpaque : kCameraEventAfterForwardAlpha);
        // Comes after the jobs are issued. The section itself stays allocated until the last
        // release of the state, since running jobs still read it.
        if (state.shadows != nullptr)
            ReleaseForwardShadows(*state.shadows);
    }
}

void ReleaseForwardLoopState(ForwardLoopState* state)
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder. With three
    // jobs there are four releases, one per job and one from DoForwardRenderLoop, and whichever
    // comes last frees the state.
    if (state == nullptr || state->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The job whose completion led here may be among them, so OnCompleted touches nothing
    // afterwards.
    for (ForwardRenderJob* job : state->jobs)
        VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
    DestroyForwardShadows(state->shadows);
    ReleaseLightmapData(state->lightmaps);
    VISTREL_DELETE(state, MemLabelId::TempJobAlloc);
}

void DoForwardRenderLoop(RenderLoopContext& context, RenderObjectList& objects, const ForwardLoopOptions& options)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || context.camera == nullptr)
        return;
    // Static, because the jobs may still read it after this call returns.
    static const RenderLoopScene kEmptyScene;
    const ForwardQuality quality = ReadQuality();
    ForwardLoopState* state = VISTREL_NEW(ForwardLoopState, MemLabelId::TempJobAlloc)();
    state->context = &context;
    state->scene = context.scene != nullptr ? context.scene : &kEmptyScene;
    state->queues = GetForwardPartQueues(options.opaque);
    state->lightmaps = AcquireLightmapData();
    state->cameraPixelRect = context.camera->GetPixelRect(false);
    state->cameraStereo = context.camera->GetStereoEnabled();
    // The state works on its own copy; the caller's list is free to change once the call is over.
    state->objects.assign(objects.begin(), objects.end());
    state->lightListOffsets.reserve(objects.size());
    // Most objects give one or two pass entries: the fill rarely regrows.
    state->entries.reserve(objects.size() * 2);
    state->lightLists.reserve(objects.size() * kLightListBytesPerObject);
    const bool vertexLitPath = context.cullResults != nullptr && context.cullResults->renderingPath == kVertexLitRenderingPath;
    // Created before PrepareObjects, which adds receivers to it, and prepared after, once the
    // receivers are known.
    state->shadows = CreateForwardShadows(context, options.opaque);
    PrepareObjects(*state, objects, vertexLitPath, quality);
    if (state->shadows != nullptr)
        PrepareForwardShadows(*state->shadows);
    BuildForwardDrawNodes(*state->scene, state->drawNodes);

    // The comparators read through this pointer on other threads, so state->objects must not grow
    // or move from here on.
    state->sortContext.objects = state->objects.data();
    state->sortContext.coarseDepth =
        ForwardCoarseDepth(context.camera->GetParameters().m_OpaqueSortMode, GetGraphicsCaps().hasHiddenSurfaceRemoval);
    ScheduleForwardPassSort(state->entries, state->sortContext, options.opaque, state->sortFence);

    // The sort may still be running here; its fence, not this thread, holds the render jobs back.
    RenderPart(*state, *device, options, quality);
    // Gives up this call's reference; the state may be gone at once, so nothing may use it below.
    ReleaseForwardLoopState(state);
}

void InstallForwardRenderLoop()
{
    BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    hooks.acquireScene = &AcquireRenderLoopSceneFromCull;
    hooks.doForwardRenderLoop = &DoForwardRenderLoop;
}
