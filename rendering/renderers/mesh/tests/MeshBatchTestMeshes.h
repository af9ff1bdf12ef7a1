#pragma once
// Meshes for the batch-draw tests, made where the mesh headers can be read:
// they and the device's draw types declare the same topology names.

#include <cstdint>
#include <vector>

class GfxBuffer;
class Mesh;

// `vertexCount` positions at (v, v % 2, 0), one sub-mesh per 16-bit index list,
// with device buffers built.
Mesh& NewBatchTestMesh(uint32_t vertexCount, const std::vector<std::vector<uint16_t>>& subMeshes, int32_t topology);
void DestroyBatchTestMesh(Mesh& mesh);
// Keeps the first `indexCount` indices, and the sub-meshes as they were, with
// device buffers rebuilt: the script API's resize of the index buffer.
void ShrinkBatchTestMeshIndices(Mesh& mesh, uint32_t indexCount);
// Keeps the first `vertexCount` positions, the indices and the sub-meshes as
// they were, with device buffers rebuilt: the script API's vertex layout call.
void ShrinkBatchTestMeshVertices(Mesh& mesh, uint32_t vertexCount);
uint32_t BatchTestSubMeshFirstByte(const Mesh& mesh, uint32_t subMesh);
GfxBuffer* BatchTestMeshIndexBuffer(const Mesh& mesh);
