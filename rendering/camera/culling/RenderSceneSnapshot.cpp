/*
 * Builds the data drawing reads from one finished cull and destroys it when the last reference
 * goes. The first request for a snapshot prepares the render nodes, waits for light and probe
 * culling, copies their results and, if asked, starts the per-object list jobs on those copies.
 * These jobs can still be running when the snapshot is returned, so the last release waits for
 * them before it frees the memory.
 */
#include "rendering/camera/culling/RenderSceneSnapshot.h"

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodePreparation.h"

RenderSceneSnapshot::RenderSceneSnapshot(MemLabelId label)
    : mainQueue(label), secondQueue(label), m_Label(label)
{
}

void RenderSceneSnapshot::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means that this call dropped the
    // last reference.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The jobs use the lists and queues inside this object, so all of them must end before the
    // delete.
    perObjectLists.WaitForJobs();
    mainQueue.WaitForDependencies();
    secondQueue.WaitForDependencies();
    VISTREL_DELETE(this, m_Label);
}

namespace
{
    void CopyLights(const LightCullingResults& from, LightCullingResults& to)
    {
        const LightCullingHooks& hooks = GetLightCullingHooks();
        to.activeLights.assign(from.activeLights.begin(), from.activeLights.end());
        for (ActiveLight& light : to.activeLights)
            if (light.light != nullptr && hooks.retainLight != nullptr)
                hooks.retainLight(light.light);
        to.hasMainLight = from.hasMainLight;
        for (int32_t kind = 0; kind < kActiveLightCountKinds; ++kind)
            to.counts[kind] = from.counts[kind];
        to.anyDirectionalLightHasShadows = from.anyDirectionalLightHasShadows;
        to.shadowMaskMixedDirectionalLight = from.shadowMaskMixedDirectionalLight;
        to.shadowMaskMixedLocalLight = from.shadowMaskMixedLocalLight;
    }
}

RenderSceneSnapshot* GetOrCreateRenderSnapshot(CullResults& results)
{
    if (results.snapshot != nullptr)
        return results.snapshot;
    RenderSceneSnapshot* snapshot = VISTREL_NEW(RenderSceneSnapshot, MemLabelId::TempJobAlloc)(MemLabelId::TempJobAlloc);
    results.snapshot = snapshot;

    PrepareRenderNodes(results, kPrepareProjectorNodes | kPrepareLightProbeData, snapshot->mainQueue);
    // Light culling jobs write results.lights; copying before the fence is done would read a
    // half-filled list.
    WaitForFence(results.lightFinalizationFence);
    CopyLights(results.lights, snapshot->lights);
    WaitForFence(results.reflectionProbeFence);
    snapshot->visibleReflectionProbes.assign(results.visibleReflectionProbes.begin(), results.visibleReflectionProbes.end());
    if (results.perObjectCulling != 0)
    {
        // Both calls take the snapshot's own queue and copies, not the cull's, so they must come
        // after the copying above.
        ScheduleObjectLightLists(results.renderingPath, snapshot->mainQueue, snapshot->lights, snapshot->perObjectLists);
        ScheduleObjectProbeLists(snapshot->mainQueue, snapshot->visibleReflectionProbes, snapshot->perObjectLists);
    }
    return snapshot;
}
