#include "rendering/renderers/mesh/MeshRenderNodeData.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/log/Log.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/VertexDefaultStreams.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
constexpr int32_t kHullStage = 4;
constexpr int32_t kDomainStage = 5;

// The draw reads an extra stream for every vertex of the drawn mesh: a shorter one is left out.
Mesh* UsableExtraStream(Mesh* extra, const Mesh& drawn)
{
    return extra != nullptr && extra->GetVertexCount() >= drawn.GetVertexCount() ? extra : nullptr;
}

// The bytes of index data a sub-mesh may read: the mesh's, as far as the node's
// device buffer holds them. That buffer ends with the triangle-list copies of
// strips and quads, and is all there is once an upload freed the mesh's own.
uint64_t IndexDataBytes(const MeshRenderNodeData& data)
{
    const uint64_t device = data.combinedStreams.indexBuffer != nullptr ? data.combinedStreams.indexBuffer->GetDesc().size : 0;
    const uint64_t own = data.sharedData[kDrawnMeshSlot]->m_IndexBuffer.size();
    return own == 0 ? device : std::min(own, device);
}

bool IndicesFit(const MeshRenderNodeData& data, const SubMesh& subMesh)
{
    const SharedMeshData& shared = *data.sharedData[kDrawnMeshSlot];
    return uint64_t(subMesh.firstByte) + uint64_t(subMesh.indexCount) * shared.GetIndexSize() <= IndexDataBytes(data);
}

// The vertices the sub-mesh records its indices to reach (set from the indices
// when they are written): fewer vertices later do not change the record, and
// the device's vertex fetch has no bounds of its own.
bool VerticesFit(const MeshRenderNodeData& data, const SubMesh& subMesh)
{
    const uint64_t end = uint64_t(subMesh.baseVertex) + subMesh.firstVertex + subMesh.vertexCount;
    return end <= data.sharedData[kDrawnMeshSlot]->m_VertexData.GetVertexCount();
}

// Renderer buffers named by live nodes: how many hold each, and whether its
// renderer let it go meanwhile. Nodes are released off the main thread too.
struct HeldBuffer
{
    int32_t holds = 0;
    bool released = false;
};
std::mutex s_HeldBuffersMutex;
std::unordered_map<GfxBuffer*, HeldBuffer> s_HeldBuffers;

void ReleaseOnDevice(GfxBuffer* buffer)
{
    const GfxBufferID id = buffer->GetBufferID();
    if (GfxDevice* device = GetGfxDevice())
        device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(id);
}

void LetGoOfHeldBuffer(GfxBuffer* buffer)
{
    {
        std::lock_guard<std::mutex> lock(s_HeldBuffersMutex);
        const auto found = s_HeldBuffers.find(buffer);
        if (found == s_HeldBuffers.end() || --found->second.holds > 0)
            return;
        const bool released = found->second.released;
        s_HeldBuffers.erase(found);
        if (!released)
            return;
    }
    // The last node may go on a job thread, where the device is not current.
    ReleaseMeshBufferDeferred(buffer);
}
} // namespace

void HoldRendererBuffer(MeshRenderNodeData& data, GfxBuffer* buffer)
{
    if (buffer == nullptr || data.heldRendererBuffer != nullptr)
        return;
    std::lock_guard<std::mutex> lock(s_HeldBuffersMutex);
    ++s_HeldBuffers[buffer].holds;
    data.heldRendererBuffer = buffer;
}

void ReleaseRendererBuffer(GfxBuffer*& buffer)
{
    GfxBuffer* const going = buffer;
    buffer = nullptr;
    if (going == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(s_HeldBuffersMutex);
        const auto found = s_HeldBuffers.find(going);
        if (found != s_HeldBuffers.end())
        {
            found->second.released = true;
            return;
        }
    }
    ReleaseOnDevice(going);
}

void FillMeshRenderNodeData(MeshRenderNodeData& data, Mesh& drawn, Mesh* additionalStreams, Mesh* realtimeGIStream)
{
    additionalStreams = UsableExtraStream(additionalStreams, drawn);
    realtimeGIStream = UsableExtraStream(realtimeGIStream, drawn);
    Mesh* const meshes[kMeshRenderNodeSlotCount] = {&drawn, additionalStreams, realtimeGIStream};
    drawn.BuildCombinedVertexStreams(data.combinedStreams, additionalStreams, realtimeGIStream);
    for (int32_t slot = 0; slot < kMeshRenderNodeSlotCount; ++slot)
    {
        Mesh* mesh = meshes[slot];
        data.sharedData[slot] = mesh != nullptr ? mesh->AcquireSharedMeshData() : nullptr;
        data.vertexFormats[slot] = mesh != nullptr ? mesh->GetMeshVertexFormat() : nullptr;
        data.gpuData[slot] = mesh != nullptr ? mesh->AcquireGpuMeshData() : nullptr;
    }
}

uint32_t GetMeshSubMeshCount(const MeshRenderNodeData& data)
{
    return data.sharedData[kDrawnMeshSlot] != nullptr ? uint32_t(data.sharedData[kDrawnMeshSlot]->m_SubMeshes.size()) : 0;
}

bool SubMeshFitsMeshBuffers(const MeshRenderNodeData& data, const SubMesh& subMesh)
{
    return IndicesFit(data, subMesh) && VerticesFit(data, subMesh);
}

bool GetMeshDrawRange(const MeshRenderNodeData& data, GfxDevice& device, MeshDrawRange& range, int32_t subMeshIndex)
{
    const SharedMeshData& shared = *data.sharedData[kDrawnMeshSlot];
    const size_t subMeshCount = shared.m_SubMeshes.size();
    if (subMeshCount == 0 || shared.m_VertexData.GetVertexCount() == 0)
        return false;
    const size_t drawn = subMeshIndex < 0 || size_t(subMeshIndex) >= subMeshCount ? subMeshCount - 1 : size_t(subMeshIndex);
    const SubMesh& subMesh = shared.m_SubMeshes[drawn];
    // The device would read past the end of its buffers.
    if (!IndicesFit(data, subMesh))
    {
        LogFormat(kLogError, "Sub-mesh %zu reads %u indices from byte %u of %llu bytes of index data; it is not drawn\n", drawn,
                  subMesh.indexCount, subMesh.firstByte, static_cast<unsigned long long>(IndexDataBytes(data)));
        return false;
    }
    if (!VerticesFit(data, subMesh))
    {
        LogFormat(kLogError, "Sub-mesh %zu reads %u vertices from vertex %llu of a mesh with %u vertices; it is not drawn\n", drawn,
                  subMesh.vertexCount, static_cast<unsigned long long>(uint64_t(subMesh.baseVertex) + subMesh.firstVertex),
                  shared.m_VertexData.GetVertexCount());
        return false;
    }

    range = MeshDrawRange();
    range.topology = subMesh.topology;
    range.firstIndexByte = subMesh.firstByte;
    range.indexCount = subMesh.indexCount;
    range.baseVertex = subMesh.baseVertex;
    range.firstVertex = subMesh.firstVertex;
    range.vertexCount = subMesh.vertexCount;
    // Tessellation draws strips from the triangle-list copy; without it, quads come from the copy.
    const bool tessellation = device.IsShaderActive(kHullStage) || device.IsShaderActive(kDomainStage);
    if ((tessellation && subMesh.topology == kPrimitiveTriangleStrip) || (!tessellation && subMesh.topology == kPrimitiveQuads))
    {
        range.topology = kPrimitiveTriangles;
        range.firstIndexByte = subMesh.triangulatedFirstByte;
        range.indexCount = subMesh.triangulatedIndexCount;
    }
    return true;
}

void GetMeshDrawStreams(const MeshRenderNodeData& data, GfxDevice& device, uint32_t channelMask, VertexDeclaration*& declaration, DrawBuffers& streams)
{
    streams = data.combinedStreams;
    const MeshVertexFormat* main = data.vertexFormats[kDrawnMeshSlot];
    const MeshVertexFormat* additional = data.vertexFormats[kAdditionalStreamsSlot];
    const MeshVertexFormat* realtimeGI = data.vertexFormats[kRealtimeGIStreamSlot];
    uint32_t available = 0;
    for (const MeshVertexFormat* format : {main, additional, realtimeGI})
        available |= format != nullptr ? format->GetAvailableChannels() : 0;
    AddDefaultChannelStream(device, streams, channelMask, available);
    declaration = main != nullptr ? main->GetVertexDeclaration(device, channelMask, additional, realtimeGI) : nullptr;
}

bool GetMeshDrawGeometry(const MeshRenderNodeData& data, GfxDevice& device, uint32_t channelMask, VertexDeclaration*& declaration,
                         DrawBuffers& streams, MeshDrawRange& range, int32_t subMeshIndex)
{
    if (!GetMeshDrawRange(data, device, range, subMeshIndex))
        return false;
    GetMeshDrawStreams(data, device, channelMask, declaration, streams);
    return true;
}

void ReleaseMeshRenderNodeData(MeshRenderNodeData& data)
{
    for (SharedMeshData*& shared : data.sharedData)
    {
        if (shared != nullptr)
            shared->Release();
        shared = nullptr;
    }
    for (int32_t slot = kMeshRenderNodeSlotCount - 1; slot >= 0; --slot)
    {
        if (data.gpuData[slot] != nullptr)
            data.gpuData[slot]->Release();
        data.gpuData[slot] = nullptr;
    }
    if (data.heldRendererBuffer != nullptr)
        LetGoOfHeldBuffer(data.heldRendererBuffer);
    data.heldRendererBuffer = nullptr;
}

void ReleaseMeshRenderNode(const RenderNode& node, void*)
{
    if (node.rendererData != nullptr)
        ReleaseMeshRenderNodeData(*static_cast<MeshRenderNodeData*>(node.rendererData));
}
