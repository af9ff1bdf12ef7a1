#pragma once
// Geometry made anew every frame (immediate mode, text, UI, particles) is
// written by the CPU straight into memory the GPU reads: a caller takes a
// chunk of vertex and index space, writes it, releases it with the counts it
// really wrote, and draws it. Each thread has its own vertex and index buffer
// (no locks while reserving); on pooled devices every chunk renews a region
// of the device's chunk memory, elsewhere chunks follow each other in the
// buffer and wrap to its start.

#include <atomic>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/threads/Mutex.h"

class GfxBuffer;
class GfxDevice;
class VertexDeclaration;
struct VertexStreamSource;

enum DynamicBufferType : uint32_t
{
    kDynamicBufferNone = 0,
    kDynamicBufferVertex = 1,
    kDynamicBufferIndex = 2,
};

enum DynamicBufferMode : int32_t
{
    // Every chunk renews a region of the device's chunk memory and starts at 0.
    kDynamicBufferPooled = 1,
    // Chunks follow each other in one buffer per thread and wrap to its start.
    kDynamicBufferLinear = 2,
};

// The device's memory behind pooled dynamic buffers (made with the GfxDevice
// label): each call points `buffer` at a fresh region of `size` bytes the GPU
// reads no more.
class DynamicVBOChunkMemory
{
public:
    virtual ~DynamicVBOChunkMemory() = default;
    virtual bool AcquireChunk(GfxBuffer& buffer, uint64_t size) = 0;
    // The CPU address of the last acquired chunk (null when it has none).
    virtual void* GetChunkAddress() const = 0;
};

struct DynamicBufferHandle
{
    GfxBuffer* buffer = nullptr;
    // 0: the calling thread's dynamic buffer of `type`; 1: a buffer of its own.
    uint8_t owned = 0;
    // 1: names the space the thread's ReserveSpace numbered `reservation` took
    // this frame, which later chunks do not move; 0: its current chunk.
    uint8_t acquired = 0;
    uint16_t reservation = 0;
    uint32_t type = kDynamicBufferNone;
    DynamicVBOChunkMemory* region = nullptr;
    uint64_t mappedAddress = 0;
};
static_assert(sizeof(DynamicBufferHandle) == 32, "command streams copy handles as 32-byte records");

// The chunk a DynamicVBO holds; copied unchanged into command streams.
struct DynamicVBOChunk
{
    DynamicBufferHandle vertex;
    DynamicBufferHandle index;
    uint32_t vertexStride = 0;
    uint32_t indexStride = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    // -1 while no chunk is held.
    int32_t topology = -1;
    uint8_t hasIndices = 0;
    uint8_t padding[3] = {};
};
static_assert(sizeof(DynamicVBOChunk) == 88, "command streams copy the chunk as an 88-byte record");

struct DynamicVBOPointers
{
    void* vertices = nullptr;
    void* indices = nullptr;
};

// Bit of the channel flags that adds the device's default vertex stream as a second stream.
constexpr uint32_t kDynamicVBODefaultStreamFlag = 1u << 1;
// Generated quad indices are 16-bit: consecutive quads are drawn in pieces of this many vertices.
constexpr uint32_t kDynamicVBOMaxQuadVertices = 16384;

DynamicBufferMode DynamicBufferModeForDevice(const GfxDevice& device);

// Where transient buffers come from when the pools do not serve them: the
// render buffer manager's temporary buffers, filled while the manager lives.
// Until it is filled such requests fail with an error.
struct TransientBufferSource
{
    GfxBuffer* (*take)(uint64_t size, uint32_t target, uint32_t stride) = nullptr;
    void (*giveBack)(GfxBuffer* buffer) = nullptr;
};
void SetTransientBufferSource(const TransientBufferSource& source);

class DynamicVBO
{
public:
    explicit DynamicVBO(GfxDevice& device);
    virtual ~DynamicVBO();
    DynamicVBO(const DynamicVBO&) = delete;
    DynamicVBO& operator=(const DynamicVBO&) = delete;

    // False (with null pointers, nothing held) when locking fails or emulated
    // quads are asked for with indices that are not 16-bit.
    virtual bool GetChunk(uint32_t vertexStride, uint32_t vertexCount, uint32_t indexStride, uint32_t indexCount, int32_t topology,
                          DynamicVBOPointers& out);
    // The counts actually written.
    virtual void ReleaseChunk(uint32_t vertexCount, uint32_t indexCount);
    // Draws the last released chunk; `channelFlags` may ask for the default stream.
    virtual void DrawChunk(VertexDeclaration* declaration, uint32_t channelFlags);
    // Frees the dynamic buffers of every thread.
    virtual void ReleaseAllBuffers();

    // Transient buffers: owned buffers that live for one frame. On pooled
    // devices they come from free lists of buffers the GPU no longer reads;
    // `type` is a buffer target mask.
    bool UsesPooledTransientBuffers() const { return m_Mode == kDynamicBufferPooled; }
    DynamicBufferHandle AllocateTransientBuffer(uint32_t type, uint64_t size, uint32_t alignment);
    // At the end of the frame: the frame's transient buffers go back to their pools.
    virtual void RecycleTransientBuffers();
    // Frees the pools and then every thread's dynamic buffers.
    void DestroyTransientBufferPools();
    size_t GetTransientInUseCount() const { return m_TransientInUse.size() + m_TransientBorrowed.size(); }

    // Reserves `count` elements of `stride` bytes in the calling thread's
    // dynamic space of `type` and returns the handle of that space, marked
    // acquired and numbered. It stays addressable until the frame ends.
    virtual DynamicBufferHandle ReserveSpace(uint32_t type, uint32_t count, uint32_t stride);
    // The same under a number the caller chose (a client's, replayed).
    DynamicBufferHandle ReserveNumberedSpace(uint32_t type, uint32_t count, uint32_t stride, uint16_t number);
    // An owned or untyped handle unchanged, else the calling thread's buffer of
    // its type: the reservation's for an acquired handle (null once it expired).
    virtual DynamicBufferHandle ResolveHandle(const DynamicBufferHandle& handle);
    // Byte offset of the calling thread's chunk of the handle's type: its
    // reservation's for an acquired handle, else the current one (0 for owned handles).
    virtual uint64_t GetHandleOffset(const DynamicBufferHandle& handle);

    const DynamicVBOChunk& GetCurrentChunk() const { return m_Chunk; }
    DynamicBufferMode GetBufferMode() const { return m_Mode; }

private:
    struct ThreadBuffers;
    struct ThreadPart;
    struct Reservation;

    ThreadBuffers& GetThreadBuffers();
    ThreadPart& PartOf(ThreadBuffers& buffers, uint32_t type);
    const Reservation* FindReservation(const DynamicBufferHandle& handle);
    bool CreatePartBuffer(ThreadPart& part, uint32_t type, uint64_t size);
    void DestroyPartBuffer(ThreadPart& part);
    // Takes a linear buffer out of use while reservations of this frame still name it.
    void RetirePartBuffer(ThreadPart& part);
    // Under m_ThreadsMutex: the buffers retired in frames before `frame`.
    void ReleaseRetiredBuffers(uint64_t frame);
    bool Reserve(ThreadPart& part, uint32_t type, uint32_t count, uint32_t stride, uint64_t& start);
    void* LockChunk(DynamicBufferHandle& handle, uint64_t& start, uint32_t type, uint32_t count, uint32_t stride);
    void ConvertQuadsToTriangles();
    void UnlockHeld();
    void Fail();

    GfxDevice& m_Device;
    const DynamicBufferMode m_Mode;
    // Tells this object apart from an earlier one at the same address in the thread caches.
    const uint64_t m_Serial;
    // Counts frame ends: reservations of an earlier frame no longer resolve.
    std::atomic<uint64_t> m_Frame{1};
    DynamicVBOChunk m_Chunk;
    // Where the chunk lies in the buffers it names: later reservations may
    // replace the thread's buffers, and the chunk is still drawn from its own.
    uint64_t m_ChunkVertexStart = 0;
    uint64_t m_ChunkIndexStart = 0;
    // Numbers the chunks GetChunk takes, so that a thread's buffer knows
    // whether the chunk it was locked for is still the one drawn.
    std::atomic<uint64_t> m_ChunkNumber{0};
    dynamic_array<uint16_t> m_QuadIndices;
    Mutex m_ThreadsMutex;
    dynamic_array<ThreadBuffers*> m_Threads;
    dynamic_array<DynamicBufferHandle> m_TransientInUse;
    dynamic_array<DynamicBufferHandle> m_TransientVertexFree;
    dynamic_array<DynamicBufferHandle> m_TransientIndexFree;
    // This frame's buffers from the transient buffer source.
    dynamic_array<GfxBuffer*> m_TransientBorrowed;
    // Linear buffers replaced under acquired space, with the frame they were
    // replaced in. Released when the frame after that one ends: the frame's
    // async uploads into them are synced only after its dynamic buffers end.
    struct RetiredBuffer
    {
        GfxBuffer* buffer;
        uint64_t frame;
    };
    dynamic_array<RetiredBuffer> m_RetiredBuffers;
};

// Fills the streams of a draw from `vertexBuffer`: it alone, or followed by the
// device's default stream when `channelFlags` ask for it. Returns the stream count.
int32_t FillDynamicDrawStreams(GfxDevice& device, GfxBuffer* vertexBuffer, uint32_t stride, uint32_t channelFlags, VertexStreamSource* streams,
                               uint32_t* strides);

// GetChunk with 16-bit indices.
bool GetDynamicVBOChunk(DynamicVBO& vbo, uint32_t vertexStride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                        DynamicVBOPointers& out);

// Reserves `count` elements of `stride` bytes in the calling thread's dynamic
// buffer of `type` (kDynamicBufferVertex or kDynamicBufferIndex) on `device`
// and names that space: {buffer, not owned, acquired, reservation, type}. The
// buffer is null when the reservation failed.
DynamicBufferHandle AcquireDynamicChunk(GfxDevice& device, uint32_t type, uint32_t count, uint32_t stride);
