#pragma once

#include <cstdint>

#include "rendering/camera/CameraCulling.h"

class Camera;
class ScriptableRenderContext;

// The result of one cull made through a render context, owned by it. For now it
// holds the camera's interim cull; the scene cull with render nodes and visible
// lights takes its place.
struct CullResults
{
    int32_t ownerInstanceID = 0; // the camera culled
    CullingResults culling;
};

// Culls `camera` with its own parameters and hands the result to the context,
// which keeps it until it is destroyed. Null when the camera cannot render.
CullResults* CullThroughContext(ScriptableRenderContext& context, Camera& camera);
