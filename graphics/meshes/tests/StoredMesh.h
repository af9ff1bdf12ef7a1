#pragma once
// A mesh as a file stores it, field by field, so tests and the fuzz seeds can
// write any version of the layout and forge any field a reader must check.

#include <vector>

#include "core/math/Matrix4x4f.h"
#include "files/serialization/StreamingInfo.h"
#include "files/serialization/TypeTree.h"
#include "graphics/meshes/CompressedMesh.h"
#include "graphics/meshes/SharedMeshData.h"
#include "graphics/meshes/VertexChannels.h"

// The vertex block as stored: count, channel records, then the bytes.
struct StoredVertexBlock
{
    uint32_t m_VertexCount = 0;
    dynamic_array<ChannelInfo> m_Channels;
    dynamic_array<uint8_t> bytes;

    static const char* GetTypeString() { return "VertexData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct StoredMesh
{
    int32_t version = 10;
    core::string m_Name{"stored"};
    dynamic_array<SubMesh> m_SubMeshes;
    BlendShapeData m_Shapes{MemLabelIdentifier::Geometry};
    dynamic_array<Matrix4x4f> m_BindPose;
    dynamic_array<uint32_t> m_BoneNameHashes;
    uint32_t m_RootBoneNameHash = 0;
    dynamic_array<MinMaxAABB> m_BonesAABB;
    dynamic_array<uint32_t> m_VariableBoneCountWeights;
    uint8_t m_MeshCompression = 0;
    bool m_IsReadable = true;
    bool m_KeepVertices = false;
    bool m_KeepIndices = false;
    int32_t m_IndexFormat = kIndexFormatUInt16;
    dynamic_array<uint8_t> m_IndexBuffer;
    // Version 8 and older.
    dynamic_array<BoneWeights4> m_Skin;
    // Version 5 and older, instead of the vertex block.
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<Vector2f> m_UV;
    dynamic_array<Vector2f> m_UV1;
    StoredVertexBlock m_VertexData;
    CompressedMesh m_CompressedMesh;
    AABB m_LocalAABB;
    int32_t m_MeshUsageFlags = 0;
    dynamic_array<uint8_t> m_BakedConvexCollisionMesh;
    dynamic_array<uint8_t> m_BakedTriangleCollisionMesh;
    float m_MeshMetrics[2] = {1.0f, 1.0f};
    StreamingInfo m_StreamData;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A quad: 4 positions (one Float x 3 stream), indices 0 1 2 0 2 3 in 16 bits,
// one sub-mesh over them.
StoredMesh MakeStoredQuad();
// The same quad compressed: positions and triangles packed, no raw data.
StoredMesh MakeStoredCompressedQuad();

// The streamed bytes, optionally in the other byte order, and the type tree.
dynamic_array<uint8_t> WriteStoredMesh(StoredMesh& stored, TypeTree& tree, uint32_t flags = 0);

// A quad with one field forged so that it cannot describe the mesh.
struct BrokenMeshCase
{
    const char* name;
    bool compressed;
    void (*forge)(StoredMesh&);
    StoredMesh Make() const;
};
const std::vector<BrokenMeshCase>& BrokenMeshCases();
