#pragma once
// What the SRP batcher reads of a batch renderer group node (type 13): its
// mesh, visible instances, instance metadata and per-instance property block.
// Batches live above rendering, so their side fills the slot.

#include <cstdint>

class ShaderPropertySheet;
struct MeshRenderNodeData;
struct RenderNode;

struct BatchNodeInstances
{
    const MeshRenderNodeData* mesh = nullptr;
    int32_t subMeshIndex = 0;
    int32_t visibleCount = 0;
    const int32_t* visible = nullptr;
    // Null: the batch has no second value per instance.
    const int32_t* secondValues = nullptr;
    // Batches with instance metadata leave the per-instance values to the shader.
    bool hasInstanceMetadata = false;
    const uint8_t* metadataHeader = nullptr;
    const ShaderPropertySheet* propertyBlock = nullptr;
};

struct SRPBatcherHooks
{
    bool (*readBatchNode)(const RenderNode& node, BatchNodeInstances& out) = nullptr;
};
SRPBatcherHooks& GetSRPBatcherHooks();

// The slot's answer for a type-13 node; false (said once) while the slot is empty.
bool ReadBatchNodeInstances(const RenderNode& node, BatchNodeInstances& out);
