#pragma once

#include <cstdint>

#include "rendering/context/CullingPlanes.h"

class RendererScene;
struct CullResults;
struct SceneCullingParameters;

// Points the results' renderer lists at the scene: the renderers known to the
// occlusion data, the other scene renderers and the intermediate renderers.
void PrepareSceneCullingLists(RendererScene& scene, CullResults& results);

// The near plane's normal (facing forward) and the camera's distance behind
// the near plane along it, as batch renderer groups are culled with.
Plane ComputeCameraPlane(const SceneCullingParameters& parameters);

// The whole cull of one view: batch renderer groups, the visible renderers of
// every list and per type, the active lights, the visible reflection probes.
// Missing systems skip their step.
void CullScene(CullResults& results);

// Sends "OnWillRenderObject" to the game object of each renderer the ids
// name, in order. By id, since a handler may destroy a renderer outright: one
// already gone is skipped.
void DispatchOnWillRenderObject(RendererScene& scene, const int32_t* rendererIDs, int32_t count);
