#pragma once
// What a render node of a mesh carries to the draw: references to the shared
// data and device buffers of the drawn mesh and its two optional extra-stream
// meshes, taken when the node is filled, so the draw never touches the Mesh
// and survives it being edited or destroyed meanwhile.

#include <cstdint>

#include "graphics/meshes/DrawBuffers.h"

class GfxBuffer;
class GfxDevice;
class MeshBufferSet;
class Mesh;
class MeshVertexFormat;
class SharedMeshData;
struct SubMesh;
class VertexDeclaration;
struct RenderNode;
struct VertexStreamSource;

enum MeshRenderNodeSlot : int32_t
{
    kDrawnMeshSlot = 0,
    kAdditionalStreamsSlot = 1,
    kRealtimeGIStreamSlot = 2,
    kMeshRenderNodeSlotCount = 3
};

struct MeshRenderNodeData
{
    SharedMeshData* sharedData[kMeshRenderNodeSlotCount] = {};
    const MeshVertexFormat* vertexFormats[kMeshRenderNodeSlotCount] = {};
    // The drawn mesh's streams followed by the extra meshes' streams.
    DrawBuffers combinedStreams;
    MeshBufferSet* gpuData[kMeshRenderNodeSlotCount] = {};
    // A vertex buffer of the renderer's own that the streams name (a skinned
    // renderer's vertices), held until the node is released.
    GfxBuffer* heldRendererBuffer = nullptr;
};

// One sub-mesh draw as the device's draw calls read it (their draw range record).
struct MeshDrawRange
{
    int32_t topology = 0;
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t instanceCount = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(MeshDrawRange) == 32, "the device reads draw ranges raw");

// Takes the references; the extra meshes may be null, and one with fewer
// vertices than the drawn mesh is left out.
void FillMeshRenderNodeData(MeshRenderNodeData& data, Mesh& drawn, Mesh* additionalStreams, Mesh* realtimeGIStream);

// The streams, draw range and declaration of one sub-mesh for a pass reading
// `channelMask`. An index past the last sub-mesh (or negative) draws the last.
// False, with nothing to draw, for a mesh without sub-meshes or vertices.
bool GetMeshDrawGeometry(const MeshRenderNodeData& data, GfxDevice& device, uint32_t channelMask, VertexDeclaration*& declaration,
                         DrawBuffers& streams, MeshDrawRange& range, int32_t subMeshIndex);
// Whether the sub-mesh's indices lie in the mesh's index data and the node's
// index buffer, and the vertices it records in the drawn mesh: resizing a
// mesh's index or vertex data keeps sub-meshes that may then reach past them.
// GetMeshDrawGeometry refuses, with an error, a sub-mesh that does not fit.
bool SubMeshFitsMeshBuffers(const MeshRenderNodeData& data, const SubMesh& subMesh);
// Sub-meshes of the drawn mesh (0 without one).
uint32_t GetMeshSubMeshCount(const MeshRenderNodeData& data);
// Its two halves, for draws that reuse the streams of a previous draw of the same mesh.
bool GetMeshDrawRange(const MeshRenderNodeData& data, GfxDevice& device, MeshDrawRange& range, int32_t subMeshIndex);
void GetMeshDrawStreams(const MeshRenderNodeData& data, GfxDevice& device, uint32_t channelMask, VertexDeclaration*& declaration, DrawBuffers& streams);

// The device's stream arguments for `buffers` (room for kMaxDrawVertexStreams);
// returns the stream count.
int32_t GetDrawVertexStreams(const DrawBuffers& buffers, VertexStreamSource* streams, uint32_t* strides);

// One draw of a sub-mesh with the device's draw call (instance count 0: not
// instanced); nothing for a mesh GetMeshDrawGeometry refuses.
void DrawMeshSubMesh(GfxDevice& device, const MeshRenderNodeData& data, uint32_t channels, int32_t subMesh, uint32_t instanceCount);

// The sub-mesh whose geometry `subMesh` draws: a statically batched node's
// material slots past its batched sub-meshes draw the last of them again (with
// their own property block, which follows the unlowered index).
int32_t StaticBatchGeometrySubMesh(const RenderNode& node, int32_t subMesh);

// One sub-mesh of any render node: a renderer's own draw (given the device),
// else a mesh node's captured mesh data with the sub-mesh's property block
// applied first. False when the node has neither.
bool DrawRenderNodeSubMesh(GfxDevice& device, const RenderNode& node, uint32_t channels, int32_t subMesh, uint32_t instanceCount);

// Drops every reference the record holds.
void ReleaseMeshRenderNodeData(MeshRenderNodeData& data);

// The node draws from a buffer its renderer owns. Scripts run between a cull
// and its draws: a renderer destroyed or given new buffers meanwhile hands its
// old one to ReleaseRendererBuffer, which leaves it to the last node holding it.
void HoldRendererBuffer(MeshRenderNodeData& data, GfxBuffer* buffer);
// Releases the buffer and its id on the current device, now or once no node
// holds it; `buffer` becomes null either way.
void ReleaseRendererBuffer(GfxBuffer*& buffer);

// The release callback of mesh render nodes.
void ReleaseMeshRenderNode(const RenderNode& node, void* context);
