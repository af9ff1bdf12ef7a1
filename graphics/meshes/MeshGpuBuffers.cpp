// A mesh's device buffers: built lazily from the shared data, rewritten in
// place when their descriptions still match, recreated otherwise. Strip and
// quad sub-meshes get a triangle-list copy behind the device index data.

#include <cmath>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/VertexFormatConversion.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
// Upload modes: the pointer stays valid until the device has consumed it, or the bytes are copied at once.
constexpr int32_t kUploadByPointer = 1;
constexpr int32_t kUploadCopyNow = 0;
constexpr uint32_t kPositionStreamTargetBit = 1u << 4;
constexpr uint32_t kTargetsNeedingWholeWords = 0x5F0;

constexpr uint32_t kGeometryChannels =
    ChannelBit(kVertexAttributePosition) | ChannelBit(kVertexAttributeNormal) | ChannelBit(kVertexAttributeTangent);
constexpr uint32_t kSkinnedChannels = kGeometryChannels | ChannelBit(kVertexAttributeBlendWeight) | ChannelBit(kVertexAttributeBlendIndices);

bool IsStripOrQuad(const SubMesh& subMesh) { return subMesh.topology == kPrimitiveTriangleStrip || subMesh.topology == kPrimitiveQuads; }

bool HasStripOrQuad(const SharedMeshData& data)
{
    for (const SubMesh& subMesh : data.m_SubMeshes)
    {
        if (IsStripOrQuad(subMesh))
            return true;
    }
    return false;
}

// Skinning and blend shapes run on the processor from the CPU data, which an upload therefore keeps.
bool DeformedOnProcessor(const SharedMeshData& data) { return data.HasBoneWeights() || data.HasBlendShapes(); }

// Indices the triangle-list copy of a sub-mesh takes: 0 for other topologies,
// for strips and quads too short for one primitive, and for ranges outside the indices.
uint64_t TriangulatedRoom(const SubMesh& subMesh, uint32_t indexSize, uint64_t indexBytes)
{
    const uint32_t c = subMesh.indexCount;
    if (!(subMesh.topology == kPrimitiveTriangleStrip && c >= 3) && !(subMesh.topology == kPrimitiveQuads && c >= 4))
        return 0;
    if (uint64_t(subMesh.firstByte) + uint64_t(c) * indexSize > indexBytes)
        return 0;
    return subMesh.topology == kPrimitiveTriangleStrip ? 3 * uint64_t(c - 2) : 6 * uint64_t(c / 4);
}

// Bytes of the indices with every triangle-list copy behind them (saturating),
// summed before anything is copied: overlapping sub-meshes of a small file can
// name copies of gigabytes. `addressable` tells whether each copy starts where
// a sub-mesh's 32-bit offset reaches.
uint64_t TriangulatedIndexBytes(const dynamic_array<SubMesh>& subMeshes, uint32_t indexSize, uint64_t indexBytes, bool& addressable)
{
    addressable = true;
    uint64_t next = indexBytes;
    for (const SubMesh& subMesh : subMeshes)
    {
        const uint64_t room = TriangulatedRoom(subMesh, indexSize, indexBytes);
        if (room == 0)
            continue;
        addressable = addressable && next <= std::numeric_limits<uint32_t>::max();
        const uint64_t bytes = room * indexSize;
        next = bytes > std::numeric_limits<uint64_t>::max() - next ? std::numeric_limits<uint64_t>::max() : next + bytes;
    }
    return next;
}

void ClearTriangulatedCopies(dynamic_array<SubMesh>& subMeshes)
{
    for (SubMesh& subMesh : subMeshes)
    {
        subMesh.triangulatedFirstByte = 0;
        subMesh.triangulatedIndexCount = 0;
    }
}

// Whether every sub-mesh records the copy a triangulation of the current indices
// would make: an index buffer resized under the sub-meshes moves or drops them.
bool TriangulatedCopiesCurrent(const SharedMeshData& data)
{
    const uint32_t w = data.GetIndexSize();
    uint64_t next = data.m_IndexBuffer.size();
    for (const SubMesh& subMesh : data.m_SubMeshes)
    {
        const uint64_t room = TriangulatedRoom(subMesh, w, data.m_IndexBuffer.size());
        const bool current = room == 0 ? subMesh.triangulatedFirstByte == 0 && subMesh.triangulatedIndexCount == 0
                                       : subMesh.triangulatedFirstByte == next && subMesh.triangulatedIndexCount <= room;
        if (!current)
            return false;
        next += room * w;
    }
    return true;
}

// `indices` starts as a copy of `source`; the sub-meshes record where their copies lie.
template<typename Index>
void TriangulateStripsAndQuads(const dynamic_array<uint8_t>& source, dynamic_array<SubMesh>& subMeshes, dynamic_array<uint8_t>& indices)
{
    for (SubMesh& subMesh : subMeshes)
    {
        // A sub-mesh that gets no copy now must not point at the one of an earlier index buffer.
        subMesh.triangulatedFirstByte = 0;
        subMesh.triangulatedIndexCount = 0;
        const uint64_t room = TriangulatedRoom(subMesh, sizeof(Index), source.size());
        if (room == 0)
            continue;
        const uint32_t c = subMesh.indexCount;
        const auto at = [&](uint32_t i) {
            Index value;
            std::memcpy(&value, source.data() + subMesh.firstByte + i * sizeof(Index), sizeof(Index));
            return value;
        };
        const size_t first = indices.size();
        indices.resize_initialized(first + room * sizeof(Index), 0);
        uint32_t written = 0;
        const auto put = [&](Index value) { std::memcpy(indices.data() + first + sizeof(Index) * written++, &value, sizeof(Index)); };
        if (subMesh.topology == kPrimitiveTriangleStrip)
        {
            for (uint32_t j = 0; j + 2 < c; ++j)
            {
                const Index a = at(j), b = at(j + 1), d = at(j + 2);
                if (a == b || b == d || a == d)
                    continue;
                const bool odd = (j & 1) != 0;
                put(odd ? b : a);
                put(odd ? a : b);
                put(d);
            }
        }
        else
        {
            for (uint32_t q = 0; q + 4 <= c; q += 4)
                for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                    put(at(q + k));
        }
        subMesh.triangulatedFirstByte = static_cast<uint32_t>(first);
        subMesh.triangulatedIndexCount = written;
    }
}

void AppendTriangulatedCopies(uint32_t indexSize, const dynamic_array<uint8_t>& source, dynamic_array<SubMesh>& subMeshes,
                              dynamic_array<uint8_t>& indices)
{
    indices.assign(source.begin(), source.end());
    if (indexSize == 4)
        TriangulateStripsAndQuads<uint32_t>(source, subMeshes, indices);
    else
        TriangulateStripsAndQuads<uint16_t>(source, subMeshes, indices);
}

void RoundForTarget(GfxBufferDesc& desc)
{
    if (desc.target & kTargetsNeedingWholeWords)
        desc.size = (desc.size + 3) & ~uint64_t(3);
}

// Ids are process-wide: a buffer still to be made takes one only when it is made.
GfxBufferID IdFor(const GfxBuffer* existing) { return existing != nullptr ? existing->GetBufferID() : 0; }

GfxBufferID FreshIdUnlessSet(GfxBufferID id) { return id != 0 ? id : AllocateGfxBufferID(); }

// A stream or index buffer: absent wanted matches absent existing only.
bool Matches(const GfxBuffer* existing, bool wanted, const GfxBufferDesc& desc)
{
    if (!wanted)
        return existing == nullptr;
    return existing != nullptr && SameBufferDesc(existing->GetDesc(), desc);
}

}  // namespace

void Mesh::CreateMeshGpuBuffers()
{
    const Vector3f center = m_LocalAABB.m_Center;
    if (!std::isfinite(Dot(center, center)))
    {
        const Vector3f min = m_LocalAABB.GetMin();
        const Vector3f max = m_LocalAABB.GetMax();
        LogScriptFormat(kLogError, GetInstanceID(),
                        "Mesh '%s': abnormal mesh bounds - most likely it has some invalid vertices (+/-inifinity or NANs) due to errors "
                        "exporting.\nMesh bounds min=(%.2f, %.2f, %.2f), max=(%.2f, %.2f, %.2f). Please make sure the mesh is exported without any "
                        "errors.",
                        GetName(), min.x, min.y, min.z, max.x, max.y, max.z);
        m_LocalAABB = AABB();
        Clear(true);
        return;
    }
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;

    const uint32_t w = m_SharedMeshData->GetIndexSize();
    uint64_t n = m_SharedMeshData->GetIndexCount();
    dynamic_array<uint8_t> triangulated(MemLabelIdentifier::TempAlloc);
    bool useTriangulated = false;
    // Copies too large for the device or for their offsets are never made: the device is
    // asked for the index buffer they would need without bytes to fill it, and refuses it
    // as any buffer past its limit.
    bool copiesFit = true;
    if (n > 0 && HasStripOrQuad(*m_SharedMeshData))
    {
        const uint64_t indexBytes = m_SharedMeshData->m_IndexBuffer.size();
        bool addressable = true;
        const uint64_t total = TriangulatedIndexBytes(m_SharedMeshData->m_SubMeshes, w, indexBytes, addressable);
        const uint64_t limit = GetGraphicsCaps().maxBufferLength;
        copiesFit = total == indexBytes || (addressable && total <= limit);
        // Past the device's limit the device's own refusal says why.
        if (!copiesFit && total <= limit && IsDirty())
            LogScriptFormat(kLogError, GetInstanceID(),
                            "Mesh '%s': the triangle-list copies of its strip and quad sub-meshes need an index buffer of %llu bytes, past what "
                            "their 32-bit offsets address; the index buffer is left unfilled.",
                            GetName(), static_cast<unsigned long long>(total));
        // Copies recorded for indices since resized are made anew with the buffers they go to;
        // those that no longer fit are dropped.
        if ((m_DirtyFlags & kIndexDataDirty) || (IsDirty() && (!copiesFit || !TriangulatedCopiesCurrent(*m_SharedMeshData))))
        {
            UnshareMeshData();
            if (copiesFit)
            {
                AppendTriangulatedCopies(w, m_SharedMeshData->m_IndexBuffer, m_SharedMeshData->m_SubMeshes, triangulated);
                n = triangulated.size() / w;
                useTriangulated = true;
            }
            else
            {
                // Nothing drawn from copies that were never made.
                ClearTriangulatedCopies(m_SharedMeshData->m_SubMeshes);
                n = total / w;
            }
        }
        else
        {
            // The copies the triangulation makes, and only those: a new buffer is filled from it.
            for (const SubMesh& subMesh : m_SharedMeshData->m_SubMeshes)
                n += TriangulatedRoom(subMesh, w, m_SharedMeshData->m_IndexBuffer.size());
        }
    }

    SharedMeshData* data = AcquireSharedMeshData();
    const char* name = GetName();
    if (IsDirty())
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        const VertexData& vertices = data->m_VertexData;
        const int32_t usage = (m_DirtyFlags & kDynamic) ? 1 : 0;
        GfxBufferDesc streamDescs[kMaxVertexDataStreams];
        bool wanted[kMaxVertexDataStreams] = {};
        bool allMatch = true;
        for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
        {
            const StreamInfo& stream = vertices.GetStream(s);
            GfxBuffer* existing = m_GpuMeshData->m_VertexBuffers[s];
            wanted[s] = stream.channelMask != 0 && vertices.GetVertexCount() != 0;
            if (wanted[s])
            {
                GfxBufferDesc& desc = streamDescs[s];
                desc.size = uint64_t(stream.stride) * vertices.GetVertexCount();
                desc.stride = stream.stride;
                desc.target = kGfxBufferTargetVertex;
                desc.usage = usage;
                const bool skinnedStream = data->HasBoneWeights() && caps.computeSkinningFlags != 0 && (stream.channelMask & kSkinnedChannels);
                if (skinnedStream || caps.allMeshBuffersComputeReadable)
                    desc.target |= caps.meshBufferComputeTarget;
                desc.target |= vertices.GetVertexBufferTarget();
                if (caps.positionStreamsTarget4 && (stream.channelMask & kGeometryChannels))
                    desc.target |= kPositionStreamTargetBit;
                RoundForTarget(desc);
                desc.bufferID = IdFor(existing);
            }
            allMatch = allMatch && Matches(existing, wanted[s], streamDescs[s]);
        }
        GfxBufferDesc indexDesc;
        const bool wantIndex = n > 0;
        if (wantIndex)
        {
            indexDesc.size = n * w;
            indexDesc.stride = w;
            indexDesc.target = kGfxBufferTargetIndex | (caps.allMeshBuffersComputeReadable ? caps.meshBufferComputeTarget : 0) |
                               vertices.GetIndexBufferTarget();
            indexDesc.usage = usage;
            RoundForTarget(indexDesc);
            indexDesc.bufferID = IdFor(m_GpuMeshData->m_IndexBuffer);
        }
        // An upload that made the mesh unreadable freed the indices its index buffer was filled from.
        const bool indicesFreed =
            !wantIndex && m_GpuMeshData->m_IndexBuffer != nullptr && !m_IsReadable && !m_KeepIndices && !DeformedOnProcessor(*data);
        allMatch = allMatch && (indicesFreed || Matches(m_GpuMeshData->m_IndexBuffer, wantIndex, indexDesc));
        const bool newLayout = m_VertexFormat == nullptr || !(m_VertexFormat->GetChannels() == vertices.GetChannels());
        // A draw holding these buffers reads them through the format it was culled with: a new layout goes to new
        // buffers, when there are bytes to fill them from.
        if (allMatch && newLayout && m_GpuMeshData->GetReferenceCount() > 1 && vertices.GetDataPtr() != nullptr && !indicesFreed)
            allMatch = false;
        if (!allMatch && wantIndex && !useTriangulated && copiesFit && n * w > data->m_IndexBuffer.size())
        {
            // A new index buffer needs the triangle-list copies behind the indices even when
            // the indices are clean; the sub-meshes already record where they go.
            dynamic_array<SubMesh> placed = data->m_SubMeshes;
            AppendTriangulatedCopies(w, data->m_IndexBuffer, placed, triangulated);
            useTriangulated = true;
        }
        const void* indexSource = useTriangulated ? static_cast<const void*>(triangulated.data()) : data->m_IndexBuffer.data();
        const int32_t indexMode = useTriangulated ? kUploadCopyNow : kUploadByPointer;
        const bool fillIndices = wantIndex && copiesFit;

        // Each stream's own bytes: a size rounded up for the target would read past them.
        MeshBufferBytes streamBytes[kMaxVertexDataStreams];
        for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
        {
            if (wanted[s] && vertices.GetDataPtr() != nullptr)
                streamBytes[s] = MeshBufferBytes{vertices.GetStreamPtr(s), size_t(vertices.GetStream(s).stride) * vertices.GetVertexCount(), kUploadByPointer};
        }
        const MeshBufferBytes indexBytes{fillIndices ? indexSource : nullptr, fillIndices ? size_t(n * w) : 0, indexMode};
        // With the CPU data freed there is nothing to fill new buffers from: those made from it stay.
        bool bytesForEveryBuffer = !indicesFreed;
        for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
            bytesForEveryBuffer = bytesForEveryBuffer && (!wanted[s] || streamBytes[s].data != nullptr);

        if (allMatch)
        {
            // Streams of the same sizes may hold another layout: draws fetch them through the current one.
            if (newLayout)
                m_VertexFormat = MeshVertexFormatManager::GetVertexFormat(vertices.GetChannels());
            if (m_DirtyFlags & kVertexDataDirty)
            {
                for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
                {
                    if (streamBytes[s].data != nullptr)
                        m_GpuMeshData->WriteVertexData(*device, s, streamBytes[s]);
                }
            }
            if ((m_DirtyFlags & kIndexDataDirty) && fillIndices)
                m_GpuMeshData->WriteIndexData(*device, indexBytes);
        }
        else if (bytesForEveryBuffer)
        {
            m_VertexFormat = MeshVertexFormatManager::GetVertexFormat(vertices.GetChannels());
            // Taken before unsharing: a draw still holding the old buffers keeps their ids, so the new ones need others.
            GfxBufferID oldIDs[kMaxVertexDataStreams];
            for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
            {
                oldIDs[s] = m_GpuMeshData->m_VertexBuffers[s] != nullptr ? m_GpuMeshData->m_VertexBuffers[s]->GetBufferID() : 0;
                if (wanted[s])
                    streamDescs[s].bufferID = FreshIdUnlessSet(streamDescs[s].bufferID);
            }
            const GfxBufferID oldIndexID = m_GpuMeshData->m_IndexBuffer != nullptr ? m_GpuMeshData->m_IndexBuffer->GetBufferID() : 0;
            if (wantIndex)
                indexDesc.bufferID = FreshIdUnlessSet(indexDesc.bufferID);
            UnshareGpuMeshData();
            m_GpuMeshData->CreateBuffers(*device, indexDesc, indexBytes, name, streamDescs, streamBytes, name, oldIndexID, oldIDs);
        }
    }
    // A threaded device drops it behind the uploads above, which read the data by pointer.
    device->ReleaseSharedMeshData(data);
    m_DirtyFlags &= ~(kVertexDataDirty | kIndexDataDirty);
    for (GfxBuffer*& buffer : m_SkinBuffers)
        ReleaseMeshBuffer(buffer);
}

void Mesh::UnshareGpuMeshData()
{
    if (m_GpuMeshData->GetReferenceCount() == 1)
        return;
    MeshBufferSet* fresh = CreateMeshBufferSet();
    m_GpuMeshData->Release();
    m_GpuMeshData = fresh;
}

bool Mesh::BuildVertexStreams(DrawBuffers& buffers, Mesh* secondMesh)
{
    // An unreadable mesh holds its vertices until an upload frees them: a loaded one until its first build.
    const bool hasCpuData = m_IsReadable || m_KeepVertices || GetVertexData().GetDataPtr() != nullptr;
    if (hasCpuData && IsDirty())
        CreateMeshGpuBuffers();
    buffers = DrawBuffers();
    m_GpuMeshData->GetBuffers(buffers);
    if (secondMesh != nullptr && !secondMesh->GetGpuMeshData().AppendVertexBuffers(buffers))
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Meshes '%s' and '%s' combined use too many vertex streams (maximum is %d).", GetName(),
                        secondMesh->GetName(), kMaxDrawVertexStreams);
        return false;
    }
    return true;
}

bool Mesh::BuildCombinedVertexStreams(DrawBuffers& buffers, Mesh* secondMesh, Mesh* thirdMesh)
{
    if (!BuildVertexStreams(buffers, secondMesh))
        return false;
    if (thirdMesh != nullptr && !thirdMesh->GetGpuMeshData().AppendVertexBuffers(buffers))
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Meshes '%s' and '%s' and '%s' combined use too many vertex streams (maximum is %d).",
                        GetName(), secondMesh != nullptr ? secondMesh->GetName() : "", thirdMesh->GetName(), kMaxDrawVertexStreams);
        return false;
    }
    return true;
}

SubMeshDrawRange Mesh::GetSubMeshDrawRange(uint32_t subMesh, bool stripsFromCopy) const
{
    const SubMesh& info = GetSubMesh(subMesh);
    SubMeshDrawRange range;
    range.topology = info.topology;
    range.firstByte = info.firstByte;
    range.indexCount = info.indexCount;
    range.baseVertex = info.baseVertex;
    range.firstVertex = info.firstVertex;
    range.vertexCount = info.vertexCount;
    const bool fromCopy = stripsFromCopy ? info.topology == kPrimitiveTriangleStrip : info.topology == kPrimitiveQuads;
    if (fromCopy)
    {
        range.topology = kPrimitiveTriangles;
        range.firstByte = info.triangulatedFirstByte;
        range.indexCount = info.triangulatedIndexCount;
    }
    return range;
}

void Mesh::UploadMeshData(bool markNoLongerReadable)
{
    if (markNoLongerReadable)
        m_IsReadable = false;
    ClearSkinCaches();
    ConvertUnsupportedVertexFormats();
    if (IsDirty())
        CreateMeshGpuBuffers();
    // Still dirty, no device took the data: the CPU copy is all there is.
    if (m_IsReadable || DeformedOnProcessor(*m_SharedMeshData) || IsDirty())
        return;
    UnshareMeshData();
    if (!m_KeepVertices)
        m_SharedMeshData->m_VertexData.Deallocate();
    if (!m_KeepIndices)
        m_SharedMeshData->m_IndexBuffer.clear_dealloc();
}

void Mesh::ConvertUnsupportedVertexFormats()
{
    VertexAttributeFormats formats;
    uint32_t changed = 0;
    SelectDeviceVertexFormats(GetGraphicsCaps(), GetVertexData(), formats, changed);
    if (changed == 0)
        return;
    UnshareMeshData();
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    vertices.Resize(vertices.GetVertexCount(), changed, 0, ChooseStreamsLayout(vertices.GetChannelMask()), formats);
    CheckDataSize();
}

void Mesh::SetVertexBufferTarget(uint32_t target)
{
    if (target == GetVertexData().GetVertexBufferTarget())
        return;
    UnshareMeshData();
    m_SharedMeshData->m_VertexData.SetVertexBufferTarget(target);
    m_DirtyFlags |= kVertexDataDirty;
}

void Mesh::SetIndexBufferTarget(uint32_t target)
{
    if (target == GetVertexData().GetIndexBufferTarget())
        return;
    UnshareMeshData();
    m_SharedMeshData->m_VertexData.SetIndexBufferTarget(target);
    m_DirtyFlags |= kIndexDataDirty;
}
