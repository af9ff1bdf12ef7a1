/*
 * Builds small meshes for draw tests and cuts them down afterwards through the mesh's
 * buffer-layout calls. A new mesh gets its vertices first, then its sub-mesh count, then the
 * indices of each sub-mesh, and its device buffers last, since they are built from that data. The
 * shrinking functions change the data and build the buffers again. A mesh lives until the caller
 * passes it back to be destroyed.
 */
#include "rendering/renderers/mesh/tests/MeshBatchTestMeshes.h"

#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"

Mesh& NewBatchTestMesh(uint32_t vertexCount, const std::vector<std::vector<uint16_t>>& subMeshes, int32_t topology)
{
    Mesh* mesh = NewObject<Mesh>();
    mesh->AwakeFromLoad(0);
    std::vector<float> positions;
    // Four vertices give (0,0), (1,1), (2,0), (3,1), so three in a row never lie on one line.
    for (uint32_t v = 0; v < vertexCount; ++v)
        positions.insert(positions.end(), {float(v), float(v % 2), 0});
    mesh->SetVertices(positions.data(), vertexCount, 0);
    mesh->SetSubMeshCount(subMeshes.size(), false);
    for (size_t s = 0; s < subMeshes.size(); ++s)
        mesh->SetIndicesUInt16(subMeshes[s].data(), uint32_t(subMeshes[s].size()), uint32_t(s), topology, true, 0);
    mesh->CreateMeshGpuBuffers();
    return *mesh;
}

void DestroyBatchTestMesh(Mesh& mesh) { DestroyObjectWithChecks(&mesh, 0); }

void ShrinkBatchTestMeshIndices(Mesh& mesh, uint32_t indexCount)
{
    // Copied before the resize, because the source is the index buffer being resized. Three 16-bit
    // indices keep 6 bytes.
    std::vector<uint8_t> kept(mesh.GetSharedMeshData().m_IndexBuffer.begin(),
                              mesh.GetSharedMeshData().m_IndexBuffer.begin() + indexCount * mesh.GetSharedMeshData().GetIndexSize());
    ScriptingExceptionPtr exception;
    SetIndexBufferParams(mesh, int32_t(indexCount), mesh.GetIndexFormat(), &exception);
    SetIndexBufferData(mesh, kept.data(), 0, 0, indexCount, mesh.GetSharedMeshData().GetIndexSize(), 0, &exception);
    mesh.CreateMeshGpuBuffers();
}

uint32_t BatchTestSubMeshFirstByte(const Mesh& mesh, uint32_t subMesh) { return mesh.GetSubMesh(subMesh).firstByte; }

GfxBuffer* BatchTestMeshIndexBuffer(const Mesh& mesh) { return mesh.GetGpuMeshData().m_IndexBuffer; }

void ShrinkBatchTestMeshVertices(Mesh& mesh, uint32_t vertexCount)
{
    const VertexAttributeDescriptor positions = {kVertexAttributePosition, kVertexFormatFloat, 3, 0};
    ScriptingExceptionPtr exception;
    mesh.SetVertexBufferParams(vertexCount, &positions, 1, &exception);
    mesh.CreateMeshGpuBuffers();
}
