/*
 * Hands program stages to a device in the way its kind requires; the main-thread setters of a
 * threadable device just log an error and bind nothing.
 */
#include "graphics/device/GfxThreadableDevice.h"

#include "core/log/Log.h"

void GfxThreadableDevice::SetGeometryRayTracingShaderMainThread(const void* shader)
{
    (void)shader;
    LogFormat(kLogError, "Don't call SetGeometryRayTracingShaderMainThread on threadable device! Use GraphicsHelper instead");
}

void GfxThreadableDevice::SetShadersMainThread(const GfxProgramStages& stages)
{
    (void)stages;
    LogFormat(kLogError, "Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}

void SetGfxProgramStages(GfxDevice& device, const GfxProgramStages& stages)
{
    // The cast relies on this flag, which the GfxThreadableDevice constructor sets.
    if (device.IsThreadable())
        static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(stages);
    else
        device.SetShadersMainThread(stages);
}
