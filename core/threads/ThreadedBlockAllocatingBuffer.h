#pragma once

#include "core/strings/DynamicArray.h"
#include "core/threads/Semaphore.h"
#include "core/threads/SimpleLock.h"
#include "core/threads/ThreadedStreamBuffer.h"

// A stream whose storage is a chain of blocks supplied by its owner, so that a
// whole recording can be kept and read later. The writer never waits: each time
// an item does not fit it moves on to a fresh block. Read-only until a recording
// calls SetReadOnly(false).
class ThreadedBlockAllocatingBuffer : public ThreadedStreamBuffer
{
public:
    using AllocateFunction = void* (*)(uint32_t size);
    using FreeFunction = void (*)(void* block, uint32_t size);

    ThreadedBlockAllocatingBuffer();
    ~ThreadedBlockAllocatingBuffer() override;

    void Create(uint32_t blockSize, AllocateFunction allocate, FreeFunction free);
    // Frees every block and starts over.
    void Reset();
    void SetReadOnly(bool readOnly);
    // Queues a wake request: the reader runs its poll hook without moving on.
    void RequestReaderWake() override;

    size_t GetBlockCount() const { return m_Blocks.size(); }

protected:
    Range HandleReadOverflow(Range range) override;
    Range HandleWriteOverflow(Range range) override;

private:
    struct Block
    {
        void* memory;
        uint32_t size;
    };

    void FreeBlocks();

    Semaphore m_NewBlockSemaphore;
    SimpleLock m_BlockListLock;
    dynamic_array<Block> m_Blocks;
    uint32_t m_ReadBlockIndex = 0;
    uint32_t m_MinimumBlockSize = 0;
    uint32_t m_ReadOnly = 1;
    AllocateFunction m_Allocate = nullptr;
    FreeFunction m_Free = nullptr;
    std::atomic<int32_t> m_WakeRequests{0};
    std::atomic<int32_t> m_BlocksAvailable{0};
};
