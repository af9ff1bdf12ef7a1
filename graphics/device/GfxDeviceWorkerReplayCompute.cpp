// The worker's side of the client's readback, buffer and compute commands.
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxComputeConstantBufferCells.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/GfxThreadedAsyncReadback.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

// Replays readback, buffer, random-write and compute commands against the real device. A handler
// takes its record, and the arrays or data blocks that follow it, off the stream in recorded
// order, makes the device call and returns 0. Readbacks and compute programs are reached through
// memory shared by several commands: the create handler stores the real object there, and later
// handlers look it up when they run. Handlers that produce something the client waits for signal
// completion last, and those that read a data block release the reads only after the device call.
// The table at the end pairs command ids with handlers.
GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }
ThreadedAsyncReadbackData* Readback(Stream& stream)
{
    // Records carry a const void pointer, so constness has to be cast away before the worker can
    // write to the object.
    return static_cast<ThreadedAsyncReadbackData*>(const_cast<void*>(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
}
// A cell is a slot holding the real program handle. CreateComputeProgram fills it, and the other
// compute handlers dereference it during replay, so a command can be recorded before the program
// exists.
GfxComputeProgram* Cell(const void* pointer) { return static_cast<GfxComputeProgram*>(const_cast<void*>(pointer)); }

int CreateAsyncReadbackData(Worker& worker, Stream& stream)
{
    // Stores the real object in the client's data, where the request, update and destroy commands
    // find it.
    Readback(stream)->real = Device(worker).CreateAsyncReadbackData();
    return 0;
}
int DestroyAsyncReadbackData(Worker& worker, Stream& stream)
{
    ThreadedAsyncReadbackData* data = Readback(stream);
    // The real object goes first, because its pointer is held in the data that the next line
    // frees.
    Device(worker).DeleteAsyncReadbackData(data->real);
    VISTREL_DELETE(data, MemLabelId::GfxThread);
    return 0;
}
int RequestAsyncReadback(Worker& worker, Stream& stream)
{
    const GfxCmdAsyncReadback record = ReadGfxRecord<GfxCmdAsyncReadback>(stream);
    // Both records are read before the deleted test. Returning earlier would leave the request in
    // the stream, to be taken for the next command.
    const GfxAsyncReadbackRequest request = ReadGfxRecord<GfxAsyncReadbackRequest>(stream);
    if (record.data->deleted)
        return 0;
    Device(worker).RequestAsyncReadback(record.data->real, request);
    // Remembers which request has reached the device, so that UpdateAsyncReadback can match its
    // own counter against it. With ranRequest at 5, an update naming 5 goes through and one naming
    // 6 does nothing to the readback.
    record.data->ranRequest = static_cast<int32_t>(record.requestCounter);
    record.data->Complete(record.data->ranRequest);
    return 0;
}
int UpdateAsyncReadback(Worker& worker, Stream& stream)
{
    const GfxCmdAsyncReadback record = ReadGfxRecord<GfxCmdAsyncReadback>(stream);
    // An update answers only for the request it names once that has run: one
    // still in an open display list has not (nor, maybe, has its readback object).
    if (record.data->ranRequest == static_cast<int32_t>(record.requestCounter) && record.data->real != nullptr)
    {
        Device(worker).UpdateAsyncReadback(record.data->real, record.wait != 0);
        record.data->Complete(record.data->ranRequest);
    }
    // The signal lies outside the match above: a waiting client must be woken even when the update
    // was skipped, or it would block forever.
    if (record.wait != 0)
        worker.SignalCompletion();
    return 0;
}

int UpdateBufferData(Worker& worker, Stream& stream)
{
    const GfxCmdBufferData record = ReadGfxRecord<GfxCmdBufferData>(stream);
    // Scratch is passed along as working space for the block, whose size comes from the record and
    // must match what was written to the stream.
    Device(worker).UpdateBufferById(record.buffer, ReadGfxDataBlock(stream, record.size, worker.Scratch()), record.offset, record.size);
    // Comes after the device call, since the block may still lie in stream memory while the device
    // reads it.
    stream.ReleaseReads();
    return 0;
}
int ReadBufferData(Worker& worker, Stream& stream)
{
    const GfxCmdBufferData record = ReadGfxRecord<GfxCmdBufferData>(stream);
    // The device writes straight to the client's destination pointer, so that memory must stay
    // valid until the completion signal.
    Device(worker).GetBufferDataById(record.buffer, record.destination, record.size, record.offset);
    // Signalled only after the data is in place, because the client may read the destination as
    // soon as it wakes.
    worker.SignalCompletion();
    return 0;
}
int SetBufferCounterValue(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 2);
    Device(worker).SetBufferCounterValue(v[0], v[1]);
    return 0;
}
int CopyBufferCounterValue(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 3);
    Device(worker).CopyBufferCounterValue(v[0], v[1], v[2]);
    return 0;
}
int UpdateBufferDataAfterJob(Worker& worker, Stream& stream)
{
    const GfxCmdBufferDataAfterJob record = ReadGfxRecord<GfxCmdBufferDataAfterJob>(stream);
    // No data block follows this record. The data is passed by pointer together with a fence, so
    // nothing is copied through the stream and no reads need releasing.
    Device(worker).UpdateBufferFromJob(record.fence, record.data, record.buffer, record.offset, record.size);
    return 0;
}
int CopyBuffer(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 2);
    Device(worker).CopyBuffer(v[0], v[1]);
    return 0;
}

int SetRandomWriteTargetTexture(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 2);
    // The index travels as an unsigned word and is cast back to signed, so a recorded 0xFFFFFFFF
    // arrives as -1.
    Device(worker).SetRandomWriteTargetTexture(static_cast<int32_t>(v[0]), static_cast<TextureID>(v[1]));
    return 0;
}
int SetRandomWriteTargetBuffer(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 2);
    Device(worker).SetRandomWriteTargetBuffer(static_cast<int32_t>(v[0]), v[1]);
    return 0;
}
int ClearRandomWriteTargets(Worker& worker, Stream&)
{
    Device(worker).ClearRandomWriteTargets();
    return 0;
}

int CreateComputeProgram(Worker& worker, Stream& stream)
{
    const GfxCmdCreateComputeProgram record = ReadGfxRecord<GfxCmdCreateComputeProgram>(stream);
    // Copied: reading a streamed code block gives the name's space back.
    const std::string name = record.nameLength > 0 ? ReadGfxString(stream) : "";
    ComputeProgramData data;
    // Must follow the name in the stream. With nameLength 0 no string was recorded and the code
    // block comes directly after the record.
    data.blob = ReadGfxDataBlock(stream, record.codeSize, worker.Scratch());
    data.size = record.codeSize;
    // A program without a name gets a null pointer, not an empty string. The pointer refers to the
    // local string above, which outlives the create call.
    data.name = record.nameLength > 0 ? name.c_str() : nullptr;
    *Cell(record.cell) = Device(worker).CreateComputeProgram(data);
    // The program has been created from the blob by now, so its stream space can be handed back.
    stream.ReleaseReads();
    return 0;
}
int DestroyComputeProgram(Worker& worker, Stream& stream)
{
    GfxComputeProgram* cell = Cell(ReadGfxRecord<GfxCmdPointer>(stream).pointer);
    // The handle is read from the cell before the cell is freed. Any command that uses this cell
    // must therefore come earlier in the stream.
    Device(worker).DestroyComputeProgram(*cell);
    VISTREL_FREE(MemLabelId::GfxThread, cell);
    return 0;
}
int FillComputeProgramInfo(Worker& worker, Stream& stream)
{
    const GfxCmdFillComputeProgramInfo record = ReadGfxRecord<GfxCmdFillComputeProgramInfo>(stream);
    *record.result = Device(worker).FillComputeProgramInfo(*Cell(record.cell), record.arguments[0], record.arguments[1], record.arguments[2],
                                                           record.flag != 0);
    // The result is written through the client's pointer first; signalling sooner would let the
    // client read it unfinished.
    worker.SignalCompletion();
    return 0;
}
// Both read a count and that many cells.
int CreateComputeConstantBuffers(Worker& worker, Stream& stream)
{
    const int32_t count = static_cast<int32_t>(ReadGfxRecord<GfxCmdValue>(stream).value);
    // The stream holds pointers to cells, not handles, so the new buffers can be stored where
    // later updates will look for them.
    CreateComputeConstantBuffersInCells(Device(worker), count, ReadGfxArray<ConstantBufferHandle*>(stream, count));
    return 0;
}
int DestroyComputeConstantBuffers(Worker& worker, Stream& stream)
{
    const int32_t count = static_cast<int32_t>(ReadGfxRecord<GfxCmdValue>(stream).value);
    DestroyComputeConstantBufferCells(Device(worker), count, ReadGfxArray<ConstantBufferHandle*>(stream, count));
    return 0;
}
int UpdateComputeConstantBuffers(Worker& worker, Stream& stream)
{
    const uint32_t count = ReadGfxRecord<GfxCmdValue>(stream).value;
    // The device takes parallel arrays while the stream interleaves one entry per buffer, so the
    // entries are split up here. Copying them also keeps them valid while the data block is read,
    // which can give earlier stream space back.
    std::vector<ConstantBufferHandle*> buffers(count);
    std::vector<uint32_t> offsets(count), sizes(count);
    std::vector<int32_t> bindPoints(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const GfxCmdComputeConstantBuffer& entry = ReadGfxRecord<GfxCmdComputeConstantBuffer>(stream);
        buffers[i] = entry.buffer;
        offsets[i] = entry.offset;
        sizes[i] = entry.size;
        bindPoints[i] = entry.bindPoint;
    }
    // One size and one block follow all the entries, and the block serves all the buffers. For
    // count 2 the order is two entries, the size, then the data.
    const uint64_t size = ReadGfxRecord<GfxCmdSize>(stream).size;
    const void* data = ReadGfxDataBlock(stream, size, worker.Scratch());
    // Sizes go before offsets in this call, the reverse of their order in the loop above.
    Device(worker).SetComputeConstantBuffers(static_cast<int32_t>(count), buffers.data(), sizes.data(), offsets.data(), bindPoints.data(), data);
    stream.ReleaseReads();
    return 0;
}
int SetComputeResources(Worker& worker, Stream& stream)
{
    const uint32_t* counts = ReadGfxArray<uint32_t>(stream, 3);
    ComputeResourceBindings bindings;
    bindings.textureCount = static_cast<int32_t>(counts[0]);
    bindings.bufferCount = static_cast<int32_t>(counts[1]);
    bindings.randomWriteCount = static_cast<int32_t>(counts[2]);
    // The three arrays are used in place in the stream, without a copy. They have to be read in
    // this order, textures, buffers, random writes, which is also the order of the counts.
    bindings.textures = ReadGfxArray<ComputeTextureBinding>(stream, bindings.textureCount);
    bindings.buffers = ReadGfxArray<ComputeBufferBinding>(stream, bindings.bufferCount);
    bindings.randomWrites = ReadGfxArray<ComputeRandomWriteBinding>(stream, bindings.randomWriteCount);
    Device(worker).SetComputeResources(bindings);
    return 0;
}
int SetComputeProgram(Worker& worker, Stream& stream)
{
    // The cell is dereferenced here, at replay, so it must already have been filled by the create
    // command.
    Device(worker).SetComputeProgram(*Cell(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
    return 0;
}
int DispatchCompute(Worker& worker, Stream& stream)
{
    const GfxCmdComputeDispatch& record = ReadGfxRecord<GfxCmdComputeDispatch>(stream);
    Device(worker).DispatchComputeProgram(*Cell(record.cell), record.values[0], record.values[1], record.values[2]);
    return 0;
}
int DispatchComputeIndirect(Worker& worker, Stream& stream)
{
    const GfxCmdComputeDispatch& record = ReadGfxRecord<GfxCmdComputeDispatch>(stream);
    // The indirect form shares the dispatch record but passes on only the first two values, where
    // the direct form passes three.
    Device(worker).DispatchComputeProgramIndirect(*Cell(record.cell), record.values[0], record.values[1]);
    return 0;
}

// Ties each command id to the handler that knows its record layout. A wrong pairing would read the
// wrong number of bytes and put the rest of the stream out of step.
constexpr GfxReplayEntry kComputeEntries[] = {
    {kGfxCmd_CreateAsyncReadbackData, CreateAsyncReadbackData},
    {kGfxCmd_DestroyAsyncReadbackData, DestroyAsyncReadbackData},
    {kGfxCmd_RequestAsyncReadback, RequestAsyncReadback},
    {kGfxCmd_UpdateAsyncReadback, UpdateAsyncReadback},
    {kGfxCmd_UpdateBufferData, UpdateBufferData},
    {kGfxCmd_ReadBufferData, ReadBufferData},
    {kGfxCmd_SetBufferCounterValue, SetBufferCounterValue},
    {kGfxCmd_CopyBufferCounterValue, CopyBufferCounterValue},
    {kGfxCmd_UpdateBufferDataAfterJob, UpdateBufferDataAfterJob},
    {kGfxCmd_CopyBuffer, CopyBuffer},
    {kGfxCmd_SetRandomWriteTargetTexture, SetRandomWriteTargetTexture},
    {kGfxCmd_SetRandomWriteTargetBuffer, SetRandomWriteTargetBuffer},
    {kGfxCmd_ClearRandomWriteTargets, ClearRandomWriteTargets},
    {kGfxCmd_CreateComputeProgram, CreateComputeProgram},
    {kGfxCmd_DestroyComputeProgram, DestroyComputeProgram},
    {kGfxCmd_FillComputeProgramInfo, FillComputeProgramInfo},
    {kGfxCmd_CreateComputeConstantBuffers, CreateComputeConstantBuffers},
    {kGfxCmd_DestroyComputeConstantBuffers, DestroyComputeConstantBuffers},
    {kGfxCmd_UpdateComputeConstantBuffers, UpdateComputeConstantBuffers},
    {kGfxCmd_SetComputeResources, SetComputeResources},
    {kGfxCmd_SetComputeProgram, SetComputeProgram},
    {kGfxCmd_DispatchCompute, DispatchCompute},
    {kGfxCmd_DispatchComputeIndirect, DispatchComputeIndirect},
};
}  // namespace

// The count is derived from the array, so a new row is picked up without another edit.
GfxReplayEntries GetGfxComputeReplayEntries() { return {kComputeEntries, sizeof(kComputeEntries) / sizeof(kComputeEntries[0])}; }
