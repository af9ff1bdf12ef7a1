#pragma once
// The draw batcher's view of render nodes and the batched-draw callback every
// path gives them: a batch goes to the batch slot of its nodes' type, so mesh
// nodes are merged, combined or instanced by the mesh batch draw.

#include <cstdint>

class GfxDevice;
struct DrawBatchDescription;
struct DrawBatchNode;
struct DrawBatchNodeQueue;
struct RenderNode;

// What the draw callbacks reach through the batcher's queue (its context).
struct RenderNodeDrawTarget
{
    const RenderNode* nodes = nullptr;
    GfxDevice* device = nullptr;
};

// Everything the batcher reads of `node` but the callbacks: its batch flags
// and batching class (the node options' low and high words), renderer type,
// property block, transform kind and matrix.
void FillDrawBatchNode(const RenderNode& node, DrawBatchNode& out);

// Runs of consecutive requests whose nodes share a batch slot go to that slot
// (outside instancing, a run also ends where a per-material block differs);
// requests of nodes without one are drawn one by one with their own matrix and
// single-draw callback. The queue's context is a RenderNodeDrawTarget.
void DrawRenderNodeBatch(const DrawBatchNodeQueue& queue, const DrawBatchDescription& batch, int32_t channels);
