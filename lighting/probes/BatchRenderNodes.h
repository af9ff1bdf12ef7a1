#pragma once
// Render nodes of batch renderer groups (renderer type 13): the visible
// batches of a cull become nodes whose draw record the node callbacks draw
// instance by instance.

#include <cstdint>

#include "rendering/renderers/mesh/MeshRenderNodeData.h"

class ShaderPropertySheet;
struct RenderNode;

// What a batch node draws, carved from the queue's pages; it holds references
// on the mesh data and the batch's property data until the node is cleaned up.
struct BatchDrawRecord
{
    MeshRenderNodeData mesh;
    ShaderPropertySheet* properties = nullptr;
    // The batch's range in the culling output's visible indices (and the second array, or null).
    const int32_t* visibleIndices = nullptr;
    const int32_t* secondVisibleIndices = nullptr;
    const void* instanceData = nullptr;
    uint8_t batchFlags = 0;
    uint8_t settings[24] = {};
    int32_t visibleCount = 0;
    int32_t groupIndex = 0;
    int32_t rendererIndex = 0; // the batch's index in its group
    int32_t subMeshIndex = 0;
    bool flag2 = false;        // bit 2 of the batch flags
};

// The callback set of batch nodes, in their node options.
constexpr uint64_t kBatchNodeCallbackSet = 10;

// Draw callbacks; `context` is the device to draw with, or null for the calling thread's.
void DrawBatchNode(const RenderNode& node, void* context);
void DrawBatchNodesInstanced(const RenderNode& node, void* context);
void CleanupBatchRenderNode(const RenderNode& node, void* context);
