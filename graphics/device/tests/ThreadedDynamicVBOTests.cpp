// The device client's dynamic geometry: a script of chunks written, released
// and drawn reaches the real device's DynamicVBO with the same bytes and the
// same draws whether the script runs on the device itself, through a
// forwarding client or through the render thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/threads/Thread.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/ThreadedDynamicVBO.h"
#include "graphics/device/tests/ByteChecksum.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
// Logs each draw with the bytes it reads and each released buffer.
class DrawLogDevice : public MappedGfxDevice
{
public:
    DrawLogDevice() : m_Maker(GetCurrentThreadID()) {}

    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override
    {
        for (int32_t r = 0; r < rangeCount; ++r)
        {
            const DrawBuffersRange& range = ranges[r];
            const uint32_t firstVertex = indexBuffer != nullptr ? range.baseVertex : range.firstVertex;
            std::ostringstream line;
            if (Find(streams[0].buffer)->released || (indexBuffer != nullptr && Find(indexBuffer)->released))
                line << "From a released buffer: ";
            line << "Draw topology=" << topology << " vertices=" << range.vertexCount << " indices=" << range.indexCount
                 << " vertexBytes=" << ByteChecksum(Bytes(streams[0].buffer, size_t(firstVertex) * strides[0]), size_t(range.vertexCount) * strides[0])
                 << " declaration=" << reinterpret_cast<uintptr_t>(declaration);
            if (indexBuffer != nullptr)
                line << " indexBytes=" << ByteChecksum(Bytes(indexBuffer, range.firstIndexByte), range.indexCount * sizeof(uint16_t));
            Log(line.str());
        }
    }
    void ReleaseBuffer(GfxBuffer* buffer) override
    {
        Log("ReleaseBuffer");
        MappedGfxDevice::ReleaseBuffer(buffer);
    }

    std::vector<std::string> lines;
    bool drewOnOtherThread = false;
    bool drewOnMaker = false;

private:
    void Log(const std::string& line)
    {
        (IsCurrentThread(m_Maker) ? drewOnMaker : drewOnOtherThread) = true;
        lines.push_back(line);
    }
    ThreadId m_Maker;
};

struct ChunkStep
{
    uint32_t stride;
    uint32_t vertexCount;
    uint32_t indexCount;
    int32_t topology;
    uint32_t writtenVertices;
    uint32_t writtenIndices;
};

// 0: the device itself; 1: a client forwarding each call; 2: a client whose render thread replays.
class ThreadedDynamicVBOTest : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasNativeQuad = false;
        client = MakeClientForMode(device, GetParam());
    }
    void TearDown() override
    {
        client.reset();
        GetGraphicsCaps() = m_SavedCaps;
    }

    GfxDevice& Target() { return DeviceForMode(device, client); }
    std::vector<std::string> Lines()
    {
        if (client)
            client->FinishCommands();
        return device.lines;
    }

    // Writes a pattern that differs per step, so a chunk read from the wrong place shows.
    static void Run(GfxDevice& target, const ChunkStep& step, uint8_t seed, VertexDeclaration* declaration)
    {
        Release(target, step, seed);
        target.GetDynamicVBO().DrawChunk(declaration, 0);
    }
    static void Release(GfxDevice& target, const ChunkStep& step, uint8_t seed)
    {
        DynamicVBO& vbo = target.GetDynamicVBO();
        DynamicVBOPointers pointers;
        ASSERT_TRUE(vbo.GetChunk(step.stride, step.vertexCount, sizeof(uint16_t), step.indexCount, step.topology, pointers));
        auto* vertices = static_cast<uint8_t*>(pointers.vertices);
        for (uint32_t i = 0; i < step.writtenVertices * step.stride; ++i)
            vertices[i] = static_cast<uint8_t>(i * 7 + seed);
        auto* indices = static_cast<uint16_t*>(pointers.indices);
        for (uint32_t i = 0; i < step.writtenIndices; ++i)
            indices[i] = static_cast<uint16_t>((i * 5 + seed) % step.writtenVertices);
        vbo.ReleaseChunk(step.writtenVertices, step.writtenIndices);
    }

    // First, so the clients end before their jobs' queue does.
    const JobQueueForTest queue;
    DrawLogDevice device;
    std::unique_ptr<GfxDeviceClient> client;

private:
    GraphicsCaps m_SavedCaps;
};

}  // namespace

TEST_P(ThreadedDynamicVBOTest, ChunksReachTheRealDynamicVBOWithTheirBytesAndDrawsInOrder)
{
    const ChunkStep steps[] = {
        {16, 3, 0, kPrimitiveTriangles, 3, 0},
        {16, 4, 6, kPrimitiveTriangles, 4, 6},
        // Fewer written than asked for: only the written part travels.
        {24, 10, 12, kPrimitiveTriangles, 5, 6},
        // Quads become triangles on the device that draws them.
        {16, 8, 0, kPrimitiveQuads, 8, 0},
        {16, 8, 8, kPrimitiveQuads, 8, 8},
        // Larger than one streamed piece.
        {32, 1000, 3000, kPrimitiveTriangles, 1000, 3000},
        // Nothing written: nothing is drawn.
        {16, 6, 6, kPrimitiveTriangles, 0, 0},
        // Indices asked for but none written: nothing is drawn.
        {16, 6, 6, kPrimitiveTriangles, 6, 0},
        {12, 2, 0, kPrimitiveLines, 2, 0},
    };
    auto* declaration = reinterpret_cast<VertexDeclaration*>(uintptr_t(0x40));
    DrawLogDevice reference;
    for (GfxDevice* target : {static_cast<GfxDevice*>(&reference), &Target()})
    {
        for (size_t s = 0; s < std::size(steps); ++s)
            Run(*target, steps[s], static_cast<uint8_t>(s * 31), declaration);
        target->GetDynamicVBO().ReleaseAllBuffers();
    }

    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines, reference.lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ReleaseBuffer"), 2);
    EXPECT_EQ(lines.size(), 2u + 7u);
    EXPECT_EQ(device.drewOnOtherThread, GetParam() == 2);
    EXPECT_EQ(device.drewOnMaker, GetParam() != 2);
}

// A chunk released in a display list that sends nothing (nothing written, or
// indices asked for and none written) draws nothing once the list has ended,
// as on the device itself: not the chunk released before it.
TEST_P(ThreadedDynamicVBOTest, AChunkThatSentNothingFromADisplayListDrawsNothingAfterIt)
{
    const ChunkStep before = {16, 3, 0, kPrimitiveTriangles, 3, 0};
    const ChunkStep unsent[] = {{16, 6, 6, kPrimitiveTriangles, 0, 0}, {16, 6, 6, kPrimitiveTriangles, 6, 0}};
    for (const ChunkStep& step : unsent)
    {
        SCOPED_TRACE(testing::Message() << step.writtenVertices << " vertices and " << step.writtenIndices << " indices written");
        const size_t seen = Lines().size();
        GfxDevice& target = Target();
        DynamicVBO& vbo = target.GetDynamicVBO();
        if (client)
        {
            ASSERT_TRUE(client->BeginDisplayListRecording());
        }
        for (const ChunkStep& released : {before, step})
        {
            DynamicVBOPointers pointers;
            ASSERT_TRUE(vbo.GetChunk(released.stride, released.vertexCount, sizeof(uint16_t), released.indexCount, released.topology, pointers));
            std::memset(pointers.vertices, 7, released.writtenVertices * released.stride);
            vbo.ReleaseChunk(released.writtenVertices, released.writtenIndices);
        }
        if (client)
        {
            ThreadedDisplayList* list = nullptr;
            ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
            list->Release();
        }
        vbo.DrawChunk(nullptr, 0);
        EXPECT_EQ(Lines().size(), seen);
    }
}


// Mesh-buffer ranges count from the start of the drawing thread's chunks: through
// the render thread they are those the render thread wrote, as on the device itself.
TEST_P(ThreadedDynamicVBOTest, MeshBuffersDrawTheDrawingThreadsChunks)
{
    DrawBuffersRange ranges[2];
    ranges[0] = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};
    ranges[1] = {kPrimitiveTriangles, 12, 3, 1, 2, 5, 0, 0};
    DrawLogDevice reference;
    for (GfxDevice* target : {static_cast<GfxDevice*>(&reference), &Target()})
    {
        // The earlier chunk moves the drawn one away from the buffers' starts.
        Run(*target, {16, 5, 9, kPrimitiveTriangles, 5, 9}, 3, nullptr);
        DynamicVBO& vbo = target->GetDynamicVBO();
        DynamicVBOPointers pointers;
        ASSERT_TRUE(vbo.GetChunk(16, 8, sizeof(uint16_t), 12, kPrimitiveTriangles, pointers));
        for (uint32_t i = 0; i < 8 * 16; ++i)
            static_cast<uint8_t*>(pointers.vertices)[i] = static_cast<uint8_t>(i * 3 + 1);
        for (uint32_t i = 0; i < 12; ++i)
            static_cast<uint16_t*>(pointers.indices)[i] = static_cast<uint16_t>(i % 8);
        vbo.ReleaseChunk(8, 12);
        DynamicBufferHandle vertices;
        vertices.type = kDynamicBufferVertex;
        DynamicBufferHandle indices;
        indices.type = kDynamicBufferIndex;
        uint32_t command = 0x7FFFFFFFu;
        target->DrawMeshBuffers(vbo.ResolveHandle(vertices), 16, vbo.ResolveHandle(indices), kPrimitiveTriangles, &command, ranges, 2, nullptr, 0);
        // No ranges: nothing drawn.
        target->DrawMeshBuffers(vbo.ResolveHandle(vertices), 16, vbo.ResolveHandle(indices), kPrimitiveTriangles, &command, ranges, 0, nullptr, 0);
    }
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines, reference.lines);
    EXPECT_EQ(lines.size(), 3u);
}

namespace
{
struct UploadData
{
    GfxAsyncDependentItem item;
    uint8_t seed = 5;
};

void FillUpload(void* userData, uint32_t)
{
    const UploadData& data = *static_cast<UploadData*>(userData);
    const GfxAsyncDependentItem& item = data.item;
    if (item.outputA != nullptr)
        for (uint32_t i = 0; i < item.countA * item.elementSizeA; ++i)
            static_cast<uint8_t*>(item.outputA)[i] = static_cast<uint8_t>(i * 11 + data.seed);
    if (item.outputB != nullptr)
        for (uint32_t i = 0; i < item.countB; ++i)
            static_cast<uint16_t*>(item.outputB)[i] = static_cast<uint16_t>(i % 4);
}
}  // namespace

// Space acquired through a forwarding client is the real device's: the upload
// fills it after the chunk written before, which keeps its bytes, and the draw
// reads the upload, as on the device itself.
TEST(ThreadedDynamicVBO, ForwardedAcquireReservesInTheRealDevicesBuffers)
{
    const JobQueueForTest queue;
    GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().hasNativeQuad = false;
    DrawLogDevice device, reference;
    const std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 1);
    const DrawBuffersRange range = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};
    for (GfxDevice* target : {static_cast<GfxDevice*>(&reference), static_cast<GfxDevice*>(client.get())})
    {
        DynamicVBO& vbo = target->GetDynamicVBO();
        DynamicVBOPointers pointers;
        ASSERT_TRUE(vbo.GetChunk(16, 5, sizeof(uint16_t), 0, kPrimitiveTriangles, pointers));
        std::memset(pointers.vertices, 0x3C, 5 * 16);
        vbo.ReleaseChunk(5, 0);

        const DynamicBufferHandle vertices = AcquireDynamicChunk(*target, kDynamicBufferVertex, 4, 16);
        const DynamicBufferHandle indices = AcquireDynamicChunk(*target, kDynamicBufferIndex, 6, sizeof(uint16_t));
        ASSERT_NE(vertices.buffer, nullptr);
        ASSERT_NE(indices.buffer, nullptr);
        UploadData data;
        data.item = {nullptr, nullptr, 4, 6, 16, sizeof(uint16_t)};
        GfxAsyncDependentBatch batch;
        batch.commandId = GetGfxDeviceAsyncCommandScheduler().AllocateId(true);
        batch.perItem = &FillUpload;
        batch.userData = &data;
        batch.items = &data.item;
        batch.count = 1;
        batch.bufferA = &vertices;
        batch.bufferB = &indices;
        target->ExecuteAsyncWithDependencies(batch);
        ASSERT_NE(data.item.outputA, nullptr);
        target->DrawMeshBuffers(vertices, 16, indices, kPrimitiveTriangles, &batch.commandId, &range, 1, nullptr, 0);
        target->SyncAsyncCommands();
    }
    EXPECT_EQ(device.lines, reference.lines);
    ASSERT_EQ(device.buffers.size(), reference.buffers.size());
    for (size_t b = 0; b < reference.buffers.size(); ++b)
        EXPECT_EQ(device.buffers[b].second.contents, reference.buffers[b].second.contents) << "buffer " << b;
    GetGraphicsCaps() = saved;
}

// A forwarding client runs an upload at once while it records a display list,
// so it ends the upload's writes at once too: the list, which releases the
// dynamic buffers, leaves no write open on a released buffer.
TEST(ThreadedDynamicVBO, AForwardedUploadInADisplayListEndsItsWritesBeforeTheListReleasesTheBuffers)
{
    const JobQueueForTest queue;
    DrawLogDevice device;
    const std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 1);
    DynamicVBO& vbo = client->GetDynamicVBO();
    ASSERT_TRUE(client->BeginDisplayListRecording());
    vbo.ReleaseAllBuffers();
    const DynamicBufferHandle vertices = AcquireDynamicChunk(*client, kDynamicBufferVertex, 4, 16);
    const DynamicBufferHandle indices = AcquireDynamicChunk(*client, kDynamicBufferIndex, 6, sizeof(uint16_t));
    ASSERT_NE(vertices.buffer, nullptr);
    UploadData data;
    data.item = {nullptr, nullptr, 4, 6, 16, sizeof(uint16_t)};
    GfxAsyncDependentBatch batch;
    batch.commandId = GetGfxDeviceAsyncCommandScheduler().AllocateId(true);
    batch.perItem = &FillUpload;
    batch.userData = &data;
    batch.items = &data.item;
    batch.count = 1;
    batch.bufferA = &vertices;
    batch.bufferB = &indices;
    client->ExecuteAsyncWithDependencies(batch);
    client->SyncAsyncCommands();
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    list->Release();
    EXPECT_EQ(std::count(device.lines.begin(), device.lines.end(), "ReleaseBuffer"), 2);
}

// An acquired chunk is filled and drawn where it was reserved, on the thread
// that draws: space taken in between (another chunk, before the acquire or
// between acquire, upload and draw) neither moves it nor is written over. A
// chunk released before a display list begins is drawn from inside it.
TEST_P(ThreadedDynamicVBOTest, AcquiredChunksAreFilledAndDrawnWhereTheyWereReserved)
{
    // c: write and release a chunk; a: acquire vertex and index space; u: upload into it
    // and wait; d: draw the released chunk; m: draw the acquired space; l and e: begin
    // and end a display list (clients only).
    const char* const scripts[] = {"caudm", "acudm", "aucdm", "acucdm", "claudme", "lcaudme", "laucdme"};
    const ChunkStep chunk = {16, 5, 9, kPrimitiveTriangles, 5, 9};
    const DrawBuffersRange range = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};

    // The released chunk's draw as a device that holds nothing else logs it.
    std::string chunkLine;
    {
        DrawLogDevice alone;
        Run(alone, chunk, 9, nullptr);
        ASSERT_EQ(alone.lines.size(), 1u);
        chunkLine = alone.lines[0];
    }
    uint8_t uploadedVertices[4 * 16];
    for (uint32_t i = 0; i < sizeof(uploadedVertices); ++i)
        uploadedVertices[i] = static_cast<uint8_t>(i * 11 + 5);
    uint16_t uploadedIndices[6];
    for (uint32_t i = 0; i < 6; ++i)
        uploadedIndices[i] = static_cast<uint16_t>(i % 4);
    std::ostringstream meshLine;
    meshLine << "Draw topology=" << kPrimitiveTriangles << " vertices=4 indices=6 vertexBytes=" << ByteChecksum(uploadedVertices, sizeof(uploadedVertices))
             << " declaration=0 indexBytes=" << ByteChecksum(reinterpret_cast<const uint8_t*>(uploadedIndices), sizeof(uploadedIndices));

    size_t seen = 0;
    for (const char* script : scripts)
    {
        SCOPED_TRACE(script);
        if (!client && std::strchr(script, 'l') != nullptr)
            continue;
        GfxDevice& target = Target();
        DynamicVBO& vbo = target.GetDynamicVBO();
        DynamicBufferHandle vertices, indices;
        UploadData data;
        GfxAsyncDependentBatch batch;
        for (const char* step = script; *step != 0; ++step)
        {
            switch (*step)
            {
                case 'c':
                {
                    DynamicVBOPointers pointers;
                    ASSERT_TRUE(vbo.GetChunk(chunk.stride, chunk.vertexCount, sizeof(uint16_t), chunk.indexCount, chunk.topology, pointers));
                    for (uint32_t i = 0; i < chunk.vertexCount * chunk.stride; ++i)
                        static_cast<uint8_t*>(pointers.vertices)[i] = static_cast<uint8_t>(i * 7 + 9);
                    for (uint32_t i = 0; i < chunk.indexCount; ++i)
                        static_cast<uint16_t*>(pointers.indices)[i] = static_cast<uint16_t>((i * 5 + 9) % chunk.vertexCount);
                    vbo.ReleaseChunk(chunk.vertexCount, chunk.indexCount);
                    break;
                }
                case 'a':
                    vertices = AcquireDynamicChunk(target, kDynamicBufferVertex, 4, 16);
                    indices = AcquireDynamicChunk(target, kDynamicBufferIndex, 6, sizeof(uint16_t));
                    ASSERT_NE(vertices.buffer, nullptr);
                    ASSERT_NE(indices.buffer, nullptr);
                    break;
                case 'u':
                    data.item = {nullptr, nullptr, 4, 6, 16, sizeof(uint16_t)};
                    batch.commandId = GetGfxDeviceAsyncCommandScheduler().AllocateId(true);
                    batch.perItem = &FillUpload;
                    batch.userData = &data;
                    batch.items = &data.item;
                    batch.count = 1;
                    batch.bufferA = &vertices;
                    batch.bufferB = &indices;
                    target.ExecuteAsyncWithDependencies(batch);
                    target.SyncAsyncCommands();
                    break;
                case 'd':
                    vbo.DrawChunk(nullptr, 0);
                    break;
                case 'm':
                    target.DrawMeshBuffers(vertices, 16, indices, kPrimitiveTriangles, &batch.commandId, &range, 1, nullptr, 0);
                    break;
                case 'l':
                    ASSERT_TRUE(client->BeginDisplayListRecording());
                    break;
                case 'e':
                {
                    ThreadedDisplayList* list = nullptr;
                    if (client->EndDisplayListRecording(&list, nullptr))
                        list->Release();
                    break;
                }
            }
        }
        const std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), seen + 2);
        EXPECT_EQ(lines[seen], chunkLine);
        EXPECT_EQ(lines[seen + 1], meshLine.str());
        seen = lines.size();
    }
}

// Each acquired batch draws its own upload, also when the draws wait in a
// display list while later batches reserve and upload (without a render
// thread, reservations and uploads run at once and the list's draws later).
TEST_P(ThreadedDynamicVBOTest, EachAcquiredBatchDrawsItsOwnUpload)
{
    const DrawBuffersRange range = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};
    const uint8_t seeds[] = {17, 90, 201};
    std::vector<std::string> expected;
    for (const uint8_t seed : seeds)
    {
        uint8_t bytes[4 * 16];
        for (uint32_t i = 0; i < sizeof(bytes); ++i)
            bytes[i] = static_cast<uint8_t>(i * 11 + seed);
        uint16_t indices[6];
        for (uint32_t i = 0; i < 6; ++i)
            indices[i] = static_cast<uint16_t>(i % 4);
        std::ostringstream line;
        line << "Draw topology=" << kPrimitiveTriangles << " vertices=4 indices=6 vertexBytes=" << ByteChecksum(bytes, sizeof(bytes))
             << " declaration=0 indexBytes=" << ByteChecksum(reinterpret_cast<const uint8_t*>(indices), sizeof(indices));
        expected.push_back(line.str());
    }

    size_t seen = 0;
    for (const bool inList : {false, true})
    {
        SCOPED_TRACE(inList ? "in a display list" : "immediate");
        if (inList && !client)
            continue;
        GfxDevice& target = Target();
        if (inList)
        {
            ASSERT_TRUE(client->BeginDisplayListRecording());
        }
        DynamicBufferHandle vertices[std::size(seeds)], indices[std::size(seeds)];
        UploadData data[std::size(seeds)];
        GfxAsyncDependentBatch batches[std::size(seeds)];
        for (size_t b = 0; b < std::size(seeds); ++b)
        {
            vertices[b] = AcquireDynamicChunk(target, kDynamicBufferVertex, 4, 16);
            indices[b] = AcquireDynamicChunk(target, kDynamicBufferIndex, 6, sizeof(uint16_t));
            ASSERT_NE(vertices[b].buffer, nullptr);
            ASSERT_NE(indices[b].buffer, nullptr);
            // The caller's device names the space it reserved, one batch after the other.
            DynamicVBO& vbo = target.GetDynamicVBO();
            EXPECT_NE(vbo.ResolveHandle(vertices[b]).buffer, nullptr);
            EXPECT_NE(vbo.ResolveHandle(indices[b]).buffer, nullptr);
            EXPECT_EQ(vbo.GetHandleOffset(vertices[b]) - vbo.GetHandleOffset(vertices[0]), b * 4 * 16);
            EXPECT_EQ(vbo.GetHandleOffset(indices[b]) - vbo.GetHandleOffset(indices[0]), b * 6 * sizeof(uint16_t));
            data[b].item = {nullptr, nullptr, 4, 6, 16, sizeof(uint16_t)};
            data[b].seed = seeds[b];
            GfxAsyncDependentBatch& batch = batches[b];
            batch.commandId = GetGfxDeviceAsyncCommandScheduler().AllocateId(true);
            batch.perItem = &FillUpload;
            batch.userData = &data[b];
            batch.items = &data[b].item;
            batch.count = 1;
            batch.bufferA = &vertices[b];
            batch.bufferB = &indices[b];
            target.ExecuteAsyncWithDependencies(batch);
            target.DrawMeshBuffers(vertices[b], 16, indices[b], kPrimitiveTriangles, &batch.commandId, &range, 1, nullptr, 0);
        }
        if (inList)
        {
            // The list is called as it ends.
            ThreadedDisplayList* list = nullptr;
            if (client->EndDisplayListRecording(&list, nullptr))
            {
                list->Release();
            }
        }
        target.SyncAsyncCommands();
        const std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), seen + std::size(seeds));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + seen, lines.end()), expected);
        seen = lines.size();
    }
}

// Reservations larger than the buffers, made after a chunk was released, replace
// the buffers of the thread that draws; the chunk is still drawn from where it
// was written there, as on the device itself.
TEST_P(ThreadedDynamicVBOTest, AChunkIsDrawnFromWhereItWasWrittenAfterReservationsReplacedItsBuffers)
{
    const ChunkStep chunk = {16, 5, 9, kPrimitiveTriangles, 5, 9};
    std::string chunkLine;
    {
        DrawLogDevice alone;
        Run(alone, chunk, 9, nullptr);
        ASSERT_EQ(alone.lines.size(), 1u);
        chunkLine = alone.lines[0];
    }
    const struct
    {
        const char* name;
        bool acquireFirst;
    } cases[] = {
        // The chunk lies behind the acquired space; the replaced buffers are kept for it.
        {"space acquired before the chunk", true},
        // Nothing acquired: the buffers the chunk lies in are not released under it.
        {"nothing acquired before the chunk", false},
    };
    size_t seen = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GfxDevice& target = Target();
        if (c.acquireFirst)
        {
            ASSERT_NE(AcquireDynamicChunk(target, kDynamicBufferVertex, 4, 16).buffer, nullptr);
            ASSERT_NE(AcquireDynamicChunk(target, kDynamicBufferIndex, 6, sizeof(uint16_t)).buffer, nullptr);
        }
        Release(target, chunk, 9);
        ASSERT_NE(AcquireDynamicChunk(target, kDynamicBufferVertex, 1, 2 * 1024 * 1024).buffer, nullptr);
        ASSERT_NE(AcquireDynamicChunk(target, kDynamicBufferIndex, 1, 256 * 1024).buffer, nullptr);
        target.GetDynamicVBO().DrawChunk(nullptr, 0);
        std::vector<std::string> lines = Lines();
        lines.erase(std::remove(lines.begin(), lines.end(), "ReleaseBuffer"), lines.end());
        ASSERT_EQ(lines.size(), seen + 1);
        EXPECT_EQ(lines.back(), chunkLine);
        seen = lines.size();
        target.GetDynamicVBO().ReleaseAllBuffers();
    }
}

// Acquired space lives until the caller's frame ends. Through a client the
// space lies in the real device's buffers, so the frame end reaches those too:
// a draw of the space afterwards draws nothing there either.
TEST_P(ThreadedDynamicVBOTest, AcquiredSpaceExpiresWhenTheCallersFrameEnds)
{
    const DrawBuffersRange range = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};
    GfxDevice& target = Target();
    const DynamicBufferHandle vertices = AcquireDynamicChunk(target, kDynamicBufferVertex, 4, 16);
    const DynamicBufferHandle indices = AcquireDynamicChunk(target, kDynamicBufferIndex, 6, sizeof(uint16_t));
    ASSERT_NE(vertices.buffer, nullptr);
    ASSERT_NE(indices.buffer, nullptr);
    target.FinishDeviceFrame();
    uint32_t command = kGfxAsyncCommandNone;
    target.DrawMeshBuffers(vertices, 16, indices, kPrimitiveTriangles, &command, &range, 1, nullptr, 0);
    EXPECT_TRUE(Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadedDynamicVBOTest, ::testing::Values(0, 1, 2));

// Only the recording path checks this: a direct device would try to allocate it.
TEST(ThreadedDynamicVBO, ChunkTooLargeForTheStreamIsRefusedWithAnError)
{
    MappedGfxDevice device;
    const std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 2);
    auto& vbo = static_cast<ThreadedDynamicVBO&>(client->GetDynamicVBO());

    const LogCapture log;
    DynamicVBOPointers pointers{&device, &device};
    EXPECT_FALSE(vbo.GetChunk(1u << 20, 1u << 13, sizeof(uint16_t), 0, kPrimitiveTriangles, pointers));
    EXPECT_EQ(pointers.vertices, nullptr);
    EXPECT_EQ(vbo.GetRecordedChunk().topology, -1);
    EXPECT_TRUE(log.Contains("DynamicVBO chunk larger than the command stream can carry"));
    vbo.ReleaseChunk(1, 0);
    vbo.DrawChunk(nullptr, 0);
    client->FinishCommands();
    EXPECT_EQ(device.buffers.size(), 0u);
}

// A release claiming more than the chunk was opened for sends what its arrays
// hold, never the memory behind them.
TEST(ThreadedDynamicVBO, ReleasingMoreThanAskedForSendsOnlyWhatWasAskedFor)
{
    GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().hasNativeQuad = false;
    struct Case
    {
        uint32_t vertices, indices, releasedVertices, releasedIndices;
    } cases[] = {{3, 0, 30, 0}, {4, 6, 4, 600}, {4, 6, 400, 7}, {4, 0, 4, 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.vertices << "/" << c.indices << " released as " << c.releasedVertices << "/" << c.releasedIndices);
        DrawLogDevice device, reference;
        const std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 2);
        for (GfxDevice* target : {static_cast<GfxDevice*>(&reference), static_cast<GfxDevice*>(client.get())})
        {
            const bool claimsMore = target == client.get();
            DynamicVBO& vbo = target->GetDynamicVBO();
            DynamicVBOPointers pointers;
            ASSERT_TRUE(vbo.GetChunk(16, c.vertices, sizeof(uint16_t), c.indices, kPrimitiveTriangles, pointers));
            for (uint32_t i = 0; i < 16 * c.vertices; ++i)
                static_cast<uint8_t*>(pointers.vertices)[i] = static_cast<uint8_t>(i * 3);
            for (uint32_t i = 0; i < c.indices; ++i)
                static_cast<uint16_t*>(pointers.indices)[i] = static_cast<uint16_t>(i % c.vertices);
            vbo.ReleaseChunk(claimsMore ? c.releasedVertices : c.vertices, claimsMore ? c.releasedIndices : c.indices);
            vbo.DrawChunk(nullptr, 0);
        }
        client->FinishCommands();
        EXPECT_EQ(device.lines, reference.lines);
        EXPECT_EQ(device.lines.size(), 1u);
    }
    GetGraphicsCaps() = saved;
}

// Acquired space lives until the frame ends: a draw of it afterwards draws
// nothing rather than whatever the buffer holds there by then.
TEST(AcquireDynamicChunk, ADrawAfterTheFrameEndedDrawsNothing)
{
    const DrawBuffersRange range = {kPrimitiveTriangles, 0, 6, 0, 0, 4, 0, 0};
    for (const bool frameEnded : {false, true})
    {
        SCOPED_TRACE(frameEnded ? "after the frame end" : "in its frame");
        DrawLogDevice device;
        const DynamicBufferHandle vertices = AcquireDynamicChunk(device, kDynamicBufferVertex, 4, 16);
        const DynamicBufferHandle indices = AcquireDynamicChunk(device, kDynamicBufferIndex, 6, sizeof(uint16_t));
        if (frameEnded)
        {
            device.GetDynamicVBO().RecycleTransientBuffers();
        }
        uint32_t command = kGfxAsyncCommandNone;
        device.DrawMeshBuffers(vertices, 16, indices, kPrimitiveTriangles, &command, &range, 1, nullptr, 0);
        EXPECT_EQ(device.lines.size(), frameEnded ? 0u : 1u);
    }
}

TEST(AcquireDynamicChunk, NamesTheCallingThreadsBufferOfTheKindWithSpaceReserved)
{
    MappedGfxDevice device;
    DynamicVBO& vbo = device.GetDynamicVBO();
    for (const uint32_t type : {kDynamicBufferVertex, kDynamicBufferIndex})
    {
        const DynamicBufferHandle chunk = AcquireDynamicChunk(device, type, 10, 16);
        ASSERT_NE(chunk.buffer, nullptr);
        EXPECT_EQ(chunk.owned, 0);
        EXPECT_EQ(chunk.type, type);
        EXPECT_EQ(chunk.region, nullptr);
        EXPECT_EQ(chunk.mappedAddress, 0u);
        EXPECT_EQ(vbo.ResolveHandle(chunk).buffer, chunk.buffer);
        // The next reservation of the kind starts after this one, which keeps its start.
        const DynamicBufferHandle next = AcquireDynamicChunk(device, type, 1, 16);
        EXPECT_EQ(vbo.GetHandleOffset(next), 160u);
        EXPECT_EQ(vbo.GetHandleOffset(chunk), 0u);
    }
}
