/*
 * Builds mesh records in memory, intact or broken in one chosen way, and writes them in serialized
 * form. The same Transfer methods drive both the byte writer and the type tree builder, so bytes
 * and tree describe the same fields in the same order. Two base meshes of one quad, plain and
 * compressed, serve as sources, and each broken case starts from a fresh copy of one of them and
 * changes it before it is written.
 */
#include "graphics/meshes/tests/StoredMesh.h"

#include <cstring>
#include <initializer_list>

#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/BlendShapeDataTransfer.h"
#include "graphics/meshes/MeshRecordTransfers.h"
#include "graphics/meshes/PackedBitVectorTransfer.h"
#include "graphics/meshes/SubMeshTransfer.h"
#include "graphics/meshes/VertexDataTransfer.h"

// Takes the byte count from the buffer and never resizes the buffer, so it suits writing and tree
// building, not reading.
template<class TransferFunction>
void StoredVertexBlock::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(m_VertexCount, "m_VertexCount");
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Align();
    // The stored length is that of the buffer and not vertex count times stride, so a block cut to
    // 40 of its 48 bytes is written as a well-formed field that is too short for its vertices.
    uint32_t size = static_cast<uint32_t>(bytes.size());
    transfer.TransferTypeless(&size, "m_DataSize");
    transfer.TransferTypelessData(size, bytes.data());
}

template<class TransferFunction>
void StoredMesh::Transfer(TransferFunction& transfer)
{
    // The version is a field of the record and selects the layout below, so one type can write
    // older forms too.
    transfer.SetVersion(version);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_SubMeshes, "m_SubMeshes");
    transfer.Align();
    transfer.Transfer(m_Shapes, "m_Shapes");
    transfer.Transfer(m_BindPose, "m_BindPose");
    transfer.Align();
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes");
    transfer.Align();
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash");
    transfer.Transfer(m_BonesAABB, "m_BonesAABB");
    transfer.Align();
    VariableBoneCountWeightsRecord variable{m_VariableBoneCountWeights};
    transfer.Transfer(variable, "m_VariableBoneCountWeights");
    transfer.Transfer(m_MeshCompression, "m_MeshCompression");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_KeepVertices, "m_KeepVertices");
    transfer.Transfer(m_KeepIndices, "m_KeepIndices");
    transfer.Align();
    transfer.Transfer(m_IndexFormat, "m_IndexFormat");
    transfer.Transfer(m_IndexBuffer, "m_IndexBuffer");
    transfer.Align();
    // Two limits give three layouts: version 5 writes m_Skin and separate vertex arrays, version 7
    // writes m_Skin and the vertex block, and version 9 writes the vertex block alone.
    if (version <= 8)
        transfer.Transfer(m_Skin, "m_Skin");
    if (version <= 5)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_UV1, "m_UV1");
    }
    else
        transfer.Transfer(m_VertexData, "m_VertexData");
    transfer.Align();
    transfer.Transfer(m_CompressedMesh, "m_CompressedMesh");
    transfer.Transfer(m_LocalAABB, "m_LocalAABB");
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    transfer.Transfer(m_BakedConvexCollisionMesh, "m_BakedConvexCollisionMesh");
    transfer.Align();
    transfer.Transfer(m_BakedTriangleCollisionMesh, "m_BakedTriangleCollisionMesh");
    transfer.Align();
    // The two metrics are stored as two named fields, not as an array with a length.
    transfer.Transfer(m_MeshMetrics[0], "m_MeshMetrics[0]");
    transfer.Transfer(m_MeshMetrics[1], "m_MeshMetrics[1]");
    transfer.Align();
    TransferStreamingInfo(transfer, m_StreamData, "m_StreamData");
}

// The template bodies live in this source file, so other files can link only against the
// instantiations given here. Using another transfer type elsewhere needs a line of its own.
template void StoredMesh::Transfer<StreamedBinaryWrite>(StreamedBinaryWrite&);
template void StoredMesh::Transfer<TypeTreeBuilder>(TypeTreeBuilder&);

namespace
{
// The corners run round the unit square in the plane z = 0.
const float kQuadPositions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
// Two triangles share the diagonal from 0 to 2. Six 16-bit indices take 12 bytes.
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

SubMesh QuadSubMesh()
{
    SubMesh subMesh;
    subMesh.indexCount = 6;
    subMesh.vertexCount = 4;
    // Centre and half size: 0.5 either side of 0.5 covers 0 to 1 in x and y, and the quad has no
    // depth.
    subMesh.localAABB = AABB(Vector3f(0.5f, 0.5f, 0), Vector3f(0.5f, 0.5f, 0));
    return subMesh;
}

// One blend-shape channel with one frame moving vertex 3.
void AddQuadBlendShape(BlendShapeData& shapes)
{
    BlendShapeVertex moved;
    moved.index = 3;
    moved.vertex = Vector3f(0, 0, 1);
    shapes.vertices.push_back(moved);
    // The frame covers one entry of the vertex list, starting at 0. The channel below refers to
    // frames in the same way, so channel, frame and vertex form a chain in which each link must
    // stay within the next list.
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    // Weights run parallel to frames, so one frame needs exactly one.
    shapes.fullWeights.push_back(100.0f);
    shapes.channels.resize_initialized(1, MeshBlendShapeChannel());
    InitBlendShapeChannel("Lift", 0, 1, shapes.channels[0]);
}

// Returns a reference, so the cases edit the record in place. The channel list must be filled,
// which MakeStoredQuad does and MakeStoredCompressedQuad does not.
ChannelInfo& Position(StoredMesh& s) { return s.m_VertexData.m_Channels[kVertexAttributePosition]; }
SubMesh& First(StoredMesh& s) { return s.m_SubMeshes[0]; }
// The position counts indices, not bytes, hence the factor of two into the byte buffer.
void SetIndex(StoredMesh& s, size_t i, uint16_t value) { std::memcpy(s.m_IndexBuffer.data() + 2 * i, &value, 2); }
// Variable skin offsets of the quad's four vertices, then `entries` full weights on bone 0.
void SetVariableSkin(StoredMesh& s, std::initializer_list<uint32_t> offsets, uint32_t entries)
{
    // Offsets count words from the start of this same array. Four vertices take five offsets, the
    // last marking the end, so entries begin at word 5: {5, 6, 7, 8, 9} with four entries is a
    // tight fit.
    s.m_VariableBoneCountWeights.assign(offsets.begin(), offsets.end());
    // The resize keeps the offsets and fills only the added words, each with the weight 65535 in
    // its high half and bone 0 in its low half.
    s.m_VariableBoneCountWeights.resize_initialized(offsets.size() + entries, 65535u << 16);
}
} // namespace

StoredMesh MakeStoredQuad()
{
    StoredMesh stored;
    stored.m_SubMeshes.push_back(QuadSubMesh());
    AddQuadBlendShape(stored.m_Shapes);
    stored.m_IndexBuffer.assign(reinterpret_cast<const uint8_t*>(kQuadIndices), reinterpret_cast<const uint8_t*>(kQuadIndices) + 12);
    StoredVertexBlock& block = stored.m_VertexData;
    block.m_VertexCount = 4;
    // The list gets an entry for each vertex attribute, though only the position is described; the
    // others stay as default entries.
    block.m_Channels.resize_initialized(kVertexAttributeCount, ChannelInfo());
    block.m_Channels[kVertexAttributePosition] = ChannelInfo{0, 0, kVertexFormatFloat, 3};
    // Four vertices of three floats make 48 bytes.
    block.bytes.assign(reinterpret_cast<const uint8_t*>(kQuadPositions), reinterpret_cast<const uint8_t*>(kQuadPositions) + 48);
    stored.m_LocalAABB = QuadSubMesh().localAABB;
    return stored;
}

StoredMesh MakeStoredCompressedQuad()
{
    StoredMesh stored;
    stored.m_SubMeshes.push_back(QuadSubMesh());
    stored.m_MeshCompression = 1;
    // Four chunks of three floats at 20 bits are 240 bits, or 30 bytes. The case that cuts the
    // data to ten bytes relies on this.
    stored.m_CompressedMesh.m_Vertices.PackFloats(kQuadPositions, 3, 12, 4, 20, false);
    stored.m_CompressedMesh.m_Triangles.PackInts(kQuadIndices, 6);
    stored.m_LocalAABB = QuadSubMesh().localAABB;
    return stored;
}

// The flags reach only the byte writer; the tree is built without any. The root node exists in the
// tree alone and adds nothing to the bytes.
dynamic_array<uint8_t> WriteStoredMesh(StoredMesh& stored, TypeTree& tree, uint32_t flags)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write(flags);
    write.BeginWriting(cacher);
    stored.Transfer(write);
    write.EndWriting();
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "Mesh", &stored, kNoTransferFlags);
    stored.Transfer(builder);
    builder.EndTransfer();
    return bytes;
}

const std::vector<BrokenMeshCase>& BrokenMeshCases()
{
    // Built once, on the first call. Most plain cases go just past a limit of the quad: index 4
    // with four vertices, seven indices where six are stored, or a base vertex of 1 that turns
    // index 3 into 4. Of the skin cases, {6, 7, 8, 9, 10} leaves word 5 unused, {5, 6, 7, 8, 9}
    // with five entries leaves one over, and {5, 261, ...} gives the first vertex 256 entries
    // while all else adds up.
    static const std::vector<BrokenMeshCase> cases = {
        {"channel-stream", false, [](StoredMesh& s) { Position(s).stream = 4; }},
        {"channel-format", false, [](StoredMesh& s) { Position(s).format = kVertexFormatCount; }},
        {"channel-dimension", false, [](StoredMesh& s) { Position(s).dimension = 5; }},
        {"vertex-bytes-short", false, [](StoredMesh& s) { s.m_VertexData.bytes.resize_uninitialized(40); }},
        {"submesh-first-byte", false, [](StoredMesh& s) { First(s).firstByte = 2; }},
        {"submesh-index-count", false, [](StoredMesh& s) { First(s).indexCount = 7; }},
        // Indices later set into an empty sub-mesh go in at its first byte: between two, they would split another sub-mesh's.
        {"submesh-empty-first-byte", false, [](StoredMesh& s) {
             // The new sub-mesh has no indices, so only its start is wrong: byte 3 lies inside the
             // second 16-bit index.
             SubMesh empty;
             empty.firstByte = 3;
             s.m_SubMeshes.push_back(empty);
         }},
        {"submesh-base-vertex", false, [](StoredMesh& s) { First(s).baseVertex = 1; }},
        {"submesh-first-vertex", false, [](StoredMesh& s) { First(s).firstVertex = 1; }},
        {"submesh-vertex-count", false, [](StoredMesh& s) { First(s).vertexCount = 5; }},
        {"index-value", false, [](StoredMesh& s) { SetIndex(s, 5, 4); }},
        {"index-format", false, [](StoredMesh& s) { s.m_IndexFormat = 2; }},
        {"blend-vertex-index", false, [](StoredMesh& s) { s.m_Shapes.vertices[0].index = 4; }},
        {"blend-frame-vertices", false, [](StoredMesh& s) { s.m_Shapes.shapes[0].vertexCount = 2; }},
        {"blend-channel-frames", false, [](StoredMesh& s) { s.m_Shapes.channels[0].frameCount = 2; }},
        {"variable-skin-offsets", false, [](StoredMesh& s) { s.m_VariableBoneCountWeights.resize_initialized(5, 9u); }},
        {"variable-skin-gap", false, [](StoredMesh& s) { SetVariableSkin(s, {6, 7, 8, 9, 10}, 5); }},
        {"variable-skin-trailing", false, [](StoredMesh& s) { SetVariableSkin(s, {5, 6, 7, 8, 9}, 5); }},
        {"variable-skin-long-vertex", false, [](StoredMesh& s) { SetVariableSkin(s, {5, 261, 262, 263, 264}, 259); }},
        // Skinning blends a vertex from its first entry on: the last vertex would read past the data.
        {"variable-skin-empty-vertex", false, [](StoredMesh& s) { SetVariableSkin(s, {5, 6, 7, 8, 8}, 3); }},
        {"packed-float-bit-size", true, [](StoredMesh& s) { s.m_CompressedMesh.m_Vertices.m_BitSize = 25; }},
        {"packed-int-bit-size", true, [](StoredMesh& s) { s.m_CompressedMesh.m_Triangles.m_BitSize = 33; }},
        {"packed-data-short", true, [](StoredMesh& s) { s.m_CompressedMesh.m_Vertices.m_Data.resize_uninitialized(10); }},
        {"packed-lengths", true, [](StoredMesh& s) { s.m_CompressedMesh.m_Normals.PackFloats(kQuadPositions, 2, 12, 3, 10, false); }},
        {"packed-triangles", true, [](StoredMesh& s) {
             // The largest value, 9, simply widens the items to four bits, so the packed vector
             // itself stays sound; only its meaning is wrong, as the quad has four vertices.
             const uint16_t far[6] = {0, 1, 2, 0, 2, 9};
             s.m_CompressedMesh.m_Triangles.PackInts(far, 6);
         }},
        // Indices of a 16-bit mesh past 16 bits: cut to their low bits, 65536 would name vertex 0.
        {"packed-triangles-past-16-bits", true, [](StoredMesh& s) {
             // 65536 needs 17 bits and keeps them when packed, so the value is intact until it is
             // narrowed to the index format.
             const uint32_t wide[6] = {65536, 1, 2, 0, 2, 3};
             s.m_CompressedMesh.m_Triangles.PackInts(wide, 6);
         }},
    };
    return cases;
}

StoredMesh BrokenMeshCase::Make() const
{
    // Each call builds a new base mesh, so one case cannot affect another. The flag has to suit
    // the change: cases that edit packed vectors need the compressed quad, where those are filled.
    StoredMesh stored = compressed ? MakeStoredCompressedQuad() : MakeStoredQuad();
    forge(stored);
    return stored;
}
