#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory/MemLabelId.h"
#include "core/threads/PieceStoreChooser.h"

class Semaphore;

// A single-writer, single-reader byte stream between two threads. Each side
// keeps private cursors and publishes only a running byte total; a side that
// runs out of data or space spins on the other's total, then raises its waiting
// flag and sleeps on a semaphore until the other side publishes. The writer
// publishes when it submits, when it must wait and at least every 64 KiB, so
// both sides work at once while touching each line of the ring once per pass.
//
// Items occupy multiples of 4 bytes; an item aligned above 4 starts at an offset
// rounded up to its alignment and occupies its size rounded up to it. An item is
// never split across the end of the ring, so writer and reader must agree on
// every item's size and alignment. Items larger than GetMaxNonStreamedSize()
// go through WriteStreamingData / ReadStreamingData; their pieces become
// readable a few at a time, the reader's copies bypass the cache and the
// writer's go through it or past it, whichever it finds faster.
class ThreadedStreamBuffer
{
public:
    enum Mode : int32_t
    {
        kModeCrossThread = 0,
        kModeReadOnly = 1,
        kModeGrowable = 2,
        kModeBlockAllocating = 3,
    };
    using WaitCallback = void (*)(bool waiting);
    using PollHook = void (*)(ThreadedStreamBuffer* buffer);

    static constexpr uint32_t kStreamingChunkSize = 4096;

    explicit ThreadedStreamBuffer(MemLabelId label);
    ThreadedStreamBuffer(Mode mode, uint32_t size, MemLabelId label);
    // Reads existing data; nothing is owned.
    ThreadedStreamBuffer(const void* data, uint32_t size);
    virtual ~ThreadedStreamBuffer();
    ThreadedStreamBuffer(const ThreadedStreamBuffer&) = delete;
    ThreadedStreamBuffer& operator=(const ThreadedStreamBuffer&) = delete;

    void Create(Mode mode, uint32_t size);

    // Writer side.
    void* GetWritePointer(uint32_t size, uint32_t alignment)
    {
        Range range = ItemRange(m_Writer.offset, size, alignment);
        if (range.end > m_Writer.availableEnd)
            range = HandleWriteOverflow(range);
        m_Writer.offset = range.end;
        return m_Writer.buffer + range.start;
    }
    template<typename T>
    void WriteValueType(const T& value)
    {
        CopyByWords<sizeof(T), alignof(T)>(GetWritePointer(sizeof(T), alignof(T)), &value);
    }
    // A 32-bit value then a T, placed as two WriteValueType calls would place
    // them, with one check of the space when both fit.
    template<typename T>
    void WriteValuePair(uint32_t first, const T& second)
    {
        CopyByWords<sizeof(T), alignof(T)>(WritePairHead<T>(first), &second);
    }
    // The same placement, for a caller that stores the T's fields itself
    // straight from its arguments: returns where the T goes.
    template<typename T>
    void* WritePairHead(uint32_t first)
    {
        static_assert(sizeof(T) + alignof(T) <= 32768, "the pair must fit the margin above kPairOffsetLimit");
        const Range head = UncheckedItemRange(m_Writer.offset, sizeof(first), alignof(uint32_t));
        const Range body = UncheckedItemRange(head.end, sizeof(T), alignof(T));
        // Read before the id is stored: a byte store may alias it.
        uint8_t* const buffer = m_Writer.buffer;
        if (body.end > m_Writer.pairEnd || m_Writer.offset > kPairOffsetLimit) [[unlikely]]
            return WritePairHeadApart(first, sizeof(T), alignof(T));
        m_Writer.offset = body.end;
        // Every address below at a fixed distance from one register.
        uint8_t* const at = buffer + head.start + (body.start - head.start);
        ClaimAhead(at + (body.end - body.start));
        std::memcpy(at - (body.start - head.start), &first, sizeof(first));
        return at;
    }
    void PublishWrites()
    {
        m_WriteTotal.store(m_Writer.base + m_Writer.offset, std::memory_order_release);
    }
    // Publishes and wakes the reader when it waits. The store and the flag's
    // load must not pass each other, or a reader raising its flag meanwhile sleeps on published data.
    void SubmitWrites()
    {
        m_WriteTotal.store(m_Writer.base + m_Writer.offset, std::memory_order_seq_cst);
        if (m_ReaderWaiting.load(std::memory_order_seq_cst) != 0)
            WakeReader();
    }
    // Releases the reader's semaphore once when its waiting flag was raised.
    void WakeReader();
    // Makes sure the reader runs its poll hook soon (a block buffer queues a wake request).
    virtual void RequestReaderWake() { WakeReader(); }
    void WriteStreamingData(const void* source, uint32_t size, uint32_t alignment = 4, uint32_t chunkSize = kStreamingChunkSize);

    // The writer offset in growable mode, the buffer size otherwise.
    uint32_t GetCurrentSize() const { return m_Mode == kModeGrowable ? m_Writer.offset : m_Writer.bufferSize; }
    const void* GetBufferStart() const { return m_Reader.buffer; }
    // A growable recording starts again.
    void ResetWritePosition();

    // Reader side.
    const void* GetReadPointer(uint32_t size, uint32_t alignment)
    {
        Range range = UncheckedItemRange(m_Reader.offset, size, alignment);
        if (range.end > m_Reader.availableEnd)
            range = HandleReadOverflow(range);
        m_Reader.offset = range.end;
        return m_Reader.buffer + range.start;
    }
    // Whether the next item is readable already, so that GetReadPointer will not
    // wait for it: a caller's common path then needs no frame for the wait.
    bool IsNextReadable(uint32_t size, uint32_t alignment) const { return UncheckedItemRange(m_Reader.offset, size, alignment).end <= m_Reader.availableEnd; }
    template<typename T>
    T ReadValueType()
    {
        T value;
        std::memcpy(&value, GetReadPointer(sizeof(T), alignof(T)), sizeof(T));
        return value;
    }
    // Everything read so far is no longer in use. A reader that runs dry gives
    // it back before it waits, so a writer waiting for that space never waits
    // on a sleeping reader; readers that release in batches mark between items.
    void MarkReadsDone()
    {
        m_Reader.done = m_Reader.base + m_Reader.offset;
        m_Reader.doneMarked = true;
    }
    // Asks for the line some way ahead of the read position: it was filled on
    // the writer's core, and a reader of small items would otherwise wait for
    // it at the first load of each. Only published bytes are asked for.
    void FetchAhead() const
    {
#if defined(__x86_64__)
        const uint32_t ahead = m_Reader.offset + kFetchDistance;
        if (ahead < m_Reader.availableEnd)
            __asm__ volatile("prefetcht0 %0" : : "m"(m_Reader.buffer[ahead]));
#endif
    }
    // Publishes the read total and wakes the writer when it waits.
    void ReleaseReads();
    void WakeWriter();
    // A null destination skips the item and still releases its space.
    void ReadStreamingData(void* destination, uint32_t size, uint32_t alignment = 4, uint32_t chunkSize = kStreamingChunkSize);

    Mode GetMode() const { return m_Mode; }
    uint32_t GetMaxNonStreamedSize() const { return m_MaxNonStreamedSize; }
    void SetReaderWaitCallback(WaitCallback callback) { m_Reader.waitCallback = callback; }
    void SetWriterWaitCallback(WaitCallback callback) { m_Writer.waitCallback = callback; }
    // May be set from any thread; call RequestReaderWake afterwards so the hook runs on the reader's thread.
    void SetPollHook(PollHook hook) { m_PollHook.store(hook, std::memory_order_release); }

protected:
    struct Range
    {
        uint32_t start;
        uint32_t end;
    };

    // One side's private cursors.
    struct alignas(64) Cursor
    {
        uint8_t* buffer = nullptr;
        uint32_t offset = 0;
        uint32_t availableEnd = 0;
        // The writer's end of the space the reader had given back when last
        // looked at; availableEnd stops short of it where the writer publishes.
        uint32_t spaceEnd = 0;
        // The writer's end for a pair written inline: availableEnd, or less,
        // so that the line claimed ahead of the pair lies before spaceEnd.
        uint32_t pairEnd = 0;
        uint32_t bufferSize = 0;
        // The other side's total at which this pass of the ring began.
        uint32_t base = 0;
        // The reader's total up to which items are no longer in use, while marked and not yet released.
        uint32_t done = 0;
        bool doneMarked = false;
        // How many times the writer found no space and had to wait for the reader.
        uint32_t spaceWaits = 0;
        WaitCallback waitCallback = nullptr;
    };

    // Ends are multiples of 4: this one marks an item whose end passes 4 GiB,
    // which wrapped would land inside the buffer. It exceeds every available end.
    static constexpr uint32_t kEndPastFourGibibytes = UINT32_MAX;

    // In 32 bits, for ranges that cannot pass 4 GiB: the reader's, which repeat
    // the writer's checked ones, and small fixed items at an offset below
    // kPairOffsetLimit. The checked form below cost the command stream a quarter of its pace.
    static Range UncheckedItemRange(uint32_t offset, uint32_t size, uint32_t alignment)
    {
        const uint32_t unit = alignment > 4 ? alignment : 4;
        const uint32_t start = alignment > 4 ? (offset + alignment - 1) & ~(alignment - 1) : offset;
        return {start, start + ((size + unit - 1) & ~(unit - 1))};
    }
    static constexpr uint32_t kPairOffsetLimit = UINT32_MAX - 65536;
    static Range ItemRange(uint32_t offset, uint32_t size, uint32_t alignment)
    {
        const uint64_t unit = alignment > 4 ? alignment : 4;
        const uint64_t start = alignment > 4 ? (uint64_t{offset} + alignment - 1) & ~(uint64_t{alignment} - 1) : offset;
        const uint64_t end = start + ((uint64_t{size} + unit - 1) & ~(unit - 1));
        return {static_cast<uint32_t>(start), end > UINT32_MAX - 3 ? kEndPastFourGibibytes : static_cast<uint32_t>(end)};
    }

    // The reader's lines come from the writer's core, which may be far away: at
    // the pace of the smallest commands, 2 KiB ahead left the reader waiting.
    static constexpr uint32_t kFetchDistance = 16384;
    // A ring line the writer is about to fill was last read on the other core,
    // a pass ago; asking for it this far ahead keeps the stores from waiting
    // for it. Only space the reader has given up is touched, however soon
    // the writer publishes: pairEnd keeps every end given here that far
    // before spaceEnd, so the pair's one check of space covers the claim too.
    static constexpr uint32_t kClaimDistance = 8192;
    static void ClaimAhead(uint8_t* end)
    {
#if defined(__x86_64__)
        // The compiler's own prefetch is dropped at this place; this one is not.
        __asm__ volatile("prefetchw %0" : : "m"(end[kClaimDistance]));
#else
        (void)end;
#endif
    }
    // Every change of the writer's space goes through here, keeping pairEnd with it.
    void SetWriteSpace(uint32_t spaceEnd, uint32_t availableEnd)
    {
        m_Writer.spaceEnd = spaceEnd;
        m_Writer.availableEnd = availableEnd;
        const uint32_t claimable = spaceEnd > kClaimDistance ? spaceEnd - kClaimDistance - 1 : 0;
        m_Writer.pairEnd = availableEnd < claimable ? availableEnd : claimable;
    }
    // Callers build small records field by field just before writing them; a
    // load wider than those stores cannot take their values on its way and
    // waits until they leave the core, behind every ring store still waiting
    // for its line. Loads of 4 bytes, never merged, take them directly.
    template<size_t Size, size_t Alignment>
    static void CopyByWords(void* destination, const void* source)
    {
        if constexpr (Size % 4 == 0 && Alignment >= 4 && Size <= 64)
        {
            // The words read are the record's fields, whatever their types.
            using Word = uint32_t __attribute__((may_alias));
#pragma GCC unroll 16
            for (size_t i = 0; i < Size / 4; ++i)
            {
                const uint32_t word = __atomic_load_n(static_cast<const Word*>(source) + i, __ATOMIC_RELAXED);
                std::memcpy(static_cast<uint8_t*>(destination) + 4 * i, &word, sizeof(word));
            }
        }
        else
            std::memcpy(destination, source, Size);
    }

    // Out of line, so the common path of a pair saves no registers.
    void* WritePairHeadApart(uint32_t first, uint32_t size, uint32_t alignment);

    virtual Range HandleReadOverflow(Range range);
    virtual Range HandleWriteOverflow(Range range);

    void ResetState();
    void CreateSemaphores();
    void RunPollHook();
    // Publishes the items marked done when the read total has not reached them.
    void GiveBackDoneReads();
    // Publish, then wake the other side if its flag is up, the two not ordered:
    // a full barrier per piece would wait for every store of the piece. A wake
    // missed here is made by the next piece, the wait, or the ordered submit
    // or release that ends the run.
    void PublishWritesLazily();
    void PublishUpTo(uint32_t total);
    void ReleaseReadsLazily();
    // Publishes up to some lines short of the one being written, never less
    // than already published: the reader, and what its cache fetches ahead,
    // stay off the lines the writer is still filling.
    void PublishWritesBehind();

    // Shared set-up.
    alignas(64) Mode m_Mode = kModeReadOnly;
    uint32_t m_MaxNonStreamedSize = 0;
    uint8_t* m_OwnedBuffer = nullptr;
    MemLabelId m_Label;
    Semaphore* m_WriterSemaphore = nullptr;
    Semaphore* m_ReaderSemaphore = nullptr;
    uint32_t m_SpinCount = 10000;

    // The reader's publication.
    alignas(64) std::atomic<uint32_t> m_ReadTotal{0};
    std::atomic<uint32_t> m_WriterWaiting{0};
    // The writer's publication.
    alignas(64) std::atomic<uint32_t> m_WriteTotal{0};
    std::atomic<uint32_t> m_ReaderWaiting{0};

    Cursor m_Reader;
    Cursor m_Writer;
    PieceStoreChooser m_PieceStores;

    alignas(64) std::atomic<PollHook> m_PollHook{nullptr};
};
