// Scripts of dynamic geometry as renderers make it: chunks written, released
// and drawn; vertex and index space acquired, filled by an async upload and
// drawn as mesh buffers; the dynamic buffers released; display lists around
// any of it. One script run on the device itself, through a forwarding client
// and through a client whose render thread replays it must draw the same
// bytes in the same order on the real device.
// A client without a render thread reserves and uploads at once while it
// records a display list, and draws at the list's end: in a list, space is
// acquired and uploaded at most once each, before anything in the list draws
// it, and the buffers are not released.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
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
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
uint64_t Checksum(const uint8_t* bytes, size_t size)
{
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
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
            std::string line = "draw " + std::to_string(topology) + " " + std::to_string(range.vertexCount) + " " +
                               std::to_string(range.indexCount) + " " +
                               std::to_string(Checksum(Bytes(streams[0].buffer, size_t(firstVertex) * strides[0]), size_t(range.vertexCount) * strides[0]));
            if (indexBuffer != nullptr)
                line += " " + std::to_string(Checksum(Bytes(indexBuffer, range.firstIndexByte), range.indexCount * sizeof(uint16_t)));
            lines.push_back(line);
        }
    }
    std::vector<std::string> lines;
};

struct Upload
{
    GfxAsyncDependentItem item;
    uint8_t seed;
};

void FillUpload(void* userData, uint32_t)
{
    const Upload& upload = *static_cast<Upload*>(userData);
    const GfxAsyncDependentItem& item = upload.item;
    if (item.outputA != nullptr)
        for (uint32_t i = 0; i < item.countA * item.elementSizeA; ++i)
            static_cast<uint8_t*>(item.outputA)[i] = static_cast<uint8_t>(i * 11 + upload.seed);
    if (item.outputB != nullptr)
        for (uint32_t i = 0; i < item.countB; ++i)
            static_cast<uint16_t*>(item.outputB)[i] = static_cast<uint16_t>((i + upload.seed) % item.countA);
}

// The acquired space the script fills and draws.
struct Acquired
{
    DynamicBufferHandle vertices, indices;
    uint32_t vertexCount = 0, stride = 0, indexCount = 0;
    uint32_t uploadId = kGfxAsyncCommandNone;
    bool uploaded = false;
};

// Runs the script; a client (mode 1 or 2) also records display lists.
std::vector<std::string> Run(const uint8_t* data, size_t size, int32_t mode)
{
    DrawLogDevice device;
    // A render thread runs an upload later: its items live until the client is gone.
    std::deque<Upload> uploads;
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, mode);
    GfxDevice& target = DeviceForMode(device, client);
    DynamicVBO& vbo = target.GetDynamicVBO();
    ByteInput input(data, size);
    Acquired acquired;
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
                for (uint32_t i = 0; i < writtenVertices * stride; ++i)
                    static_cast<uint8_t*>(pointers.vertices)[i] = static_cast<uint8_t>(i * 7 + op);
                for (uint32_t i = 0; i < writtenIndices; ++i)
                    static_cast<uint16_t*>(pointers.indices)[i] = static_cast<uint16_t>((i * 5 + op) % writtenVertices);
                vbo.ReleaseChunk(writtenVertices, writtenIndices);
                chunkReleased = true;
                break;
            }
            case 1:
                if (chunkReleased)
                    vbo.DrawChunk(nullptr, 0);
                break;
            case 2:
                if (inList && (listAcquired || listDrawnMesh))
                    break;
                listAcquired = inList;
                acquired = Acquired{};
                acquired.vertexCount = 1 + input.Byte() % 32;
                acquired.stride = 4 * (1 + input.Byte() % 8);
                acquired.indexCount = 1 + input.Byte() % 48;
                acquired.vertices = AcquireDynamicChunk(target, kDynamicBufferVertex, acquired.vertexCount, acquired.stride);
                acquired.indices = AcquireDynamicChunk(target, kDynamicBufferIndex, acquired.indexCount, sizeof(uint16_t));
                if (acquired.vertices.buffer == nullptr || acquired.indices.buffer == nullptr)
                    __builtin_trap();
                break;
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
                break;
            }
            case 5:
                // Nothing drawn afterwards reads the buffers let go here.
                if (inList)
                    break;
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
    const std::vector<std::string> direct = Run(data, size, 0);
    for (int32_t mode = 1; mode <= 2; ++mode)
        if (Run(data, size, mode) != direct)
            __builtin_trap();
    return 0;
}
