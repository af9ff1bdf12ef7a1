#pragma once

#include "lighting/gi/SceneRange.h"

class Object;

// What scene lightmap merging needs of pieces above or beside it: the global
// light-probe store (the light probes fill these) and the camera-culling
// extension module, which does not exist here. While a slot is empty its step
// is skipped and said so.
struct LightmapSceneHooks
{
    // After an unload: shifts the lightmap indices of the extension's
    // components of the loaded scenes (persistent ones skipped) as renderers'.
    void (*shiftCullingExtensionIndices)(LightmapIndexShift baked, LightmapIndexShift realtime) = nullptr;

    void (*clearLightProbes)() = nullptr;
    void (*addLightProbes)(Object& lightProbes) = nullptr;
    void (*removeLightProbes)(Object& lightProbes) = nullptr;
};

LightmapSceneHooks& GetLightmapSceneHooks();
