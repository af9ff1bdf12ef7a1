// How a mesh is stored, loaded and copied. Stored meshes are outside input:
// after a read, every record that indexes another (channels, sub-meshes,
// indices, blend shapes, variable skin offsets, packed vectors) is checked,
// and a mesh whose data does not hold together is left empty with an error.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/EngineModuleInterfaces.h"
#include "core/utilities/PhysicsModuleInterface.h"
#include "graphics/meshes/BlendShapeDataTransfer.h"
#include "graphics/meshes/CompressedMesh.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshLegacyTransfer.h"
#include "graphics/meshes/MeshRecordTransfers.h"
#include "graphics/meshes/SubMeshTransfer.h"
#include "graphics/meshes/VariableBoneWeights.h"
#include "graphics/meshes/VertexDataOperations.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
constexpr int32_t kMeshVersion = 10;
constexpr TransferMetaFlags kMeshField = kHideInEditorMask;

// Whether every present channel has a form the packed vectors can hold. The
// reader counts the vertices by their packed positions, so vertices without
// positions would come back as none.
bool ChannelsFitCompression(const VertexData& vertices)
{
    if (vertices.GetVertexCount() != 0 && !vertices.HasChannel(kVertexAttributePosition))
        return false;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if (!vertices.HasChannel(channel))
            continue;
        const ChannelInfo& info = vertices.GetChannel(channel);
        const uint32_t dimension = info.GetDimension();
        bool fits = info.format == kVertexFormatFloat;
        if (channel == kVertexAttributePosition || channel == kVertexAttributeNormal)
            fits = fits && dimension == 3;
        else if (channel == kVertexAttributeTangent)
            fits = fits && dimension == 4;
        else if (channel == kVertexAttributeColor)
            fits = (fits || info.format == kVertexFormatUNorm8) && dimension == 4;
        else if (channel == kVertexAttributeBlendIndices)
            fits = info.format != kVertexFormatUNorm8;
        if (!fits)
            return false;
    }
    return true;
}

// Indices stored in the other byte order, reversed one by one.
void SwapIndexBytes(SharedMeshData& data)
{
    if (data.m_IndexFormat != kIndexFormatUInt16 && data.m_IndexFormat != kIndexFormatUInt32)
        return;
    const size_t size = data.GetIndexSize();
    uint8_t* bytes = data.m_IndexBuffer.data();
    for (size_t offset = 0; offset + size <= data.m_IndexBuffer.size(); offset += size)
        std::reverse(bytes + offset, bytes + offset + size);
}

// An upload that made the mesh unreadable freed the vertex block or the
// indices its records still describe.
bool UploadFreedGeometry(const SharedMeshData& data)
{
    const VertexData& vertices = data.m_VertexData;
    if (vertices.GetDataSize() != 0 && vertices.GetDataPtr() == nullptr)
        return true;
    if (!data.m_IndexBuffer.empty())
        return false;
    return std::any_of(data.m_SubMeshes.begin(), data.m_SubMeshes.end(), [](const SubMesh& subMesh) { return subMesh.indexCount != 0; });
}

// Offsets of every vertex's entries, then the entries (at least one a vertex),
// which the offsets cover exactly: the skin caches hold one entry per entry and count each vertex's in a byte.
const char* CheckVariableBoneWeights(const dynamic_array<uint32_t>& data, uint32_t vertexCount)
{
    if (data.empty())
        return nullptr;
    if (data.size() < uint64_t(vertexCount) + 1)
        return "the variable skin data holds fewer offsets than vertices";
    if (data[0] != uint64_t(vertexCount) + 1 || data[vertexCount] != data.size())
        return "the variable skin offsets do not cover exactly its entries";
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        if (data[v + 1] < data[v])
            return "a variable skin offset lies outside its entries";
        // Skinning takes a vertex's first entry unchecked.
        if (data[v + 1] == data[v])
            return "a vertex has no variable skin entries";
        if (data[v + 1] - data[v] > UINT8_MAX)
            return "a vertex has more variable skin entries than a vertex can hold";
    }
    return nullptr;
}
} // namespace

template<class TransferFunction>
void Mesh::TransferBakedCollisionMeshes(TransferFunction& transfer)
{
    // The writer never stores baked data; a reader hands it to the physics module.
    dynamic_array<uint8_t> convex(MemLabelIdentifier::TempAlloc);
    dynamic_array<uint8_t> triangles(MemLabelIdentifier::TempAlloc);
    transfer.Transfer(convex, "m_BakedConvexCollisionMesh", kMeshField);
    transfer.Align();
    transfer.Transfer(triangles, "m_BakedTriangleCollisionMesh", kMeshField);
    transfer.Align();
    if (!transfer.IsReading() || (convex.empty() && triangles.empty()))
        return;
    IPhysics* physics = GetPhysicsModuleInterface();
    if (physics == nullptr)
    {
        LogWithContext("Baked collision meshes are dropped: no physics module is registered.", kLogMessage, *this);
        return;
    }
    if (!convex.empty())
        m_CollisionMesh.convexMesh = physics->CreateCollisionMeshFromBakedData(1, convex.data(), convex.size());
    if (!triangles.empty())
        m_CollisionMesh.triangleMesh = physics->CreateCollisionMeshFromBakedData(0, triangles.data(), triangles.size());
}

template<class TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    constexpr bool kTypeChecked = std::is_same_v<TransferFunction, SafeBinaryRead>;
    constexpr bool kReading = kTypeChecked || std::is_same_v<TransferFunction, StreamedBinaryRead>;
    transfer.SetVersion(kMeshVersion);
    Super::Transfer(transfer);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        // A mesh holds no object references.
        transfer.PushMetaFlags(kMeshField);
        transfer.Transfer(m_SharedMeshData->m_VertexData, "m_VertexData", kMeshField);
        transfer.PopMetaFlags();
        return;
    }

    UnshareMeshData();
    // A clone carries the raw data whatever the compression.
    const bool forClone = (transfer.GetFlags() & kTransferForClone) != 0;
    CompressedMesh packed;
    // What the records describe but the processor no longer holds is written as no geometry at all.
    bool geometryFreed = false;
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryWrite>)
    {
        UpdateBonesAABB();
        geometryFreed = !m_IsReadable && UploadFreedGeometry(*m_SharedMeshData);
        if (geometryFreed)
        {
            const core::string message = FormatToString(
                "Mesh '%s' is written without vertices and indices: its upload freed them, as the mesh is not readable.", GetName());
            LogWithContext(message.c_str(), kLogError, *this);
        }
        if (m_MeshCompression != 0 && !ChannelsFitCompression(GetVertexData()))
            m_MeshCompression = 0;
        // Packed before the level is written: values the packed form cannot give back are stored raw.
        if (m_MeshCompression != 0 && !forClone && !geometryFreed)
        {
            packed.Compress(*this, GetMeshCompressionBits(m_MeshCompression));
            if (!packed.HasFiniteRanges())
            {
                m_MeshCompression = 0;
                packed = CompressedMesh();
            }
        }
    }
    if constexpr (kReading)
    {
        // The skin and blend-shape device copies were made from the data the read replaces.
        ClearSkinCaches();
        ReleaseMeshBuffer(m_BlendShapeBuffer);
    }
    SharedMeshData& data = *m_SharedMeshData;

    dynamic_array<SubMesh> oneEmptySubMesh(geometryFreed ? 1 : 0, SubMesh(), MemLabelIdentifier::TempAlloc);
    transfer.Transfer(geometryFreed ? oneEmptySubMesh : data.m_SubMeshes, "m_SubMeshes", kMeshField);
    transfer.Align();
    // A read installs blend shapes only when the stored record has channels.
    BlendShapeData* freshShapes = data.m_Shapes == nullptr ? VISTREL_NEW(BlendShapeData, GetMemoryLabel())(GetMemoryLabel()) : nullptr;
    transfer.Transfer(freshShapes != nullptr ? *freshShapes : *data.m_Shapes, "m_Shapes", kMeshField);
    transfer.Transfer(data.m_BindPose, "m_BindPose", kMeshField);
    transfer.Align();
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes", kMeshField);
    transfer.Align();
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash", kMeshField);
    transfer.Transfer(m_BonesAABB, "m_BonesAABB", kMeshField);
    transfer.Align();
    VariableBoneCountWeightsRecord variableWeights{data.m_VariableBoneCountWeights};
    transfer.Transfer(variableWeights, "m_VariableBoneCountWeights", kMeshField);
    transfer.Transfer(m_MeshCompression, "m_MeshCompression", kMeshField);
    transfer.Transfer(m_IsReadable, "m_IsReadable", kMeshField);
    transfer.Transfer(m_KeepVertices, "m_KeepVertices", kMeshField);
    transfer.Transfer(m_KeepIndices, "m_KeepIndices", kMeshField);
    transfer.Align();
    if (kReading && freshShapes != nullptr && !freshShapes->channels.empty())
        data.SetBlendShapeData(freshShapes);
    else if (freshShapes != nullptr)
        VISTREL_DELETE(freshShapes, GetMemoryLabel());
    // The shapes read describe the stored vertices: held aside while the geometry read
    // resizes the mesh from its earlier count, which would trim them to that count.
    BlendShapeData* readShapes = nullptr;
    if constexpr (kReading)
        std::swap(readShapes, data.m_Shapes);

    const bool compressed = m_MeshCompression != 0 && !forClone;
    const bool rawGeometry = !compressed && !geometryFreed;
    dynamic_array<uint8_t> unusedIndices(MemLabelIdentifier::TempAlloc);
    VertexData unusedVertices(MemLabelIdentifier::TempAlloc);
    transfer.Transfer(data.m_IndexFormat, "m_IndexFormat", kMeshField);
    transfer.Transfer(rawGeometry ? data.m_IndexBuffer : unusedIndices, "m_IndexBuffer", kMeshField);
    transfer.Align();
    // Bytes past the last whole index name none; the triangle-list copies and the device buffer start behind whole indices.
    if (kReading && rawGeometry)
        data.m_IndexBuffer.resize_uninitialized(data.m_IndexBuffer.size() - data.m_IndexBuffer.size() % data.GetIndexSize());
    dynamic_array<BoneWeights4> legacySkin(MemLabelIdentifier::TempAlloc);
    bool arraysRead = false;
    if constexpr (kTypeChecked)
    {
        if (!compressed && transfer.ConvertEndianess())
            SwapIndexBytes(data);
        ReadLegacySkin(transfer, legacySkin);
        arraysRead = !compressed && ReadLegacyVertexArrays(transfer, *this);
    }
    if (!arraysRead)
        transfer.Transfer(rawGeometry ? data.m_VertexData : unusedVertices, "m_VertexData", kMeshField);
    transfer.Align();
    if constexpr (kTypeChecked)
    {
        if (!compressed && !arraysRead && transfer.ConvertEndianess())
            SwapVertexDataEndianness(data.m_VertexData);
        if (!compressed)
            ApplyLegacySkin(*this, legacySkin);
    }

    transfer.Transfer(packed, "m_CompressedMesh", kMeshField);
    bool decompressed = true;
    if constexpr (kReading)
    {
        bool present = true;
        if constexpr (kTypeChecked)
        {
            present = transfer.DidReadLastProperty();
            // Older data may hold an index format no version knew.
            if (compressed && present && data.m_IndexFormat != kIndexFormatUInt16 && data.m_IndexFormat != kIndexFormatUInt32)
                data.m_IndexFormat = kIndexFormatUInt16;
        }
        if (compressed && present)
            decompressed = packed.Decompress(*this);
        data.m_Shapes = readShapes;
    }

    transfer.Transfer(m_LocalAABB, "m_LocalAABB", kMeshField);
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags", kMeshField);
    TransferBakedCollisionMeshes(transfer);
    transfer.Transfer(m_MeshMetrics[0], "m_MeshMetrics[0]");
    transfer.Transfer(m_MeshMetrics[1], "m_MeshMetrics[1]");
    transfer.Align();
    TransferStreamingInfo(transfer, m_StreamData, "m_StreamData");

    if constexpr (kReading)
    {
        // Device buffers built before the read hold the data it replaced.
        m_DirtyFlags |= kVertexDataDirty | kIndexDataDirty;
        const char* failure = decompressed ? CheckLoadedData(!compressed && !arraysRead, forClone) : "its compressed data is corrupt";
        if (failure != nullptr)
            EmptyAfterFailedRead(failure);
    }
}

VISTREL_IMPLEMENT_TRANSFER(Mesh)

const char* Mesh::CheckLoadedData(bool vertexDataRead, bool forClone) const
{
    const SharedMeshData& data = *m_SharedMeshData;
    const char* failure = vertexDataRead ? data.m_VertexData.GetReadFailure() : nullptr;
    if (failure == nullptr)
        failure = CheckLoadedIndexData(data, !forClone);
    if (failure == nullptr && data.m_Shapes != nullptr)
        failure = CheckBlendShapeData(*data.m_Shapes, GetVertexCount());
    if (failure == nullptr)
        failure = CheckVariableBoneWeights(data.m_VariableBoneCountWeights, GetVertexCount());
    return failure;
}

void Mesh::EmptyAfterFailedRead(const char* reason)
{
    const core::string message = FormatToString("Mesh '%s' is damaged and was loaded empty: %s.", GetName(), reason);
    LogWithContext(message.c_str(), kLogError, *this);
    Clear(false);
    SharedMeshData& data = *m_SharedMeshData;
    data.m_VariableBoneCountWeights.clear();
    data.m_IndexFormat = kIndexFormatUInt16;
    data.m_BindPose.clear();
    m_BonesAABB.clear();
    m_LocalAABB = AABB();
}
