#include "graphics/meshes/MeshBufferSet.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/DrawBuffers.h"

namespace
{
// The device copies the bytes before the call returns.
constexpr int32_t kUploadCopyNow = 0;

// Usages whose buffers take new contents in place.
bool IsWritableUsage(int32_t usage) { return usage == 1 || usage == 2 || usage == 4 || usage == 5; }
} // namespace

MeshBufferSet::~MeshBufferSet() { DeleteAll(); }

bool MeshBufferSet::GetBuffers(DrawBuffers& buffers) const
{
    buffers.indexBuffer = m_IndexBuffer;
    buffers.vertexStreamCount = 0;
    return AppendVertexBuffers(buffers);
}

bool MeshBufferSet::AppendVertexBuffers(DrawBuffers& buffers) const
{
    for (GfxBuffer* buffer : m_VertexBuffers)
    {
        if (buffer == nullptr)
            break;
        if (buffers.vertexStreamCount == uint32_t(kMaxDrawVertexStreams))
            return false;
        buffers.vertexBuffers[buffers.vertexStreamCount++] = buffer;
    }
    return true;
}

void MeshBufferSet::UpdateBuffer(GfxDevice& device, GfxBuffer*& slot, const GfxBufferDesc& desc, const void* data, size_t size, const char* name)
{
    if (slot != nullptr && SameBufferDesc(slot->GetDesc(), desc) && IsWritableUsage(desc.usage))
    {
        device.UpdateBufferRange(slot, data, size, 0, kUploadCopyNow);
        return;
    }
    GfxBufferDesc created = desc;
    if (slot != nullptr)
    {
        if (created.bufferID != 0 && created.bufferID == slot->GetBufferID())
            created.bufferID = AllocateGfxBufferID();
        ReleaseMeshBuffer(slot);
    }
    slot = device.CreateBuffer(created);
    device.UpdateBufferRange(slot, data, size, 0, kUploadCopyNow);
    device.SetBufferName(slot, name);
}

void MeshBufferSet::UpdateIndexBuffer(GfxDevice& device, const GfxBufferDesc& desc, const void* data, size_t size, const char* name)
{
    UpdateBuffer(device, m_IndexBuffer, desc, data, size, name);
}

void MeshBufferSet::UpdateVertexBuffer(GfxDevice& device, int32_t stream, const GfxBufferDesc& desc, const void* data, size_t size, const char* name)
{
    UpdateBuffer(device, m_VertexBuffers[stream], desc, data, size, name);
}

bool MeshBufferSet::IndexBufferMatches(const GfxBufferDesc& desc) const
{
    return m_IndexBuffer != nullptr && SameBufferDesc(m_IndexBuffer->GetDesc(), desc);
}

bool MeshBufferSet::VertexBufferMatches(const GfxBufferDesc& desc, int32_t stream) const
{
    return m_VertexBuffers[stream] != nullptr && SameBufferDesc(m_VertexBuffers[stream]->GetDesc(), desc);
}

void MeshBufferSet::DeleteIndexBuffer() { ReleaseMeshBuffer(m_IndexBuffer); }

void MeshBufferSet::DeleteVertexBuffer(int32_t stream) { ReleaseMeshBuffer(m_VertexBuffers[stream]); }

void MeshBufferSet::DeleteAll()
{
    for (GfxBuffer*& buffer : m_VertexBuffers)
        ReleaseMeshBuffer(buffer);
    ReleaseMeshBuffer(m_IndexBuffer);
}

uint64_t MeshBufferSet::GetTotalSize() const
{
    uint64_t size = m_IndexBuffer != nullptr ? m_IndexBuffer->GetDesc().size : 0;
    for (const GfxBuffer* buffer : m_VertexBuffers)
        size += buffer != nullptr ? buffer->GetDesc().size : 0;
    return size;
}

MeshBufferSet* CreateMeshBufferSet() { return VISTREL_NEW(MeshBufferSet, MemLabelIdentifier::Geometry)(MemLabelIdentifier::Geometry); }

void ReleaseMeshBuffer(GfxBuffer*& buffer)
{
    if (buffer == nullptr)
        return;
    const GfxBufferID id = buffer->GetBufferID();
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->ReleaseBuffer(buffer);
    if (id != 0)
        ReleaseGfxBufferID(id);
    buffer = nullptr;
}

bool SameBufferDesc(const GfxBufferDesc& a, const GfxBufferDesc& b)
{
    return a.size == b.size && a.stride == b.stride && a.target == b.target && a.usage == b.usage && a.flags == b.flags && a.bufferID == b.bufferID;
}
