/*
 * Gives the draw code counted access to lightmap data through two replaceable function slots held
 * in one static object. Each acquire should be paired with a release.
 */
#include "rendering/camera/drawing/LightmapDataHooks.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"

LightmapDataHooks& GetLightmapDataHooks()
{
    static LightmapDataHooks hooks;
    return hooks;
}

HeldLightmapData AcquireLightmapData()
{
    HeldLightmapData data;
    const LightmapDataHooks& hooks = GetLightmapDataHooks();
    if (hooks.acquire == nullptr)
    {
        LogMessageOnce("Lightmap data is not available yet; renderers draw without their lightmaps.", kLogScriptingWarning, 0);
        return data;
    }
    // A refusal yields the empty value.
    if (!hooks.acquire(data))
        data = HeldLightmapData();
    return data;
}

void ReleaseLightmapData(HeldLightmapData& data)
{
    if (data.owner != nullptr)
    {
        const LightmapDataHooks& hooks = GetLightmapDataHooks();
        if (hooks.release != nullptr)
            hooks.release(data.owner);
    }
    // Clearing the owner makes a second release of the same object do nothing.
    data = HeldLightmapData();
}
