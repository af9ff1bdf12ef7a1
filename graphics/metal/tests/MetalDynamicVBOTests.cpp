/*
 * Checks that the Metal device's DynamicVBO never hands out memory that a pending frame still
 * needs, and that it reuses memory once the GPU is done. The tests write a known byte value or
 * take a buffer, note the MetalScratchBufferArea behind it, then move the frame on and look again.
 * Frame number and last completed frame are shared state set through NextFrame, so each test
 * decides which frames count as finished.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
constexpr uint32_t kVertexStride = 16;
// 65536 vertices of 16 bytes fill one MiB.
constexpr uint32_t kMiBVertices = 1024 * 1024 / kVertexStride;

class MetalDynamicVBOTest : public MetalDeviceTest
{
protected:
    // The GPU has finished every frame before the one that starts.
    static void NextFrame(bool gpuDone)
    {
        // Read before the advance and written back when the GPU is not done, so the frame number
        // moves on while completion stands still. Calling this repeatedly with false piles up
        // pending frames.
        const uint64_t completed = GetMetalLastCompletedFrame();
        AdvanceMetalFrameNumber();
        SetMetalLastCompletedFrame(gpuDone ? GetMetalFrameNumber() : completed);
    }

    // Writes `vertexCount` vertices filled with `value` and keeps where they went.
    MetalScratchBufferArea WriteChunk(DynamicVBO& vbo, uint32_t vertexCount, uint8_t value)
    {
        DynamicVBOPointers pointers;
        // EXPECT rather than ASSERT, as gtest's ASSERT macros cannot be used in a function that
        // returns a value; the null check below does the early return.
        EXPECT_TRUE(GetDynamicVBOChunk(vbo, kVertexStride, vertexCount, 0, kPrimitiveTriangles, pointers));
        if (pointers.vertices == nullptr)
            return {};
        std::memset(pointers.vertices, value, size_t(vertexCount) * kVertexStride);
        vbo.ReleaseChunk(vertexCount, 0);
        // Returned by value, because the next chunk points the same pooled buffer at another area
        // and a reference would follow it.
        return StorageOf(vbo.GetCurrentChunk().vertex.buffer);
    }

    static bool Holds(const MetalScratchBufferArea& area, uint8_t value)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(area.buffer->contents()) + area.offset;
        // Compares the whole area, not just the vertices written, so a region larger than its
        // chunk would fail unless the rest held the same value.
        for (uint64_t i = 0; i < area.size; ++i)
            if (bytes[i] != value)
                return false;
        return true;
    }
};
}  // namespace

TEST_F(MetalDynamicVBOTest, ChunksArePiecesOfTheDynamicGeometryScratch)
{
    DynamicVBO& vbo = device->GetDynamicVBO();
    EXPECT_EQ(vbo.GetBufferMode(), kDynamicBufferPooled);
    NextFrame(true);
    const MetalScratchBufferArea first = WriteChunk(vbo, 100, 1);
    const MetalScratchBufferArea second = WriteChunk(vbo, 3, 2);
    const MetalScratchChunk* current = GetMetalDeviceMemory()->dynamicVBOScratch.GetCurrentChunk();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(second.buffer, current->buffer);
    EXPECT_EQ(first.buffer, second.buffer);
    // 100 vertices of 16 bytes are 1600 bytes, which is 25 times 64, so the second chunk follows
    // without padding.
    EXPECT_EQ(first.size, 1600u);
    // Every chunk starts at 0 of its region, which is 64-byte aligned in the scratch.
    EXPECT_EQ(second.offset, 1600u);
    // The handle's offset stays 0 although the region lies 1600 bytes into the scratch: the area
    // carries that distance, not the handle.
    EXPECT_EQ(vbo.GetHandleOffset(vbo.GetCurrentChunk().vertex), 0u);
    EXPECT_TRUE(Holds(first, 1));
    EXPECT_TRUE(Holds(second, 2));
    EXPECT_EQ(vbo.GetCurrentChunk().vertex.buffer->GetDesc().size, second.size);
}

TEST_F(MetalDynamicVBOTest, NoByteAPendingFrameReadsIsOverwritten)
{
    DynamicVBO& vbo = device->GetDynamicVBO();
    // Eight frames the GPU has not finished, beyond the scratch's four chunks.
    std::vector<MetalScratchBufferArea> pending;
    for (uint8_t frame = 1; frame <= 8; ++frame)
    {
        // Completion never moves in this loop, so all eight 3 MiB chunks must stay intact
        // together.
        NextFrame(false);
        pending.push_back(WriteChunk(vbo, 3 * kMiBVertices, frame));
    }
    // Checked only after the last write, so that a late chunk landing on an early one is noticed.
    // Each frame wrote its own number as the byte value.
    for (uint8_t frame = 1; frame <= 8; ++frame)
        EXPECT_TRUE(Holds(pending[frame - 1], frame)) << int(frame);

    // Once the GPU caught up, chunks are reused rather than made anew.
    NextFrame(true);
    NextFrame(true);
    const MetalScratchBufferArea reused = WriteChunk(vbo, 3 * kMiBVertices, 9);
    bool seenBefore = false;
    // Any earlier Metal buffer counts as reuse; the offset within it does not matter.
    for (const MetalScratchBufferArea& area : pending)
        seenBefore |= area.buffer == reused.buffer;
    EXPECT_TRUE(seenBefore);
}

TEST_F(MetalDynamicVBOTest, TransientBuffersComeBackOnlyOnceTheGpuIsDoneWithThem)
{
    DynamicVBO& vbo = device->GetDynamicVBO();
    ASSERT_TRUE(vbo.UsesPooledTransientBuffers());
    NextFrame(true);
    // Leaves the current frame later than the completed one, so the buffers taken next belong to a
    // frame the GPU has not finished.
    NextFrame(false);
    const DynamicBufferHandle vertices = vbo.AllocateTransientBuffer(kDynamicBufferVertex, 256, 16);
    const DynamicBufferHandle indices = vbo.AllocateTransientBuffer(kDynamicBufferIndex, 64, 2);
    ASSERT_NE(vertices.buffer, nullptr);
    ASSERT_NE(indices.buffer, nullptr);
    EXPECT_NE(vertices.buffer, indices.buffer);
    EXPECT_EQ(vertices.owned, 1);
    const MetalScratchBufferArea& area = StorageOf(vertices.buffer);
    EXPECT_EQ(vertices.mappedAddress, reinterpret_cast<uintptr_t>(area.Data()));
    EXPECT_GE(area.size, 256u);
    EXPECT_EQ(vbo.GetTransientInUseCount(), 2u);
    // Finishing the device's frame hands them back.
    device->FinishDeviceFrame();
    EXPECT_EQ(vbo.GetTransientInUseCount(), 0u);

    // The GPU still reads last frame's buffer: a new one is made.
    NextFrame(false);
    // The first vertex buffer has been handed back and is large enough for 128 bytes, so only the
    // pending frame keeps it from being chosen.
    const DynamicBufferHandle busy = vbo.AllocateTransientBuffer(kDynamicBufferVertex, 128, 16);
    EXPECT_NE(busy.buffer, vertices.buffer);
    // Hands back the busy buffer without finishing the device's frame.
    vbo.RecycleTransientBuffers();

    NextFrame(true);
    // Two vertex buffers have been handed back by now; the earlier one, from the 256-byte request,
    // is expected.
    EXPECT_EQ(vbo.AllocateTransientBuffer(kDynamicBufferVertex, 128, 16).buffer, vertices.buffer);
    EXPECT_EQ(vbo.AllocateTransientBuffer(kDynamicBufferIndex, 32, 2).buffer, indices.buffer);

    LogCapture log;
    // A type with the extra bit 0x10 set is refused with a null buffer and a single message, which
    // prints the type as 17.
    EXPECT_EQ(vbo.AllocateTransientBuffer(kDynamicBufferVertex | 0x10, 128, 16).buffer, nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "AllocateTransientBuffer: no render buffer manager to take a temporary buffer of type 17 from\n");
}

// Every chunk re-points the thread's pooled buffer at a new area: an acquired
// handle keeps naming the area it reserved until the frame ends, whatever
// chunks and acquires follow.
TEST_F(MetalDynamicVBOTest, AcquiredSpaceKeepsItsAreaUntilTheFrameEnds)
{
    DynamicVBO& vbo = device->GetDynamicVBO();
    NextFrame(true);
    // Looks the handle up afresh on each call and returns a copy of its area, or an empty one if
    // the handle no longer resolves. Calling it for the same handle before and after other chunks
    // shows whether its area moved.
    auto areaOf = [&](const DynamicBufferHandle& handle) {
        const DynamicBufferHandle resolved = vbo.ResolveHandle(handle);
        EXPECT_EQ(vbo.GetHandleOffset(handle), 0u);
        return resolved.buffer != nullptr ? StorageOf(resolved.buffer) : MetalScratchBufferArea{};
    };
    const DynamicBufferHandle first = AcquireDynamicChunk(*device, kDynamicBufferVertex, 4, kVertexStride);
    ASSERT_NE(first.buffer, nullptr);
    const MetalScratchBufferArea reserved = areaOf(first);
    ASSERT_NE(reserved.buffer, nullptr);
    EXPECT_GE(reserved.size, 4u * kVertexStride);

    const MetalScratchBufferArea immediate = WriteChunk(vbo, 3, 7);
    const DynamicBufferHandle second = AcquireDynamicChunk(*device, kDynamicBufferVertex, 2, kVertexStride);
    const MetalScratchBufferArea secondArea = areaOf(second);
    const MetalScratchBufferArea again = areaOf(first);
    EXPECT_EQ(again.buffer, reserved.buffer);
    EXPECT_EQ(again.offset, reserved.offset);
    for (const MetalScratchBufferArea* other : {&immediate, &secondArea})
    {
        // All three areas share one Metal buffer, so only the offset can tell them apart.
        EXPECT_EQ(other->buffer, reserved.buffer);
        EXPECT_NE(other->offset, reserved.offset);
    }

    device->FinishDeviceFrame();
    // The handle itself is unchanged, but it no longer resolves once the frame is finished, so it
    // must not be kept across frames.
    EXPECT_EQ(vbo.ResolveHandle(first).buffer, nullptr);
}
