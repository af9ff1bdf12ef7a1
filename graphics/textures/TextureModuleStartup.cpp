/*
 * Holds the XR depth-copy marker and a table of light-probe hooks that the engine's start-up and
 * clean-up entries call through.
 */
#include "graphics/textures/TextureModuleStartup.h"

#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/InitializeAndCleanup.h"

namespace
{
ProfilerMarker gXRCopyDepth(22, "XR.CopyDepth", kProfilerMarkerInternal);

void InitializeLightProbes(void*)
{
    if (GetLightProbeStartupHooks().initialize != nullptr)
        GetLightProbeStartupHooks().initialize();
}

void CleanupLightProbes(void*)
{
    if (GetLightProbeStartupHooks().cleanup != nullptr)
        GetLightProbeStartupHooks().cleanup();
}

AutoInitializeAndCleanup gLightProbeRecord(InitializeLightProbes, CleanupLightProbes, 0);
} // namespace

LightProbeStartupHooks& GetLightProbeStartupHooks()
{
    // Built on first use, so another file's static initialiser can fill the hooks before this
    // file's own statics exist.
    static LightProbeStartupHooks hooks;
    return hooks;
}

const ProfilerMarker& GetXRCopyDepthMarker()
{
    return gXRCopyDepth;
}
