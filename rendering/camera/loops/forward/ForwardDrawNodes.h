#pragma once

#include "core/strings/DynamicArray.h"

class GfxDevice;
struct DrawBatchNode;
struct RenderLoopScene;

// What a job's draw callbacks reach through the batcher's queue.
struct ForwardDrawTarget
{
    GfxDevice* device = nullptr;
    const RenderLoopScene* scene = nullptr;
};

// The batcher's view of every node of the scene: each draws its own geometry
// (its single-draw callback, or its mesh) and never joins a dynamic batch.
void BuildForwardDrawNodes(const RenderLoopScene& scene, dynamic_array<DrawBatchNode>& nodes);
