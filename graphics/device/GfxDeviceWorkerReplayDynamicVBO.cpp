// The worker's side of the client's dynamic geometry: each released chunk is
// written into the real device's DynamicVBO as one chunk of the render thread.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"

namespace
{
// Replays dynamic geometry through the real device's DynamicVBO. A release command copies one
// chunk from the stream into buffers obtained from GetChunk, and a later draw command draws
// without naming a chunk, so their order in the stream matters. Mesh draws, space reservations and
// the end-of-frame recycling go to the same object.
DynamicVBO& RealDynamicVBO(GfxDeviceWorker& worker) { return worker.GetRealDevice()->GetDynamicVBO(); }

// A chunk the real device refuses still has its data read, so the stream stays in step.
int ReleaseChunk(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const DynamicVBOChunk chunk = ReadGfxRecord<DynamicVBOChunk>(stream);
    DynamicVBO& vbo = RealDynamicVBO(worker);
    DynamicVBOPointers pointers;
    const bool locked = vbo.GetChunk(chunk.vertexStride, chunk.vertexCount, chunk.indexStride, chunk.indexCount, chunk.topology, pointers);
    // Vertices precede indices in the stream. With a stride of 32 and 100 vertices this takes 3200
    // bytes, whether or not the lock succeeded.
    stream.ReadStreamingData(locked ? pointers.vertices : nullptr, chunk.vertexStride * chunk.vertexCount);
    // An unindexed chunk has no index data in the stream, so there is nothing to read or skip.
    if (chunk.indexCount != 0)
        stream.ReadStreamingData(locked ? pointers.indices : nullptr, chunk.indexStride * chunk.indexCount);
    // A refused chunk was never obtained, so there is nothing to release.
    if (locked)
        vbo.ReleaseChunk(chunk.vertexCount, chunk.indexCount);
    return 0;
}

int DrawChunk(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdDrawDynamicChunk& draw = ReadGfxRecord<GfxCmdDrawDynamicChunk>(stream);
    RealDynamicVBO(worker).DrawChunk(draw.declaration, draw.channelFlags);
    return 0;
}

int DrawMeshBuffers(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdDrawMeshBuffers record = ReadGfxRecord<GfxCmdDrawMeshBuffers>(stream);
    // The ranges follow the record and are used in place, without a copy.
    DrawRecordedMeshBuffers(*worker.GetRealDevice(), record, ReadGfxArray<DrawBuffersRange>(stream, record.rangeCount));
    return 0;
}

int ReserveSpace(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdReserveDynamicSpace record = ReadGfxRecord<GfxCmdReserveDynamicSpace>(stream);
    // Passes on the reservation number the client recorded, narrowed to 16 bits.
    RealDynamicVBO(worker).ReserveNumberedSpace(record.type, static_cast<uint32_t>(record.count), record.stride,
                                                static_cast<uint16_t>(record.reservation));
    return 0;
}

int ReleaseAllBuffers(GfxDeviceWorker& worker, ThreadedStreamBuffer&)
{
    RealDynamicVBO(worker).ReleaseAllBuffers();
    return 0;
}

int EndFrame(GfxDeviceWorker& worker, ThreadedStreamBuffer&)
{
    RealDynamicVBO(worker).RecycleTransientBuffers();
    return 0;
}

// Only this table exposes the handlers, which are local to the file.
constexpr GfxReplayEntry kDynamicVBOEntries[] = {
    {kGfxCmd_DynamicVBOReleaseChunk, ReleaseChunk},
    {kGfxCmd_DynamicVBODrawChunk, DrawChunk},
    {kGfxCmd_DrawMeshBuffers, DrawMeshBuffers},
    {kGfxCmd_ReserveDynamicSpace, ReserveSpace},
    {kGfxCmd_DynamicVBOReleaseAllBuffers, ReleaseAllBuffers},
    {kGfxCmd_DynamicVBOEndFrame, EndFrame},
};
}  // namespace

void DrawRecordedMeshBuffers(GfxDevice& device, const GfxCmdDrawMeshBuffers& record, const DrawBuffersRange* ranges)
{
    // Recorded buffer handles are resolved here, at replay, against the real device's DynamicVBO.
    DynamicVBO& vbo = device.GetDynamicVBO();
    // The device takes a pointer to the id, so it gets a local copy and the const record stays
    // unchanged.
    uint32_t uploadCommandId = record.uploadCommandId;
    device.DrawMeshBuffers(vbo.ResolveHandle(record.vertexBuffer), record.stride, vbo.ResolveHandle(record.indexBuffer), record.topology,
                           &uploadCommandId, ranges, record.rangeCount, record.declaration, record.channelFlags);
}

GfxReplayEntries GetGfxDynamicVBOReplayEntries() { return {kDynamicVBOEntries, sizeof(kDynamicVBOEntries) / sizeof(kDynamicVBOEntries[0])}; }
