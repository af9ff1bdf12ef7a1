#include "graphics/device/ThreadedDynamicVBO.h"

#include <algorithm>
#include <cstdint>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDeviceClient.h"

namespace
{
// A chunk's data travels as streamed blocks with a 32-bit length.
bool ChunkBytes(uint32_t stride, uint32_t count, uint32_t& bytes)
{
    const uint64_t total = uint64_t(stride) * count;
    bytes = static_cast<uint32_t>(total);
    return total <= UINT32_MAX;
}
}  // namespace

ThreadedDynamicVBO::ThreadedDynamicVBO(GfxDeviceClient& client) : DynamicVBO(client), m_Client(client) {}

ThreadedDynamicVBO::~ThreadedDynamicVBO() { FreeArrays(); }

DynamicVBO& ThreadedDynamicVBO::Real() { return m_Client.GetRealDevice()->GetDynamicVBO(); }

void ThreadedDynamicVBO::FreeArrays()
{
    VISTREL_FREE(MemLabelId::TempAlloc, m_Vertices);
    VISTREL_FREE(MemLabelId::TempAlloc, m_Indices);
    m_Vertices = nullptr;
    m_Indices = nullptr;
    m_VertexCapacity = 0;
    m_IndexCapacity = 0;
}

bool ThreadedDynamicVBO::GetChunk(uint32_t vertexStride, uint32_t vertexCount, uint32_t indexStride, uint32_t indexCount, int32_t topology,
                                  DynamicVBOPointers& out)
{
    if (!m_Client.IsThreadedRecording())
        return Real().GetChunk(vertexStride, vertexCount, indexStride, indexCount, topology, out);
    FreeArrays();
    out = {};
    m_RecordedChunk = DynamicVBOChunk();
    m_ChunkSent = false;
    uint32_t vertexBytes = 0;
    uint32_t indexBytes = 0;
    if (!ChunkBytes(vertexStride, vertexCount, vertexBytes) || !ChunkBytes(indexStride, indexCount, indexBytes))
    {
        LogFormat(kLogError, "DynamicVBO chunk larger than the command stream can carry (%u x %u vertices, %u x %u indices)", vertexStride,
                  vertexCount, indexStride, indexCount);
        return false;
    }
    m_RecordedChunk.vertexStride = vertexStride;
    m_RecordedChunk.indexStride = indexStride;
    m_RecordedChunk.topology = topology;
    m_VertexCapacity = vertexCount;
    m_IndexCapacity = indexCount;
    if (vertexBytes != 0)
        m_Vertices = VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::TempAlloc, vertexBytes, 32);
    if (indexBytes != 0)
        m_Indices = VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::TempAlloc, indexBytes, 32);
    if ((vertexBytes != 0 && m_Vertices == nullptr) || (indexBytes != 0 && m_Indices == nullptr))
    {
        FreeArrays();
        m_RecordedChunk = DynamicVBOChunk();
        return false;
    }
    out = {m_Vertices, m_Indices};
    return true;
}

void ThreadedDynamicVBO::ReleaseChunk(uint32_t vertexCount, uint32_t indexCount)
{
    if (!m_Client.IsThreadedRecording())
    {
        Real().ReleaseChunk(vertexCount, indexCount);
        // The real device holds it now: a display list begun later draws it there.
        m_ChunkSent = true;
        return;
    }
    // Only what the arrays hold can travel: a caller claiming more gets the arrays' worth.
    vertexCount = std::min(vertexCount, m_VertexCapacity);
    indexCount = std::min(indexCount, m_IndexCapacity);
    m_RecordedChunk.vertexCount = vertexCount;
    m_RecordedChunk.indexCount = indexCount;
    m_RecordedChunk.hasIndices = indexCount != 0;
    // Nothing goes out for a chunk GetChunk refused.
    m_ChunkSent = m_RecordedChunk.topology != -1 && vertexCount != 0 && (indexCount != 0 || m_Indices == nullptr);
    if (m_ChunkSent)
        m_Client.RecordDynamicChunk(m_RecordedChunk, m_Vertices, m_Indices);
    FreeArrays();
}

void ThreadedDynamicVBO::DrawChunk(VertexDeclaration* declaration, uint32_t channelFlags)
{
    // A chunk that was not sent must not draw the real device's previous one,
    // also once a display list that released it has ended.
    if (!m_ChunkSent)
        return;
    if (!m_Client.IsThreadedRecording())
        Real().DrawChunk(declaration, channelFlags);
    else
        m_Client.RecordDrawDynamicChunk(declaration, channelFlags);
}

void ThreadedDynamicVBO::ReleaseAllBuffers()
{
    if (!m_Client.IsThreadedRecording())
    {
        Real().ReleaseAllBuffers();
        return;
    }
    m_Client.RecordReleaseDynamicBuffers();
}

void ThreadedDynamicVBO::RecycleTransientBuffers()
{
    DynamicVBO::RecycleTransientBuffers();
    if (RecordsForRenderThread())
        m_Client.RecordEndDynamicFrame();
    else
        Real().RecycleTransientBuffers();
}

DynamicBufferHandle ThreadedDynamicVBO::ReserveSpace(uint32_t type, uint32_t count, uint32_t stride)
{
    if (!RecordsForRenderThread())
        return Real().ReserveSpace(type, count, stride);
    // The render thread, which fills and draws the space, must hold it in its
    // own buffers, under the number the handle carries.
    const DynamicBufferHandle handle = DynamicVBO::ReserveSpace(type, count, stride);
    if (handle.buffer != nullptr)
        m_Client.RecordReserveDynamicSpace(type, count, stride, handle.reservation);
    return handle;
}

DynamicBufferHandle ThreadedDynamicVBO::ResolveHandle(const DynamicBufferHandle& handle)
{
    if (!RecordsForRenderThread())
        return Real().ResolveHandle(handle);
    return DynamicVBO::ResolveHandle(handle);
}

uint64_t ThreadedDynamicVBO::GetHandleOffset(const DynamicBufferHandle& handle)
{
    if (!RecordsForRenderThread())
        return Real().GetHandleOffset(handle);
    return DynamicVBO::GetHandleOffset(handle);
}

// Uploads run on the real device at once unless a render thread takes them
// (also while a display list records), so reservations and handles are the
// real device's there.
bool ThreadedDynamicVBO::RecordsForRenderThread() const { return m_Client.IsThreaded() && m_Client.IsThreadedRecording(); }
