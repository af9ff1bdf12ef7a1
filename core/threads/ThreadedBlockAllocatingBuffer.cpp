#include "core/threads/ThreadedBlockAllocatingBuffer.h"

#include <algorithm>
#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

// The block list lives as long as the buffer, which a pool may keep for many
// frames: the job-temporary label would report it as a leak after four.
ThreadedBlockAllocatingBuffer::ThreadedBlockAllocatingBuffer()
    : ThreadedStreamBuffer(MemLabelId::Utility), m_Blocks(MemLabelId::Utility)
{
    m_Mode = kModeBlockAllocating;
    CreateSemaphores();
}

ThreadedBlockAllocatingBuffer::~ThreadedBlockAllocatingBuffer()
{
    FreeBlocks();
}

void ThreadedBlockAllocatingBuffer::FreeBlocks()
{
    for (const Block& block : m_Blocks)
        m_Free(block.memory, block.size);
    m_Blocks.clear();
}

void ThreadedBlockAllocatingBuffer::Create(uint32_t blockSize, AllocateFunction allocate, FreeFunction free)
{
    CreateSemaphores();
    m_Allocate = allocate;
    m_Free = free;
    Reset();
    m_MaxNonStreamedSize = blockSize / 2;
    m_MinimumBlockSize = blockSize;
}

void ThreadedBlockAllocatingBuffer::Reset()
{
    FreeBlocks();
    ResetState();
    m_ReadBlockIndex = 0;
    // Blocks of a dropped recording the reader never moved onto: their tokens
    // would let the next reader take list entries that do not exist yet.
    for (int32_t unread = m_BlocksAvailable.exchange(0, std::memory_order_acq_rel); unread > 0; --unread)
        m_NewBlockSemaphore.Acquire();
}

void ThreadedBlockAllocatingBuffer::SetReadOnly(bool readOnly)
{
    // A write while read-only then reaches HandleWriteOverflow. The writer
    // stays where it is: the reader knows nothing of the flag and looks for
    // the next item right behind the last.
    SetWriteSpace(m_Writer.bufferSize, readOnly ? m_Writer.offset : m_Writer.bufferSize);
    m_ReadOnly = readOnly ? 1 : 0;
}

void ThreadedBlockAllocatingBuffer::RequestReaderWake()
{
    m_WakeRequests.fetch_add(1, std::memory_order_seq_cst);
    m_NewBlockSemaphore.Release(1);
    // A reader waiting inside a block for the rest of the recording sleeps on
    // the stream's own semaphore; it runs the hook when it wakes there.
    WakeReader();
}

ThreadedStreamBuffer::Range ThreadedBlockAllocatingBuffer::HandleWriteOverflow(Range range)
{
    // No block holds such an item: as fatal as a block no allocator can give.
    if (range.end == kEndPastFourGibibytes)
    {
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
        return {0, 0};
    }
    if (m_ReadOnly != 0)
    {
        LogFormat(kLogError, "Not allowed to write to a readonly ThreadedBlockAllocatingBuffer");
        // Reported once per block; an item that fits goes where the reader will look for it.
        if (range.end <= m_Writer.bufferSize)
        {
            SetWriteSpace(m_Writer.bufferSize, m_Writer.bufferSize);
            return range;
        }
    }
    const uint32_t size = range.end - range.start;
    const uint32_t blockSize = std::max(m_MinimumBlockSize, size);
    void* block = m_Allocate(blockSize);
    {
        std::lock_guard<SimpleLock> guard(m_BlockListLock);
        m_Blocks.push_back(Block{block, blockSize});
        m_BlocksAvailable.fetch_add(1, std::memory_order_release);
    }
    m_NewBlockSemaphore.Release(1);
    m_Writer.base += m_Writer.bufferSize;
    m_Writer.buffer = static_cast<uint8_t*>(block);
    m_Writer.offset = 0;
    m_Writer.bufferSize = blockSize;
    SetWriteSpace(blockSize, blockSize);
    return {0, size};
}

ThreadedStreamBuffer::Range ThreadedBlockAllocatingBuffer::HandleReadOverflow(Range range)
{
    if (range.end <= m_Reader.bufferSize)
        return ThreadedStreamBuffer::HandleReadOverflow(range);
    // The writer has moved on to a new block.
    for (;;)
    {
        m_NewBlockSemaphore.Acquire();
        if (m_WakeRequests.load(std::memory_order_acquire) > 0)
        {
            m_WakeRequests.fetch_sub(1, std::memory_order_acq_rel);
            RunPollHook();
            continue;
        }
        if (m_BlocksAvailable.load(std::memory_order_acquire) > 0)
            break;
    }
    m_BlocksAvailable.fetch_sub(1, std::memory_order_acq_rel);
    Block block;
    {
        std::lock_guard<SimpleLock> guard(m_BlockListLock);
        block = m_Blocks[m_ReadBlockIndex++];
    }
    m_Reader.base += m_Reader.bufferSize;
    m_Reader.buffer = static_cast<uint8_t*>(block.memory);
    m_Reader.offset = 0;
    m_Reader.availableEnd = 0;
    m_Reader.bufferSize = block.size;
    return ThreadedStreamBuffer::HandleReadOverflow({0, range.end - range.start});
}
