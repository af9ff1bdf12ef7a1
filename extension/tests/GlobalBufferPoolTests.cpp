#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "extension/frames/AlignedMalloc.h"
#include "extension/frames/GlobalBufferPool.h"
#include "extension/frames/PooledI420Buffer.h"
#include "extension/frames/ScalerContextHolder.h"
#include "extension/tests/UnpooledHeight.h"
#include "sdk/kits/pellionffmpeg/pellion_ffmpeg.h"
#include "sdk/kits/tevl/tevl.h"

// The pool is process-wide: every case uses sizes of its own.

namespace
{
// Runs once, inside the next tick this thread reads, after the tick was taken:
// it stands for what another thread does while the pool works under its mutex.
thread_local std::function<void()> t_DuringNextTick;
}  // namespace

// The kit's tick, interposed so a test can act between the pool's reads of it.
extern "C" int64_t tevl_tick_ns(void)
{
    using Tick = int64_t (*)();
    static const auto tick = reinterpret_cast<Tick>(dlsym(RTLD_NEXT, "tevl_tick_ns"));
    const int64_t now = tick();
    if (t_DuringNextTick)
        std::exchange(t_DuringNextTick, nullptr)();
    return now;
}

namespace
{
using BufferRef = rtckit::RefPtr<PooledI420Buffer>;

TEST(AlignedMallocTest, AlignsOrRefuses)
{
    struct Case
    {
        size_t size;
        size_t alignment;
        bool allocated;
    } cases[] = {
        {100, 64, true}, {1, 1, true}, {100, 48, false}, {0, 64, false}, {SIZE_MAX - 8, 64, false}, {SIZE_MAX, 16, false},
    };
    for (const Case& entry : cases)
    {
        void* block = alignedMalloc(entry.size, entry.alignment);
        EXPECT_EQ(block != nullptr, entry.allocated) << entry.size << " aligned to " << entry.alignment;
        if (block != nullptr)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % entry.alignment, 0u);
        }
        alignedFree(block);
    }
    alignedFree(nullptr);
}

// A height at the top of the range: its chroma rows and the V plane's offset pass 32 bits.
TEST(PlanarI420BufferTest, ChromaRowsAndPlaneOffsetsAtTheTopOfTheHeightRangeAreExact)
{
    // The block only has to exist: nothing is read or written through it.
    const BlockAllocator previous = setBlockAllocator([](size_t) -> void* { return std::malloc(128); });
    const BufferRef buffer(new PooledI420Buffer(1, INT32_MAX, 16, 8, 8));
    setBlockAllocator(previous);
    ASSERT_NE(buffer->dataY(), nullptr);
    EXPECT_EQ(buffer->chromaHeight(), 1 << 30);
    const auto at = [](const uint8_t* plane) { return reinterpret_cast<uintptr_t>(plane); };
    EXPECT_EQ(at(buffer->dataU()) - at(buffer->dataY()), uintptr_t(16) * INT32_MAX);
    EXPECT_EQ(at(buffer->dataV()) - at(buffer->dataU()), uintptr_t(8) << 30);
}

TEST(GlobalBufferPoolTest, StridesRoundTheWidthUpTo16AndPlanesFollowEachOther)
{
    const BufferRef buffer = GlobalBufferPool::instance().getI420Buffer(641, 361);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->strideY(), 656);
    EXPECT_EQ(buffer->strideU(), 328);
    EXPECT_EQ(buffer->strideV(), 328);
    EXPECT_EQ(buffer->chromaWidth(), 321);
    EXPECT_EQ(buffer->chromaHeight(), 181);
    EXPECT_EQ(PlanarI420Buffer::blockSize(361, 656, 328, 328), 355552u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->dataY()) % 64, 0u);
    EXPECT_EQ(buffer->dataU() - buffer->dataY(), 656 * 361);
    EXPECT_EQ(buffer->dataV() - buffer->dataU(), 328 * 181);
    EXPECT_EQ(buffer->type(), rtckit::VideoFrameBuffer::Type::kI420);
    EXPECT_EQ(buffer->toI420().get(), buffer.get());
    EXPECT_EQ(GlobalBufferPool::instance().getI420Buffer(640, 360)->strideY(), 640) << "a multiple of 16 stays";
}

// Widths whose rounded stride passes the 32-bit range are refused without overflowing.
TEST(GlobalBufferPoolTest, WidthsWithoutA32BitStrideAreRefused)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    for (const int32_t width : {INT32_MAX, INT32_MAX - 14})
    {
        EXPECT_FALSE(pool.getI420Buffer(width, 2)) << width;
    }
}

// A refused size leaves no list behind: the map would grow with every size
// the call asked for that could not be served.
TEST(GlobalBufferPoolTest, RefusedSizesLeaveNoKeyBehind)
{
    struct Case
    {
        int32_t width;
        int32_t height;
        bool allocatorFails;
    };
    // Entries stay for good: each run of the test needs a size no run has served.
    static int32_t runs = 0;
    const int32_t fresh = 32 + 2 * runs++;
    const Case cases[] = {{INT32_MAX, 2, false}, {INT32_MIN, 2, false}, {-20, 2, false}, {0, 2, false},
                          {2, 0, false},         {2, -2, false},        {90, fresh, true},  {1, INT32_MAX, true}};
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    // A trim that is due runs in this request rather than between the counts below, where it could drop emptied lists.
    const BufferRef settled = pool.getI420Buffer(2, 2);
    const size_t keys = pool.keyCount();
    for (const Case& entry : cases)
    {
        const BlockAllocator previous = entry.allocatorFails ? setBlockAllocator([](size_t) -> void* { return nullptr; }) : nullptr;
        EXPECT_FALSE(pool.getI420Buffer(entry.width, entry.height)) << entry.width << "x" << entry.height;
        if (entry.allocatorFails)
            setBlockAllocator(previous);
        EXPECT_EQ(pool.keyCount(), keys) << entry.width << "x" << entry.height;
    }
    const BufferRef served = pool.getI420Buffer(90, fresh);
    ASSERT_TRUE(served);
    EXPECT_EQ(pool.keyCount(), keys + 1);
}

// A buffer without pixels is neither handed out nor kept, so the next request
// of its size tries again.
TEST(GlobalBufferPoolTest, ABufferWithoutPixelsIsNeitherHandedOutNorKept)
{
    struct Case
    {
        int32_t width;
        int32_t height;
        bool allocatorFails;
    };
    const int32_t height = UnpooledHeight(88, 30);
    const Case cases[] = {{88, height, true}, {0, height, false}, {88, 0, false}};
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    for (const Case& entry : cases)
    {
        const BlockAllocator previous = entry.allocatorFails ? setBlockAllocator([](size_t) -> void* { return nullptr; }) : nullptr;
        const BufferRef refused = pool.getI420Buffer(entry.width, entry.height);
        if (entry.allocatorFails)
            setBlockAllocator(previous);
        EXPECT_FALSE(refused) << entry.width << "x" << entry.height;
        EXPECT_EQ(pool.bufferCount(entry.width, entry.height), 0u) << entry.width << "x" << entry.height;
    }
    const BufferRef later = pool.getI420Buffer(88, height);
    ASSERT_TRUE(later);
    EXPECT_NE(later->dataY(), nullptr) << "allocated once memory is there again";
}

TEST(GlobalBufferPoolTest, AFreedBufferIsHandedOutAgainAndSizesKeepTheirOwnBuffers)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    const PooledI420Buffer* first = pool.getI420Buffer(96, 20).get();  // freed at once
    const BufferRef again = pool.getI420Buffer(96, 20);
    EXPECT_EQ(again.get(), first);
    const BufferRef second = pool.getI420Buffer(96, 20);
    EXPECT_NE(second.get(), first) << "a buffer in use is not shared";
    const BufferRef other = pool.getI420Buffer(96, 22);
    EXPECT_NE(other.get(), first);
    EXPECT_EQ(pool.bufferCount(96, 20), 2u);
    EXPECT_EQ(pool.bufferCount(96, 22), 1u);
    EXPECT_FALSE(again->hasOneRef());
}

TEST(GlobalBufferPoolTest, IdleBuffersGoAfterTwoSecondsBeyondTheFirstTwoAndAllAfterEight)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    {
        std::vector<BufferRef> inUse;
        for (int i = 0; i < 3; ++i)
            inUse.push_back(pool.getI420Buffer(48, 30));
        const BufferRef busy = pool.getI420Buffer(48, 30);
        inUse.clear();
        tevl_tick_advance_ms(3000);
        pool.trimIdleBuffers();
        EXPECT_EQ(pool.bufferCount(48, 30), 3u) << "the third free one goes, the busy one stays";
        tevl_tick_advance_ms(4000);
        pool.trimIdleBuffers();
        EXPECT_EQ(pool.bufferCount(48, 30), 3u) << "7 s idle: the first two stay";
    }
    tevl_tick_advance_ms(1500);
    pool.trimIdleBuffers();
    EXPECT_EQ(pool.bufferCount(48, 30), 1u) << "8.5 s idle: gone; the one freed 1.5 s ago stays";
}

// A buffer let go of while a trim walks the lists was freed after the trim
// began: it has been idle for no time, not for a time wrapped around to years.
TEST(GlobalBufferPoolTest, ABufferFreedWhileATrimWalksIsKept)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    pool.getI420Buffer(4094, 2);  // freed at once: the walk meets a free buffer first
    BufferRef freedDuringTrim = pool.getI420Buffer(4096, 2);
    t_DuringNextTick = [&freedDuringTrim] {
        tevl_tick_advance_ms(1);
        freedDuringTrim.reset();
    };
    pool.trimIdleBuffers();
    t_DuringNextTick = nullptr;
    EXPECT_EQ(pool.bufferCount(4096, 2), 1u);
}

// A call whose size keeps changing, such as a camera zooming by cropping, asks
// for a new size every frame: the lists of sizes no longer asked for go with
// their last buffer, so the pool does not grow over a long call.
TEST(GlobalBufferPoolTest, ListsEmptiedByATrimGo)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    const int32_t from = UnpooledHeight(72, 2);
    constexpr int32_t kSizes = 40;
    for (int32_t i = 0; i < kSizes; ++i)
        pool.getI420Buffer(72, from + 2 * i);  // freed at once
    const BufferRef busy = pool.getI420Buffer(72, from);
    const size_t keys = pool.keyCount();
    tevl_tick_advance_ms(4 * GlobalBufferPool::kIntervalMs + 500);
    pool.trimIdleBuffers();
    EXPECT_LE(pool.keyCount() + kSizes - 1, keys) << "every list but the busy one's went";
    EXPECT_EQ(pool.bufferCount(72, from), 1u);
    EXPECT_EQ(pool.getI420Buffer(72, from + 2)->width(), 72) << "a size asked for again gets a list anew";
}

TEST(GlobalBufferPoolTest, TheWatchdogTrimsOnceRequestsStop)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    pool.getI420Buffer(32, 8);
    tevl_tick_advance_ms(2500);
    pool.getI420Buffer(32, 10);  // passes the interval: arms the watchdog 10 s ahead
    EXPECT_EQ(pool.bufferCount(32, 8), 1u);
    tevl_tick_advance_ms(9000);
    tevl_mpq_drain(tevl_mpq_main());
    EXPECT_EQ(pool.bufferCount(32, 8), 1u) << "the watchdog has not fired yet";
    tevl_tick_advance_ms(1500);
    tevl_mpq_drain(tevl_mpq_main());
    EXPECT_EQ(pool.bufferCount(32, 8), 0u);
    EXPECT_EQ(pool.bufferCount(32, 10), 0u);
}

// The call may end with a buffer freed just before the watchdog fires: too
// short a time idle to go then, it goes at a later watchdog, not never.
TEST(GlobalBufferPoolTest, BuffersTheWatchdogKeepsGoOnceIdleLongEnough)
{
    GlobalBufferPool& pool = GlobalBufferPool::instance();
    BufferRef lastFrame = pool.getI420Buffer(40, 8);
    tevl_tick_advance_ms(2500);
    pool.getI420Buffer(40, 10);  // passes the interval: arms the watchdog 10 s ahead
    tevl_tick_advance_ms(3000);
    lastFrame.reset();
    tevl_tick_advance_ms(7500);
    tevl_mpq_drain(tevl_mpq_main());
    EXPECT_EQ(pool.bufferCount(40, 10), 0u) << "idle since the watchdog was armed";
    EXPECT_EQ(pool.bufferCount(40, 8), 1u) << "7 s idle when the watchdog fired: kept";
    tevl_tick_advance_ms(10500);
    tevl_mpq_drain(tevl_mpq_main());
    EXPECT_EQ(pool.bufferCount(40, 8), 0u) << "no request came since, yet it went";
}

TEST(ScalerContextHolderTest, ClearReleasesAHeldContextOnce)
{
    const int32_t live = pellion_ffmpeg_live_scales();
    {
        ScalerContextHolder holder;
        holder.hold(pellion_ffmpeg_create_scale(4, 4, 2, 2), 1, 16, 4);
        holder.hold(pellion_ffmpeg_create_scale(4, 4, 2, 2), 1, 16, 4);
        EXPECT_EQ(pellion_ffmpeg_live_scales(), live + 1) << "a replaced context is released";
        holder.clear();
        EXPECT_EQ(holder.context(), nullptr);
        holder.hold(pellion_ffmpeg_create_scale(4, 4, 2, 2), 1, 16, 4);
    }
    EXPECT_EQ(pellion_ffmpeg_live_scales(), live);
}

// Holding the context already held keeps it: it is released once, by the last owner.
TEST(ScalerContextHolderTest, HoldingTheHeldContextAgainKeepsItAlive)
{
    const int32_t live = pellion_ffmpeg_live_scales();
    {
        ScalerContextHolder holder;
        PellionScaleContext* const context = pellion_ffmpeg_create_scale(4, 4, 2, 2);
        holder.hold(context, 1, 16, 4);
        holder.hold(context, 2, 16, 4);
        EXPECT_EQ(holder.context(), context);
        EXPECT_EQ(pellion_ffmpeg_live_scales(), live + 1);
    }
    EXPECT_EQ(pellion_ffmpeg_live_scales(), live);
}
}  // namespace
