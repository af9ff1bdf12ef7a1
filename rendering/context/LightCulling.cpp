/*
 * Sets up the light culling of one view on the calling thread and hands the rest to jobs.
 * Directional lights become active lights at once, while local lights are culled in parallel
 * blocks and recorded by FinalizeActiveLights. Both stages share one heap-allocated
 * LightCullingJobData, which the final job deletes. The calls in ScheduleLightCulling depend on
 * their order: gathered lights size the job arrays, and those must exist before hooks and jobs use
 * them.
 */
#include "rendering/context/LightCulling.h"

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/LightCullingJobs.h"

namespace
{
    constexpr uint64_t kMinimumLightsPerBlock = 16;

    void GatherFromLightSource(LightCullingJobData& data)
    {
        dynamic_array<CullingLightRecord> lights(MemLabelId::TempJobAlloc);
        if (GetLightCullingHooks().gatherLights == nullptr)
            LogMessageOnce("Light culling has no light source; no light is culled", kLogMessage, 0);
        else
            GetLightCullingHooks().gatherLights(lights);
        GatherLights(lights, data.view, data.gathered);
    }

    // Directional lights that cast visible shadows get caster culling right away.
    void AddDirectionalShadowedLights(LightCullingResults& results, const GatheredLights& gathered)
    {
        const int32_t count = static_cast<int32_t>(gathered.directional.size());
        const int32_t main = ChooseMainDirectionalLight(gathered.directional.data(), count);
        // Records run main light first, then the others in gathering order.
        int32_t record = 0;
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t i = 0; i < count; ++i)
            {
                // Pass 0 takes just the main light and pass 1 the rest, so `record` follows the
                // record order. With three lights and main = 1, records 0, 1 and 2 come from
                // gathered lights 1, 0 and 2. If main matches no index, pass 1 takes them all.
                if ((pass == 0) != (i == main))
                    continue;
                ActiveLight& light = results.activeLights[record];
                if (light.visibleOnScreen && light.shadowsVisible && gathered.directional[i].shadowType != 0)
                {
                    light.shadowedLightIndex = static_cast<int32_t>(results.shadowedLights.size());
                    results.shadowedLights.emplace_back().activeLightIndex = record;
                }
                ++record;
            }
    }

    // Covers the directional entries alone; AddLocalShadowedLights starts the culling for the ones
    // it appends later.
    void StartShadowCasterCulling(const LightCullingView& view, LightCullingResults& results)
    {
        if (results.shadowedLights.empty())
            return;
        if (GetLightCullingHooks().scheduleShadowCasterCulling != nullptr)
            GetLightCullingHooks().scheduleShadowCasterCulling(view, results, 0, static_cast<int32_t>(results.shadowedLights.size()));
        else
            LogMessageOnce("Light culling has no shadow-caster culling; shadowed lights keep empty caster bounds", kLogMessage, 0);
    }
}

void ScheduleLightCulling(const LightCullingView& view, LightCullingResults& results, JobFence dependency, JobFence& finalized)
{
    LightCullingJobData* data = VISTREL_NEW(LightCullingJobData, MemLabelId::TempJobAlloc)();
    data->view = view;
    // Out-of-range counts would index past the view's fixed arrays.
    data->view.eyeCount = std::clamp(view.eyeCount, 1, 2);
    data->view.planeCount = std::clamp(view.planeCount, 0, kMaxNodeCullingPlanes);
    data->view.casterListCount = std::clamp(view.casterListCount, 0, kCullingOutputCount);
    data->results = &results;
    // The offset makes plane distance equal depth along the view direction: a camera at z = 5
    // looking along +z gets w = -5, so a point at z = 12 has depth 7.
    data->cameraPlane = Plane(view.viewDirection.x, view.viewDirection.y, view.viewDirection.z, -Dot(view.viewDirection, view.cameraPosition));
    data->shadowsPossible = view.shadowDistance > view.nearPlane;

    GatherFromLightSource(*data);
    GatheredLights& gathered = data->gathered;
    const int32_t gatheredCount = static_cast<int32_t>(gathered.local.size());
    const int32_t directionalCount = static_cast<int32_t>(gathered.directional.size());
    results.strongShadows.assign(gathered.strongShadows.begin(), gathered.strongShadows.end());
    results.activeLights.reserve(static_cast<size_t>(directionalCount + gatheredCount));
    // Room for every gathered light, so appending local entries later doesn't move those already
    // handed to caster culling.
    results.shadowedLights.reserve(static_cast<size_t>(directionalCount + gatheredCount));
    for (int32_t i = 0; i < directionalCount + gatheredCount; ++i)
        results.lightIndexMap.push_back(i);

    // Kept separately because the gathered list is emptied below, while the visible-light budget
    // still needs the count.
    data->directionalCount = directionalCount;
    AddDirectionalLights(gathered.directional.data(), directionalCount, results);
    if (view.shadowCasters)
        AddDirectionalShadowedLights(results, gathered);
    // Directional lights are released here and local ones in FinalizeActiveLights, which still
    // reads them.
    for (const CullingLightRecord& light : gathered.directional)
        ReleaseLight(light.light);
    gathered.directional.clear();

    PrepareLightCullingJobData(*data);
    InvokeLightCullingHooks(*data, results, data->hookData);
    if (GetLightCullingHooks().passHookDataToRealtimeGI != nullptr)
        GetLightCullingHooks().passHookDataToRealtimeGI(data->hookData);
    else
        LogMessageOnce("Light culling has no real-time GI manager; the lights added by hooks are not passed on", kLogMessage, 0);

    // This is a copy, since lightCullingFence lies inside the data that the final job deletes.
    // Without local lights that job waits for the dependency alone, but it still has to run to add
    // the hooks' lights and free the data.
    JobFence after = dependency;
    if (gatheredCount > 0)
    {
        data->blockCount = SplitWorkIntoBlocks(data->blocks, static_cast<uint64_t>(gatheredCount), kMinimumLightsPerBlock);
        ScheduleParallelJobAfter(data->lightCullingFence, CullLightsJob, data, data->blockCount, CombineCulledLights, dependency);
        after = data->lightCullingFence;
    }
    // Has to come before the final job is scheduled, as that job may start at once and append to
    // the same shadowedLights list.
    StartShadowCasterCulling(data->view, results);
    ScheduleJobAfter(finalized, FinalizeActiveLights, data, after);
}
