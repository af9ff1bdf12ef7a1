/*
 * Decides whether proxy volumes are in use and finds the volume index for a renderer or object,
 * with -1 for none. BeginProxyVolumeFrame sets the array's enabled flag, and both lookups test it
 * before they call the hook, so it has to run first.
 */
#include "rendering/camera/lighting/ProxyVolumeLookup.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GraphicsCaps.h"
#include "rendering/camera/GraphicsSettings.h"

namespace
{
    constexpr int32_t kLightProbeUsageProxyVolume = 2;

    ProxyVolumeHooks s_Hooks;

    // Missing graphics settings count as disabled.
    bool TierEnablesProxyVolumes()
    {
        const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
        return settings != nullptr && settings->GetTierSettings(GetGraphicsCaps().activeTier).enableLPPV;
    }

    // An instance ID of 0 means no object and never reaches the hook.
    int32_t FindVolume(int32_t gameObjectInstanceID)
    {
        return s_Hooks.findVolumeIndex != nullptr && gameObjectInstanceID != 0 ? s_Hooks.findVolumeIndex(gameObjectInstanceID) : -1;
    }
}

ProxyVolumeHooks& GetProxyVolumeHooks() { return s_Hooks; }

void BeginProxyVolumeFrame(ProxyVolumeParamsArray& array)
{
    array.params.clear();
    if (s_Hooks.lightProbeCount == nullptr || s_Hooks.isProxyVolumeSupported == nullptr || s_Hooks.findVolumeIndex == nullptr)
    {
        LogMessageOnce("Light probe proxy volumes have no source: objects are lit without them", kLogError, 0);
        array.enabled = false;
        return;
    }
    // Cheap to leave early: without any light probes, neither support nor the tier setting is
    // asked for.
    array.enabled = s_Hooks.lightProbeCount() > 0 && s_Hooks.isProxyVolumeSupported() && TierEnablesProxyVolumes();
}

int32_t GetRendererProxyVolumeIndex(const ProxyVolumeParamsArray& array, int32_t lightProbeUsage, int32_t gameObjectInstanceID,
                                    int32_t overrideGameObjectInstanceID)
{
    if (!array.enabled || lightProbeUsage != kLightProbeUsageProxyVolume)
        return -1;
    // The renderer's own object wins; the override is searched only when that gives -1.
    const int32_t own = FindVolume(gameObjectInstanceID);
    return own != -1 ? own : FindVolume(overrideGameObjectInstanceID);
}

// Unlike the renderer lookup, this tests no probe usage and has no override.
int32_t GetProxyVolumeIndexForObject(const ProxyVolumeParamsArray& array, int32_t gameObjectInstanceID)
{
    return array.enabled ? FindVolume(gameObjectInstanceID) : -1;
}

void CopyProxyVolumeParams(ProxyVolumeParamsArray& destination, const ProxyVolumeParamsArray& source)
{
    // Matching the size first drops surplus old entries, and the loop then overwrites the rest.
    destination.params.resize_initialized(source.params.size(), ProxyVolumeParams());
    for (size_t i = 0; i < source.params.size(); ++i)
        destination.params[i] = source.params[i];
    destination.enabled = source.enabled;
}
