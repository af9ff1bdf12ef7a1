#pragma once

// What the texture module sets up for code that is built with it: a profiler
// marker of the XR depth copy, and the start-up and clean-up of the light-probe
// global record, which the lighting code owns.

struct ProfilerMarker;

// Filled by the lighting code: called from the engine's start-up list (create the
// light-probe global record) and at shutdown (destroy it). Empty slots do nothing.
struct LightProbeStartupHooks
{
    void (*initialize)() = nullptr;
    void (*cleanup)() = nullptr;
};
LightProbeStartupHooks& GetLightProbeStartupHooks();

// "XR.CopyDepth", category 22, an internal marker.
const ProfilerMarker& GetXRCopyDepthMarker();
