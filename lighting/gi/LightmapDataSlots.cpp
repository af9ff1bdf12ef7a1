#include "lighting/gi/LightmapDataSlots.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/LightmapSettings.h"
#include "rendering/camera/drawing/LightmapDataHooks.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"

namespace
{
AutoInitializeAndCleanup g_LightmapDataSlotsRecord([](void*) { InstallLightmapDataSlots(); },
                                                   [](void*) {
                                                       LightmapDataHooks& hooks = GetLightmapDataHooks();
                                                       hooks.acquire = nullptr;
                                                       hooks.release = nullptr;
                                                       GetBuiltinRenderLoopHooks().usingShadowmask = nullptr;
                                                   },
                                                   -1);

bool AcquireCurrentLightmapData(HeldLightmapData& out)
{
    LightmapSettings* settings = GetLightmapSettingsIfExists();
    if (settings == nullptr)
        return false;
    // The loops take the data on the main thread, where the settings may change.
    settings->RebuildIfLightmapIdsReused();
    // The settings copy their block before changing it, so the held one stays as taken.
    LightmapRenderData* data = settings->AcquireRenderData();
    out.owner = data;
    out.snapshot = GetLightmapSnapshot(*data);
    out.bakedDecode = data->decodeValues;
    out.realtimeDecode = LightmapSettings::GetRealtimeLightmapDecodeValues();
    return true;
}
}

void InstallLightmapDataSlots()
{
    LightmapDataHooks& hooks = GetLightmapDataHooks();
    hooks.acquire = &AcquireCurrentLightmapData;
    hooks.release = [](void* owner) { ReleaseLightmapRenderData(static_cast<LightmapRenderData*>(owner)); };
    GetBuiltinRenderLoopHooks().usingShadowmask = [] {
        const LightingSettings* settings = GetLightingSettingsOrDefault();
        return settings != nullptr && settings->m_UsingShadowmask;
    };
}
