#pragma once
// The CPU side of a mesh, shared by reference between the mesh, draws and
// jobs; writers copy it first (see Mesh::UnshareMeshData).

#include <cstdint>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/ThreadSharedObject.h"
#include "graphics/device/BlendShapeData.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/meshes/BoneWeights.h"
#include "graphics/meshes/VertexData.h"

enum IndexFormat : int32_t
{
    kIndexFormatUInt16 = 0,
    kIndexFormatUInt32 = 1,
};

struct SubMesh
{
    // Byte offset and count of the triangle-list copy of a strip or quad sub-mesh in the device index data.
    uint32_t triangulatedFirstByte = 0;
    uint32_t triangulatedIndexCount = 0;
    AABB localAABB;
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    int32_t topology = kPrimitiveTriangles;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

class SharedMeshData : public ThreadSharedObject<SharedMeshData>
{
public:
    explicit SharedMeshData(MemLabelId label);
    // A deep copy under `label`, with a reference count of 1.
    SharedMeshData(MemLabelId label, const SharedMeshData& other);
    ~SharedMeshData();

    uint32_t GetIndexSize() const { return m_IndexFormat == kIndexFormatUInt32 ? 4 : 2; }
    uint32_t GetIndexCount() const { return static_cast<uint32_t>(m_IndexBuffer.size() / GetIndexSize()); }
    // How many of a sub-mesh's indices lie inside the index data: a range set
    // without validation may name far more than the data holds.
    uint32_t GetIndexCountInside(const SubMesh& subMesh) const
    {
        const uint64_t size = m_IndexBuffer.size();
        const uint64_t inside = subMesh.firstByte < size ? (size - subMesh.firstByte) / GetIndexSize() : 0;
        return inside < subMesh.indexCount ? static_cast<uint32_t>(inside) : subMesh.indexCount;
    }
    // Skin data: bone indices per vertex or weights of variable count.
    bool HasBoneWeights() const { return m_VertexData.HasChannel(kVertexAttributeBlendIndices) || !m_VariableBoneCountWeights.empty(); }
    // The skin class the data is stored in (0 without skin).
    int32_t GetBonesPerVertexClass() const;
    // The skin data in the shape of `bonesPerVertex` (1, 2, 4 or 255) with its
    // byte size; read in place when the skin stream has that layout, else
    // decoded into the matching cache. Null without skin data or for another
    // class ("Unknown bonesPerVertex in GetBoneWeights()").
    const void* GetBoneWeights(int32_t bonesPerVertex, uint64_t& byteSize);
    void ClearBoneWeightCaches();
    bool HasBlendShapes() const { return m_Shapes != nullptr && !m_Shapes->channels.empty(); }
    // Takes ownership of `shapes` (may be null), destroying the current record.
    void SetBlendShapeData(BlendShapeData* shapes);

    VertexData m_VertexData;
    dynamic_array<uint8_t> m_IndexBuffer;
    int32_t m_IndexFormat = kIndexFormatUInt16;
    dynamic_array<SubMesh> m_SubMeshes;
    dynamic_array<Matrix4x4f> m_BindPose;
    dynamic_array<int32_t> m_BoneWeights1Cache;
    dynamic_array<BoneWeights2> m_BoneWeights2Cache;
    dynamic_array<BoneWeights4> m_BoneWeights4Cache;
    dynamic_array<uint32_t> m_VariableBoneCountWeights;
    BlendShapeData* m_Shapes = nullptr;

private:
    // The skin channels as four-bone records: the skin stream itself when it has
    // that layout, else the four-bone cache filled from the channels.
    const BoneWeights4* GetFourBoneRecords();
};

// One bone index of a BlendIndices record in `format`, as skinning reads it
// (signed formats stay signed; formats that hold no index give 0).
int32_t ReadBoneIndexComponent(uint32_t format, const uint8_t* bytes);
