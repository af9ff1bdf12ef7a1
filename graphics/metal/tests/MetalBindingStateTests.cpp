/*
 * Drives the constant buffer pools and buffer slots of MetalBindingState against a real Metal
 * device, while a recording encoder notes the calls that would reach the GPU. Constants follow one
 * path: a buffer is registered, written into its pool's current block in scratch memory,
 * committed, which places the buffer in a slot, and flushed, which turns pending slots into
 * encoder calls. The pool state tells whether the block may be written in place or has to be
 * copied to a new one first. Tests therefore check three things after a step: pool state and
 * offsets, the bytes in the block, and the recorded calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalScratchBuffer.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/RecordingRenderEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// Packs the size into the upper 32 bits and the name into the lower 32, so buffers with equal
// names but different sizes get different keys. Key(100, 1) is 100 * 2^32 + 1.
constexpr uint64_t Key(uint32_t size, uint32_t name) { return uint64_t(size) << 32 | name; }

// The members depend on their declaration order: the device comes first because the scratch buffer
// and both Metal buffers are created from it, and context and scratch precede the state, which is
// given their addresses and so is destroyed before them.
class MetalBindingStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Setup receives the special keys, so a buffer added later under the same drawCallInfo key
        // can be told apart from an ordinary one.
        state.Setup(&context, &scratch, MakeSpecialConstantBufferKeys());
        context.SetRenderEncoder(encoder);
    }
    void TearDown() override { context.SetRenderEncoder(nullptr); }

    // Registers two vertex-stage constant buffers of 100 and 10 bytes.
    void AddTwoBuffers()
    {
        // Added to a fresh state these become bindings 0 and 1, the indices the tests pass to
        // WriteConstants and GetBinding.
        state.AddConstantBuffer(Key(100, 1), 100, false, kMetalStageVertex, 0);
        state.AddConstantBuffer(Key(10, 2), 10, false, kMetalStageVertex, 1);
    }
    // Points at the block the pool is writing now. A write may move the pool to another block, so
    // take the pointer again after a write that copies; an older one still shows the previous
    // block.
    const uint8_t* PoolBlock(int32_t pool) const
    {
        const ConstantBufferPool& record = state.GetPool(pool);
        return record.area.Data() + record.writeOffset;
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    MetalRetiredChunks retired;
    MetalScratchBuffer scratch{*metal, retired, 0, 1 << 20, 16, 4, MTLResourceStorageModeShared};
    MetalContext context;
    MetalBindingState state;
    std::shared_ptr<RecordingRenderEncoder> encoder = std::make_shared<RecordingRenderEncoder>();
    std::shared_ptr<MTLBuffer> bufferA = metal->newBufferWithLength(256, MTLResourceStorageModeShared);
    std::shared_ptr<MTLBuffer> bufferB = metal->newBufferWithLength(256, MTLResourceStorageModeShared);
};
}  // namespace

TEST_F(MetalBindingStateTest, BuffersOfAPoolArePlacedIn64ByteSteps)
{
    AddTwoBuffers();
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).state, kPoolNeedsLayout);
    const float value = 1.0f;
    // The first write triggers the layout, which is why the offsets are checked only after it. The
    // return value is 1 when the write is taken.
    EXPECT_EQ(state.WriteConstants(1, 0, &value, 4), 1);

    const ConstantBufferPool& pool = state.GetPool(kConstantPoolOrdinary);
    EXPECT_EQ(pool.state, kPoolWritable);
    EXPECT_EQ(state.GetBinding(0).offset, 0u);
    // 100 bytes round up to two 64-byte steps, so the second buffer starts at 128. Its 10 bytes
    // take one more step, which gives the block size of 192 below.
    EXPECT_EQ(state.GetBinding(1).offset, 128u);
    EXPECT_EQ(pool.blockSize, 192u);
    EXPECT_EQ(pool.area.size % kConstantPoolChunkSize, 0u);
    EXPECT_EQ(std::memcmp(PoolBlock(kConstantPoolOrdinary) + 128, &value, 4), 0);
}

TEST_F(MetalBindingStateTest, WritesToABoundBlockCopyItUnlessTheSmallWriteChangesNothing)
{
    AddTwoBuffers();
    uint8_t bytes[16];
    std::memset(bytes, 7, sizeof(bytes));
    // Fills bytes 16 to 31 of buffer 0; the same range is written again below to test the
    // comparison, and later read back to test the copy.
    state.WriteConstants(0, 16, bytes, sizeof(bytes));
    state.CommitConstantBuffers();
    const uint32_t boundOffset = state.GetPool(kConstantPoolOrdinary).writeOffset;
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).state, kPoolBound);

    // The result is 0 because the bytes equal what the bound block holds. Pool state and offset
    // stay as they were, so the block the encoder may be reading is left alone and needs no new
    // binding.
    EXPECT_EQ(state.WriteConstants(0, 16, bytes, sizeof(bytes)), 0);
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).state, kPoolBound);
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).writeOffset, boundOffset);

    // A changed write moves the block on and carries the earlier bytes along.
    bytes[0] = 9;
    EXPECT_EQ(state.WriteConstants(0, 0, bytes, 1), 1);
    const ConstantBufferPool& pool = state.GetPool(kConstantPoolOrdinary);
    EXPECT_EQ(pool.state, kPoolWritable);
    // One whole block further on: all 192 bytes move together, since the buffers of a pool keep
    // their offsets relative to the block.
    EXPECT_EQ(pool.writeOffset, boundOffset + 192);
    EXPECT_EQ(PoolBlock(kConstantPoolOrdinary)[0], 9);
    // Bytes 16 and 31 are the two ends of the earlier write. They were not part of the one-byte
    // write, so they can only be here through the copy.
    EXPECT_EQ(PoolBlock(kConstantPoolOrdinary)[16], 7);
    EXPECT_EQ(PoolBlock(kConstantPoolOrdinary)[31], 7);
}

TEST_F(MetalBindingStateTest, CommitLaysOutAPoolNothingWasWrittenTo)
{
    // Otherwise both buffers would sit at offset 0 once the bound pool is written.
    AddTwoBuffers();
    state.CommitConstantBuffers();
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).state, kPoolBound);
    EXPECT_EQ(state.GetBinding(1).offset, 128u);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The pool is already bound here, so this write takes the copying path and relies on the
    // layout made by the commit.
    EXPECT_EQ(state.WriteConstants(1, 0, bytes, 4), 1);
    EXPECT_EQ(std::memcmp(PoolBlock(kConstantPoolOrdinary) + 128, bytes, 4), 0);
}

TEST_F(MetalBindingStateTest, WritesPastABuffersEndAreDropped)
{
    AddTwoBuffers();
    const uint8_t ones[4] = {1, 1, 1, 1};
    // Ends exactly at the buffer's size, 6 + 4 = 10, and is still accepted.
    EXPECT_EQ(state.WriteConstants(1, 6, ones, 4), 1);
    const uint8_t* block = PoolBlock(kConstantPoolOrdinary);
    uint8_t after[8];
    // Buffer 1 starts at 128 and is 10 bytes long, so 138 is the first byte behind it. The eight
    // bytes saved here lie in the padding before the block's end at 192.
    std::memcpy(after, block + 138, sizeof(after));
    // 8 + 4 = 12 exceeds the 10 bytes, so the write is refused with 0.
    EXPECT_EQ(state.WriteConstants(1, 8, ones, 4), 0);
    EXPECT_EQ(std::memcmp(block + 138, after, sizeof(after)), 0);
}

TEST_F(MetalBindingStateTest, CommitBindsEachBufferAtItsPlaceInTheBlock)
{
    AddTwoBuffers();
    // Same key as the second vertex buffer: the fragment stage shares that binding and its bytes,
    // and only adds slot 3 as another place to bind it.
    state.AddConstantBuffer(Key(10, 2), 10, false, kMetalStageFragment, 3);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    state.WriteConstants(0, 0, bytes, 4);
    state.CommitConstantBuffers();
    state.FlushBufferBindings(false, kMetalStageVertex, kMetalStageFragment);

    const ConstantBufferPool& pool = state.GetPool(kConstantPoolOrdinary);
    // Encoder offsets count from the start of the Metal buffer, so the area's own offset inside it
    // is added to the block's offset inside the area.
    const uint64_t base = pool.area.offset + pool.writeOffset;
    ASSERT_EQ(encoder->bindings.size(), 2u);
    EXPECT_EQ(encoder->bindings[0].kind, "buffers");
    EXPECT_EQ(encoder->bindings[0].first, 0u);
    // Vertex slots 0 and 1 are adjacent and go out as one ranged call, while the lone fragment
    // slot below uses the single-buffer call.
    EXPECT_EQ(encoder->bindings[0].offsets, (std::vector<NSUInteger>{base, base + 128}));
    EXPECT_EQ(encoder->bindings[1].kind, "buffer");
    EXPECT_EQ(encoder->bindings[1].stage, 2);
    EXPECT_EQ(encoder->bindings[1].first, 3u);
    EXPECT_EQ(encoder->bindings[1].offsets[0], base + 128);
}

TEST_F(MetalBindingStateTest, SlotsAreFlushedWithTheFewestEncoderCalls)
{
    // Slots 2 and 5 become one ranged call over 2 to 5.
    state.SetBuffer(kMetalStageVertex, 2, bufferA, 16, false);
    state.SetBuffer(kMetalStageVertex, 5, bufferB, 32, false);
    state.FlushBufferBindings(false, kMetalStageVertex, kMetalStageFragment);
    ASSERT_EQ(encoder->bindings.size(), 1u);
    EXPECT_EQ(encoder->bindings[0].kind, "buffers");
    EXPECT_EQ(encoder->bindings[0].stage, 1);
    EXPECT_EQ(encoder->bindings[0].first, 2u);
    EXPECT_EQ(encoder->bindings[0].count, 4u);
    // Slots 3 and 4 have no buffer and are passed with offset 0, the price of covering the gap in
    // one call.
    EXPECT_EQ(encoder->bindings[0].offsets, (std::vector<NSUInteger>{16, 0, 0, 32}));

    // Only the offset of a bound buffer: one offset call at once.
    encoder->bindings.clear();
    state.SetBuffer(kMetalStageVertex, 5, bufferB, 48, false);
    // No flush came before this check: once slot 5 is bound on the encoder, SetBuffer sends an
    // offset change itself.
    ASSERT_EQ(encoder->bindings.size(), 1u);
    EXPECT_EQ(encoder->bindings[0].kind, "offset");
    EXPECT_EQ(encoder->bindings[0].first, 5u);
    EXPECT_EQ(encoder->bindings[0].offsets[0], 48u);

    // The same buffer and offset again: nothing.
    encoder->bindings.clear();
    state.SetBuffer(kMetalStageVertex, 5, bufferB, 48, true);
    state.FlushBufferBindings(false, kMetalStageVertex, kMetalStageFragment);
    EXPECT_TRUE(encoder->bindings.empty());

    // A new encoder gets everything bound since the last reset.
    state.FlushBufferBindings(true, kMetalStageVertex, kMetalStageFragment);
    ASSERT_EQ(encoder->bindings.size(), 1u);
    EXPECT_EQ(encoder->bindings[0].first, 2u);
    EXPECT_EQ(encoder->bindings[0].count, 4u);
}

TEST_F(MetalBindingStateTest, EncoderEndMakesTheNextWriteCopyTheBlock)
{
    AddTwoBuffers();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    state.WriteConstants(0, 0, bytes, 4);
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).state, kPoolWritable);
    state.SetBuffer(kMetalStageFragment, 1, bufferA, 0, false);
    // The pool was still writable, with nothing committed, yet ending the encoder marks it in use.
    // Slot contents are dropped as well, because bindings do not carry over to another encoder.
    state.ResetBindingsAfterEncoder(kMetalStageCompute, kMetalStageFragment);
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).state, kPoolInUse);
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageFragment, 1), nullptr);
    const uint32_t before = state.GetPool(kConstantPoolOrdinary).writeOffset;
    const uint8_t changed[4] = {5, 6, 7, 8};
    state.WriteConstants(0, 0, changed, 4);
    // The next write therefore lands one 192-byte block further on instead of changing the old
    // one.
    EXPECT_EQ(state.GetPool(kConstantPoolOrdinary).writeOffset, before + 192);
}

// Scratch chunks are handed out again once the GPU finished their frame: a
// pool writing into a chunk of an earlier frame would share its bytes with
// whatever the chunk holds now.
TEST_F(MetalBindingStateTest, PoolsNeverWriteWhereLaterFramesAllocate)
{
    const int32_t pools[] = {kConstantPoolOrdinary, kConstantPoolInstancing, kConstantPoolDrawCallInfo};
    const uint8_t bytes[64] = {7};
    for (int32_t frame = 0; frame < 12; ++frame)
    {
        state.AddConstantBuffer(Key(64, 1), 64, false, kMetalStageVertex, 0);
        state.AddConstantBuffer(Key(64, 2), 64, true, kMetalStageVertex, 1);
        state.AddConstantBuffer(MakeSpecialConstantBufferKeys().drawCallInfo, 16, false, kMetalStageVertex, 2);
        for (int32_t binding = 0; binding < 3; ++binding)
            ASSERT_EQ(state.WriteConstants(binding, 0, bytes, binding == 2 ? 16 : 64), 1);
        // Another user of the scratch memory in this frame.
        MetalScratchBufferArea other;
        ASSERT_NE(scratch.Allocate(512 * 1024, &other, 64), nullptr);
        for (int32_t pool : pools)
        {
            const ConstantBufferPool& record = state.GetPool(pool);
            // Ranges are half open, so blocks that merely touch do not count as overlapping. They
            // can clash only inside the same Metal buffer, hence the buffer comparison first.
            const uint64_t begin = record.area.offset + record.writeOffset, end = begin + record.blockSize;
            const bool overlaps = record.area.buffer == other.buffer && begin < other.offset + other.size && other.offset < end;
            EXPECT_FALSE(overlaps) << "pool " << pool << " in frame " << frame;
        }
        // The device's frame end; the GPU finishes each frame at once.
        scratch.ScratchEndOfFrame();
        AdvanceMetalFrameNumber();
        SetMetalLastCompletedFrame(GetMetalFrameNumber());
        // Comes after the finished frame has been published, so the next round allocates while
        // chunks of this frame may already be handed out again. A pool that kept its old area
        // would then meet the other user's allocation.
        state.EndOfFrameReset();
    }
    LeaveNoFrameCompletedAhead();
}

TEST_F(MetalBindingStateTest, DrawCallInfoHoldsBaseInstanceAndAtLeastOneInstance)
{
    const SpecialConstantBufferKeys keys = MakeSpecialConstantBufferKeys();
    state.AddConstantBuffer(keys.drawCallInfo, 16, false, kMetalStageVertex, 4);
    EXPECT_EQ(state.GetDrawCallInfoBinding(), 0);
    EXPECT_EQ(state.GetBinding(0).pool, static_cast<uint32_t>(kConstantPoolDrawCallInfo));
    struct Case
    {
        // An instance count of 0 is stored as 1, while 1 and 7 are stored unchanged; the base
        // instance is stored as given.
        uint32_t baseInstance, instanceCount, written;
    } cases[] = {{0, 0, 1}, {3, 1, 1}, {5, 7, 7}};
    for (const Case& c : cases)
    {
        state.WriteDrawCallInfo(c.baseInstance, c.instanceCount);
        // WriteDrawCallInfo leaves the pool bound without a separate commit, so each further case
        // writes to a bound pool and the block pointer is fetched anew below.
        EXPECT_EQ(state.GetPool(kConstantPoolDrawCallInfo).state, kPoolBound);
        uint32_t info[4];
        std::memcpy(info, PoolBlock(kConstantPoolDrawCallInfo), sizeof(info));
        EXPECT_EQ(info[0], c.baseInstance);
        EXPECT_EQ(info[1], c.written) << c.instanceCount;
        EXPECT_EQ(info[2], 0u);
    }
}

TEST_F(MetalBindingStateTest, ExternalBuffersTakeTheirSlotFromTheProgramsOwnBuffer)
{
    AddTwoBuffers();
    MetalScratchBufferArea batch;
    batch.buffer = bufferA;
    batch.offset = 256;
    batch.size = 256;
    // Vertex slot 1 belongs to binding 1 at this point. The call appends binding 2 for the
    // external pool and takes the slot from binding 1, whose index becomes -1, so a later commit
    // cannot put the program's own buffer back there.
    state.BindExternalConstantBuffer(kMetalStageVertex, 1, kConstantPoolFirstExternal, 32, batch, 64);
    ASSERT_EQ(state.GetBindingCount(), 3);
    EXPECT_EQ(state.GetBinding(1).bindIndex[kMetalStageVertex], -1);
    EXPECT_EQ(state.GetBinding(2).pool, static_cast<uint32_t>(kConstantPoolFirstExternal));
    EXPECT_EQ(state.GetBinding(2).offset, 64u);
    EXPECT_TRUE(state.GetPool(kConstantPoolFirstExternal).external);

    // The next batch of the same pool reuses the binding with its own offset.
    state.BindExternalConstantBuffer(kMetalStageVertex, 1, kConstantPoolFirstExternal, 32, batch, 96);
    EXPECT_EQ(state.GetBindingCount(), 3);
    state.CommitConstantBuffers();
    state.FlushBufferBindings(false, kMetalStageVertex, kMetalStageVertex);
    ASSERT_FALSE(encoder->bindings.empty());
    const RecordingRenderEncoder::Binding& call = encoder->bindings.back();
    // Slot 0 may share a ranged call with slot 1, so the test looks at the last slot of the last
    // call, whatever its start.
    EXPECT_EQ(call.first + call.count - 1, 1u);
    // The batch begins 256 bytes into its buffer and this block 96 bytes into the batch: offset
    // 352.
    EXPECT_EQ(call.offsets.back(), 256u + 96u);
}

TEST_F(MetalBindingStateTest, RequiredSlotsWithoutABufferAreReportedLowestFirst)
{
    // Each mask has one bit per slot: bits 3 and 6 for the vertex stage, bit 1 for the fragment
    // stage.
    state.SetRequiredSlots(kMetalStageVertex, 1u << 3 | 1u << 6);
    state.SetRequiredSlots(kMetalStageFragment, 1u << 1);
    state.SetBuffer(kMetalStageVertex, 3, bufferA, 0, false);
    // Vertex slot 6 is reported before fragment slot 1: stages are searched in order, and the
    // lowest slot counts only within a stage. The result is the slot number alone, or -1 when
    // nothing is missing.
    EXPECT_EQ(state.FindMissingRequiredBuffer(kMetalStageVertex, kMetalStageFragment), 6);
    state.SetBuffer(kMetalStageVertex, 6, bufferA, 0, false);
    EXPECT_EQ(state.FindMissingRequiredBuffer(kMetalStageVertex, kMetalStageFragment), 1);
    state.SetBuffer(kMetalStageFragment, 1, bufferA, 0, false);
    EXPECT_EQ(state.FindMissingRequiredBuffer(kMetalStageVertex, kMetalStageFragment), -1);
}
