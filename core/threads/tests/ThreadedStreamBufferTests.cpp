#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Console.h"
#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedBlockAllocatingBuffer.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "core/threads/tests/TestWatchdog.h"

TEST(ThreadedStreamBuffer, ItemThatDoesNotFitStartsTheNextPassOnBothSides)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 16, MemLabelId::Default);
    EXPECT_EQ(buffer.GetMaxNonStreamedSize(), 8u);
    for (uint32_t i = 0; i < 3; ++i)
        buffer.WriteValueType(i);
    buffer.SubmitWrites();
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(buffer.ReadValueType<uint32_t>(), i);
    buffer.ReleaseReads();

    const uint8_t* start = static_cast<const uint8_t*>(buffer.GetBufferStart());
    void* written = buffer.GetWritePointer(8, 4);
    EXPECT_EQ(written, start);
    std::memcpy(written, "12345678", 8);
    buffer.SubmitWrites();
    const void* read = buffer.GetReadPointer(8, 4);
    EXPECT_EQ(read, start);
    EXPECT_EQ(std::memcmp(read, "12345678", 8), 0);
    buffer.ReleaseReads();
}

TEST(ThreadedStreamBuffer, ItemsKeepTheirAlignment)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::Default);
    buffer.WriteValueType<uint8_t>(1);
    buffer.WriteValueType<double>(2.5);
    buffer.WriteValueType<uint16_t>(3);
    EXPECT_EQ(buffer.GetCurrentSize(), 20u);
    ThreadedStreamBuffer reader(buffer.GetBufferStart(), buffer.GetCurrentSize());
    EXPECT_EQ(reader.ReadValueType<uint8_t>(), 1);
    EXPECT_EQ(reader.ReadValueType<double>(), 2.5);
    EXPECT_EQ(reader.ReadValueType<uint16_t>(), 3);
}

TEST(ThreadedStreamBuffer, GrowableBufferGrowsAndRestarts)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::Default);
    buffer.WriteValueType<uint32_t>(7);
    EXPECT_EQ(buffer.GetCurrentSize(), 4u);
    ThreadedStreamBuffer grown(ThreadedStreamBuffer::kModeGrowable, 4096, MemLabelId::Default);
    grown.GetWritePointer(5000, 4);
    EXPECT_EQ(grown.GetCurrentSize(), 5000u);
    grown.GetWritePointer(4000, 4);
    EXPECT_EQ(grown.GetCurrentSize(), 9000u);
    grown.ResetWritePosition();
    EXPECT_EQ(grown.GetCurrentSize(), 0u);
    EXPECT_EQ(buffer.GetMaxNonStreamedSize(), 2147483647u);
}

namespace
{
// Deterministic item sizes and alignments, shared by writer and reader.
struct ItemPlan
{
    uint32_t size;
    uint32_t alignment;
};

ItemPlan PlanFor(uint32_t index)
{
    static const uint32_t kAlignments[] = {1, 4, 8, 16};
    return {1 + (index * 37) % 120, kAlignments[index % 4]};
}

uint8_t ByteFor(uint32_t index, uint32_t offset)
{
    return static_cast<uint8_t>(index * 31 + offset);
}

// Waits entered minus waits left, per side.
std::atomic<int> s_WriterWaits{0};
std::atomic<int> s_ReaderWaits{0};
} // namespace

TEST(ThreadedStreamBuffer, ProducerAndConsumerThroughASmallRing)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 512, MemLabelId::Default);
    buffer.SetWriterWaitCallback([](bool waiting) { s_WriterWaits += waiting ? 1 : -1; });
    buffer.SetReaderWaitCallback([](bool waiting) { s_ReaderWaits += waiting ? 1 : -1; });
    constexpr uint32_t kItems = 5000;
    std::thread writer([&] {
        for (uint32_t i = 0; i < kItems; ++i)
        {
            const ItemPlan plan = PlanFor(i);
            auto* bytes = static_cast<uint8_t*>(buffer.GetWritePointer(plan.size, plan.alignment));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % plan.alignment, 0u);
            for (uint32_t k = 0; k < plan.size; ++k)
                bytes[k] = ByteFor(i, k);
            buffer.SubmitWrites();
        }
    });
    for (uint32_t i = 0; i < kItems; ++i)
    {
        const ItemPlan plan = PlanFor(i);
        const auto* bytes = static_cast<const uint8_t*>(buffer.GetReadPointer(plan.size, plan.alignment));
        for (uint32_t k = 0; k < plan.size; ++k)
            ASSERT_EQ(bytes[k], ByteFor(i, k)) << "item " << i;
        buffer.ReleaseReads();
    }
    writer.join();
    EXPECT_EQ(s_WriterWaits.load(), 0);
    EXPECT_EQ(s_ReaderWaits.load(), 0);
}

// A writer that fills the ring without publishing must not wait for a reader
// that waits for those very items: the blocked write publishes them.
TEST(ThreadedStreamBuffer, UnpublishedItemsBecomeReadableWhenTheRingIsFull)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 256, MemLabelId::Default);
    constexpr uint32_t kItems = 1000;
    std::thread reader([&] {
        for (uint32_t i = 0; i < kItems; ++i)
        {
            ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);
            buffer.ReleaseReads();
        }
    });
    for (uint32_t i = 0; i < kItems; ++i)
        buffer.WriteValueType(i);
    buffer.SubmitWrites();
    reader.join();
}

TEST(ThreadedStreamBuffer, StreamingDataLargerThanTheRing)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 1 << 20, MemLabelId::Default);
    EXPECT_EQ(buffer.GetMaxNonStreamedSize(), 524288u);
    std::vector<uint8_t> source(3000000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    std::thread writer([&] {
        buffer.WriteStreamingData(source.data(), static_cast<uint32_t>(source.size()));
        buffer.WriteValueType<uint32_t>(0xFEEDu);
        buffer.WriteStreamingData(source.data(), 600000);
        buffer.WriteValueType<uint32_t>(0xBEEFu);
        buffer.SubmitWrites();
    });
    std::vector<uint8_t> destination(source.size());
    buffer.ReadStreamingData(destination.data(), static_cast<uint32_t>(destination.size()));
    EXPECT_EQ(destination, source);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xFEEDu);
    buffer.ReadStreamingData(nullptr, 600000);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xBEEFu);
    buffer.ReleaseReads();
    writer.join();
}

// Streamed pieces land wherever the destination starts and however the item
// ends, and not a byte beyond it.
TEST(ThreadedStreamBuffer, StreamedItemsArriveWholeAtAnyDestinationOffset)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 64 * 1024, MemLabelId::Default);
    for (const uint32_t size : {40000u, 40003u, 65536u + 17u})
    {
        std::vector<uint8_t> source(size);
        for (uint32_t i = 0; i < size; ++i)
            source[i] = static_cast<uint8_t>(i * 13 + i / 4096);
        for (const size_t offset : {0u, 1u, 4u, 12u, 63u})
        {
            SCOPED_TRACE(testing::Message() << size << " bytes at offset " << offset);
            std::thread writer([&] { buffer.WriteStreamingData(source.data(), size); });
            std::vector<uint8_t> destination(size + offset + 64, 0xEE);
            buffer.ReadStreamingData(destination.data() + offset, size);
            writer.join();
            EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin() + static_cast<std::ptrdiff_t>(offset)));
            EXPECT_TRUE(std::all_of(destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(offset), [](uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::all_of(destination.end() - 64, destination.end(), [](uint8_t b) { return b == 0xEE; }));
        }
    }
}

// Streams `size` patterned bytes and a marker after them from a writer thread
// through a cross-thread ring of `ringSize` bytes; the reader must get both.
namespace
{
void ExpectStreamedThroughRing(uint32_t ringSize, uint32_t size)
{
    SCOPED_TRACE(testing::Message() << size << " bytes through a " << ringSize << "-byte ring");
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, ringSize, MemLabelId::Default);
    std::vector<uint8_t> source(size);
    for (uint32_t i = 0; i < size; ++i)
        source[i] = static_cast<uint8_t>(i * 29 + i / 251);
    std::thread writer([&] {
        buffer.WriteStreamingData(source.data(), size);
        buffer.WriteValueType<uint32_t>(0xC0DEu);
        buffer.SubmitWrites();
    });
    std::vector<uint8_t> destination(size);
    buffer.ReadStreamingData(destination.data(), size);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xC0DEu);
    buffer.ReleaseReads();
    writer.join();
    EXPECT_EQ(destination, source);
}
} // namespace

// Pieces of a block over the inline limit become readable a few at a time;
// a ring holding fewer pieces than that must still pass the block and what
// follows it, never leaving the reader waiting on unpublished pieces.
TEST(ThreadedStreamBuffer, BlocksOverTheInlineLimitPassRingsSmallerThanTheirPublishingGroups)
{
    TestWatchdog watchdog(30);
    for (const uint32_t ringSize : {8192u, 12288u, 20480u})
        ExpectStreamedThroughRing(ringSize, 5 * ringSize + 3);
}

// A streamed item larger than a ring too small for one whole piece still
// passes: no piece may need more of the ring than an unstreamed item could.
TEST(ThreadedStreamBuffer, StreamedItemsPassRingsSmallerThanAPiece)
{
    TestWatchdog watchdog(30);
    for (const uint32_t ringSize : {256u, 1024u, 4096u, 4100u})
        ExpectStreamedThroughRing(ringSize, 3 * ringSize + 5);
}

// In a ring whose half is not a multiple of 4 a piece, rounded up, takes more
// than half of it: a piece that must wrap then needs the space of the item's
// header too, which the reader has to give back before it waits for the piece.
TEST(ThreadedStreamBuffer, StreamedPiecesThatWrapGetTheSpaceOfTheirHeader)
{
    TestWatchdog watchdog(30);
    for (const uint32_t ringSize : {36u, 100u, 204u})
    {
        const uint32_t half = ringSize / 2;
        const uint32_t piece = (half + 3) & ~3u;
        for (const uint32_t size : {half, 3 * ringSize})
        {
            SCOPED_TRACE(testing::Message() << size << " bytes after " << piece - 4 << " in a " << ringSize << "-byte ring");
            ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, ringSize, MemLabelId::Default);
            std::vector<uint8_t> source(size);
            for (uint32_t i = 0; i < size; ++i)
                source[i] = static_cast<uint8_t>(i * 31 + 7);
            // The filler puts the header right before the point where the first piece no longer fits.
            const std::vector<uint8_t> filler(piece - 4, 0x5A);
            std::thread writer([&] {
                std::memcpy(buffer.GetWritePointer(piece - 4, 4), filler.data(), filler.size());
                buffer.WriteStreamingData(source.data(), size);
                buffer.SubmitWrites();
            });
            EXPECT_EQ(std::memcmp(buffer.GetReadPointer(piece - 4, 4), filler.data(), filler.size()), 0);
            buffer.ReleaseReads();
            std::vector<uint8_t> destination(size);
            buffer.ReadStreamingData(destination.data(), size);
            buffer.ReleaseReads();
            writer.join();
            EXPECT_EQ(destination, source);
        }
    }
}

// Streamed items whose size ends in the last piece below 4 GiB: counting the
// pieces past the size must not wrap back to the start of the item. The
// source is a reserved region never written, so it costs no memory.
TEST(ThreadedStreamBuffer, StreamedItemsJustBelowFourGibibytesEnd)
{
    // It records every byte copied from the source: 4 GiB of reads take it 16 GiB of shadow memory.
    if (kThreadSanitizerBuild)
        GTEST_SKIP() << "ThreadSanitizer would need 16 GiB to watch the copy";
    TestWatchdog watchdog(60);
    const uint32_t size = UINT32_MAX - 8;
    void* source = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(source, MAP_FAILED);
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 1 << 20, MemLabelId::Default);
    std::thread writer([&] {
        buffer.WriteStreamingData(source, size);
        buffer.WriteValueType<uint32_t>(0xC0DEu);
        buffer.SubmitWrites();
    });
    buffer.ReadStreamingData(nullptr, size);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xC0DEu);
    buffer.ReleaseReads();
    writer.join();
    munmap(source, size);
}

namespace
{
struct ThreeBytes
{
    uint8_t bytes[3];
    bool operator==(const ThreeBytes& other) const { return std::memcmp(bytes, other.bytes, 3) == 0; }
};
struct TwentyBytes
{
    int32_t values[5];
    bool operator==(const TwentyBytes& other) const { return std::memcmp(values, other.values, 20) == 0; }
};
struct FourFloats
{
    float values[4];
    bool operator==(const FourFloats& other) const { return std::memcmp(values, other.values, 16) == 0; }
};

// Writes the value and a marker behind it, then reads both back.
template<typename T>
void ExpectValueAndMarkerIntact(ThreadedStreamBuffer& buffer, const T& value)
{
    buffer.WriteValueType(value);
    buffer.WriteValueType<uint32_t>(0xA5A5A5A5u);
    buffer.SubmitWrites();
    EXPECT_TRUE(buffer.ReadValueType<T>() == value) << sizeof(T) << "-byte value";
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xA5A5A5A5u) << "after a " << sizeof(T) << "-byte value";
    buffer.ReleaseReads();
}
} // namespace

// Values whose size is a multiple of 4 are copied word by word, whatever
// their fields' types; the others whole.
TEST(ThreadedStreamBuffer, ValuesOfEverySizeCrossTheRingIntact)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 64, MemLabelId::Default);
    for (int pass = 0; pass < 4; ++pass)
    {
        ExpectValueAndMarkerIntact<uint8_t>(buffer, 0xC3);
        ExpectValueAndMarkerIntact<uint16_t>(buffer, 0xBEEF);
        ExpectValueAndMarkerIntact(buffer, ThreeBytes{{1, 2, 3}});
        ExpectValueAndMarkerIntact(buffer, 1234.5 + pass);
        ExpectValueAndMarkerIntact(buffer, TwentyBytes{{-1, 2, -3, 4, pass}});
        ExpectValueAndMarkerIntact(buffer, FourFloats{{0.5f, -1.0f, 3.25f, float(pass)}});
    }
}

namespace
{
// Where the next item would start, from the start of the ring.
size_t WriteOffset(ThreadedStreamBuffer& buffer)
{
    return static_cast<const uint8_t*>(buffer.GetWritePointer(0, 4)) - static_cast<const uint8_t*>(buffer.GetBufferStart());
}

// A ring of one line puts every pair near its end; in the large one, the
// same fillers leave the pair far from it, where the pair is written inline.
template<typename T>
void ExpectPairPlacedAsTwoWrites(const T& value)
{
    for (const uint32_t ring : {64u, 64u * 1024})
        for (uint32_t fillers = 0; fillers < 16; ++fillers)
        {
            SCOPED_TRACE(testing::Message() << "ring " << ring << ", fillers " << fillers);
            ThreadedStreamBuffer pair(ThreadedStreamBuffer::kModeCrossThread, ring, MemLabelId::Default);
            ThreadedStreamBuffer twice(ThreadedStreamBuffer::kModeCrossThread, ring, MemLabelId::Default);
            for (uint32_t i = 0; i < fillers; ++i)
            {
                pair.WriteValueType(i);
                twice.WriteValueType(i);
            }
            pair.SubmitWrites();
            twice.SubmitWrites();
            // The fillers are read and released, so the pair never waits for space.
            for (uint32_t i = 0; i < fillers; ++i)
            {
                EXPECT_EQ(pair.ReadValueType<uint32_t>(), i);
                twice.ReadValueType<uint32_t>();
            }
            pair.ReleaseReads();
            twice.ReleaseReads();
            pair.WriteValuePair(7u, value);
            twice.WriteValueType(7u);
            twice.WriteValueType(value);
            EXPECT_EQ(WriteOffset(pair), WriteOffset(twice));
            pair.SubmitWrites();
            EXPECT_EQ(pair.ReadValueType<uint32_t>(), 7u);
            EXPECT_EQ(std::memcmp(pair.GetReadPointer(sizeof(T), alignof(T)), &value, sizeof(T)), 0);
        }
}
} // namespace

// A command id and its record written together land where two writes put
// them, also where the pair reaches the end of the ring or the record wraps alone.
TEST(ThreadedStreamBuffer, APairIsPlacedAsTwoWritesPlaceIt)
{
    ExpectPairPlacedAsTwoWrites(2.5);
    ExpectPairPlacedAsTwoWrites(TwentyBytes{{-1, 2, -3, 4, 5}});
    ExpectPairPlacedAsTwoWrites(uint16_t(0xBEEF));
}

// A reader that releases in batches (the render thread) marks each finished
// item. When it runs dry it gives those back before it waits: a ring smaller
// than its batch would otherwise leave the writer waiting for that space and
// the reader waiting for the writer.
TEST(ThreadedStreamBuffer, BatchingReaderGivesBackItsFinishedItemsBeforeWaiting)
{
    TestWatchdog watchdog(30);
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 64, MemLabelId::Default);
    constexpr uint32_t kItems = 2000;
    std::thread writer([&] {
        for (uint32_t i = 0; i < kItems; ++i)
            buffer.WriteValueType(i);
        buffer.SubmitWrites();
    });
    for (uint32_t i = 0; i < kItems; ++i)
    {
        buffer.MarkReadsDone();
        ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);
    }
    buffer.ReleaseReads();
    writer.join();
}

// Only what was marked goes back: items after the mark may still be read in
// place, so the writer must not reuse their space before the reader releases.
TEST(ThreadedStreamBuffer, ItemsReadAfterTheMarkAreKeptUntilReleased)
{
    TestWatchdog watchdog(30);
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 64, MemLabelId::Default);
    std::atomic<uint32_t> written{0};
    for (uint32_t i = 0; i < 16; ++i)
        buffer.WriteValueType(i);
    buffer.SubmitWrites();
    std::thread reader([&] {
        for (uint32_t i = 0; i < 8; ++i)
            ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);
        buffer.MarkReadsDone();
        const uint32_t* held = static_cast<const uint32_t*>(buffer.GetReadPointer(32, 4));
        // Runs dry here: the first 8 items go back, the 8 held ones stay.
        for (uint32_t i = 16; i < 24; ++i)
            ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(written.load(), 24u) << "the writer reused space of items still held";
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(held[i], 8 + i);
        buffer.ReleaseReads();
        EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 24u);
        buffer.ReleaseReads();
    });
    for (uint32_t i = 16; i < 25; ++i)
    {
        buffer.WriteValueType(i);
        written = i + 1;
    }
    buffer.SubmitWrites();
    reader.join();
}

// A writer that does not commit for a long stretch still publishes as it
// goes, so the render thread replays while the main thread records.
TEST(ThreadedStreamBuffer, LongUncommittedWritesBecomeReadableAsTheyGo)
{
    TestWatchdog watchdog(30);
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 1 << 20, MemLabelId::Default);
    constexpr uint32_t kItems = 100000;
    std::atomic<bool> firstSeen{false};
    std::thread reader([&] {
        EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0u);
        firstSeen = true;
        for (uint32_t i = 1; i < kItems; ++i)
            ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);
        buffer.ReleaseReads();
    });
    uint32_t next = 0;
    for (; next < kItems / 2; ++next)
        buffer.WriteValueType(next);
    while (!firstSeen.load())
        std::this_thread::yield();
    for (; next < kItems; ++next)
        buffer.WriteValueType(next);
    buffer.SubmitWrites();
    reader.join();
}

// Publishing as it goes stops short of the line being written; it must never
// take back what a commit made readable, whichever comes right after the other.
TEST(ThreadedStreamBuffer, CommittedItemsStayReadableWhenTheWriterPublishesAsItGoes)
{
    TestWatchdog watchdog(30);
    constexpr uint32_t kStretch = 64 * 1024;
    for (const uint32_t committedBytes : {kStretch - 8, kStretch - 4, kStretch, kStretch + 4, 2 * kStretch - 4})
    {
        SCOPED_TRACE(committedBytes);
        ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 1 << 20, MemLabelId::Default);
        uint32_t next = 0;
        for (; next < committedBytes / 4; ++next)
            buffer.WriteValueType(next);
        buffer.SubmitWrites();
        // Past the next publishing point, without a commit.
        for (uint32_t i = 0; i < kStretch / 4; ++i)
            buffer.WriteValueType(next + i);
        for (uint32_t i = 0; i < committedBytes / 4; ++i)
            ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);
        buffer.ReleaseReads();
    }
}

namespace
{
std::vector<std::pair<void*, uint32_t>> s_Blocks;

void* AllocateBlock(uint32_t size)
{
    void* block = std::malloc(size);
    s_Blocks.emplace_back(block, size);
    return block;
}

void FreeBlock(void* block, uint32_t size)
{
    for (auto& entry : s_Blocks)
    {
        if (entry.first == block)
        {
            EXPECT_EQ(entry.second, size);
            entry.first = nullptr;
        }
    }
    std::free(block);
}

int s_Errors = 0;
int32_t CountErrors(int32_t kind, const char*, va_list)
{
    s_Errors += kind == 0 ? 1 : 0;
    return 0;
}
} // namespace

// An item whose end passes 4 GiB would wrap to an end inside the buffer and
// be handed space it does not have: every kind of buffer stops instead.
TEST(ThreadedStreamBufferDeathTest, AnItemEndingPastFourGibibytesStops)
{
    struct Case
    {
        const char* name;
        uint32_t written;
        uint32_t size;
        uint32_t alignment;
    };
    const Case cases[] = {
        {"end past 4 GiB", 8, 0xFFFFFFF8u, 4},
        {"size rounding up past 4 GiB", 0, 0xFFFFFFFDu, 4},
        {"aligned start and end past 4 GiB", 8, 0xFFFFFFF0u, 16},
    };
    const auto write = [](ThreadedStreamBuffer& buffer, const Case& c) {
        SetConsolePrintHook([](int32_t, const char* format, va_list args) {
            vfprintf(stderr, format, args);
            return int32_t{0};
        });
        for (uint32_t i = 0; i < c.written; i += 4)
            buffer.WriteValueType<uint32_t>(i);
        buffer.GetWritePointer(c.size, c.alignment);
    };
    for (const Case& c : cases)
    {
        EXPECT_DEATH(
            {
                ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 4096, MemLabelId::Default);
                write(buffer, c);
            },
            "Overflow in memory allocator\\.")
            << "growable: " << c.name;
        EXPECT_DEATH(
            {
                ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeCrossThread, 4096, MemLabelId::Default);
                write(buffer, c);
            },
            "Overflow in memory allocator\\.")
            << "ring: " << c.name;
        EXPECT_DEATH(
            {
                ThreadedBlockAllocatingBuffer buffer;
                buffer.Create(4096, &AllocateBlock, &FreeBlock);
                write(buffer, c);
            },
            "Overflow in memory allocator\\.")
            << "blocks: " << c.name;
    }
}

TEST(ThreadedBlockAllocatingBuffer, WritingWhileReadOnlyIsLoggedPerBlockAndKeepsTheData)
{
    s_Errors = 0;
    SetConsolePrintHook(&CountErrors);
    {
        ThreadedBlockAllocatingBuffer buffer;
        buffer.Create(64, &AllocateBlock, &FreeBlock);
        EXPECT_EQ(buffer.GetMaxNonStreamedSize(), 32u);
        for (uint32_t i = 0; i < 40; ++i)
            buffer.WriteValueType(i);
        buffer.SubmitWrites();
        EXPECT_EQ(buffer.GetBlockCount(), 3u);
        EXPECT_EQ(s_Errors, 3);
        for (uint32_t i = 0; i < 40; ++i)
            ASSERT_EQ(buffer.ReadValueType<uint32_t>(), i);

        // A recording writes quietly; an oversized item gets a block of its own size.
        buffer.SetReadOnly(false);
        std::vector<uint8_t> big(200, 9);
        std::memcpy(buffer.GetWritePointer(200, 4), big.data(), 200);
        buffer.SubmitWrites();
        EXPECT_EQ(s_Errors, 3);
        EXPECT_EQ(std::memcmp(buffer.GetReadPointer(200, 4), big.data(), 200), 0);
        buffer.Reset();
        EXPECT_EQ(buffer.GetBlockCount(), 0u);
    }
    SetConsolePrintHook(nullptr);
    for (const auto& entry : s_Blocks)
        EXPECT_EQ(entry.first, nullptr);
    s_Blocks.clear();
}

// The reader knows nothing of the read-only flag: items written after a
// recording ended, refused loudly, or after it resumed, come next in the stream.
TEST(ThreadedBlockAllocatingBuffer, WritesAfterTheRecordingEndedAreReadInOrder)
{
    const struct
    {
        bool resumed;
        int errors;
    } cases[] = { { false, 1 }, { true, 0 } };
    SetConsolePrintHook(&CountErrors);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.resumed ? "resumed" : "ended");
        s_Errors = 0;
        ThreadedBlockAllocatingBuffer buffer;
        buffer.Create(64, &AllocateBlock, &FreeBlock);
        buffer.SetReadOnly(false);
        for (uint32_t i = 0; i < 3; ++i)
            buffer.WriteValueType(i);
        buffer.SetReadOnly(true);
        if (test.resumed)
            buffer.SetReadOnly(false);
        for (uint32_t i = 3; i < 5; ++i)
            buffer.WriteValueType(i);
        buffer.SubmitWrites();
        EXPECT_EQ(s_Errors, test.errors);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(buffer.ReadValueType<uint32_t>(), i);
        buffer.Reset();
    }
    SetConsolePrintHook(nullptr);
    s_Blocks.clear();
}

namespace
{
int s_AgeComplaints = 0;
int32_t CountAgeComplaints(int32_t, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    const std::string message(text);
    s_AgeComplaints += message.find("JobTempAlloc") != std::string::npos || message.find("permitted lifetime") != std::string::npos;
    return 0;
}
} // namespace

// Job clients are pooled across frames with their buffers; the job allocator
// lets its blocks live only a few frames. The engine's allocators are
// installed in a child process, which leaves the rest of the run untouched.
TEST(ThreadedBlockAllocatingBuffer, ABufferKeptAcrossFramesHoldsNoJobTemporaryMemory)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            BaseAllocator* jobs = GetMemoryManager().GetAllocator(MemLabelId::TempJobAlloc);
            if (jobs == nullptr || std::string(jobs->GetName()).find("JobTemp") == std::string::npos)
                std::_Exit(2);
            SetConsolePrintHook(&CountAgeComplaints);
            {
                ThreadedBlockAllocatingBuffer buffer;
                buffer.Create(64, &AllocateBlock, &FreeBlock);
                for (int32_t frame = 0; frame < 8; ++frame)
                {
                    buffer.SetReadOnly(false);
                    for (uint32_t i = 0; i < 40; ++i)
                        buffer.WriteValueType(i);
                    buffer.SubmitWrites();
                    buffer.Reset();
                    jobs->FrameMaintenance(false);
                }
            }
            std::_Exit(s_AgeComplaints == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
std::atomic<int> s_Polls{0};
std::thread::id s_PollThread;
} // namespace

TEST(ThreadedBlockAllocatingBuffer, WakeRequestRunsThePollHookOnTheReaderWithoutMovingIt)
{
    ThreadedBlockAllocatingBuffer buffer;
    buffer.Create(64, &AllocateBlock, &FreeBlock);
    buffer.SetReadOnly(false);
    std::atomic<uint32_t> received{0};
    std::thread::id readerId;
    std::thread reader([&] {
        readerId = std::this_thread::get_id();
        received = buffer.ReadValueType<uint32_t>();
    });
    buffer.SetPollHook([](ThreadedStreamBuffer*) {
        s_Polls.fetch_add(1);
        s_PollThread = std::this_thread::get_id();
    });
    buffer.RequestReaderWake();
    while (s_Polls.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(received.load(), 0u);
    buffer.WriteValueType<uint32_t>(77);
    buffer.SubmitWrites();
    reader.join();
    EXPECT_EQ(received.load(), 77u);
    EXPECT_EQ(s_PollThread, readerId);
    buffer.Reset();
    s_Blocks.clear();
}

// A recording dropped before it was read through leaves blocks the reader never
// moved onto; the next recording's reader must still wait for its own blocks.
TEST(ThreadedBlockAllocatingBuffer, ReaderOfTheNextRecordingWaitsForItsOwnBlocks)
{
    ThreadedBlockAllocatingBuffer buffer;
    buffer.Create(64, &AllocateBlock, &FreeBlock);
    buffer.SetReadOnly(false);
    for (uint32_t i = 0; i < 40; ++i)
        buffer.WriteValueType(i);
    buffer.SubmitWrites();
    ASSERT_EQ(buffer.GetBlockCount(), 3u);
    buffer.Reset();

    // One block's worth of values, then one more only after the reader has come to the end of the block.
    constexpr uint32_t kPerBlock = 16;
    buffer.SetReadOnly(false);
    for (uint32_t i = 0; i < kPerBlock; ++i)
        buffer.WriteValueType(100 + i);
    buffer.SubmitWrites();
    std::atomic<uint32_t> read{0};
    std::vector<uint32_t> values;
    std::thread reader([&] {
        for (uint32_t i = 0; i <= kPerBlock; ++i)
        {
            values.push_back(buffer.ReadValueType<uint32_t>());
            read.store(i + 1);
        }
    });
    while (read.load() < kPerBlock)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read.load(), kPerBlock) << "the reader went on without the writer";
    buffer.WriteValueType<uint32_t>(100 + kPerBlock);
    buffer.SubmitWrites();
    reader.join();
    ASSERT_EQ(values.size(), kPerBlock + 1);
    for (uint32_t i = 0; i <= kPerBlock; ++i)
        EXPECT_EQ(values[i], 100 + i);
    buffer.Reset();
    s_Blocks.clear();
}

namespace
{
std::atomic<bool> s_ReaderParked{false};
} // namespace

// The reader may also wait inside a block for the rest of the recording: a
// wake request must reach it there too.
TEST(ThreadedBlockAllocatingBuffer, WakeRequestRunsThePollHookOnAReaderWaitingInsideABlock)
{
    TestWatchdog watchdog;
    s_Polls = 0;
    s_ReaderParked = false;
    ThreadedBlockAllocatingBuffer buffer;
    buffer.Create(64, &AllocateBlock, &FreeBlock);
    buffer.SetReadOnly(false);
    buffer.WriteValueType<uint32_t>(5);
    buffer.SubmitWrites();
    buffer.SetReaderWaitCallback([](bool waiting) {
        if (waiting)
            s_ReaderParked = true;
    });
    std::vector<uint32_t> received;
    std::thread::id readerId;
    std::thread reader([&] {
        readerId = std::this_thread::get_id();
        received.push_back(buffer.ReadValueType<uint32_t>());
        received.push_back(buffer.ReadValueType<uint32_t>());
    });
    while (!s_ReaderParked.load())
        std::this_thread::yield();
    buffer.SetPollHook([](ThreadedStreamBuffer*) {
        s_Polls.fetch_add(1);
        s_PollThread = std::this_thread::get_id();
    });
    buffer.RequestReaderWake();
    // Only a reader that slept through the wake reaches the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s_Polls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(s_Polls.load(), 0) << "the reader slept through the wake request";
    buffer.SetPollHook(nullptr);
    buffer.WriteValueType<uint32_t>(6);
    buffer.SubmitWrites();
    reader.join();
    EXPECT_EQ(received, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(s_PollThread, readerId);
    buffer.Reset();
    s_Blocks.clear();
}
