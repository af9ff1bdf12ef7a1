#pragma once
// Draws a batch of mesh render nodes that share one shader pass with as few
// draw calls as it can: instanced when the pass has an instancing layout,
// else consecutive statically batched sub-meshes as one multi-range draw,
// consecutive small meshes combined on the CPU, and the rest one by one.

#include <cstdint>

class GfxDevice;
class Matrix4x4f;
struct BatchSubMesh;
struct MeshRenderNodeData;
struct InstancedBatchSlot;
struct InstancingLayout;
struct JobFence;
struct RenderNode;

// The render node queue as a batch draw reads it; a scheduled instancing fill
// registers its fence so the queue keeps its nodes until the fill has run.
struct MeshBatchNodeQueue
{
    const RenderNode* nodes = nullptr;
    uint32_t nodeCount = 0;
    void (*registerFence)(void* queue, const JobFence& fence) = nullptr;
    void* queue = nullptr;
};

struct MeshBatch
{
    // Each item's first slot holds {node index, sub-mesh}; an instanced batch
    // follows it with the instance's per-instance vectors.
    const InstancedBatchSlot* slots = nullptr;
    uint32_t slotCount = 0;
    // Null when the pass is not instanced.
    const InstancingLayout* instancing = nullptr;
    bool dynamicBatching = false;
};

// Batch flags of mesh nodes, in the low word of their node options.
constexpr uint64_t kMeshNodeMayBatch = 1u << 0;
constexpr uint64_t kMeshNodeMayInstance = 1u << 1;

// The batch entry of mesh render nodes.
void DrawMeshBatch(GfxDevice& device, const MeshBatchNodeQueue& queue, const MeshBatch& batch, uint32_t channelMask);

// The context a mesh node's batch slot (its second draw callback) is called
// with, together with the batch's first node.
struct MeshBatchCall
{
    GfxDevice* device = nullptr;
    MeshBatchNodeQueue queue;
    MeshBatch batch;
    uint32_t channelMask = 0;
};

// The batch slot of mesh nodes: DrawMeshBatch of the call `context` points to.
void DrawMeshBatchNodes(const RenderNode& first, void* context);

// An instanced batch: one draw per run of instances sharing a mesh and sub-mesh,
// the geometry prepared with GetMeshDrawGeometry. Returns once every fill it
// scheduled has run, as the fills read copies that live on its stack.
void DrawInstancedMeshBatch(GfxDevice& device, const MeshBatchNodeQueue& queue, const MeshBatch& batch, uint32_t channelMask);

// One multi-range draw of consecutive statically batched sub-meshes of the
// node data's combined mesh, with the first node's matrix.
void DrawMeshStaticBatchRun(GfxDevice& device, const MeshRenderNodeData& first, const Matrix4x4f& firstMatrix, uint32_t channelMask,
                            const BatchSubMesh* const* subMeshes, uint32_t count);

// Within the per-vertex channels (colour to the last texture coordinate), every
// channel between the lowest and the highest requested one.
uint32_t CompleteBatchChannelMask(uint32_t channelMask);
