// Scripts of dynamic geometry as renderers make it: chunks written, released
// and drawn; vertex and index space acquired, filled by an async upload and
// drawn as mesh buffers; the dynamic buffers released; frames ended; display
// lists around any of it. One script run on the device itself, through a forwarding client
// and through a client whose render thread replays it must draw the bytes the
// script wrote, in the order it drew them, on the real device.
// A client without a render thread reserves and uploads at once while it
// records a display list, and draws at the list's end: in a list, space is
// acquired and uploaded at most once each, before anything in the list draws
// it, and the buffers are not released nor the frame ended.
// An op is the byte's low three bits; bit 3 picks its variant: a chunk of
// lines, space of thousands of elements (so that a buffer fills up and is
// replaced under space acquired in it), the frame's end instead of releasing
// every buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/fuzz/ByteInput.h"
#include "graphics/device/fuzz/PatternFill.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
// The library's hash of the bytes: the fuzz build traces every compare of a
// byte loop, and checksumming megabytes of draws that way took most of a run.
size_t Checksum(const void* bytes, size_t size)
{
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), size));
}

// One draw with the bytes it reads; no indices for a draw without them.
std::string DrawLine(int32_t topology, uint32_t vertexCount, uint32_t indexCount, const uint8_t* vertices, size_t vertexBytes, const uint8_t* indices)
{
    std::string line = "draw " + std::to_string(topology) + " " + std::to_string(vertexCount) + " " + std::to_string(indexCount) + " " +
                       std::to_string(Checksum(vertices, vertexBytes));
    if (indices != nullptr)
        line += " " + std::to_string(Checksum(indices, indexCount * sizeof(uint16_t)));
    return line;
}

// Logs each draw with the bytes it reads.
class DrawLogDevice : public MappedGfxDevice
{
public:
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration*) override
    {
        for (int32_t r = 0; r < rangeCount; ++r)
        {
            const DrawBuffersRange& range = ranges[r];
            const uint32_t firstVertex = indexBuffer != nullptr ? range.baseVertex : range.firstVertex;
            const size_t vertexBytes = size_t(range.vertexCount) * strides[0];
            lines.push_back(DrawLine(topology, range.vertexCount, range.indexCount, Read(streams[0].buffer, size_t(firstVertex) * strides[0], vertexBytes),
                                     vertexBytes,
                                     indexBuffer != nullptr ? Read(indexBuffer, range.firstIndexByte, size_t(range.indexCount) * sizeof(uint16_t)) : nullptr));
        }
    }
    std::vector<std::string> lines;

private:
    // A draw from a released buffer, or past a buffer's end, reads memory the
    // real device no longer (or never) gave it: the stub keeps the bytes, so it is caught here.
    const uint8_t* Read(GfxBuffer* buffer, size_t offset, size_t bytes)
    {
        const BufferRecord* record = buffer != nullptr ? Find(buffer) : nullptr;
        if (record == nullptr || record->released || offset > record->contents.size() || bytes > record->contents.size() - offset)
            __builtin_trap();
        return record->contents.data() + offset;
    }
};

struct Upload
{
    GfxAsyncDependentItem item;
    uint8_t seed;
};

// The bytes of every write (vertices by FillPattern), so that a draw's expected
// bytes can be made again.
void FillIndices(uint16_t* indices, uint32_t first, uint32_t count, uint32_t step, uint8_t seed, uint32_t vertexCount)
{
    for (uint32_t i = 0; i < count; ++i)
        indices[i] = static_cast<uint16_t>(((first + i) * step + seed) % vertexCount);
}

void FillUpload(void* userData, uint32_t)
{
    const Upload& upload = *static_cast<Upload*>(userData);
    const GfxAsyncDependentItem& item = upload.item;
    if (item.outputA != nullptr)
        FillPattern(static_cast<uint8_t*>(item.outputA), size_t(item.countA) * item.elementSizeA, 11, upload.seed);
    if (item.outputB != nullptr)
        FillIndices(static_cast<uint16_t*>(item.outputB), 0, item.countB, 1, upload.seed, item.countA);
}

// What a draw of written vertices and indices reads.
std::string ExpectedDraw(int32_t topology, uint32_t vertexCount, uint32_t stride, uint32_t vertexStep, uint8_t seed, uint32_t firstIndex,
                         uint32_t indexCount, uint32_t indexStep, uint32_t indexedVertices, bool indexed)
{
    std::vector<uint8_t> vertices(size_t(vertexCount) * stride);
    FillPattern(vertices.data(), vertices.size(), vertexStep, seed);
    std::vector<uint16_t> indices(indexCount);
    FillIndices(indices.data(), firstIndex, indexCount, indexStep, seed, indexedVertices);
    return DrawLine(topology, vertexCount, indexed ? indexCount : 0, vertices.data(), vertices.size(),
                    indexed ? reinterpret_cast<const uint8_t*>(indices.data()) : nullptr);
}

// The acquired space the script fills and draws.
struct Acquired
{
    DynamicBufferHandle vertices, indices;
    uint32_t vertexCount = 0, stride = 0, indexCount = 0;
    uint32_t uploadId = kGfxAsyncCommandNone;
    bool uploaded = false;
    uint8_t uploadSeed = 0;
};

// The last released chunk as written.
struct Released
{
    int32_t topology = 0;
    uint32_t stride = 0, vertices = 0, indices = 0;
    bool indexed = false;
    uint8_t seed = 0;
};

// Runs the script; a client (mode 1 or 2) also records display lists. The
// draws the script expects go to `expected`.
std::vector<std::string> Run(const uint8_t* data, size_t size, int32_t mode, std::vector<std::string>& expected)
{
    DrawLogDevice device;
    // A render thread runs an upload later: its items live until the client is gone.
    std::deque<Upload> uploads;
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, mode);
    GfxDevice& target = DeviceForMode(device, client);
    DynamicVBO& vbo = target.GetDynamicVBO();
    ByteInput input(data, size);
    Acquired acquired;
    Released released;
    bool chunkReleased = false;
    // The script's display list, which only a client records, and what it holds so far.
    bool inList = false;
    bool recording = false;
    bool listAcquired = false, listUploaded = false, listDrawnMesh = false;
    for (int ops = 0; ops < 64 && !input.Empty(); ++ops)
    {
        const uint8_t op = input.Byte();
        switch (op % 8)
        {
            case 0:
            {
                // Fewer vertices and indices may be written than were asked for.
                const uint32_t stride = 4 * (1 + input.Byte() % 8);
                const uint32_t vertexCount = 1 + input.Byte() % 48;
                const uint32_t indexCount = input.Byte() % 64;
                const uint32_t writtenVertices = vertexCount - input.Byte() % vertexCount;
                const uint32_t writtenIndices = indexCount == 0 ? 0 : indexCount - input.Byte() % (indexCount + 1);
                const int32_t topology = (op & 8) ? kPrimitiveLines : kPrimitiveTriangles;
                DynamicVBOPointers pointers;
                if (!vbo.GetChunk(stride, vertexCount, sizeof(uint16_t), indexCount, topology, pointers))
                    break;
                FillPattern(static_cast<uint8_t*>(pointers.vertices), size_t(writtenVertices) * stride, 7, op);
                FillIndices(static_cast<uint16_t*>(pointers.indices), 0, writtenIndices, 5, op, writtenVertices);
                vbo.ReleaseChunk(writtenVertices, writtenIndices);
                released = {topology, stride, writtenVertices, writtenIndices, indexCount != 0, op};
                chunkReleased = true;
                break;
            }
            case 1:
                if (!chunkReleased)
                    break;
                vbo.DrawChunk(nullptr, 0);
                // Nothing is drawn of a chunk with no vertices, or with none of the indices it asked for.
                if (released.vertices != 0 && (!released.indexed || released.indices != 0))
                    expected.push_back(ExpectedDraw(released.topology, released.vertices, released.stride, 7, released.seed, 0, released.indices, 5,
                                                    released.vertices, released.indexed));
                break;
            case 2:
                if (inList && (listAcquired || listDrawnMesh))
                    break;
                listAcquired = inList;
            {
                const uint32_t scale = (op & 8) ? 1024 : 1;
                acquired = Acquired{};
                acquired.vertexCount = (1 + input.Byte() % 32) * scale;
                acquired.stride = 4 * (1 + input.Byte() % 8);
                acquired.indexCount = (1 + input.Byte() % 48) * scale;
                acquired.vertices = AcquireDynamicChunk(target, kDynamicBufferVertex, acquired.vertexCount, acquired.stride);
                acquired.indices = AcquireDynamicChunk(target, kDynamicBufferIndex, acquired.indexCount, sizeof(uint16_t));
                if (acquired.vertices.buffer == nullptr || acquired.indices.buffer == nullptr)
                    __builtin_trap();
                break;
            }
            case 3:
            {
                if (acquired.vertexCount == 0 || (inList && (listUploaded || listDrawnMesh)))
                    break;
                listUploaded = inList;
                Upload& upload = uploads.emplace_back(
                    Upload{{nullptr, nullptr, acquired.vertexCount, acquired.indexCount, acquired.stride, sizeof(uint16_t)}, input.Byte()});
                GfxAsyncDependentBatch batch;
                batch.commandId = GetGfxDeviceAsyncCommandScheduler().AllocateId(true);
                batch.perItem = &FillUpload;
                batch.userData = &upload;
                batch.items = &upload.item;
                batch.count = 1;
                batch.bufferA = &acquired.vertices;
                batch.bufferB = &acquired.indices;
                target.ExecuteAsyncWithDependencies(batch);
                target.SyncAsyncCommands();
                acquired.uploadId = batch.commandId;
                acquired.uploaded = true;
                acquired.uploadSeed = upload.seed;
                break;
            }
            case 4:
            {
                if (!acquired.uploaded)
                    break;
                listDrawnMesh = inList;
                const uint32_t firstIndex = input.Byte() % acquired.indexCount;
                const uint32_t indexCount = 1 + input.Byte() % (acquired.indexCount - firstIndex);
                const DrawBuffersRange range = {kPrimitiveTriangles, uint32_t(firstIndex * sizeof(uint16_t)), indexCount, 0, 0, acquired.vertexCount, 0, 0};
                uint32_t uploadId = acquired.uploadId;
                target.DrawMeshBuffers(acquired.vertices, acquired.stride, acquired.indices, kPrimitiveTriangles, &uploadId, &range, 1, nullptr, 0);
                expected.push_back(ExpectedDraw(kPrimitiveTriangles, acquired.vertexCount, acquired.stride, 11, acquired.uploadSeed, firstIndex, indexCount, 1,
                                                acquired.vertexCount, true));
                break;
            }
            case 5:
                // Nothing drawn afterwards reads the buffers let go here, nor
                // space acquired in the frame that ends here.
                if (inList)
                    break;
                if (op & 8)
                    target.FinishDeviceFrame();
                else
                    vbo.ReleaseAllBuffers();
                acquired = Acquired{};
                chunkReleased = false;
                break;
            case 6:
                if (inList)
                    break;
                inList = true;
                listAcquired = listUploaded = listDrawnMesh = false;
                recording = client && client->BeginDisplayListRecording();
                break;
            case 7:
                inList = false;
                if (recording)
                {
                    ThreadedDisplayList* list = nullptr;
                    if (client->EndDisplayListRecording(&list, nullptr))
                        list->Release();
                    recording = false;
                }
                break;
        }
    }
    if (recording)
    {
        ThreadedDisplayList* list = nullptr;
        if (client->EndDisplayListRecording(&list, nullptr))
            list->Release();
    }
    if (client)
        client->FinishCommands();
    client.reset();
    return device.lines;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    GetGraphicsCaps().hasNativeQuad = false;
    if (!IsJobSystemCreated())
        JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int32_t mode = 0; mode <= 2; ++mode)
    {
        std::vector<std::string> expected;
        if (Run(data, size, mode, expected) != expected)
            __builtin_trap();
    }
    return 0;
}
