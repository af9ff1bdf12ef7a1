#include "core/threads/ThreadedStreamBuffer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Semaphore.h"
#include "core/threads/Thread.h"

namespace
{
constexpr size_t kBufferAlignment = 64;
constexpr uint32_t kMinimumGrowableSize = 4096;
constexpr uint32_t kUnlimitedItemSize = std::numeric_limits<int32_t>::max();
// While it spins, a writer that caught up with the reader waits for this share
// of the ring to be free rather than for one item.
constexpr uint32_t kResumeFraction = 4;
// A writer publishes at least this often, commits or not.
constexpr uint32_t kPublishStretch = 64 * 1024;
// How far behind the line being written such a publish stops.
constexpr uint32_t kPublishLag = 4096;
constexpr uint32_t kLineSize = 64;
// The pieces of a block over the inline limit are published this many at a
// time: each publish moves a line the reader watches, and each fence before
// it, for pieces copied past the cache, waits until their stores have left the core.
constexpr uint32_t kPiecesPerPublish = 4;

Semaphore* CreateSemaphore()
{
    void* memory = MemAllocate(sizeof(Semaphore), 8, MemLabelId::Thread, AllocateOptions::None, __FILE__, __LINE__);
    return new (memory) Semaphore();
}

void DestroySemaphore(Semaphore* semaphore)
{
    if (semaphore == nullptr)
        return;
    semaphore->~Semaphore();
    MemFree(semaphore, MemLabelId::Thread, __FILE__, __LINE__);
}

// How far ahead of `base` the other side's running total is (totals wrap at 2^32).
int64_t Ahead(uint32_t total, uint32_t base)
{
    return static_cast<int32_t>(total - base);
}
// Whole lines with non-temporal stores, so neither the writer's fresh lines
// nor the reader's destination push out the cache or wait for lines held by
// the other core; the partial lines at either end with ordinary stores.
// Visible to other threads only after FenceCopiesPastTheCache.
void CopyPastTheCache(void* destination, const void* source, size_t size)
{
#if defined(__SSE2__)
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    const size_t head = std::min<size_t>(size, (kLineSize - (reinterpret_cast<uintptr_t>(to) & (kLineSize - 1))) & (kLineSize - 1));
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;
    for (; size >= kLineSize; size -= kLineSize, to += kLineSize, from += kLineSize)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
    std::memcpy(to, from, size);
#else
    std::memcpy(destination, source, size);
#endif
}

// A piece in a ring never takes more of it than an unstreamed item may: in a
// ring smaller than the asked piece the writer would wait for space forever.
// The other modes always find room for a whole piece.
uint32_t PieceSize(ThreadedStreamBuffer::Mode mode, uint32_t chunkSize, uint32_t maxNonStreamedSize)
{
    // Pieces of no bytes would never get through the item: both sides take the usual piece instead.
    if (chunkSize == 0)
        chunkSize = ThreadedStreamBuffer::kStreamingChunkSize;
    if (mode != ThreadedStreamBuffer::kModeCrossThread)
        return chunkSize;
    return std::min(chunkSize, std::max(maxNonStreamedSize, 4u));
}

void FenceCopiesPastTheCache()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}
} // namespace

ThreadedStreamBuffer::ThreadedStreamBuffer(MemLabelId label) : m_Label(label) {}

ThreadedStreamBuffer::ThreadedStreamBuffer(Mode mode, uint32_t size, MemLabelId label) : m_Label(label)
{
    Create(mode, size);
}

ThreadedStreamBuffer::ThreadedStreamBuffer(const void* data, uint32_t size) : m_Label(MemLabelId::Default)
{
    m_MaxNonStreamedSize = kUnlimitedItemSize;
    m_Reader.buffer = static_cast<uint8_t*>(const_cast<void*>(data));
    m_Reader.availableEnd = size;
    m_Reader.bufferSize = size;
    m_WriteTotal.store(size, std::memory_order_relaxed);
}

ThreadedStreamBuffer::~ThreadedStreamBuffer()
{
    if (m_OwnedBuffer != nullptr)
        MemFree(m_OwnedBuffer, m_Label, __FILE__, __LINE__);
    DestroySemaphore(m_WriterSemaphore);
    DestroySemaphore(m_ReaderSemaphore);
}

void ThreadedStreamBuffer::ResetState()
{
    m_ReadTotal.store(0, std::memory_order_relaxed);
    m_WriteTotal.store(0, std::memory_order_relaxed);
    m_WriterWaiting.store(0, std::memory_order_relaxed);
    m_ReaderWaiting.store(0, std::memory_order_relaxed);
    m_Reader = Cursor();
    m_Writer = Cursor();
    m_PieceStores = PieceStoreChooser();
}

void ThreadedStreamBuffer::CreateSemaphores()
{
    if (m_WriterSemaphore == nullptr)
        m_WriterSemaphore = CreateSemaphore();
    if (m_ReaderSemaphore == nullptr)
        m_ReaderSemaphore = CreateSemaphore();
}

void ThreadedStreamBuffer::Create(Mode mode, uint32_t size)
{
    m_Mode = mode;
    m_SpinCount = 10000;
    ResetState();
    if (size != 0)
    {
        m_OwnedBuffer = static_cast<uint8_t*>(MemReallocate(m_OwnedBuffer, size, kBufferAlignment, m_Label, AllocateOptions::None, __FILE__, __LINE__));
        m_Reader.buffer = m_Writer.buffer = m_OwnedBuffer;
        m_Reader.bufferSize = m_Writer.bufferSize = size;
        SetWriteSpace(size, size);
    }
    if (mode == kModeCrossThread)
    {
        CreateSemaphores();
        SetWriteSpace(m_Writer.spaceEnd, std::min(m_Writer.availableEnd, kPublishStretch));
    }
    m_MaxNonStreamedSize = mode == kModeReadOnly || mode == kModeGrowable ? kUnlimitedItemSize : size / 2;
}

void ThreadedStreamBuffer::ResetWritePosition()
{
    m_Writer.offset = 0;
    m_WriteTotal.store(0, std::memory_order_relaxed);
}

void ThreadedStreamBuffer::RunPollHook()
{
    if (PollHook hook = m_PollHook.load(std::memory_order_acquire))
        hook(this);
}

void ThreadedStreamBuffer::WakeReader()
{
    if (m_ReaderWaiting.exchange(0, std::memory_order_seq_cst) != 0)
        m_ReaderSemaphore->Release(1);
}

void ThreadedStreamBuffer::WakeWriter()
{
    if (m_WriterWaiting.exchange(0, std::memory_order_seq_cst) != 0)
        m_WriterSemaphore->Release(1);
}

void ThreadedStreamBuffer::ReleaseReads()
{
    m_ReadTotal.store(m_Reader.base + m_Reader.offset, std::memory_order_seq_cst);
    m_Reader.doneMarked = false;
    WakeWriter();
}

void ThreadedStreamBuffer::PublishWritesLazily()
{
    PublishUpTo(m_Writer.base + m_Writer.offset);
}

void ThreadedStreamBuffer::PublishUpTo(uint32_t total)
{
    m_WriteTotal.store(total, std::memory_order_release);
    if (m_ReaderWaiting.load(std::memory_order_relaxed) != 0)
        WakeReader();
}

void ThreadedStreamBuffer::ReleaseReadsLazily()
{
    m_ReadTotal.store(m_Reader.base + m_Reader.offset, std::memory_order_release);
    if (m_WriterWaiting.load(std::memory_order_relaxed) != 0)
        WakeWriter();
}

void ThreadedStreamBuffer::PublishWritesBehind()
{
    if (m_Writer.offset < kPublishLag)
        return;
    const uint32_t total = m_Writer.base + ((m_Writer.offset - kPublishLag) & ~(kLineSize - 1));
    if (Ahead(total, m_WriteTotal.load(std::memory_order_relaxed)) > 0)
        PublishUpTo(total);
}

void ThreadedStreamBuffer::GiveBackDoneReads()
{
    if (!m_Reader.doneMarked)
        return;
    m_Reader.doneMarked = false;
    if (Ahead(m_Reader.done, m_ReadTotal.load(std::memory_order_relaxed)) > 0)
    {
        m_ReadTotal.store(m_Reader.done, std::memory_order_seq_cst);
        WakeWriter();
    }
}

ThreadedStreamBuffer::Range ThreadedStreamBuffer::HandleWriteOverflow(Range range)
{
    // Every publish below may cover pieces copied past the cache.
    FenceCopiesPastTheCache();
    // No buffer holds such an item: as fatal as a block no allocator can give.
    if (range.end == kEndPastFourGibibytes)
    {
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
        return {0, 0};
    }
    if (m_Mode == kModeGrowable)
    {
        // Doubling stops short of 4 GiB instead of wrapping to a smaller block.
        const uint32_t doubled = static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{m_Writer.bufferSize}, UINT32_MAX - 3));
        const uint32_t newSize = std::max({doubled, range.end, kMinimumGrowableSize});
        m_OwnedBuffer = static_cast<uint8_t*>(MemReallocate(m_OwnedBuffer, newSize, kBufferAlignment, m_Label, AllocateOptions::None, __FILE__, __LINE__));
        m_Reader.buffer = m_Writer.buffer = m_OwnedBuffer;
        m_Reader.bufferSize = m_Writer.bufferSize = newSize;
        SetWriteSpace(newSize, newSize);
        return range;
    }
    if (range.end <= m_Writer.spaceEnd)
    {
        // Only the stretch ran out; the space known to be free lasts.
        PublishWritesBehind();
        SetWriteSpace(m_Writer.spaceEnd, std::min(m_Writer.spaceEnd, range.end + kPublishStretch));
        return range;
    }
    // Whatever is written so far becomes readable, or a reader waiting for
    // unpublished items and a writer waiting for space would wait for each other.
    PublishWritesLazily();
    if (range.end > m_Writer.bufferSize)
    {
        // The pass is over: the item starts the next one.
        range = {0, range.end - range.start};
        m_Writer.offset = 0;
        m_Writer.base += m_Writer.bufferSize;
    }
    uint32_t resumeSpace = 0;
    uint32_t spins = 0;
    for (;;)
    {
        const uint32_t readTotal = m_ReadTotal.load(std::memory_order_acquire);
        const int64_t free = std::max<int64_t>(0, Ahead(m_Writer.bufferSize + readTotal, m_Writer.base));
        const uint32_t space = static_cast<uint32_t>(std::min<int64_t>(free, m_Writer.bufferSize));
        if (range.end <= space && (space - range.start >= resumeSpace || spins >= m_SpinCount))
        {
            // Coming back here after a stretch publishes what was written, so
            // the reader works alongside a writer that does not commit for a while.
            SetWriteSpace(space, std::min(space, range.end + kPublishStretch));
            return range;
        }
        // Caught up with the reader: resuming at the first item that fits would
        // write the lines the reader has just left while it still holds them.
        resumeSpace = m_Writer.bufferSize / kResumeFraction;
        if (spins == 0)
            ++m_Writer.spaceWaits;
        if (spins < m_SpinCount)
        {
            ++spins;
            ThreadYieldProcessor();
            continue;
        }
        m_WriterWaiting.store(1, std::memory_order_seq_cst);
        if (m_ReadTotal.load(std::memory_order_seq_cst) != readTotal && m_WriterWaiting.exchange(0, std::memory_order_seq_cst) != 0)
            continue;
        // Never block while the reader blocks too. The fence orders the
        // release-published total before the look at the reader's flag.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        WakeReader();
        if (m_Writer.waitCallback)
            m_Writer.waitCallback(true);
        m_WriterSemaphore->Acquire();
        if (m_Writer.waitCallback)
            m_Writer.waitCallback(false);
    }
}

ThreadedStreamBuffer::Range ThreadedStreamBuffer::HandleReadOverflow(Range range)
{
    if (range.end > m_Reader.bufferSize)
    {
        range = {0, range.end - range.start};
        m_Reader.offset = 0;
        m_Reader.base += m_Reader.bufferSize;
    }
    uint32_t spins = 0;
    for (;;)
    {
        const uint32_t writeTotal = m_WriteTotal.load(std::memory_order_seq_cst);
        const int64_t written = std::max<int64_t>(0, Ahead(writeTotal, m_Reader.base));
        m_Reader.availableEnd = static_cast<uint32_t>(std::min<int64_t>(written, m_Reader.bufferSize));
        if (range.end <= m_Reader.availableEnd)
            return range;
        if (m_ReaderSemaphore == nullptr)
        {
            // Read-only and growable buffers have no writer to wait for.
            LogFormat(kLogError | kLogFatal, "Reading past the end of a ThreadedStreamBuffer");
            return range;
        }
        GiveBackDoneReads();
        RunPollHook();
        if (spins < m_SpinCount)
        {
            ++spins;
            ThreadYieldProcessor();
            continue;
        }
        m_ReaderWaiting.store(1, std::memory_order_seq_cst);
        if (m_WriteTotal.load(std::memory_order_seq_cst) != writeTotal && m_ReaderWaiting.exchange(0, std::memory_order_seq_cst) != 0)
            continue;
        WakeWriter();
        if (m_Reader.waitCallback)
            m_Reader.waitCallback(true);
        RunPollHook();
        m_ReaderSemaphore->Acquire();
        RunPollHook();
        if (m_Reader.waitCallback)
            m_Reader.waitCallback(false);
    }
}

void* ThreadedStreamBuffer::WritePairHeadApart(uint32_t first, uint32_t size, uint32_t alignment)
{
    WriteValueType(first);
    return GetWritePointer(size, alignment);
}

void ThreadedStreamBuffer::WriteStreamingData(const void* source, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    WriteValueType<uint32_t>(size);
    chunkSize = PieceSize(m_Mode, chunkSize, m_MaxNonStreamedSize);
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (size <= m_MaxNonStreamedSize)
    {
        for (uint32_t done = 0; done < size; done += chunkSize)
        {
            const uint32_t length = std::min(chunkSize, size - done);
            std::memcpy(GetWritePointer(length, alignment), bytes + done, length);
            PublishWritesLazily();
        }
        SubmitWrites();
        return;
    }
    // A block over the inline limit outgrows what the cache could keep for
    // the reader; how its pieces are best stored depends on where the two
    // threads run, so each window of pieces is timed.
    using Clock = std::chrono::steady_clock;
    Clock::time_point windowStart;
    uint32_t waitsBeforeWindow = 0;
    bool pastCache = false;
    uint32_t piece = 0;
    // Counted by what each piece took: a step of a whole piece past the last
    // one would wrap for items just below 4 GiB.
    for (uint32_t done = 0, length = 0; done < size; done += length, ++piece)
    {
        if (piece % PieceStoreChooser::kPiecesPerWindow == 0)
        {
            const Clock::time_point now = Clock::now();
            if (piece != 0 && m_Writer.spaceWaits == waitsBeforeWindow)
                m_PieceStores.RecordWindow(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - windowStart).count()));
            windowStart = now;
            waitsBeforeWindow = m_Writer.spaceWaits;
            pastCache = m_PieceStores.NextWindowPastCache();
        }
        length = std::min(chunkSize, size - done);
        void* destination = GetWritePointer(length, alignment);
        if (pastCache)
            CopyPastTheCache(destination, bytes + done, length);
        else
            std::memcpy(destination, bytes + done, length);
        if (piece % kPiecesPerPublish == kPiecesPerPublish - 1)
        {
            if (pastCache)
                FenceCopiesPastTheCache();
            PublishWritesLazily();
        }
    }
    // A whole window ends on a fenced publish: only the last one's pieces may be unfenced.
    static_assert(PieceStoreChooser::kPiecesPerWindow % kPiecesPerPublish == 0);
    if (pastCache)
        FenceCopiesPastTheCache();
    SubmitWrites();
}

void ThreadedStreamBuffer::ReadStreamingData(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    GetReadPointer(sizeof(uint32_t), sizeof(uint32_t));
    // Given back if the first piece is still to come: a piece rounded past half
    // the ring may need the header's space to wrap.
    MarkReadsDone();
    chunkSize = PieceSize(m_Mode, chunkSize, m_MaxNonStreamedSize);
    const bool pastCache = size > m_MaxNonStreamedSize;
    auto* bytes = static_cast<uint8_t*>(destination);
    for (uint32_t done = 0, length = 0; done < size; done += length)
    {
        length = std::min(chunkSize, size - done);
        const void* chunk = GetReadPointer(length, alignment);
        if (bytes != nullptr && pastCache)
            CopyPastTheCache(bytes + done, chunk, length);
        else if (bytes != nullptr)
            std::memcpy(bytes + done, chunk, length);
        ReleaseReadsLazily();
    }
    // The destination may be handed to another thread next.
    if (pastCache)
        FenceCopiesPastTheCache();
    ReleaseReads();
}
