#pragma once
// Per-frame GPU data written once by the CPU (constant data, dynamic vertices,
// upload staging) is cut linearly from large Metal buffers, one frame at a
// time. A scratch buffer keeps a pool of such chunks: a chunk serves one
// frame, further chunks are taken when it fills, and a chunk is reused only
// after the GPU completed its frame, unless the pool is at its limit, where
// the oldest chunk gets a fresh buffer and its old one lives on for the GPU.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/strings/DynamicArray.h"
#include "core/threads/Mutex.h"
#include "sdk/apple/metal/MTLTypes.h"

class MTLBuffer;
class MTLDevice;
struct MetalScratchBufferArea;

struct MetalScratchChunk
{
    std::shared_ptr<MTLBuffer> buffer;
    uint64_t frame = 0;
    uint64_t used = 0;
    uint64_t capacity = 0;
    void* contents = nullptr;
};

// Chunks of scratch buffers that were reset while the GPU could still read
// them; the device frees them once their frames completed.
class MetalRetiredChunks
{
public:
    MetalRetiredChunks() = default;
    ~MetalRetiredChunks();
    MetalRetiredChunks(const MetalRetiredChunks&) = delete;
    MetalRetiredChunks& operator=(const MetalRetiredChunks&) = delete;

    void Add(MetalScratchChunk* chunk);
    // Every tenth frame the completed chunks go; `force` frees all of them.
    void FreeRetiredChunks(bool force);
    size_t GetCount() const { return m_Chunks.size(); }

private:
    dynamic_array<MetalScratchChunk*> m_Chunks{MemLabelId::GfxDevice};
};

// The length of a new chunk for a request of `size` bytes.
uint64_t ScratchChunkLength(uint64_t chunkSize, uint64_t size);

class MetalScratchBuffer
{
public:
    MetalScratchBuffer(MTLDevice& device, MetalRetiredChunks& retired, int32_t id, uint64_t chunkSize, int32_t maxChunks, int32_t keepChunks,
                       MTLResourceOptions options);
    ~MetalScratchBuffer();
    MetalScratchBuffer(const MetalScratchBuffer&) = delete;
    MetalScratchBuffer& operator=(const MetalScratchBuffer&) = delete;

    // `size` bytes at `alignment` (0: none) in this frame's chunk. The CPU
    // address is null for private storage, where `area` says where the
    // bytes are; null too when Metal refused the chunk's buffer.
    void* Allocate(uint64_t size, MetalScratchBufferArea* area, uint64_t alignment);
    // Once per frame: demand statistics and trimming of idle chunks.
    void ScratchEndOfFrame();
    // Frees the chunks; a current chunk the GPU may still read is retired.
    void ResetScratchBuffer();

    // Inspection, for tests.
    const MetalScratchChunk* GetCurrentChunk() const { return m_Current; }
    size_t GetInFlightCount() const { return m_InFlight.size(); }
    int32_t GetRecycleThreshold() const { return m_RecycleThreshold; }
    const std::string& GetLabel() const { return m_Label; }

private:
    void AcquireChunk(uint64_t size);
    std::shared_ptr<MTLBuffer> NewChunkBuffer(uint64_t size);
    void FreeChunk(MetalScratchChunk* chunk);
    void TrimCompletedChunks();

    MTLDevice& m_Device;
    MetalRetiredChunks& m_Retired;
    const int32_t m_Id;
    const MTLResourceOptions m_Options;
    const uint64_t m_ChunkSize;
    const int32_t m_MaxChunks;
    const int32_t m_KeepChunks;
    std::string m_Label;
    int32_t m_LabelCounter = -1;

    // Demand: three times the average chunks per frame are kept before the oldest is reused.
    int32_t m_RecycleThreshold = 0;
    int32_t m_ChunksThisFrame = 0;
    int32_t m_ChunksTotal = 0;
    int32_t m_FramesCounted = 0;
    double m_StatsResetTime = 0;
    uint64_t m_LastEndOfFrame = ~uint64_t(0);
    int32_t m_TrimCounter = 0;

    MetalScratchChunk* m_Current = nullptr;
    // Filled chunks, oldest first.
    dynamic_array<MetalScratchChunk*> m_InFlight{MemLabelId::GfxDevice};
    Mutex m_Mutex;
};
