#pragma once
// The draws of render nodes made by one-frame (intermediate) renderers.

#include <cstdint>

class GfxDevice;
struct RenderNode;

// Bytes of one indirect draw command: five 32-bit arguments indexed, four without indices.
constexpr uint32_t kIndirectIndexedCommandBytes = 20;
constexpr uint32_t kIndirectCommandBytes = 16;

// What a procedural render node carries (its renderer data).
struct ProceduralNodeData
{
    int32_t topology = 0;
    // Device buffer id of the index buffer; 0 draws without indices.
    uint32_t indexBuffer = 0;
    int32_t count = 0;
    int32_t startIndex = 0;
    int32_t instanceCount = 1;
};

struct ProceduralIndirectNodeData
{
    int32_t topology = 0;
    uint32_t indexBuffer = 0;
    uint32_t argumentBuffer = 0;
    int32_t commandCount = 1;
    int32_t startCommand = 0;
    uint32_t argumentOffset = 0;
};

// Whether `commandCount` commands from `startCommand` on lie in the live buffer
// `commandBuffer`, at byte offsets the device takes (32 bits); logs the
// argument error naming the script's call `caller` when they do not.
bool IndirectCommandsFit(const char* caller, uint32_t commandBuffer, bool indexed, int32_t commandCount, int32_t startCommand);

// The node's per-draw sheet for a sub-mesh (its one sheet, or its array's entry
// counted from the node's first sub-mesh) becomes the device's per-draw properties.
void SetSubMeshDrawProperties(GfxDevice& device, const RenderNode& node, int32_t subMesh);

// A mesh node (its renderer data a MeshRenderNodeData) for a pass reading `channelMask`.
void DrawMeshNode(const RenderNode& node, int32_t subMesh, uint32_t channelMask);
void DrawProceduralNode(const RenderNode& node, int32_t subMesh);
// One draw per command, each seeing its command id in "zeroza_BaseCommandID"
// and the arguments in "zeroza_IndirectDrawArgs".
void DrawProceduralIndirectNode(const RenderNode& node, int32_t subMesh);

// The draw callbacks of procedural intermediate nodes (sub-mesh 0).
void DrawProceduralRenderNode(const RenderNode& node, void* context);
void DrawProceduralIndirectRenderNode(const RenderNode& node, void* context);
