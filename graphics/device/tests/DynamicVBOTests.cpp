#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
constexpr uint64_t kMiB = 1024 * 1024;

// A device with linear dynamic buffers that keeps what is written and drawn.
class DrawRecordingDevice : public MappedGfxDevice
{
public:
    struct Draw
    {
        GfxBuffer* indexBuffer;
        std::vector<GfxBuffer*> streams;
        std::vector<uint32_t> strides;
        DrawBuffersRange range;
    };

    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        void* mapped = MappedGfxDevice::BeginBufferWriteRangeImpl(buffer, offset, size);
        if (mapped != nullptr)
            ++openWrites;
        return mapped;
    }
    void EndBufferWriteImpl(GfxBuffer*, size_t) override { --openWrites; }
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration*) override
    {
        for (int32_t r = 0; r < rangeCount; ++r)
        {
            Draw draw{indexBuffer, {}, {}, ranges[r]};
            for (int32_t s = 0; s < streamCount; ++s)
            {
                draw.streams.push_back(streams[s].buffer);
                draw.strides.push_back(strides[s]);
            }
            draws.push_back(draw);
        }
    }

    std::vector<uint16_t> Indices(GfxBuffer* buffer, uint32_t firstByte, uint32_t count)
    {
        std::vector<uint16_t> indices(count);
        std::memcpy(indices.data(), Find(buffer)->contents.data() + firstByte, count * sizeof(uint16_t));
        return indices;
    }

    std::vector<Draw> draws;
    int32_t openWrites = 0;
};

class DynamicVBOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasNativeQuad = false;
    }
    void TearDown() override { GetGraphicsCaps() = m_SavedCaps; }

    // A released chunk of `vertexCount` vertices of 16 bytes, the first float of each its index.
    void WriteChunk(uint32_t vertexCount, uint32_t indexCount, int32_t topology, const std::vector<uint16_t>& indices = {})
    {
        DynamicVBOPointers pointers;
        ASSERT_TRUE(GetDynamicVBOChunk(vbo, 16, vertexCount, indexCount, topology, pointers));
        for (uint32_t v = 0; v < vertexCount; ++v)
            static_cast<float*>(pointers.vertices)[v * 4] = float(v);
        if (!indices.empty())
            std::memcpy(pointers.indices, indices.data(), indices.size() * sizeof(uint16_t));
        vbo.ReleaseChunk(vertexCount, indexCount);
    }

    DrawRecordingDevice device;
    DynamicVBO& vbo = device.GetDynamicVBO();

private:
    GraphicsCaps m_SavedCaps;
};
}  // namespace

TEST_F(DynamicVBOTest, DeviceMakesOneAndAChunkOfNothingDrawsNothing)
{
    EXPECT_EQ(&device.GetDynamicVBO(), &vbo);
    EXPECT_EQ(vbo.GetBufferMode(), kDynamicBufferLinear);

    DynamicVBOPointers pointers{&device, &device};
    ASSERT_TRUE(vbo.GetChunk(16, 0, 2, 0, kPrimitiveTriangles, pointers));
    EXPECT_EQ(pointers.vertices, nullptr);
    EXPECT_EQ(pointers.indices, nullptr);
    vbo.ReleaseChunk(0, 0);
    vbo.DrawChunk(nullptr, 0);
    EXPECT_TRUE(device.buffers.empty());
    EXPECT_TRUE(device.draws.empty());
}

TEST_F(DynamicVBOTest, FailedChunksHoldNothing)
{
    DynamicVBOPointers pointers;
    // Emulated quads need 16-bit indices.
    EXPECT_FALSE(vbo.GetChunk(16, 4, 4, 4, kPrimitiveQuads, pointers));
    EXPECT_EQ(pointers.vertices, nullptr);
    EXPECT_EQ(vbo.GetCurrentChunk().topology, -1);

    device.failLocks = true;
    EXPECT_FALSE(vbo.GetChunk(16, 4, 2, 6, kPrimitiveTriangles, pointers));
    EXPECT_EQ(pointers.vertices, nullptr);
    EXPECT_EQ(pointers.indices, nullptr);
    EXPECT_EQ(vbo.GetCurrentChunk().vertex.buffer, nullptr);
    EXPECT_EQ(vbo.GetCurrentChunk().topology, -1);
    EXPECT_EQ(device.openWrites, 0);

    GetGraphicsCaps().hasNativeQuad = true;
    device.failLocks = false;
    EXPECT_TRUE(vbo.GetChunk(16, 4, 4, 4, kPrimitiveQuads, pointers));
    vbo.ReleaseChunk(4, 4);
    EXPECT_EQ(device.openWrites, 0);
}

TEST_F(DynamicVBOTest, FirstBuffersHaveTheirMinimumCapacities)
{
    const DynamicBufferHandle vertices = vbo.ReserveSpace(kDynamicBufferVertex, 10, 1);
    const DynamicBufferHandle indices = vbo.ReserveSpace(kDynamicBufferIndex, 5, 2);
    EXPECT_EQ(vertices.buffer->GetDesc().size, 1 * kMiB);
    EXPECT_EQ(indices.buffer->GetDesc().size, 128 * 1024u);
    EXPECT_EQ(vertices.buffer->GetDesc().target, uint32_t(kGfxBufferTargetVertex));
    EXPECT_EQ(indices.buffer->GetDesc().target, uint32_t(kGfxBufferTargetIndex));
    EXPECT_EQ(vertices.buffer->GetDesc().flags & kGfxBufferFlagDynamicChunk, uint32_t(kGfxBufferFlagDynamicChunk));
    // Oversize requests round up to 64 KiB for vertices and 2 KiB for indices.
    vbo.ReleaseAllBuffers();
    EXPECT_EQ(vbo.ReserveSpace(kDynamicBufferVertex, 1, 1 * kMiB + 1).buffer->GetDesc().size, 1 * kMiB + 64 * 1024);
    EXPECT_EQ(vbo.ReserveSpace(kDynamicBufferIndex, 1, 128 * 1024 + 1).buffer->GetDesc().size, 128 * 1024u + 2048);
}

TEST_F(DynamicVBOTest, LinearChunksFollowEachOtherAndWrapToTheStart)
{
    struct Step
    {
        uint32_t count, stride;
        uint64_t start;
        bool sameBuffer;
        // The frame that acquired the space before ends first.
        bool newFrame;
    } steps[] = {
        {10, 1, 0, true, false},
        // Aligned to the stride behind the previous chunk.
        {100, 16, 16, true, false},
        {1000, 12, 1620, true, false},
        // Does not fit behind: back to the start of the same buffer.
        {1024 * 1024 / 16, 16, 0, true, true},
        // Larger than the buffer: a new one.
        {1, 2 * kMiB, 0, false, false},
    };
    // Decided by the buffers the device made, not by address: a released buffer's address can come back at once.
    GfxBuffer* previous = nullptr;
    size_t made = 0;
    for (const Step& step : steps)
    {
        if (step.newFrame)
            device.FinishDeviceFrame();
        const DynamicBufferHandle handle = vbo.ReserveSpace(kDynamicBufferVertex, step.count, step.stride);
        EXPECT_EQ(vbo.GetHandleOffset(handle), step.start) << step.count;
        if (previous != nullptr)
        {
            EXPECT_EQ(device.buffers.size(), step.sameBuffer ? made : made + 1) << step.count;
            EXPECT_EQ(handle.buffer, step.sameBuffer ? previous : device.buffers.back().first) << step.count;
        }
        previous = handle.buffer;
        made = device.buffers.size();
    }
    EXPECT_EQ(previous->GetDesc().size, 2 * kMiB);
    // The replaced buffer, where this frame acquired space, goes when the next frame ends.
    device.FinishDeviceFrame();
    device.FinishDeviceFrame();
    EXPECT_EQ(std::count_if(device.buffers.begin(), device.buffers.end(), [](const auto& b) { return b.second.released; }), 1);
}

// A chunk too large for the linear buffer replaces it; space acquired there this
// frame is still drawn from the old buffer, which keeps what was uploaded into
// it. It is released once the frame after it has ended too, since a frame's
// async uploads are synced after its dynamic buffers end.
TEST_F(DynamicVBOTest, ALinearBufferReplacedUnderAcquiredSpaceLivesUntilTheFrameEnds)
{
    for (const bool immediate : {false, true})
    {
        SCOPED_TRACE(immediate ? "replaced by an immediate chunk" : "replaced by a reservation");
        DrawRecordingDevice local;
        DynamicVBO& linear = local.GetDynamicVBO();
        const DynamicBufferHandle acquired = linear.ReserveSpace(kDynamicBufferVertex, 4, 16);
        GfxBuffer* const first = linear.ResolveHandle(acquired).buffer;
        ASSERT_NE(first, nullptr);
        std::memset(local.BeginBufferWriteRange(first, linear.GetHandleOffset(acquired), 64), 0xA5, 64);
        local.EndBufferWrite(first, 64);

        if (immediate)
        {
            DynamicVBOPointers pointers;
            ASSERT_TRUE(linear.GetChunk(16, uint32_t(2 * kMiB / 16), 2, 0, kPrimitiveTriangles, pointers));
            std::memset(pointers.vertices, 0x11, 2 * kMiB);
            linear.ReleaseChunk(uint32_t(2 * kMiB / 16), 0);
        }
        else
        {
            ASSERT_NE(linear.ReserveSpace(kDynamicBufferVertex, 1, 2 * kMiB).buffer, nullptr);
        }
        ASSERT_NE(local.buffers.back().first, first) << "a larger buffer replaces the first";

        EXPECT_EQ(linear.ResolveHandle(acquired).buffer, first);
        EXPECT_FALSE(local.Find(first)->released);
        const std::vector<uint8_t> uploaded(64, 0xA5);
        EXPECT_EQ(0, std::memcmp(local.Bytes(first, linear.GetHandleOffset(acquired)), uploaded.data(), uploaded.size()));

        local.FinishDeviceFrame();
        EXPECT_FALSE(local.Find(first)->released);
        local.FinishDeviceFrame();
        EXPECT_TRUE(local.Find(first)->released);
        EXPECT_FALSE(local.Find(local.buffers.back().first)->released);
    }
}

// A chunk that does not fit behind the last one wraps to the start of the linear
// buffer only where no space acquired this frame lies: over such space it goes
// into a new buffer, and the acquired space keeps what was uploaded into it.
TEST_F(DynamicVBOTest, ALinearBufferWrapsOnlyOverSpaceNoLongerAcquired)
{
    for (const bool frameEnded : {false, true})
    {
        SCOPED_TRACE(frameEnded ? "the acquiring frame ended" : "in the acquiring frame");
        DrawRecordingDevice local;
        DynamicVBO& linear = local.GetDynamicVBO();
        const DynamicBufferHandle acquired = linear.ReserveSpace(kDynamicBufferVertex, 4, 16);
        GfxBuffer* const first = linear.ResolveHandle(acquired).buffer;
        ASSERT_NE(first, nullptr);
        std::memset(local.BeginBufferWriteRange(first, 0, 64), 0xA5, 64);
        local.EndBufferWrite(first, 64);
        // Fills the buffer to its end.
        DynamicVBOPointers pointers;
        const uint32_t rest = uint32_t(kMiB / 16) - 4;
        ASSERT_TRUE(linear.GetChunk(16, rest, 2, 0, kPrimitiveTriangles, pointers));
        linear.ReleaseChunk(rest, 0);
        if (frameEnded)
            local.FinishDeviceFrame();

        ASSERT_TRUE(linear.GetChunk(16, 4, 2, 0, kPrimitiveTriangles, pointers));
        std::memset(pointers.vertices, 0x11, 64);
        linear.ReleaseChunk(4, 0);
        linear.DrawChunk(nullptr, 0);
        ASSERT_EQ(local.draws.size(), 1u);
        EXPECT_EQ(local.draws[0].streams[0] == first, frameEnded);
        EXPECT_EQ(local.draws[0].range.firstVertex, 0u);
        if (!frameEnded)
        {
            EXPECT_EQ(linear.ResolveHandle(acquired).buffer, first);
            const std::vector<uint8_t> uploaded(64, 0xA5);
            EXPECT_EQ(0, std::memcmp(local.Bytes(first, linear.GetHandleOffset(acquired)), uploaded.data(), uploaded.size()));
        }
    }
}

namespace
{
// The bytes of a released chunk of 5 vertices of 16 bytes, with 6 indices when asked for.
struct WrittenChunk
{
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
};

// Bytes unlike the zeros of fresh space and unlike anything else the tests write.
WrittenChunk WritePatternChunk(DynamicVBO& vbo, uint32_t indexCount)
{
    WrittenChunk written{std::vector<uint8_t>(5 * 16), std::vector<uint16_t>(indexCount)};
    for (size_t i = 0; i < written.vertices.size(); ++i)
        written.vertices[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < written.indices.size(); ++i)
        written.indices[i] = static_cast<uint16_t>((i * 3 + 1) % 5);
    DynamicVBOPointers pointers;
    EXPECT_TRUE(GetDynamicVBOChunk(vbo, 16, 5, indexCount, kPrimitiveTriangles, pointers));
    if (pointers.vertices == nullptr)
        return {};
    std::memcpy(pointers.vertices, written.vertices.data(), written.vertices.size());
    if (indexCount != 0)
        std::memcpy(pointers.indices, written.indices.data(), indexCount * sizeof(uint16_t));
    vbo.ReleaseChunk(5, indexCount);
    return written;
}

// The one draw made reads the chunk's bytes, from buffers not released.
void ExpectDrawOf(DrawRecordingDevice& device, const WrittenChunk& chunk)
{
    ASSERT_EQ(device.draws.size(), 1u);
    const DrawRecordingDevice::Draw& draw = device.draws[0];
    const bool indexed = !chunk.indices.empty();
    ASSERT_EQ(draw.indexBuffer != nullptr, indexed);
    EXPECT_FALSE(device.Find(draw.streams[0])->released);
    const uint32_t firstVertex = indexed ? uint32_t(draw.range.baseVertex) : draw.range.firstVertex;
    const uint8_t* drawn = device.Bytes(draw.streams[0], size_t(firstVertex) * 16);
    EXPECT_EQ(std::vector<uint8_t>(drawn, drawn + chunk.vertices.size()), chunk.vertices);
    if (indexed)
    {
        EXPECT_FALSE(device.Find(draw.indexBuffer)->released);
        EXPECT_EQ(device.Indices(draw.indexBuffer, draw.range.firstIndexByte, uint32_t(chunk.indices.size())), chunk.indices);
    }
}
}  // namespace

// A reservation that replaces the thread's buffer after a chunk was released
// leaves the chunk where it was written: the chunk is drawn from its own place
// in the buffer it was written into, not from the start of the new buffer's space.
TEST_F(DynamicVBOTest, AChunkIsDrawnFromWhereItWasWrittenAfterItsBufferIsReplaced)
{
    const struct
    {
        const char* name;
        uint32_t indexCount;
        bool replaceVertices, replaceIndices;
    } cases[] = {
        {"no indices, vertices replaced", 0, true, false},
        {"indexed, vertices replaced", 6, true, false},
        {"indexed, indices replaced", 6, false, true},
        {"indexed, both replaced", 6, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrawRecordingDevice local;
        DynamicVBO& linear = local.GetDynamicVBO();
        // Space acquired first puts the chunk behind it and keeps the buffers alive when replaced.
        linear.ReserveSpace(kDynamicBufferVertex, 4, 16);
        linear.ReserveSpace(kDynamicBufferIndex, 6, 2);
        const WrittenChunk chunk = WritePatternChunk(linear, c.indexCount);
        if (c.replaceVertices)
        {
            ASSERT_NE(linear.ReserveSpace(kDynamicBufferVertex, 1, kMiB).buffer, nullptr);
        }
        if (c.replaceIndices)
        {
            ASSERT_NE(linear.ReserveSpace(kDynamicBufferIndex, 1, 128 * 1024).buffer, nullptr);
        }
        ASSERT_EQ(local.buffers.size(), 2u + c.replaceVertices + c.replaceIndices) << "the reservations replaced the buffers";
        linear.DrawChunk(nullptr, 0);
        ExpectDrawOf(local, chunk);
    }
}

// The released chunk is drawn from the buffers it was written into until the
// next chunk is taken: a later reservation neither releases them (one larger
// than the buffer while nothing was acquired there this frame) nor wraps over
// the chunk, and a buffer replaced under it stays as long as the chunk is in
// it, also past the frames after which replaced buffers go.
TEST_F(DynamicVBOTest, LaterReservationsLeaveTheReleasedChunkInItsBuffers)
{
    enum class Later
    {
        VerticesLargerThanTheBuffer,
        IndicesLargerThanTheBuffer,
        VerticesWrappingOverTheChunk,
        ReplacedTwoFramesAgo,
    };
    const struct
    {
        const char* name;
        Later later;
    } cases[] = {
        {"vertex space larger than the buffer", Later::VerticesLargerThanTheBuffer},
        {"index space larger than the buffer", Later::IndicesLargerThanTheBuffer},
        {"vertex space wrapping over the chunk", Later::VerticesWrappingOverTheChunk},
        {"buffer replaced under acquired space two frames ago", Later::ReplacedTwoFramesAgo},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrawRecordingDevice local;
        DynamicVBO& linear = local.GetDynamicVBO();
        DynamicVBOPointers pointers;
        if (c.later == Later::VerticesWrappingOverTheChunk)
        {
            // Puts the chunk at the end of the buffer.
            const uint32_t filler = uint32_t((kMiB - 5 * 16) / 16);
            ASSERT_TRUE(linear.GetChunk(16, filler, 2, 0, kPrimitiveTriangles, pointers));
            linear.ReleaseChunk(filler, 0);
        }
        if (c.later == Later::ReplacedTwoFramesAgo)
            linear.ReserveSpace(kDynamicBufferVertex, 4, 16);
        const WrittenChunk chunk = WritePatternChunk(linear, 6);

        DynamicBufferHandle later;
        uint64_t laterBytes = 0;
        switch (c.later)
        {
            case Later::VerticesLargerThanTheBuffer:
                laterBytes = 2 * kMiB;
                later = linear.ReserveSpace(kDynamicBufferVertex, 1, uint32_t(laterBytes));
                break;
            case Later::IndicesLargerThanTheBuffer:
                laterBytes = 256 * 1024;
                later = linear.ReserveSpace(kDynamicBufferIndex, 1, uint32_t(laterBytes));
                break;
            case Later::VerticesWrappingOverTheChunk:
                laterBytes = kMiB;
                later = linear.ReserveSpace(kDynamicBufferVertex, uint32_t(kMiB / 16), 16);
                break;
            case Later::ReplacedTwoFramesAgo:
                laterBytes = kMiB;
                later = linear.ReserveSpace(kDynamicBufferVertex, 1, uint32_t(kMiB));
                local.FinishDeviceFrame();
                local.FinishDeviceFrame();
                break;
        }
        // What an upload writes into the later space.
        if (c.later != Later::ReplacedTwoFramesAgo)
        {
            GfxBuffer* const space = linear.ResolveHandle(later).buffer;
            ASSERT_NE(space, nullptr);
            void* bytes = local.BeginBufferWriteRange(space, linear.GetHandleOffset(later), laterBytes);
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, 0xEE, laterBytes);
            local.EndBufferWrite(space, laterBytes);
        }
        linear.DrawChunk(nullptr, 0);
        ExpectDrawOf(local, chunk);

        // Once the next chunk is taken, buffers replaced under the old one go as replaced buffers do.
        WritePatternChunk(linear, 6);
        local.FinishDeviceFrame();
        local.FinishDeviceFrame();
        EXPECT_EQ(std::count_if(local.buffers.begin(), local.buffers.end(), [](const auto& b) { return !b.second.released; }), 2);
    }
}

TEST_F(DynamicVBOTest, DrawsStartAtTheChunksPlaceInTheBuffer)
{
    WriteChunk(3, 0, kPrimitiveTriangles);
    WriteChunk(3, 3, kPrimitiveTriangles, {0, 1, 2});
    vbo.DrawChunk(nullptr, kDynamicVBODefaultStreamFlag);
    WriteChunk(6, 0, kPrimitiveTriangles);
    vbo.DrawChunk(nullptr, 0);

    ASSERT_EQ(device.draws.size(), 2u);
    const DrawRecordingDevice::Draw& indexed = device.draws[0];
    EXPECT_NE(indexed.indexBuffer, nullptr);
    EXPECT_EQ(indexed.range.baseVertex, 3u);
    EXPECT_EQ(indexed.range.firstVertex, 0u);
    EXPECT_EQ(indexed.range.indexCount, 3u);
    EXPECT_EQ(indexed.range.firstIndexByte, 0u);
    // The default vertex stream comes second when the channels ask for it.
    ASSERT_EQ(indexed.streams.size(), device.GetDefaultVertexBuffer(0) != nullptr ? 2u : 1u);
    EXPECT_EQ(indexed.strides[0], 16u);

    const DrawRecordingDevice::Draw& plain = device.draws[1];
    EXPECT_EQ(plain.indexBuffer, nullptr);
    EXPECT_EQ(plain.range.firstVertex, 6u);
    EXPECT_EQ(plain.range.baseVertex, 0u);
    EXPECT_EQ(plain.range.vertexCount, 6u);
    EXPECT_EQ(plain.streams.size(), 1u);
}

// Mesh-buffer ranges count from the start of each buffer's chunk: in the shared
// buffers the draw counts from the buffer's start, an owned buffer's draw as given.
TEST_F(DynamicVBOTest, MeshBufferRangesAreShiftedToTheChunksInTheSharedBuffers)
{
    // Earlier chunks move the next ones away from the buffers' starts.
    vbo.ReserveSpace(kDynamicBufferVertex, 5, 16);
    vbo.ReserveSpace(kDynamicBufferIndex, 9, 2);
    DynamicBufferHandle vertices = vbo.ReserveSpace(kDynamicBufferVertex, 8, 16);
    const DynamicBufferHandle indices = vbo.ReserveSpace(kDynamicBufferIndex, 12, 2);
    const uint64_t vertexStart = vbo.GetHandleOffset(vertices);
    const uint64_t indexStart = vbo.GetHandleOffset(indices);
    ASSERT_GT(vertexStart, 0u);
    ASSERT_GT(indexStart, 0u);
    DynamicBufferHandle ownedVertices = vertices;
    ownedVertices.owned = 1;
    DynamicBufferHandle ownedIndices = indices;
    ownedIndices.owned = 1;
    const uint32_t shift = uint32_t(vertexStart / 16);

    DrawBuffersRange ranges[2];
    ranges[0] = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};
    ranges[1] = {kPrimitiveTriangles, 12, 6, 4, 1, 4, 0, 0};
    const struct
    {
        const char* name;
        const DynamicBufferHandle* vertex;
        const DynamicBufferHandle* index;
        uint32_t firstByteShift, baseShift, firstVertexShift;
    } cases[] = {
        {"shared, indexed", &vertices, &indices, uint32_t(indexStart), shift, 0},
        {"shared, no indices", &vertices, nullptr, 0, 0, shift},
        {"owned", &ownedVertices, &ownedIndices, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        device.draws.clear();
        uint32_t command = 0xFFFFFFFFu;
        const DynamicBufferHandle index = c.index != nullptr ? *c.index : DynamicBufferHandle();
        device.DrawMeshBuffers(*c.vertex, 16, index, kPrimitiveTriangles, &command, ranges, 2, nullptr, 0);
        ASSERT_EQ(device.draws.size(), 2u);
        for (int32_t r = 0; r < 2; ++r)
        {
            const DrawRecordingDevice::Draw& draw = device.draws[r];
            EXPECT_EQ(draw.indexBuffer, index.buffer);
            EXPECT_EQ(draw.streams, std::vector<GfxBuffer*>{vertices.buffer});
            EXPECT_EQ(draw.strides, std::vector<uint32_t>{16});
            EXPECT_EQ(draw.range.firstIndexByte, ranges[r].firstIndexByte + c.firstByteShift) << r;
            EXPECT_EQ(draw.range.baseVertex, ranges[r].baseVertex + int32_t(c.baseShift)) << r;
            EXPECT_EQ(draw.range.firstVertex, ranges[r].firstVertex + c.firstVertexShift) << r;
            EXPECT_EQ(draw.range.indexCount, 6u);
            EXPECT_EQ(draw.range.vertexCount, 4u);
        }
    }
    // The default stream follows when the channels ask for it; no ranges, no draw.
    device.CreateDefaultVertexBuffers();
    device.draws.clear();
    uint32_t command = 0x7FFFFFFFu;
    device.DrawMeshBuffers(vertices, 16, indices, kPrimitiveTriangles, &command, ranges, 1, nullptr, kDynamicVBODefaultStreamFlag);
    device.DrawMeshBuffers(vertices, 16, indices, kPrimitiveTriangles, &command, ranges, 0, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].streams, (std::vector<GfxBuffer*>{vertices.buffer, device.GetDefaultVertexBuffer(0)}));
    EXPECT_EQ(device.draws[0].strides, (std::vector<uint32_t>{16, 0}));
}

TEST_F(DynamicVBOTest, ConsecutiveQuadsAreDrawnInPiecesOf16384Vertices)
{
    WriteChunk(40000, 0, kPrimitiveQuads);
    vbo.DrawChunk(nullptr, 0);

    ASSERT_EQ(device.draws.size(), 3u);
    const uint32_t pieces[3] = {16384, 16384, 7232};
    for (int i = 0; i < 3; ++i)
    {
        const DrawBuffersRange& range = device.draws[i].range;
        EXPECT_EQ(range.topology, kPrimitiveTriangles);
        EXPECT_EQ(range.vertexCount, pieces[i]);
        EXPECT_EQ(range.indexCount, pieces[i] / 4 * 6);
        EXPECT_EQ(range.baseVertex, 16384u * i);
        EXPECT_EQ(range.firstIndexByte, 0u);
    }
    EXPECT_EQ(device.Indices(device.draws[0].indexBuffer, 0, 12), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

// The vertices left after the last whole quad are no quad: they make no
// piece of their own, which would be a draw of no indices.
TEST_F(DynamicVBOTest, VerticesPastTheLastWholeQuadMakeNoPiece)
{
    const struct
    {
        uint32_t vertices;
        size_t pieces;
    } cases[] = {{16385, 1}, {16387, 1}, {32770, 2}, {16390, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.vertices);
        device.draws.clear();
        WriteChunk(c.vertices, 0, kPrimitiveQuads);
        vbo.DrawChunk(nullptr, 0);
        EXPECT_EQ(device.draws.size(), c.pieces);
        for (const DrawRecordingDevice::Draw& draw : device.draws)
            EXPECT_NE(draw.range.indexCount, 0u) << "piece from vertex " << draw.range.baseVertex;
    }
}

// Immediate mode asks for quads without indices and without an index stride.
TEST_F(DynamicVBOTest, QuadsWithoutIndicesNeedNoIndexStride)
{
    DynamicVBOPointers pointers;
    ASSERT_TRUE(vbo.GetChunk(16, 8, 0, 0, kPrimitiveQuads, pointers));
    EXPECT_NE(pointers.vertices, nullptr);
    vbo.ReleaseChunk(8, 0);
    vbo.DrawChunk(nullptr, 0);

    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].range.topology, kPrimitiveTriangles);
    EXPECT_EQ(device.Indices(device.draws[0].indexBuffer, 0, 12), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(device.openWrites, 0);
}

TEST_F(DynamicVBOTest, CallerQuadIndicesAreConvertedUpTo16384)
{
    std::vector<uint16_t> quads(20000);
    for (size_t i = 0; i < quads.size(); ++i)
        quads[i] = uint16_t(quads.size() - 1 - i);
    WriteChunk(20000, 20000, kPrimitiveQuads, quads);
    vbo.DrawChunk(nullptr, 0);

    ASSERT_EQ(device.draws.size(), 1u);
    const DrawBuffersRange& range = device.draws[0].range;
    EXPECT_EQ(range.indexCount, 16384u / 4 * 6);
    EXPECT_EQ(range.topology, kPrimitiveTriangles);
    EXPECT_EQ(device.Indices(device.draws[0].indexBuffer, range.firstIndexByte, 6),
              (std::vector<uint16_t>{19999, 19998, 19997, 19999, 19997, 19996}));
    EXPECT_EQ(device.openWrites, 0);
}

// Emulated quads of fewer corners than one quad make no triangles: nothing is
// drawn, rather than the corners as a primitive the device has no quads for.
TEST_F(DynamicVBOTest, QuadChunksOfLessThanOneQuadDrawNothing)
{
    const struct
    {
        const char* name;
        uint32_t vertices, indices;
    } cases[] = {
        {"consecutive corners", 3, 0},
        {"caller indices", 4, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        device.draws.clear();
        WriteChunk(c.vertices, c.indices, kPrimitiveQuads, std::vector<uint16_t>(c.indices, 0));
        vbo.DrawChunk(nullptr, 0);
        EXPECT_TRUE(device.draws.empty());
        EXPECT_EQ(device.openWrites, 0);
    }
}

// A release claiming more than the chunk was opened for draws what was asked
// for, as the render thread's copy does, never the memory behind it.
TEST_F(DynamicVBOTest, ReleasingMoreThanAskedForDrawsOnlyWhatWasAskedFor)
{
    const struct
    {
        const char* name;
        int32_t topology;
        uint32_t vertices, indices, releasedVertices, releasedIndices;
    } cases[] = {
        {"vertices", kPrimitiveTriangles, 3, 0, 30, 0},
        {"indices", kPrimitiveTriangles, 4, 6, 4, 600},
        {"caller quad indices", kPrimitiveQuads, 8, 8, 8, 400},
        {"consecutive quads", kPrimitiveQuads, 8, 0, 800, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrawRecordingDevice claimed, reference;
        for (DrawRecordingDevice* target : {&claimed, &reference})
        {
            DynamicVBO& chunks = target->GetDynamicVBO();
            DynamicVBOPointers pointers;
            ASSERT_TRUE(GetDynamicVBOChunk(chunks, 16, c.vertices, c.indices, c.topology, pointers));
            std::memset(pointers.vertices, 0, 16 * c.vertices);
            for (uint32_t i = 0; i < c.indices; ++i)
                static_cast<uint16_t*>(pointers.indices)[i] = uint16_t(i % c.vertices);
            if (target == &claimed)
                chunks.ReleaseChunk(c.releasedVertices, c.releasedIndices);
            else
                chunks.ReleaseChunk(c.vertices, c.indices);
            chunks.DrawChunk(nullptr, 0);
        }
        ASSERT_EQ(claimed.draws.size(), reference.draws.size());
        for (size_t i = 0; i < claimed.draws.size(); ++i)
        {
            EXPECT_EQ(claimed.draws[i].range.vertexCount, reference.draws[i].range.vertexCount);
            EXPECT_EQ(claimed.draws[i].range.indexCount, reference.draws[i].range.indexCount);
            EXPECT_EQ(claimed.draws[i].range.topology, reference.draws[i].range.topology);
        }
    }
}

TEST_F(DynamicVBOTest, EachThreadHasItsOwnBuffers)
{
    const DynamicBufferHandle mine = vbo.ReserveSpace(kDynamicBufferVertex, 100, 16);
    DynamicBufferHandle theirs;
    DynamicBufferHandle resolvedThere;
    std::thread([&] {
        theirs = vbo.ReserveSpace(kDynamicBufferVertex, 10, 16);
        resolvedThere = vbo.ResolveHandle(DynamicBufferHandle{nullptr, 0, 0, {}, kDynamicBufferVertex, nullptr, 0});
    }).join();
    EXPECT_NE(mine.buffer, theirs.buffer);
    EXPECT_EQ(resolvedThere.buffer, theirs.buffer);
    EXPECT_EQ(vbo.ResolveHandle(DynamicBufferHandle{nullptr, 0, 0, {}, kDynamicBufferVertex, nullptr, 0}).buffer, mine.buffer);

    DynamicBufferHandle owned{theirs.buffer, 1, 0, {}, kDynamicBufferVertex, nullptr, 0};
    EXPECT_EQ(vbo.ResolveHandle(owned).buffer, theirs.buffer);
    EXPECT_EQ(vbo.GetHandleOffset(owned), 0u);
}

namespace
{
// A stand-in for the render buffer manager's temporary buffers.
struct BorrowedBuffers
{
    static inline std::vector<GfxBuffer*> lent;
    static inline std::vector<GfxBuffer*> returned;
    static inline std::vector<uint64_t> sizes;
    static GfxBuffer* Take(uint64_t size, uint32_t, uint32_t)
    {
        sizes.push_back(size);
        return lent[sizes.size() - 1];
    }
    static void GiveBack(GfxBuffer* buffer) { returned.push_back(buffer); }
};

// Without pools, transient buffers are borrowed for the frame and all go back at its end.
TEST_F(DynamicVBOTest, UnpooledTransientBuffersAreBorrowedForOneFrame)
{
    ASSERT_FALSE(vbo.UsesPooledTransientBuffers());
    {
        LogCapture log;
        EXPECT_EQ(vbo.AllocateTransientBuffer(kDynamicBufferVertex, 64, 16).buffer, nullptr);
        ASSERT_EQ(log.entries().size(), 1u) << "an empty source says so";
    }
    GfxBufferDesc desc;
    desc.size = 256;
    GfxBuffer* first = device.CreateBuffer(desc);
    GfxBuffer* second = device.CreateBuffer(desc);
    BorrowedBuffers::lent = {first, second};
    BorrowedBuffers::sizes.clear(); // the source's record lasts the whole run
    BorrowedBuffers::returned.clear();
    SetTransientBufferSource({&BorrowedBuffers::Take, &BorrowedBuffers::GiveBack});
    const DynamicBufferHandle vertices = vbo.AllocateTransientBuffer(kDynamicBufferVertex, 200, 16);
    const DynamicBufferHandle indices = vbo.AllocateTransientBuffer(kDynamicBufferIndex, 100, 2);
    EXPECT_EQ(vertices.buffer, first);
    EXPECT_EQ(indices.buffer, second);
    EXPECT_EQ(vertices.owned, 1);
    EXPECT_EQ(BorrowedBuffers::sizes, (std::vector<uint64_t>{200, 100}));
    EXPECT_EQ(vbo.GetTransientInUseCount(), 2u);
    EXPECT_TRUE(BorrowedBuffers::returned.empty());
    device.FinishDeviceFrame();
    EXPECT_EQ(BorrowedBuffers::returned, (std::vector<GfxBuffer*>{first, second}));
    EXPECT_EQ(vbo.GetTransientInUseCount(), 0u);
    SetTransientBufferSource({});
    device.ReleaseBuffer(first);
    device.ReleaseBuffer(second);
}
}  // namespace
