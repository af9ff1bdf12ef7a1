#pragma once

#include "core/strings/DynamicArray.h"

struct DrawBatchNode;
struct RenderLoopScene;

// The batcher's view of every node of the scene; the queue's context is a
// RenderNodeDrawTarget. A node draws alone with its own draw (its single-draw
// callback, or its mesh); batches go to the nodes' batch slot.
void BuildForwardDrawNodes(const RenderLoopScene& scene, dynamic_array<DrawBatchNode>& nodes);
