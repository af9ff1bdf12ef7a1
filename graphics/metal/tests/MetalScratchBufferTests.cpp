/*
 * Checks how scratch memory is carved out of Metal buffer chunks, and when a chunk may be reused,
 * replaced or freed. The tests submit no GPU work. They imitate its progress by moving two
 * counters, the current frame number and the last completed frame, and then look at which buffer
 * and offset the next allocation gets. Those counters are reached through free functions and not
 * through the fixture, so the order of frame steps and allocations decides each result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalBatchConstants.h"
#include "graphics/metal/MetalScratchBuffer.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
constexpr uint64_t kMiB = 1 << 20;

class MetalScratchBufferTest : public ::testing::Test
{
protected:
    // The frame counters outlive the fixture object, so each test has to clean them up for the
    // next one.
    void TearDown() override { LeaveNoFrameCompletedAhead(); }
    // Starts a frame that the GPU has not finished, with every earlier frame done.
    static void NextFrame()
    {
        AdvanceMetalFrameNumber();
        SetMetalLastCompletedFrame(GetMetalFrameNumber() - 1);
    }
    // The GPU finished every frame up to the current one.
    static void CompleteAllFrames()
    {
        // Unlike NextFrame, this marks the new current frame itself as completed, not just the
        // ones before it.
        AdvanceMetalFrameNumber();
        SetMetalLastCompletedFrame(GetMetalFrameNumber());
    }
    MetalScratchBufferArea Allocate(MetalScratchBuffer& scratch, uint64_t size, uint64_t alignment = 0)
    {
        MetalScratchBufferArea area;
        // A failed expectation does not stop the test, so the caller still gets an area, possibly
        // an unfilled one.
        EXPECT_NE(scratch.Allocate(size, &area, alignment), nullptr) << size;
        return area;
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    // As a fixture member this outlives the scratch buffers, which are locals of the test bodies
    // and hold a reference to it.
    MetalRetiredChunks retired;
};
}  // namespace

// With a 4 MiB minimum, 5 MiB doubles up to 8 MiB and 100 MiB to 128 MiB. Past 128 MiB doubling
// would waste too much: 200 MiB stays as it is, and one byte more gives 201 MiB.
TEST(ScratchChunkLength, OversizeRequestsRoundToPowersOfTwoThenWholeMiB)
{
    struct Case
    {
        uint64_t size, length;
    } cases[] = {
        {1, 4 * kMiB},
        {4 * kMiB, 4 * kMiB},
        {5 * kMiB, 8 * kMiB},
        {100 * kMiB, 128 * kMiB},
        {128 * kMiB, 128 * kMiB},
        {200 * kMiB, 200 * kMiB},
        {200 * kMiB + 1, 201 * kMiB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScratchChunkLength(4 * kMiB, c.size), c.length) << c.size;
}

TEST_F(MetalScratchBufferTest, AllocationsFillChunksOfTheirFrame)
{
    NextFrame();
    MetalScratchBuffer scratch(*metal, retired, 0, 4 * kMiB, 16, 4, MTLResourceStorageModeShared);
    const MetalScratchBufferArea first = Allocate(scratch, 3 * kMiB);
    const MetalScratchBufferArea second = Allocate(scratch, 3 * kMiB);
    // Two pieces of 3 MiB need 6 MiB, more than a 4 MiB chunk holds, so the second opens a new
    // chunk. The first chunk then counts as in flight, while the current one does not.
    EXPECT_NE(first.buffer, second.buffer);
    EXPECT_EQ(scratch.GetCurrentChunk()->used, 3 * kMiB);
    EXPECT_EQ(scratch.GetInFlightCount(), 1u);
    EXPECT_EQ(first.buffer->label(), "ScratchBuffer0_0");

    const MetalScratchBufferArea large = Allocate(scratch, 5 * kMiB);
    // The request exceeds the default chunk size, so the chunk is sized by the power-of-two rule,
    // leaving 3 MiB free behind the 5 MiB piece.
    EXPECT_EQ(large.buffer->length(), 8 * kMiB);

    const MetalScratchBufferArea small = Allocate(scratch, 100);
    const MetalScratchBufferArea aligned = Allocate(scratch, 16, 64);
    EXPECT_EQ(small.buffer, aligned.buffer);
    EXPECT_EQ(small.offset + 100, 5 * kMiB + 100);
    // The small piece ends at 5 MiB + 100. Rounding 100 up to a multiple of 64 gives 128.
    EXPECT_EQ(aligned.offset, 5 * kMiB + 128);
    // The contents pointer is the start of the whole buffer; Data() already includes the offset,
    // so adding it again would point too far.
    EXPECT_EQ(static_cast<uint8_t*>(aligned.contents) + aligned.offset, aligned.Data());

    // The next frame never continues a chunk of an earlier one.
    NextFrame();
    const MetalScratchBufferArea nextFrame = Allocate(scratch, 16);
    EXPECT_NE(nextFrame.buffer, aligned.buffer);
    EXPECT_EQ(nextFrame.offset, 0u);
}

TEST_F(MetalScratchBufferTest, ChunksReturnOnlyAfterTheirFrameCompleted)
{
    NextFrame();
    MetalScratchBuffer scratch(*metal, retired, 0, 1 * kMiB, 16, 4, MTLResourceStorageModeShared);
    const MetalScratchBufferArea frameA = Allocate(scratch, 64);
    NextFrame();
    const MetalScratchBufferArea frameB = Allocate(scratch, 64);
    EXPECT_NE(frameA.buffer, frameB.buffer) << "frame A's chunk is still read by the GPU";
    CompleteAllFrames();
    const MetalScratchBufferArea frameC = Allocate(scratch, 64);
    EXPECT_EQ(frameC.buffer, frameA.buffer) << "the oldest completed chunk is reused";
}

// A size that wraps the chunk's offset past 2^64 is refused, not granted as a
// few bytes of the chunk it would write far beyond.
TEST_F(MetalScratchBufferTest, SizesWrappingTheOffsetAreRefused)
{
    // With 100 bytes used and alignment 16, the next offset is 112. Adding 2^64 - 112 gives
    // exactly 0, and adding 2^64 - 100 gives 12, both of which would seem to fit. The last size
    // stays below 2^64 even after adding 112, so it has to be refused for its sheer size.
    const uint64_t sizes[] = {~uint64_t(0), ~uint64_t(0) - 111, ~uint64_t(0) - 99, ~uint64_t(0) - kMiB};
    for (const uint64_t size : sizes)
    {
        NextFrame();
        MetalScratchBuffer scratch(*metal, retired, 0, 1 * kMiB, 4, 1, MTLResourceStorageModeShared);
        Allocate(scratch, 100);
        MetalScratchBufferArea area;
        EXPECT_EQ(scratch.Allocate(size, &area, 16), nullptr) << size;
        // The chunk still hands out what fits.
        const MetalScratchBufferArea next = Allocate(scratch, 64, 16);
        // The sum is below the size only if it wrapped, so this has to hold for the upper bound
        // that follows to mean anything.
        EXPECT_GE(next.offset + next.size, next.size) << size;
        EXPECT_LE(next.offset + next.size, next.buffer->length()) << size;
    }
}

// With the pool at its limit a chunk is taken although the GPU may still read
// it: it gets a fresh buffer, and the bytes the pending frame reads stay.
TEST_F(MetalScratchBufferTest, ChunkLimitNeverOverwritesPendingBytes)
{
    struct Case
    {
        int32_t maxChunks, id;
        MTLResourceOptions options;
    } cases[] = {{2, 0, MTLResourceStorageModeShared}, {1, 3, MTLResourceStorageModeShared}};
    for (const Case& c : cases)
    {
        NextFrame();
        MetalScratchBuffer scratch(*metal, retired, c.id, 1 * kMiB, c.maxChunks, 1, c.options);
        std::vector<MetalScratchBufferArea> pending;
        for (int frame = 0; frame < 4; ++frame)
        {
            for (int piece = 0; piece < 2; ++piece)
            {
                // Each piece fills a whole 1 MiB chunk, so the eight pieces need far more chunks
                // than the limit of two or one.
                MetalScratchBufferArea area = Allocate(scratch, kMiB);
                // The value is unique per piece: frame 2, piece 1 writes 0x21, and index 5 in the
                // later check gives 0x10 * 2 + 1, the same byte.
                std::memset(area.Data(), 0x10 * frame + piece, kMiB);
                pending.push_back(area);
            }
            NextFrame();
        }
        for (size_t i = 0; i < pending.size(); ++i)
        {
            const uint8_t expected = uint8_t(0x10 * (i / 2) + i % 2);
            EXPECT_EQ(pending[i].Data()[0], expected) << "max " << c.maxChunks << " piece " << i;
            EXPECT_EQ(pending[i].Data()[kMiB - 1], expected) << "max " << c.maxChunks << " piece " << i;
        }
        EXPECT_LE(scratch.GetInFlightCount(), size_t(c.maxChunks));
        // With id 3 the label carries no chunk suffix, unlike "ScratchBuffer0_0" for id 0.
        if (c.id == 3)
        {
            EXPECT_EQ(pending.back().buffer->label(), "ScratchBuffer3");
        }
    }
}

TEST_F(MetalScratchBufferTest, ResetRetiresAChunkTheGpuMayStillRead)
{
    NextFrame();
    {
        // The inner scope matters: destroying the scratch buffer is what hands its chunk to the
        // retired list.
        MetalScratchBuffer scratch(*metal, retired, 0, 1 * kMiB, 4, 1, MTLResourceStorageModeShared);
        Allocate(scratch, 64);
    }
    EXPECT_EQ(retired.GetCount(), 1u);
    // Not on a tenth frame: nothing happens without force.
    while (GetMetalFrameNumber() % 10 == 0)
        NextFrame();
    CompleteAllFrames();
    // Completing frames also advances the number, which may land on a multiple of ten: from 19 to
    // 20, then on to 21 here. The chunk's frame is completed by now, so only the frame number
    // holds the release back.
    if (GetMetalFrameNumber() % 10 == 0)
        CompleteAllFrames();
    retired.FreeRetiredChunks(false);
    EXPECT_EQ(retired.GetCount(), 1u);
    while (GetMetalFrameNumber() % 10 != 0)
        CompleteAllFrames();
    retired.FreeRetiredChunks(false);
    EXPECT_EQ(retired.GetCount(), 0u);
}

// Frames the GPU lags behind pile up chunks; once they completed, the
// sixtieth frame-end frees a third of the completed ones beyond the demand.
TEST_F(MetalScratchBufferTest, DemandSetsTheRecycleThresholdAndTrimFreesIdleChunks)
{
    NextFrame();
    const uint64_t stalled = GetMetalLastCompletedFrame();
    MetalScratchBuffer scratch(*metal, retired, 0, 64 * 1024, 16, 1, MTLResourceStorageModeShared);
    for (int frame = 0; frame < 10; ++frame)
    {
        Allocate(scratch, 1024);
        scratch.ScratchEndOfFrame();
        // Only the current frame moves; the completed one stays put, so no chunk becomes reusable.
        // Ten frames thus take ten chunks: nine in flight and the current one.
        AdvanceMetalFrameNumber();
    }
    EXPECT_EQ(GetMetalLastCompletedFrame(), stalled);
    EXPECT_EQ(scratch.GetRecycleThreshold(), 3);
    EXPECT_EQ(scratch.GetInFlightCount(), 9u);
    // These 49 calls bring the end-of-frame count to 59, one short of the trim. Nothing is
    // allocated meanwhile, so the completed chunks lie idle.
    for (int frame = 10; frame < 59; ++frame)
    {
        CompleteAllFrames();
        scratch.ScratchEndOfFrame();
    }
    EXPECT_EQ(scratch.GetInFlightCount(), 9u);
    CompleteAllFrames();
    scratch.ScratchEndOfFrame();
    // One trim frees two of the nine and keeps the rest, so the pool shrinks gradually.
    EXPECT_EQ(scratch.GetInFlightCount(), 7u);
}

TEST_F(MetalScratchBufferTest, BatchConstantAreasHoldEverySlotAndItsExtraBytes)
{
    struct Case
    {
        const char* name;
        // A filler of 4096 - 768 leaves exactly three 256-byte slots. One of 4096 - 384 leaves 384
        // bytes, too few for the expected 3 * 512 = 1536, so that area cannot come from the rest
        // of this chunk.
        uint64_t filler;  // bytes taken from the 4 KiB chunk first
        uint32_t size, extra;
        uint64_t areaSize;
    } cases[] = {
        {"room for the extra bytes: first area kept", 0, 200, 10, 3 * 256},
        {"extra past the chunk, extra below the size: replaced by whole slots", 4096 - 768, 200, 10, 3 * 256},
        {"extra past the chunk, extra above the size: replaced by extra-sized slots", 4096 - 384, 100, 500, 3 * 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NextFrame();
        MetalScratchBuffer scratch(*metal, retired, 0, 4096, 16, 4, MTLResourceStorageModeShared);
        if (c.filler != 0)
            Allocate(scratch, c.filler);
        MetalScratchBufferArea area;
        // The checks below dereference the area's buffer, so a failure has to end the test here.
        ASSERT_TRUE(AllocateBatchConstantArea(scratch, 3, c.size, c.extra, area));
        EXPECT_EQ(area.size, c.areaSize);
        EXPECT_EQ(area.offset % 64, 0u);
        const uint64_t slot = BatchConstantSlotSize(c.size);
        // The last of the three draws starts two slots in and reads the larger of its slot and the
        // extra bytes. With 500 extra bytes, the end is the offset plus two slots plus 500.
        EXPECT_LE(area.offset + 2 * slot + std::max<uint64_t>(slot, c.extra), area.buffer->length()) << "the last draw reads past the buffer";
    }
}
