#pragma once

class Object;

// What scene lightmap merging needs of the global light-probe store, which the
// light probes fill. While a slot is empty its step is skipped, with a warning
// whenever there was something to do.
struct LightmapSceneHooks
{
    void (*clearLightProbes)() = nullptr;
    void (*addLightProbes)(Object& lightProbes) = nullptr;
    void (*removeLightProbes)(Object& lightProbes) = nullptr;
};

LightmapSceneHooks& GetLightmapSceneHooks();
