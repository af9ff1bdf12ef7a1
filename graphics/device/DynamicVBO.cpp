/*
 * Hands out space in dynamic vertex and index buffers, with a separate set of buffers for each
 * thread. Immediate geometry goes through GetChunk, the caller's writes, ReleaseChunk and
 * DrawChunk, in that order, with m_Chunk holding the state between them. Reservations instead
 * return a numbered handle, which ResolveHandle and GetHandleOffset turn back into a buffer and
 * byte offset during the same frame. Both paths take their space from Reserve, which appends to a
 * linear buffer or asks the buffer's region for a new chunk. The frame and chunk numbers tell it
 * which space is still being drawn from and must not be overwritten.
 */
#include "graphics/device/DynamicVBO.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"

namespace
{
constexpr uint64_t kVertexBufferMinCapacity = 1024 * 1024;
constexpr uint64_t kIndexBufferMinCapacity = 128 * 1024;
constexpr uint64_t kIndexCapacityGranule = 2 * 1024;
constexpr uint64_t kVertexCapacityGranule = 64 * 1024;
// Acquired reservations a thread keeps addressable per buffer type; a handle
// older than this many later reservations of its type no longer resolves.
constexpr uint32_t kReservationSlots = 1024;
// Number 65535 uses slot 1023 and the next number, 0, uses slot 0, so the slots keep cycling
// evenly across the wrap.
static_assert(65536 % kReservationSlots == 0, "16-bit reservation numbers wrap onto the same slots");

// Serials start at 1 because 0 marks a thread's empty cache. Unlike an address, a serial is not
// taken over by a later DynamicVBO created in the same place.
std::atomic<uint64_t> s_NextSerial{1};

// Works for multiples that are not powers of two, as vertex strides may be: 100 rounded to 12
// gives 108. A multiple of 0 leaves the value alone instead of dividing by zero.
uint64_t RoundUp(uint64_t value, uint64_t multiple) { return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple; }

// The minimum lets many small requests share one buffer. A 100-byte index request gets 131072
// bytes, while 1100000 bytes of vertices exceed the minimum and round up to 17 granules, 1114112
// bytes.
uint64_t NewBufferCapacity(uint32_t type, uint64_t size)
{
    const bool vertex = type == kDynamicBufferVertex;
    const uint64_t capacity = std::max(size, vertex ? kVertexBufferMinCapacity : kIndexBufferMinCapacity);
    return RoundUp(capacity, type == kDynamicBufferIndex ? kIndexCapacityGranule : kVertexCapacityGranule);
}
}  // namespace

// One buffer together with the position up to which it has been handed out. A part without a
// buffer is empty, and Reserve fills it on first use.
struct DynamicVBO::ThreadPart
{
    DynamicBufferHandle handle;
    // The current chunk (immediate geometry).
    uint64_t start = 0;
    // The first byte after the space handed out last, where a linear buffer continues.
    uint64_t end = 0;
    // The VBO's frame of the last acquired reservation in a linear buffer (0: none).
    uint64_t reservedFrame = 0;
    // The VBO's number of the last chunk locked in it (0: none).
    uint64_t chunk = 0;
};

// An acquired reservation, addressable by its number until the frame ends.
// Pooled chunks re-point their buffer, so there each slot has a buffer of its
// own (kept for the slot's later reservations); linear ones keep the start in
// the thread's buffer.
struct DynamicVBO::Reservation
{
    ThreadPart space;
    // The full number is kept because slots are shared: 5 and 1029 both use slot 5, and a handle
    // resolves only while its own number is stored there.
    uint16_t number = 0;
    // The VBO's frame it was made in; 0 for a slot never used.
    uint64_t frame = 0;
};

struct DynamicVBO::ThreadBuffers
{
    ThreadId thread{};
    ThreadPart vertex;
    ThreadPart index;
    std::vector<Reservation> vertexReserved;
    std::vector<Reservation> indexReserved;
    // Vertex and index reservations draw from this one counter, though each type has its own
    // table.
    uint16_t nextReservation = 0;
};

namespace
{
// The calling thread's buffers of the DynamicVBO it used last.
struct ThreadBuffersCache
{
    uint64_t serial = 0;
    void* buffers = nullptr;
};
// Remembers a single DynamicVBO, so a thread that alternates between two of them takes the lock at
// each switch.
thread_local ThreadBuffersCache t_LastBuffers;
}  // namespace

DynamicBufferMode DynamicBufferModeForDevice(const GfxDevice& device)
{
    switch (device.GetRenderer())
    {
        case kGfxRendererPS4:
        case kGfxRendererMetal:
        case kGfxRendererD3D12:
        case kGfxRendererVulkan:
        case kGfxRendererSwitch:
        case kGfxRendererXboxOneD3D12:
        case kGfxRendererGameCoreXboxOne:
        case kGfxRendererGameCoreScarlett:
        case kGfxRendererPS5:
        case kGfxRendererPS5NGGC:
            return kDynamicBufferPooled;
        default:
            // A renderer not listed above lets its reservations share the thread's buffer.
            return kDynamicBufferLinear;
    }
}

DynamicVBO::DynamicVBO(GfxDevice& device)
    : m_Device(device), m_Mode(DynamicBufferModeForDevice(device)), m_Serial(s_NextSerial.fetch_add(1)), m_QuadIndices(MemLabelId::TempAlloc),
      m_Threads(MemLabelId::GfxDevice), m_TransientInUse(MemLabelId::GfxDevice), m_TransientVertexFree(MemLabelId::GfxDevice),
      m_TransientIndexFree(MemLabelId::GfxDevice), m_TransientBorrowed(MemLabelId::GfxDevice), m_RetiredBuffers(MemLabelId::GfxDevice)
{
}

DynamicVBO::~DynamicVBO()
{
    // Deleting the thread records below does not release the device buffers their parts name;
    // ReleaseAllBuffers does that.
    DestroyTransientBufferPools();
    for (ThreadBuffers* buffers : m_Threads)
        VISTREL_DELETE(buffers, MemLabelId::GfxDevice);
}

DynamicVBO::ThreadBuffers& DynamicVBO::GetThreadBuffers()
{
    // A matching serial avoids the lock. The cached pointer stays valid because records are kept
    // until the destructor runs.
    if (t_LastBuffers.serial == m_Serial)
        return *static_cast<ThreadBuffers*>(t_LastBuffers.buffers);
    const ThreadId self = GetCurrentThreadID();
    // The lock guards the list, not the records: a thread goes on to use its own record without
    // it.
    std::lock_guard<Mutex> lock(m_ThreadsMutex);
    ThreadBuffers* found = nullptr;
    for (ThreadBuffers* buffers : m_Threads)
        if (IsCurrentThread(buffers->thread))
            found = buffers;
    if (found == nullptr)
    {
        found = VISTREL_NEW(ThreadBuffers, MemLabelId::GfxDevice)();
        found->thread = self;
        m_Threads.push_back(found);
    }
    t_LastBuffers = {m_Serial, found};
    return *found;
}

DynamicVBO::ThreadPart& DynamicVBO::PartOf(ThreadBuffers& buffers, uint32_t type)
{
    return type == kDynamicBufferVertex ? buffers.vertex : buffers.index;
}

// Looks in the calling thread's table, so a handle has to be resolved on the thread that reserved
// it. Null means that the slot is from another frame, was taken by a later number or holds a
// failed reservation.
const DynamicVBO::Reservation* DynamicVBO::FindReservation(const DynamicBufferHandle& handle)
{
    ThreadBuffers& buffers = GetThreadBuffers();
    const std::vector<Reservation>& table = handle.type == kDynamicBufferVertex ? buffers.vertexReserved : buffers.indexReserved;
    const uint32_t slot = handle.reservation % kReservationSlots;
    if (slot >= table.size())
        return nullptr;
    const Reservation& found = table[slot];
    const bool current = found.frame == m_Frame.load(std::memory_order_relaxed);
    return current && found.number == handle.reservation ? &found : nullptr;
}

// Overwrites the part's handle, so the part must not hold a buffer any more; Reserve destroys or
// retires the old one first. On failure the part is left as it was.
bool DynamicVBO::CreatePartBuffer(ThreadPart& part, uint32_t type, uint64_t size)
{
    const uint32_t target = type == kDynamicBufferVertex ? kGfxBufferTargetVertex : kGfxBufferTargetIndex;
    // Index chunks of the engine's own paths are 16-bit.
    const uint32_t stride = type == kDynamicBufferIndex ? sizeof(uint16_t) : 0;
    DynamicVBOChunkMemory* region = nullptr;
    GfxBuffer* buffer = m_Device.CreateDynamicChunkBuffer(&region, NewBufferCapacity(type, size), stride, target, kGfxBufferUpdateDynamic);
    if (buffer == nullptr)
        return false;
    if (region == nullptr)
        m_Device.UpdateBuffer(buffer, nullptr, kGfxBufferUpdateDynamic);
    part.handle.buffer = buffer;
    part.handle.owned = 0;
    part.handle.type = type;
    part.handle.region = region;
    part.end = 0;
    return true;
}

void DynamicVBO::DestroyPartBuffer(ThreadPart& part)
{
    VISTREL_DELETE(part.handle.region, MemLabelId::GfxDevice);
    if (part.handle.buffer != nullptr)
        m_Device.ReleaseBuffer(part.handle.buffer);
    part = ThreadPart{};
}

// Sets the buffer aside with the current frame instead of releasing it, as draws may still read
// from it. Reserve does this for a part without a region, so there is no region to delete.
void DynamicVBO::RetirePartBuffer(ThreadPart& part)
{
    {
        std::lock_guard<Mutex> lock(m_ThreadsMutex);
        m_RetiredBuffers.push_back({part.handle.buffer, m_Frame.load(std::memory_order_relaxed)});
    }
    part = ThreadPart{};
}

// Releases buffers retired before `frame`: one retired in frame 7 goes once 8 is passed. The
// remaining entries move to the front of the same array. It takes no lock itself;
// ReleaseAllBuffers calls it with m_ThreadsMutex held.
void DynamicVBO::ReleaseRetiredBuffers(uint64_t frame)
{
    size_t kept = 0;
    for (const RetiredBuffer& retired : m_RetiredBuffers)
    {
        // The released chunk is drawn from its buffers until the next chunk is taken.
        const bool holdsChunk = retired.buffer == m_Chunk.vertex.buffer || retired.buffer == m_Chunk.index.buffer;
        if (retired.frame < frame && !holdsChunk)
            m_Device.ReleaseBuffer(retired.buffer);
        else
            m_RetiredBuffers[kept++] = retired;
    }
    m_RetiredBuffers.resize_uninitialized(kept);
}

// Finds room for count x stride bytes and stores its byte offset in `start`. The product is formed
// in 64 bits so that large counts do not wrap. The part's buffer may be replaced here, so callers
// read the handle only after this returns.
bool DynamicVBO::Reserve(ThreadPart& part, uint32_t type, uint32_t count, uint32_t stride, uint64_t& start)
{
    const uint64_t size = uint64_t(count) * stride;
    if (part.handle.buffer == nullptr && !CreatePartBuffer(part, type, size))
        return false;

    start = 0;
    if (part.handle.region != nullptr)
    {
        // The region gives the buffer fresh memory, so the offset stays 0.
        if (!part.handle.region->AcquireChunk(*part.handle.buffer, size))
            return false;
    }
    else
    {
        const uint64_t capacity = part.handle.buffer->GetDesc().size;
        // Starting on a multiple of the stride lets DrawChunk express the offset as a whole vertex
        // number. With an end of 100 and a stride of 12, the space starts at 108, which is vertex
        // 9.
        const uint64_t next = RoundUp(part.end, stride);
        // Space acquired in it this frame and the released chunk are still
        // drawn from it: the new space neither wraps over them nor releases
        // the buffer under them.
        const bool drawnFrom = part.reservedFrame == m_Frame.load(std::memory_order_relaxed) ||
                               (part.chunk != 0 && part.chunk == m_ChunkNumber.load(std::memory_order_relaxed));
        // Space that fits is appended. Otherwise a buffer that is large enough and not drawn from
        // is reused from offset 0, and in the remaining cases a new one takes its place. Pooled
        // mode without a region skips the append and so starts at 0 each time.
        if (m_Mode == kDynamicBufferLinear && next + size <= capacity)
            start = next;
        else if (capacity < size || drawnFrom)
        {
            if (drawnFrom)
                RetirePartBuffer(part);
            else
                DestroyPartBuffer(part);
            // The old capacity is the lower bound, so a replacement does not shrink back to the
            // minimum.
            if (!CreatePartBuffer(part, type, std::max(size, capacity)))
                return false;
        }
    }
    part.end = start + size;
    return true;
}

DynamicBufferHandle DynamicVBO::ReserveSpace(uint32_t type, uint32_t count, uint32_t stride)
{
    return ReserveNumberedSpace(type, count, stride, GetThreadBuffers().nextReservation);
}

DynamicBufferHandle DynamicVBO::ReserveNumberedSpace(uint32_t type, uint32_t count, uint32_t stride, uint16_t number)
{
    ThreadBuffers& buffers = GetThreadBuffers();
    // Numbers given by a client stay ahead of the thread's own.
    buffers.nextReservation = static_cast<uint16_t>(number + 1);
    std::vector<Reservation>& table = type == kDynamicBufferVertex ? buffers.vertexReserved : buffers.indexReserved;
    const uint32_t slot = number % kReservationSlots;
    if (slot >= table.size())
        table.resize(slot + 1);
    Reservation& reservation = table[slot];
    // Invalidates the slot first: if Reserve fails, neither the old number nor the new one
    // resolves to it.
    reservation.frame = 0;
    ThreadPart& part = PartOf(buffers, type);
    // In pooled mode a new chunk re-points the buffer, so sharing the thread's buffer would pull
    // earlier reservations along with it.
    ThreadPart& space = m_Mode == kDynamicBufferPooled ? reservation.space : part;
    uint64_t start = 0;
    if (!Reserve(space, type, count, stride, start))
        return {};
    if (&space == &part)
    {
        // The slot copies the handle because the thread's part may move on to another buffer later
        // in the frame, while this reservation stays in the present one. The frame stored next
        // keeps Reserve from wrapping over it.
        reservation.space.handle = part.handle;
        part.reservedFrame = m_Frame.load(std::memory_order_relaxed);
    }
    reservation.space.start = start;
    reservation.number = number;
    reservation.frame = m_Frame.load(std::memory_order_relaxed);
    DynamicBufferHandle handle;
    handle.buffer = space.handle.buffer;
    handle.acquired = 1;
    handle.reservation = number;
    handle.type = type;
    handle.region = space.handle.region;
    return handle;
}

DynamicBufferHandle DynamicVBO::ResolveHandle(const DynamicBufferHandle& handle)
{
    if (handle.owned != 0 || handle.type == kDynamicBufferNone)
        return handle;
    DynamicBufferHandle resolved;
    if (handle.acquired != 0)
    {
        const Reservation* reservation = FindReservation(handle);
        // An expired reservation yields a null buffer, which callers have to check for; type and
        // number are kept as they were.
        resolved.buffer = reservation != nullptr ? reservation->space.handle.buffer : nullptr;
    }
    else
    {
        resolved.buffer = PartOf(GetThreadBuffers(), handle.type).handle.buffer;
    }
    resolved.acquired = handle.acquired;
    resolved.reservation = handle.reservation;
    resolved.type = handle.type;
    return resolved;
}

uint64_t DynamicVBO::GetHandleOffset(const DynamicBufferHandle& handle)
{
    if (handle.owned != 0 || handle.type == kDynamicBufferNone)
        return 0;
    if (handle.acquired != 0)
    {
        const Reservation* reservation = FindReservation(handle);
        // An expired reservation also gives 0, a valid offset, so the null buffer from
        // ResolveHandle is what tells the two apart.
        return reservation != nullptr ? reservation->space.start : 0;
    }
    return PartOf(GetThreadBuffers(), handle.type).start;
}

void* DynamicVBO::LockChunk(DynamicBufferHandle& handle, uint64_t& start, uint32_t type, uint32_t count, uint32_t stride)
{
    handle = {};
    start = 0;
    ThreadPart& part = PartOf(GetThreadBuffers(), type);
    if (!Reserve(part, type, count, stride, start))
        return nullptr;
    part.start = start;
    // Marks the buffer as used by the current chunk. Reserve then leaves its contents alone until
    // GetChunk advances the number.
    part.chunk = m_ChunkNumber.load(std::memory_order_relaxed);
    handle.buffer = part.handle.buffer;
    handle.type = type;
    handle.region = part.handle.region;
    void* address = m_Device.BeginBufferWriteRange(handle.buffer, start, uint64_t(count) * stride);
    // Only a locked buffer is held (and unlocked later).
    if (address == nullptr)
        handle = {};
    return address;
}

// Opens a chunk and locks the parts that have a nonzero size. A part of zero bytes keeps a null
// pointer and still counts as success. On failure both pointers are null and nothing stays locked.
bool DynamicVBO::GetChunk(uint32_t vertexStride, uint32_t vertexCount, uint32_t indexStride, uint32_t indexCount, int32_t topology,
                          DynamicVBOPointers& out)
{
    out = {};
    m_Chunk = DynamicVBOChunk{};
    // The previous chunk is no longer drawn: its space may be reused.
    m_ChunkNumber.fetch_add(1, std::memory_order_relaxed);
    m_Chunk.vertexStride = vertexStride;
    m_Chunk.indexStride = indexStride;
    m_Chunk.vertexCount = vertexCount;
    m_Chunk.indexCount = indexCount;
    m_Chunk.topology = topology;
    // Records whether the caller brought indices. DrawChunk needs this after quad conversion, when
    // an index buffer exists in either case.
    m_Chunk.hasIndices = indexCount > 0 ? 1 : 0;

    uint32_t gpuIndexCount = indexCount;
    if (topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuad)
    {
        // Quads are turned into triangles at release, from CPU-side indices.
        // Consecutive quads bring none, so their index stride does not matter
        // (immediate mode asks with 0).
        if (indexCount > 0 && indexStride != sizeof(uint16_t))
        {
            Fail();
            return false;
        }
        m_QuadIndices.resize_uninitialized(indexCount);
        out.indices = indexCount > 0 ? m_QuadIndices.data() : nullptr;
        // Skips the index lock below; ConvertQuadsToTriangles locks an index buffer once the final
        // counts are known.
        gpuIndexCount = 0;
    }

    if (uint64_t(vertexCount) * vertexStride > 0)
    {
        out.vertices = LockChunk(m_Chunk.vertex, m_ChunkVertexStart, kDynamicBufferVertex, vertexCount, vertexStride);
        if (out.vertices == nullptr)
        {
            Fail();
            out = {};
            return false;
        }
    }
    if (uint64_t(gpuIndexCount) * indexStride > 0)
    {
        out.indices = LockChunk(m_Chunk.index, m_ChunkIndexStart, kDynamicBufferIndex, gpuIndexCount, indexStride);
        if (out.indices == nullptr)
        {
            // The vertex buffer may already be locked at this point, and Fail ends that write as
            // well.
            Fail();
            out = {};
            return false;
        }
    }
    return true;
}

// Ends open writes with 0 bytes written and empties the chunk, so a DrawChunk that follows draws
// nothing.
void DynamicVBO::Fail()
{
    if (m_Chunk.vertex.buffer != nullptr)
        m_Device.EndBufferWrite(m_Chunk.vertex.buffer, 0);
    if (m_Chunk.index.buffer != nullptr)
        m_Device.EndBufferWrite(m_Chunk.index.buffer, 0);
    m_QuadIndices.clear_dealloc();
    m_Chunk = DynamicVBOChunk{};
}

void DynamicVBO::ReleaseChunk(uint32_t vertexCount, uint32_t indexCount)
{
    // Only what the chunk was opened for is locked (or held as quad indices):
    // a caller claiming more gets that much, as the threaded client sends.
    m_Chunk.vertexCount = std::min(vertexCount, m_Chunk.vertexCount);
    m_Chunk.indexCount = std::min(indexCount, m_Chunk.indexCount);
    if (m_Chunk.topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuad)
    {
        // Conversion has to precede UnlockHeld: it locks the index buffer and sets the index count
        // and stride from which the written size is computed.
        ConvertQuadsToTriangles();
        m_QuadIndices.clear_dealloc();
    }
    UnlockHeld();
}

void DynamicVBO::UnlockHeld()
{
    // Reports the bytes actually used, which may be fewer than were locked: 30 vertices of 32
    // bytes end the write at 960.
    if (m_Chunk.vertex.buffer != nullptr)
        m_Device.EndBufferWrite(m_Chunk.vertex.buffer, uint64_t(m_Chunk.vertexCount) * m_Chunk.vertexStride);
    if (m_Chunk.index.buffer != nullptr)
        m_Device.EndBufferWrite(m_Chunk.index.buffer, uint64_t(m_Chunk.indexCount) * m_Chunk.indexStride);
}

void DynamicVBO::ConvertQuadsToTriangles()
{
    const bool fromCaller = !m_QuadIndices.empty();
    // Consecutive quads are drawn in pieces that all use the indices of the first one.
    const uint32_t vertexLimit = kDynamicVBOMaxQuadVertices;
    // Caller indices are counted when there are any, vertices otherwise. Ten consecutive vertices
    // make 10 / 4 = 2 quads and 12 indices, and the last two vertices are left out.
    const uint32_t quadCorners = fromCaller ? std::min(m_Chunk.indexCount, vertexLimit) : std::min(m_Chunk.vertexCount, vertexLimit);
    const uint32_t quads = quadCorners / 4;
    const uint32_t triangleIndices = quads * 6;
    // The topology stays quads here and when the lock below fails, which is how DrawChunk knows to
    // skip the chunk.
    if (quads == 0)
        return;

    uint16_t* out = static_cast<uint16_t*>(LockChunk(m_Chunk.index, m_ChunkIndexStart, kDynamicBufferIndex, triangleIndices, sizeof(uint16_t)));
    if (out == nullptr)
        return;
    for (uint32_t q = 0; q < quads; ++q)
    {
        uint16_t corner[4];
        for (uint32_t i = 0; i < 4; ++i)
            corner[i] = fromCaller ? m_QuadIndices[4 * q + i] : static_cast<uint16_t>(4 * q + i);
        // Both triangles start at the quad's first corner and keep its winding. Quad 1 of a
        // consecutive run has corners 4, 5, 6 and 7 and becomes 4, 5, 6 and 4, 6, 7.
        uint16_t* triangles = out + 6 * q;
        triangles[0] = corner[0];
        triangles[1] = corner[1];
        triangles[2] = corner[2];
        triangles[3] = corner[0];
        triangles[4] = corner[2];
        triangles[5] = corner[3];
    }
    // From here on the chunk describes the triangles: two quads give 12 indices of 2 bytes, so
    // UnlockHeld reports 24 bytes.
    m_Chunk.indexStride = sizeof(uint16_t);
    m_Chunk.indexCount = triangleIndices;
    m_Chunk.topology = kPrimitiveTriangles;
}

// Fills the stream and stride arrays, which need room for two entries, and returns how many are
// used. The second stream is the device's default vertex buffer, added when the channel flags ask
// for it and the device has one.
int32_t FillDynamicDrawStreams(GfxDevice& device, GfxBuffer* vertexBuffer, uint32_t stride, uint32_t channelFlags, VertexStreamSource* streams,
                               uint32_t* strides)
{
    streams[0].buffer = vertexBuffer;
    strides[0] = stride;
    if ((channelFlags & kDynamicVBODefaultStreamFlag) == 0)
        return 1;
    GfxBuffer* defaultStream = device.GetDefaultVertexBuffer(0);
    if (defaultStream == nullptr)
        return 1;
    streams[1].buffer = defaultStream;
    strides[1] = defaultStream->GetDesc().stride;
    return 2;
}

void DynamicVBO::DrawChunk(VertexDeclaration* declaration, uint32_t channelFlags)
{
    GfxBuffer* indexBuffer = m_Chunk.index.buffer;
    if (m_Chunk.vertexCount == 0 || m_Chunk.vertex.buffer == nullptr || (indexBuffer != nullptr && m_Chunk.indexCount == 0))
        return;
    // Emulated quads still quads after the release held no whole quad: the device cannot draw them.
    if (m_Chunk.topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuad)
        return;

    // The byte offset becomes a vertex number: 3200 bytes at a stride of 32 give vertex 100. A
    // stride of 0 is caught before the division.
    const uint32_t firstVertex =
        m_Chunk.vertex.owned != 0 || m_Chunk.vertexStride == 0 ? 0 : static_cast<uint32_t>(m_ChunkVertexStart / m_Chunk.vertexStride);
    DrawBuffersRange range;
    range.topology = m_Chunk.topology;
    range.firstIndexByte = indexBuffer != nullptr ? static_cast<uint32_t>(m_ChunkIndexStart) : 0;
    range.indexCount = m_Chunk.indexCount;
    // An indexed draw applies the offset through the base vertex and a plain draw through the
    // first vertex; the other field stays 0 so that the offset is not added twice.
    range.baseVertex = indexBuffer != nullptr ? firstVertex : 0;
    range.firstVertex = indexBuffer != nullptr ? 0 : firstVertex;
    range.vertexCount = m_Chunk.vertexCount;

    VertexStreamSource streams[2];
    uint32_t strides[2];
    const int32_t streamCount = FillDynamicDrawStreams(m_Device, m_Chunk.vertex.buffer, m_Chunk.vertexStride, channelFlags, streams, strides);

    // Caller indices, converted or not, already cover the whole chunk, and without an index buffer
    // the vertices are drawn as they are.
    if (m_Chunk.hasIndices != 0 || indexBuffer == nullptr)
    {
        m_Device.DrawBuffers(indexBuffer, m_Chunk.topology, streams, strides, streamCount, &range, 1, declaration);
        return;
    }
    // Indices generated for consecutive quads: each piece reuses them from their start.
    for (uint32_t drawn = 0; drawn < m_Chunk.vertexCount; drawn += kDynamicVBOMaxQuadVertices)
    {
        const uint32_t pieceVertices = std::min(m_Chunk.vertexCount - drawn, kDynamicVBOMaxQuadVertices);
        // Stray vertices after the last whole quad would be a draw of no indices.
        if (pieceVertices < 4)
            break;
        DrawBuffersRange piece = range;
        piece.indexCount = pieceVertices / 4 * 6;
        piece.vertexCount = pieceVertices;
        // The generated indices count from 0, so the base vertex moves each piece to its own
        // quads. This relies on kDynamicVBOMaxQuadVertices being a multiple of 4, or a piece would
        // start inside a quad.
        piece.baseVertex = firstVertex + drawn;
        m_Device.DrawBuffers(indexBuffer, m_Chunk.topology, streams, strides, streamCount, &piece, 1, declaration);
    }
}

void DynamicVBO::ReleaseAllBuffers()
{
    // Other threads use their records without this lock, so they must not be reserving or
    // resolving meanwhile. RetirePartBuffer takes the same mutex and must not be called from here.
    std::lock_guard<Mutex> lock(m_ThreadsMutex);
    // Cleared first, because ReleaseRetiredBuffers would otherwise hold back a retired buffer that
    // the chunk names.
    m_Chunk = DynamicVBOChunk{};
    ReleaseRetiredBuffers(UINT64_MAX);
    for (ThreadBuffers* buffers : m_Threads)
    {
        DestroyPartBuffer(buffers->vertex);
        DestroyPartBuffer(buffers->index);
        for (std::vector<Reservation>* table : {&buffers->vertexReserved, &buffers->indexReserved})
        {
            // Linear slots name the thread's buffer, destroyed above.
            if (m_Mode == kDynamicBufferPooled)
            {
                // Pooled slots own their buffers. In linear mode this loop would release the
                // shared buffer a second time.
                for (Reservation& reservation : *table)
                    DestroyPartBuffer(reservation.space);
            }
            // Handles from before this call no longer resolve. The thread records themselves stay,
            // since the threads' caches point at them.
            table->clear();
        }
    }
}

bool GetDynamicVBOChunk(DynamicVBO& vbo, uint32_t vertexStride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                        DynamicVBOPointers& out)
{
    return vbo.GetChunk(vertexStride, vertexCount, sizeof(uint16_t), indexCount, topology, out);
}

DynamicBufferHandle AcquireDynamicChunk(GfxDevice& device, uint32_t type, uint32_t count, uint32_t stride)
{
    const DynamicBufferHandle reserved = device.GetDynamicVBO().ReserveSpace(type, count, stride);
    // The copy leaves out the region. A failed reservation shows as a null buffer, while the type
    // is set either way.
    DynamicBufferHandle chunk;
    chunk.buffer = reserved.buffer;
    chunk.acquired = reserved.acquired;
    chunk.reservation = reserved.reservation;
    chunk.type = type;
    return chunk;
}
