/*
 * Holds a mesh's index buffer and vertex stream buffers in slots, where null means no buffer.
 * Contents are written in place when the description still fits, and otherwise the slot gets a new
 * buffer. Old buffers leave either at once or through the deferred release queue, and both paths
 * clear the pointer they are given. Buffer ids are managed alongside: a failed creation or an
 * immediate release returns the id, and a replacement must not reuse the id of the buffer it
 * replaces.
 */
#include "graphics/meshes/MeshBufferSet.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/DrawBuffers.h"
#include "graphics/textures/RenderBufferManager.h"

namespace
{
// The device copies the bytes before the call returns.
constexpr int32_t kUploadCopyNow = 0;

// Usages whose buffers take new contents in place.
bool IsWritableUsage(int32_t usage) { return usage == 1 || usage == 2 || usage == 4 || usage == 5; }

// The slot's previous buffer goes through deferred release; a new one only for a description with a target.
void RecreateBuffer(GfxDevice& device, GfxBuffer*& slot, GfxBufferDesc desc, GfxBufferID oldID, const MeshBufferBytes& bytes, const char* name)
{
    GfxBuffer* created = nullptr;
    if (desc.target != 0)
    {
        // The previous buffer still sits in the slot and goes out by deferred release, so the new
        // one needs an id of its own.
        if (desc.bufferID != 0 && desc.bufferID == oldID)
            desc.bufferID = AllocateGfxBufferID();
        created = CreateMeshBuffer(device, desc);
    }
    if (created != nullptr)
    {
        // A size rounded up for the target would read past the caller's bytes: the
        // storage is made empty and only those bytes are written.
        const bool whole = bytes.data != nullptr && bytes.size >= desc.size;
        // With 10 bytes for a description of 12, the storage is made with null data and the 10
        // bytes are then written at offset 0. Without data the buffer is still created, but
        // nothing is written.
        device.UpdateBuffer(created, whole ? bytes.data : nullptr, bytes.mode);
        if (!whole && bytes.data != nullptr)
            device.UpdateBufferRange(created, bytes.data, bytes.size, 0, bytes.mode);
        device.SetBufferName(created, name);
    }
    // This runs whether or not a buffer was created: with target 0 or a failed creation the slot
    // ends up null and doesn't keep its old buffer.
    ReleaseMeshBufferDeferred(slot);
    slot = created;
}

void AdoptBuffer(GfxBuffer*& slot, GfxBuffer* buffer)
{
    // Handing back the buffer already in the slot must not release it, or the slot would hold a
    // released buffer.
    if (slot != buffer)
        ReleaseMeshBufferDeferred(slot);
    slot = buffer;
}
} // namespace

MeshBufferSet::~MeshBufferSet()
{
    for (GfxBuffer*& buffer : m_VertexBuffers)
        ReleaseMeshBufferDeferred(buffer);
    ReleaseMeshBufferDeferred(m_IndexBuffer);
}

// Starts the stream list afresh, unlike AppendVertexBuffers, which adds behind the streams already
// listed.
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
        // The first empty slot ends the list: with buffers in slots 0 and 2, just slot 0 is
        // appended.
        if (buffer == nullptr)
            break;
        // False means the list was full with a buffer left over; the streams appended before that
        // stay in it.
        if (buffers.vertexStreamCount == uint32_t(kMaxDrawVertexStreams))
            return false;
        buffers.vertexBuffers[buffers.vertexStreamCount++] = buffer;
    }
    return true;
}

void MeshBufferSet::UpdateBuffer(GfxDevice& device, GfxBuffer*& slot, const GfxBufferDesc& desc, const void* data, size_t size, const char* name)
{
    // The comparison includes the buffer id, so a description with a new id gets a new buffer even
    // if its size and layout are unchanged.
    if (slot != nullptr && SameBufferDesc(slot->GetDesc(), desc) && IsWritableUsage(desc.usage))
    {
        device.UpdateBufferRange(slot, data, size, 0, kUploadCopyNow);
        return;
    }
    GfxBufferDesc created = desc;
    if (slot != nullptr)
    {
        // The release below gives the old id back, so a description still naming it needs a fresh
        // one. Allocating before the release keeps the old id from being handed out again here.
        if (created.bufferID != 0 && created.bufferID == slot->GetBufferID())
            created.bufferID = AllocateGfxBufferID();
        ReleaseMeshBuffer(slot);
    }
    slot = CreateMeshBuffer(device, created);
    // The old buffer is already gone, so after a failed creation the slot stays null and the data
    // isn't written.
    if (slot == nullptr)
        return;
    device.UpdateBufferRange(slot, data, size, 0, kUploadCopyNow);
    device.SetBufferName(slot, name);
}

void MeshBufferSet::UpdateIndexBuffer(GfxDevice& device, const GfxBufferDesc& desc, const void* data, size_t size, const char* name)
{
    UpdateBuffer(device, m_IndexBuffer, desc, data, size, name);
}

void MeshBufferSet::UpdateVertexBuffer(GfxDevice& device, int32_t stream, const GfxBufferDesc& desc, const void* data, size_t size, const char* name)
{
    // The stream isn't checked here; it must lie from 0 up to kMaxVertexDataStreams - 1.
    UpdateBuffer(device, m_VertexBuffers[stream], desc, data, size, name);
}

void MeshBufferSet::CreateBuffers(GfxDevice& device, const GfxBufferDesc& indexDesc, const MeshBufferBytes& indexBytes, const char* indexName,
                                  const GfxBufferDesc (&vertexDescs)[kMaxVertexDataStreams], const MeshBufferBytes (&vertexBytes)[kMaxVertexDataStreams],
                                  const char* vertexName, GfxBufferID oldIndexID, const GfxBufferID (&oldVertexIDs)[kMaxVertexDataStreams])
{
    // Every stream slot is visited, so one whose description has no target loses its buffer.
    for (int32_t stream = 0; stream < kMaxVertexDataStreams; ++stream)
        RecreateBuffer(device, m_VertexBuffers[stream], vertexDescs[stream], oldVertexIDs[stream], vertexBytes[stream], vertexName);
    RecreateBuffer(device, m_IndexBuffer, indexDesc, oldIndexID, indexBytes, indexName);
}

void MeshBufferSet::WriteIndexData(GfxDevice& device, const MeshBufferBytes& bytes)
{
    // A missing buffer is skipped without an error. The write starts at offset 0, and the bytes
    // must fit the existing buffer because nothing is resized.
    if (m_IndexBuffer != nullptr)
        device.UpdateBufferRange(m_IndexBuffer, bytes.data, bytes.size, 0, bytes.mode);
}

void MeshBufferSet::WriteVertexData(GfxDevice& device, int32_t stream, const MeshBufferBytes& bytes)
{
    if (m_VertexBuffers[stream] != nullptr)
        device.UpdateBufferRange(m_VertexBuffers[stream], bytes.data, bytes.size, 0, bytes.mode);
}

void MeshBufferSet::TakeBuffers(const DrawBuffers& buffers)
{
    AdoptBuffer(m_IndexBuffer, buffers.indexBuffer);
    // Slots past the streams handed over are emptied: with 2 streams, slots 2 and 3 give up their
    // buffers.
    for (uint32_t stream = 0; stream < uint32_t(kMaxVertexDataStreams); ++stream)
        AdoptBuffer(m_VertexBuffers[stream], stream < buffers.vertexStreamCount ? buffers.vertexBuffers[stream] : nullptr);
    // The set holds four streams; handed-over buffers it cannot hold would otherwise be lost.
    for (uint32_t stream = kMaxVertexDataStreams; stream < buffers.vertexStreamCount; ++stream)
    {
        // The release clears the pointer it is given, and the list is const, so it works on a
        // local copy. The caller's list still shows the pointer afterwards and must not use it.
        GfxBuffer* extra = buffers.vertexBuffers[stream];
        ReleaseMeshBufferDeferred(extra);
    }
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
    // Releases at once, where the destructor defers. The slots are null afterwards, so the set can
    // be filled again or deleted twice without harm.
    for (GfxBuffer*& buffer : m_VertexBuffers)
        ReleaseMeshBuffer(buffer);
    ReleaseMeshBuffer(m_IndexBuffer);
}

uint64_t MeshBufferSet::GetTotalSize() const
{
    // Sizes come from the buffer descriptions and add up in 64 bits; empty slots count as 0.
    uint64_t size = m_IndexBuffer != nullptr ? m_IndexBuffer->GetDesc().size : 0;
    for (const GfxBuffer* buffer : m_VertexBuffers)
        size += buffer != nullptr ? buffer->GetDesc().size : 0;
    return size;
}

MeshBufferSet* CreateMeshBufferSet() { return VISTREL_NEW(MeshBufferSet, MemLabelIdentifier::Geometry)(MemLabelIdentifier::Geometry); }

GfxBuffer* CreateMeshBuffer(GfxDevice& device, const GfxBufferDesc& desc)
{
    GfxBuffer* buffer = device.CreateBuffer(desc);
    // Ids are process-wide: one kept for a buffer never made is lost to every device.
    if (buffer == nullptr)
        ReleaseGfxBufferID(desc.bufferID);
    return buffer;
}

void ReleaseMeshBuffer(GfxBuffer*& buffer)
{
    if (buffer == nullptr)
        return;
    // The id is read before the release, since the buffer can't be asked for it afterwards.
    const GfxBufferID id = buffer->GetBufferID();
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->ReleaseBuffer(buffer);
    if (id != 0)
        ReleaseGfxBufferID(id);
    buffer = nullptr;
}

void ReleaseMeshBufferDeferred(GfxBuffer*& buffer)
{
    RenderBufferManager* manager = GetRenderBufferManager();
    // Without a manager the buffer is released immediately. A null buffer takes the same path,
    // where it is ignored.
    if (buffer == nullptr || manager == nullptr)
        return ReleaseMeshBuffer(buffer);
    manager->ReleaseGfxBufferDeferred(buffer);
    buffer = nullptr;
}

bool SameBufferDesc(const GfxBufferDesc& a, const GfxBufferDesc& b)
{
    return a.size == b.size && a.stride == b.stride && a.target == b.target && a.usage == b.usage && a.flags == b.flags && a.bufferID == b.bufferID;
}
