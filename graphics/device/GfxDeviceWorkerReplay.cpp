// What the worker does for each command id: reads the record the client wrote
// (GfxCommandRecords.h) and runs the operation on the real device.
#include "graphics/device/GfxDeviceWorkerReplay.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxClientStateRecords.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxThreadableDevice.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

// Yields a reference into the stream's memory, not a copy. Handlers that read streamed data
// afterwards copy the record first, because such a read releases the bytes before it.
template<typename T>
const T& Record(Stream& stream)
{
    return ReadGfxRecord<T>(stream);
}
GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }
// The command carries just an address, so the object behind it has to stay alive until the command
// is replayed.
template<typename T>
const T* Pointer(Stream& stream)
{
    return static_cast<const T*>(Record<GfxCmdPointer>(stream).pointer);
}
// For commands that fill in, destroy or release the client's object; the record itself stores the
// address as a pointer to const data.
template<typename T>
T* MutablePointer(Stream& stream)
{
    return const_cast<T*>(Pointer<T>(stream));
}

int Quit(Worker& worker, Stream&)
{
    // The waiter may wake while the replay loop is still winding down. StopWorkerThread joins the
    // thread, and that join is what guarantees it has ended.
    worker.SignalCompletion();
    // A non-zero result makes RunCommandStream leave its loop; the other handlers in this file
    // return 0.
    return 1;
}

// The main thread takes the device until the matching acquire.
int ReleaseOwnership(Worker& worker, Stream&)
{
    Device(worker).ReleaseThreadOwnership();
    // Cleared before the signal: once the waiter runs, ServicePendingRequests must already refuse
    // to touch the device from this thread.
    worker.SetDeviceOwned(false);
    worker.SignalCompletion();
    return 0;
}

int AcquireOwnership(Worker& worker, Stream& stream)
{
    Device(worker).AcquireThreadOwnership();
    SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
    // Has to be true before ServicePendingRequests below, which returns at once while the flag is
    // false and would leave the requests queued.
    worker.SetDeviceOwned(true);
    worker.SignalCompletion();
    // Requests that came while another thread held the device.
    worker.ServicePendingRequests(&stream);
    return 0;
}

int ServiceRequests(Worker& worker, Stream&)
{
    // Drains the queue without looking at the pending flag. If the poll hook has served the
    // requests already, the queue is empty and this does nothing.
    worker.DrainRequests();
    return 0;
}

int InvalidateState(Worker& worker, Stream&)
{
    Device(worker).InvalidateState();
    return 0;
}

// Handlers of this shape, a device and one record, are listed in kForwardEntries. They get no
// worker, so they cannot signal completion, use the scratch buffer or end the stream.
void SetMaxBufferedFrames(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetMaxQueuedFrames(static_cast<int32_t>(record.value));
}

void Clear(GfxDevice& device, const GfxCmdClear& clear)
{
    device.Clear(clear.flags, clear.color, clear.depth, clear.stencil);
}

int ClearTargets(Worker& worker, Stream& stream)
{
    const GfxCmdClearTargets clear = Record<GfxCmdClearTargets>(stream);
    // The colours follow the record directly, and colorCount tells how many to take. Reading a
    // different number would leave the stream in the middle of the array, where the next command
    // id is expected.
    const ColorRGBA* colors = ReadGfxArray<ColorRGBA>(stream, static_cast<int32_t>(clear.colorCount));
    Device(worker).ClearTargets(clear.flags, colors, static_cast<int32_t>(clear.colorCount), clear.targetMask, clear.depth, clear.stencil);
    return 0;
}

void SetInvertProjectionMatrix(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetInvertProjectionMatrix(record.value != 0);
}

// The real state object goes into the client's record before any bind reads it.
int CreateBlendState(Worker& worker, Stream& stream)
{
    // The client's record holds both the input, sourceState, and the output, real. Nothing is
    // signalled back, because commands that bind the state come later in the same stream and find
    // the field filled.
    auto* record = MutablePointer<ClientBlendState>(stream);
    record->real = Device(worker).CreateBlendState(record->sourceState);
    return 0;
}
int CreateDepthState(Worker& worker, Stream& stream)
{
    auto* record = MutablePointer<ClientDepthState>(stream);
    record->real = Device(worker).CreateDepthState(record->sourceState);
    return 0;
}
int CreateStencilState(Worker& worker, Stream& stream)
{
    auto* record = MutablePointer<ClientStencilState>(stream);
    record->real = Device(worker).CreateStencilState(record->sourceState);
    return 0;
}
int CreateRasterState(Worker& worker, Stream& stream)
{
    auto* record = MutablePointer<ClientRasterState>(stream);
    record->real = Device(worker).CreateRasterState(record->sourceState);
    return 0;
}

// Looks up the real state when the bind is replayed, not when it was recorded, since the create
// command fills the field on this thread. A null record passes on as a null state.
template<typename Record>
auto RealOf(const Record* record) -> decltype(record->real)
{
    return record != nullptr ? record->real : nullptr;
}

void SetBlendState(GfxDevice& device, const GfxCmdPointer& record)
{
    device.SetBlendState(RealOf(static_cast<const ClientBlendState*>(record.pointer)));
}
void SetDepthState(GfxDevice& device, const GfxCmdPointer& record)
{
    device.SetDepthState(RealOf(static_cast<const ClientDepthState*>(record.pointer)));
}
void SetRasterState(GfxDevice& device, const GfxCmdPointer& record)
{
    device.SetRasterState(RealOf(static_cast<const ClientRasterState*>(record.pointer)));
}
void SetStencilState(GfxDevice& device, const GfxCmdSetStencilState& record)
{
    // The reference value travels with the state, so both change in one device call;
    // SetStencilReference changes the reference alone.
    device.SetStencilState(RealOf(static_cast<const ClientStencilState*>(record.state)), record.stencilRef);
}

void SetStencilReference(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetStencilReference(static_cast<int32_t>(record.value));
}

void SetSRGBWrite(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetSRGBWrite(record.value != 0);
}
void SetInvertCulling(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetInvertCulling(record.value != 0);
}
void SetForcedCullMode(GfxDevice& device, const GfxCmdValue& record)
{
    // The cast brings back a negative mode from its unsigned form: 0xFFFFFFFF becomes -1.
    device.SetForcedCullMode(static_cast<int32_t>(record.value));
}
void SetWireframe(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetWireframe(record.value != 0);
}

void SetWorldMatrix(GfxDevice& device, const GfxCmdMatrix& record)
{
    device.SetWorldMatrix(record.matrix);
}
void SetViewMatrix(GfxDevice& device, const GfxCmdMatrix& record)
{
    device.SetViewMatrix(record.matrix);
}
void SetProjectionMatrix(GfxDevice& device, const GfxCmdMatrix& record)
{
    device.SetProjectionMatrix(record.matrix);
}
// This command has no record, which is why the stream is unnamed. Reading one here would take
// bytes that belong to the next command.
int UpdateViewProjectionMatrices(Worker& worker, Stream&)
{
    Device(worker).UpdateViewProjectionMatrix();
    return 0;
}
void ApplyStereoEyeMatrices(GfxDevice& device, const GfxCmdValue& record)
{
    device.ApplyStereoEyeMatrices(static_cast<int32_t>(record.value));
}
void SetStereoMatrix(GfxDevice& device, const GfxCmdSetStereoMatrix& record)
{
    device.SetStereoMatrix(record.eye, record.kind, record.matrix);
}
void SetStereoEyeViewport(GfxDevice& device, const GfxCmdSetStereoEyeViewport& record)
{
    device.SetStereoEyeViewport(record.eye, record.rect);
}
void SetStereoScissorRects(GfxDevice& device, const GfxCmdStereoScissorRects& record)
{
    device.SetStereoScissorRects(record.rects);
}
void NotifyStereoSetup(GfxDevice& device, const GfxCmdNotifyStereoSetup& record)
{
    device.NotifyStereoSetup(record.a, record.b, record.c, static_cast<int32_t>(record.d));
}
void SetStereoActiveEye(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetStereoActiveEye(static_cast<int32_t>(record.value));
}
int PushStereoMatrices(Worker& worker, Stream&)
{
    Device(worker).PushStereoMatrices();
    return 0;
}
int PopStereoMatrices(Worker& worker, Stream&)
{
    Device(worker).PopStereoMatrices();
    return 0;
}

void SetFrontFaceFlip(GfxDevice& device, const GfxCmdValue& record)
{
    device.SetFrontFaceFlip(record.value != 0);
}
void SetViewport(GfxDevice& device, const GfxCmdRect& record)
{
    device.SetViewport(record.rect);
}
void SetScissorRect(GfxDevice& device, const GfxCmdRect& record)
{
    device.SetScissorRect(record.rect);
}
int DisableScissor(Worker& worker, Stream&)
{
    Device(worker).DisableScissor();
    return 0;
}
int SetTextures(Worker& worker, Stream& stream)
{
    // Copied out of the stream, because the stage and count are still used while the binding array
    // behind the record is read.
    const GfxCmdBindings bindings = Record<GfxCmdBindings>(stream);
    Device(worker).SetTextures(bindings.stage, bindings.count, ReadGfxArray<GfxTextureBinding>(stream, bindings.count));
    return 0;
}
int SetSamplers(Worker& worker, Stream& stream)
{
    const GfxCmdBindings bindings = Record<GfxCmdBindings>(stream);
    Device(worker).SetSamplers(bindings.stage, bindings.count, ReadGfxArray<GfxSamplerBinding>(stream, bindings.count));
    return 0;
}
void SetTextureParams(GfxDevice& device, const GfxCmdSetTextureParams& record)
{
    device.SetTextureParams(record.texture, record.params);
}

int DestroySubProgram(Worker& worker, Stream& stream)
{
    // Stream order protects the object: commands recorded earlier that use the program have been
    // replayed by the time it is destroyed here.
    Device(worker).DestroySubProgram(MutablePointer<SubProgram>(stream));
    return 0;
}
int DestroyGpuProgram(Worker& worker, Stream& stream)
{
    Device(worker).DestroyGpuProgram(MutablePointer<GpuProgram>(stream));
    return 0;
}

int UpdateConstantBuffer(Worker& worker, Stream& stream)
{
    // A copy, because reading a streamed block may release the record's own bytes while the buffer
    // and size are still needed for the update.
    const GfxCmdUpdateConstantBuffer record = Record<GfxCmdUpdateConstantBuffer>(stream);
    // A size of zero means no block follows, and the device gets null. A block that arrives in
    // pieces is gathered in the worker's scratch, which is freed after this command.
    const void* data = record.size > 0 ? ReadGfxDataBlock(stream, record.size, worker.Scratch()) : nullptr;
    Device(worker).UpdateConstantBuffer(record.buffer, data, static_cast<uint32_t>(record.size));
    // Bulk data frees its ring space at once, or a writer waiting for that space would wait for the 64th command.
    stream.ReleaseReads();
    return 0;
}
int SubmitConstantBufferScratch(Worker& worker, Stream& stream)
{
    const GfxCmdConstantBufferScratch record = Record<GfxCmdConstantBufferScratch>(stream);
    const int32_t count = static_cast<int32_t>(record.count);
    // Three parallel arrays of count entries, read in the order they were written: source blocks,
    // target buffers, then sizes. Index i in each describes one upload.
    void* const* blocks = ReadGfxArray<void*>(stream, count);
    ConstantBufferHandle* const* buffers = ReadGfxArray<ConstantBufferHandle*>(stream, count);
    const uint64_t* sizes = ReadGfxArray<uint64_t>(stream, count);
    // The record is const, so the wait works on a copy of the fence.
    JobFence fence = record.fence;
    // The blocks may still be being filled behind this fence, so the wait has to come before the
    // first upload reads them.
    if (!fence.IsEmpty())
        WaitForFence(fence);
    for (int32_t i = 0; i < count; ++i)
    {
        Device(worker).UpdateConstantBuffer(buffers[i], blocks[i], static_cast<uint32_t>(sizes[i]));
        // The worker owns the blocks from here on and frees each one right after its upload. The
        // device therefore must be done with the memory when UpdateConstantBuffer returns.
        VISTREL_FREE(MemLabelId::TempJobAlloc, blocks[i]);
    }
    return 0;
}
int SetConstantBuffers(Worker& worker, Stream& stream)
{
    const GfxCmdSetConstantBuffers record = Record<GfxCmdSetConstantBuffers>(stream);
    const int32_t count = static_cast<int32_t>(record.count);
    ConstantBufferHandle* const* buffers = ReadGfxArray<ConstantBufferHandle*>(stream, count);
    // The bind infos are in the stream only when the flag is set, so reading them without it would
    // consume the next command.
    const uint64_t* bindInfos = record.hasBindInfos ? ReadGfxArray<uint64_t>(stream, count) : nullptr;
    Device(worker).SetConstantBuffers(buffers, bindInfos, count, record.stage);
    return 0;
}
int InvalidateConstantBuffers(Worker& worker, Stream& stream)
{
    // The count is taken out first, since it sizes the handle array that follows the record.
    const int32_t count = static_cast<int32_t>(Record<GfxCmdValue>(stream).value);
    Device(worker).InvalidateConstantBuffers(ReadGfxArray<ConstantBufferHandle*>(stream, count), count);
    return 0;
}

int UpdateBuffer(Worker& worker, Stream& stream)
{
    const GfxCmdUpdateBuffer record = Record<GfxCmdUpdateBuffer>(stream);
    // The record carries no size: the block is as long as the buffer's description says, so the
    // client must have written exactly that many bytes. Without data the device is given null.
    const void* data = record.hasData ? ReadGfxDataBlock(stream, record.buffer->GetDesc().size, worker.Scratch()) : nullptr;
    Device(worker).UpdateBuffer(record.buffer, data, record.mode);
    // As with constant buffers, the ring space of a large block is returned now and not at the
    // next periodic release.
    stream.ReleaseReads();
    return 0;
}
// The main thread filled a temporary block, uploaded and freed here, or
// wrote into the buffer itself, whose write ends here.
int EndBufferWrite(Worker& worker, Stream& stream)
{
    const GfxCmdEndBufferWrite record = Record<GfxCmdEndBufferWrite>(stream);
    GfxDevice& device = Device(worker);
    // This value is a marker and not a block. It must be caught before UploadStagedBufferWrite,
    // which would copy from it and then free it.
    if (record.block == GfxWrittenInBuffer())
    {
        device.EndBufferWrite(record.buffer, record.writtenSize);
        return 0;
    }
    UploadStagedBufferWrite(device, record.buffer, record.offset, record.writtenSize, record.block);
    return 0;
}
int ReleaseBuffer(Worker& worker, Stream& stream)
{
    Device(worker).ReleaseBuffer(MutablePointer<GfxBuffer>(stream));
    return 0;
}

// These pointers lead into the stream's memory, so they hold only while the draw command is being
// replayed. strides is null when the client wrote none.
struct DrawArrays
{
    const GfxCmdDrawBuffers* record;
    const VertexStreamSource* streams;
    const uint32_t* strides;
    const DrawBuffersRange* ranges;
};
DrawArrays ReadDraw(Stream& stream)
{
    DrawArrays draw;
    // The address is kept instead of a copy: the arrays behind the record are read in place, and
    // its counts and flag decide how much of each to read.
    draw.record = &Record<GfxCmdDrawBuffers>(stream);
    draw.streams = ReadGfxArray<VertexStreamSource>(stream, draw.record->streamCount);
    draw.strides = draw.record->hasStrides ? ReadGfxArray<uint32_t>(stream, draw.record->streamCount) : nullptr;
    // Read for indirect draws too, though they do not pass the ranges on, because both draw
    // commands share this layout and the stream must end up behind it.
    draw.ranges = ReadGfxArray<DrawBuffersRange>(stream, draw.record->rangeCount);
    return draw;
}
int DrawBuffers(Worker& worker, Stream& stream)
{
    const DrawArrays draw = ReadDraw(stream);
    const GfxCmdDrawBuffers& record = *draw.record;
    Device(worker).DrawBuffers(record.indexBuffer, record.topology, draw.streams, draw.strides, record.streamCount, draw.ranges, record.rangeCount,
                               record.declaration);
    return 0;
}
int DrawBuffersBatched(Worker& worker, Stream& stream)
{
    const DrawBuffersBatch batch = Record<DrawBuffersBatch>(stream);
    Device(worker).DrawBuffersBatched(batch);
    return 0;
}
int DrawBuffersIndirect(Worker& worker, Stream& stream)
{
    const DrawArrays draw = ReadDraw(stream);
    const GfxCmdDrawBuffers& record = *draw.record;
    // The argument buffer and offset take the place of the ranges a direct draw passes.
    Device(worker).DrawBuffersIndirect(record.indexBuffer, record.topology, draw.streams, draw.strides, record.streamCount, record.argumentBuffer,
                                       record.argumentOffset, record.declaration);
    return 0;
}

int BeginFrame(Worker& worker, Stream&)
{
    Device(worker).BeginFrame();
    // Must follow the device's BeginFrame, which rewrites the back-buffer records. Copies taken
    // earlier would describe the previous frame's surfaces to the main thread.
    worker.KeepBackBufferDescriptions();
    return 0;
}
int EndFrame(Worker& worker, Stream&)
{
    Device(worker).EndFrame();
    return 0;
}
int PresentFrame(Worker& worker, Stream& stream)
{
    const GfxCmdPresentFrame record = Record<GfxCmdPresentFrame>(stream);
    // -1 stands for the plain present; other values name the display to present.
    if (record.displayIndex == -1)
        Device(worker).PresentFrame();
    else
        Device(worker).PresentFrameForDisplay(record.displayIndex);
    // Released just for a present the client marked, so the semaphore does not gather counts
    // nobody waits for. If the first of three presents is marked, one count is added, not three.
    if (record.firstSinceWait != 0)
        worker.SignalFramePresented();
    // The number comes from the client and is published after the device's present call has
    // returned.
    worker.SetPresentedFrame(record.presentCount);
    stream.ReleaseReads();
    return 0;
}
int SubmitCommands(Worker& worker, Stream& stream)
{
    Device(worker).SubmitCommands();
    // Submitting marks a natural pause, so the space of the commands read so far is given back
    // without waiting for the loop's counter.
    stream.ReleaseReads();
    return 0;
}
int FinishCommands(Worker& worker, Stream& stream)
{
    Device(worker).FinishCommands();
    stream.ReleaseReads();
    // Comes last, so the waiter resumes with the device finished and the ring space released. The
    // signal goes to the current completion target, which is a job's semaphore while that job's
    // stream runs.
    worker.SignalCompletion();
    return 0;
}
int InsertCPUFence(Worker& worker, Stream&)
{
    // The command carries no fence number: the worker counts along with the client, one step per
    // command. After fence 4 this passes 5, and after 0xFFFFFFFF it passes 1.
    worker.PassCPUFence();
    return 0;
}

// Each listed function runs its render-thread half on the real device.
// The list is read as the client wrote it, in one read of at most 2^32 - 1
// bytes: a damaged count past that calls nothing beyond what was read.
bool IsCallbackCount(uint64_t count, size_t entrySize)
{
    // Dividing the limit avoids a product that could wrap. With 8-byte entries, 536870911
    // callbacks are accepted and one more is refused.
    if (count <= uint64_t(UINT32_MAX) / entrySize)
        return true;
    LogFormat(kLogError, "A list of %llu device callbacks is more than the command stream carries; none is called",
              static_cast<unsigned long long>(count));
    return false;
}
int InsertRenderThreadCallback(Worker& worker, Stream& stream)
{
    const uint64_t count = Record<GfxCmdCallbackList>(stream).count;
    const auto* callbacks = ReadGfxArray<GfxDeviceInvokeCallback>(stream, static_cast<int32_t>(count));
    void* data = MutablePointer<void>(stream);
    // Tested after both reads, so the data pointer behind the list is taken from the stream even
    // when no callback will run.
    if (!IsCallbackCount(count, sizeof(*callbacks)))
        return 0;
    // The callbacks run in list order on this thread and share the one data pointer.
    for (uint64_t i = 0; i < count; ++i)
        callbacks[i](&Device(worker), true, data);
    return 0;
}
// The list has the same layout as above but no data pointer follows it, so the callbacks receive
// null.
int InvokeDeviceCallbacks(Worker& worker, Stream& stream)
{
    const uint64_t count = Record<GfxCmdCallbackList>(stream).count;
    const auto* callbacks = ReadGfxArray<GfxDeviceCallback>(stream, static_cast<int32_t>(count));
    if (!IsCallbackCount(count, sizeof(*callbacks)))
        return 0;
    for (uint64_t i = 0; i < count; ++i)
        callbacks[i](&Device(worker), 1, nullptr);
    return 0;
}

int UpdateBufferRanges(Worker& worker, Stream& stream)
{
    const GfxCmdUpdateBufferRanges record = Record<GfxCmdUpdateBufferRanges>(stream);
    // The block's size is a separate value between the record and the block. It covers the headers
    // and the data together, and the checks below measure both against it.
    const uint64_t blockSize = ReadGfxRecord<uint64_t>(stream);
    const auto* block = static_cast<const unsigned char*>(ReadGfxDataBlock(stream, blockSize, worker.Scratch()));
    // Headers or ranges a damaged record claims past its block are not read.
    const uint64_t headerBytes = sizeof(GfxCmdBufferRangeHeader) * uint64_t(record.count);
    // The block starts with record.count headers back to back. The count has 32 bits, so the
    // 64-bit product of count and header size cannot wrap before this comparison.
    bool whole = headerBytes <= blockSize;
    // Sized from the count only once the headers are known to fit, so a damaged count does not
    // cause a huge allocation.
    std::vector<BufferRange> ranges(whole ? record.count : 0);
    // The bytes behind the headers hold the ranges' data without gaps. For ranges of 16 and 32
    // bytes, the first starts right behind the headers, the second 16 bytes later, and 48 bytes
    // are needed.
    uint64_t dataLeft = whole ? blockSize - headerBytes : 0;
    const unsigned char* data = whole ? block + headerBytes : nullptr;
    for (uint32_t i = 0; whole && i < record.count; ++i)
    {
        GfxCmdBufferRangeHeader header;
        // Copied out instead of read through a cast pointer, so the header needs no particular
        // alignment inside the block.
        std::memcpy(&header, block + sizeof(header) * i, sizeof(header));
        // Compared with what is left instead of adding up lengths, which could wrap. The first
        // range that does not fit clears the flag and ends the loop.
        whole = header.length <= dataLeft;
        dataLeft -= whole ? header.length : 0;
        // Stores a pointer into the block, not a copy, so the device must be called before the
        // reads are released at the end.
        ranges[i] = {header.offset, header.length, data};
        data += whole ? header.length : 0;
    }
    // One bad range rejects the whole record, including ranges that did fit, so the buffer is not
    // left partly updated.
    if (!whole)
        LogFormat(kLogError, "UpdateBufferRanges: a record of %u ranges does not fit its block of %llu bytes; nothing is written", record.count,
                  static_cast<unsigned long long>(blockSize));
    // No ranges write nothing: the device would still end a write over [begin, end) it never filled.
    else if (record.count > 0)
        Device(worker).UpdateBufferRanges(record.buffer, ranges.data(), static_cast<int32_t>(record.count), record.begin, record.end);
    stream.ReleaseReads();
    return 0;
}

// The values are read in place: the device consumes them before the space is
// released. Reading streamed values releases what was read before them, so
// those are kept as copies then, as is the record.
int SetShaderPrograms(Worker& worker, Stream& stream)
{
    const GfxCmdShaderPrograms record = Record<GfxCmdShaderPrograms>(stream);
    GfxProgramStages stages;
    // Backing storage for values that cannot stay in the ring. It has to outlive the
    // SetGfxProgramStages call, which reads through the pointers in stages.
    std::vector<uint8_t> kept[kGfxProgramStageCount];
    const auto keep = [&](int32_t stage) {
        // Copies first and repoints second, because the source of the copy is the pointer that the
        // next line replaces.
        kept[stage].assign(stages.values[stage], stages.values[stage] + stages.valueSizes[stage]);
        stages.values[stage] = kept[stage].data();
    };
    for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
    {
        // Programs and parameter blocks come from the record for each stage, including empty ones,
        // so the device sees null for a stage without a program.
        stages.programs[stage] = record.programs[stage];
        stages.params[stage] = static_cast<const GpuProgramParamBlock*>(record.params[stage]);
        // An empty stage has no size and no values in the stream, so it must be skipped before the
        // next read.
        if (stages.programs[stage] == nullptr)
            continue;
        const uint32_t size = Record<GfxCmdValue>(stream).value;
        stages.valueSizes[stage] = size;
        if (IsStreamedProgramValueSize(stream, size)) [[unlikely]]
        {
            // Saves earlier stages that still point into the ring; those already copied have a
            // non-empty vector. If stages 0 and 1 were read in place and stage 2 is streamed, 0
            // and 1 are copied before stage 2 is read.
            for (int32_t earlier = 0; earlier < stage; ++earlier)
                if (stages.values[earlier] != nullptr && kept[earlier].empty())
                    keep(earlier);
            kept[stage].resize(size);
            // The pieces go straight into this stage's own vector, so streamed values need no
            // scratch and no second copy.
            stream.ReadStreamingData(kept[stage].data(), size);
            stages.values[stage] = kept[stage].data();
        }
        else
            stages.values[stage] = size > 0 ? ReadGfxArray<uint8_t>(stream, static_cast<int32_t>(size)) : nullptr;
    }
    SetGfxProgramStages(Device(worker), stages);
    return 0;
}

int SetRealDeviceFlag(Worker& worker, Stream& stream)
{
    Device(worker).SetRealDeviceFlag(Record<GfxCmdValue>(stream).value);
    return 0;
}

// The sheet is read in place: it lives only for the call.
int SetShaderPropertiesCopied(Worker& worker, Stream& stream)
{
    const uint64_t size = Record<GfxCmdValue64>(stream).value;
    const void* flat = ReadGfxDataBlock(stream, size, worker.Scratch());
    ShaderPropertySheet sheet(MemLabelId::TempAlloc);
    // A block that does not parse leaves the device's properties unchanged. Its bytes have been
    // read by then, so replay goes on with the next command.
    if (sheet.ReadFlat(flat, size))
        Device(worker).SetShaderProperties(sheet);
    return 0;
}

int SetShaderPropertiesShared(Worker& worker, Stream& stream)
{
    auto* sheet = MutablePointer<ShaderPropertySheet>(stream);
    Device(worker).SetShaderPropertiesShared(*sheet);
    // Drops the reference the command brought with it, and only after the device call, since the
    // sheet may be destroyed by this release.
    sheet->Release();
    return 0;
}

struct ReplayEntry
{
    GfxCommandId id;
    GfxReplayFunction function;
};

// A forward reads the record type of its parameter.
template<typename>
struct ForwardRecordOf;
// Matches only functions that take a device and one const record reference and return nothing. The
// general template has no definition, so listing a handler of another shape as a forward fails to
// compile.
template<typename Record>
struct ForwardRecordOf<void (*)(GfxDevice&, const Record&)>
{
    using Type = Record;
};

// Kept out of line on purpose: inlined, its waiting read would bring its register saves back into
// RunForward.
template<auto Run>
[[gnu::noinline]] void RunForwardAfterWait(GfxDevice& device, Stream& stream)
{
    Run(device, Record<typename ForwardRecordOf<decltype(Run)>::Type>(stream));
}

// The wait for a record not yet readable is a call of its own, so the common
// path saves no registers and ends in the device call.
template<auto Run>
void RunForward(GfxDevice& device, Stream& stream)
{
    using Type = typename ForwardRecordOf<decltype(Run)>::Type;
    // Asks whether the whole record is there already. If it is, the read below has nothing to wait
    // for.
    if (!stream.IsNextReadable(sizeof(Type), alignof(Type))) [[unlikely]]
        return RunForwardAfterWait<Run>(device, stream);
    Run(device, Record<Type>(stream));
}

// Pairs an id with a complete slot, so the table builder can assign it as it stands.
struct ForwardEntry
{
    GfxCommandId id;
    GfxReplaySlot slot;
};

template<auto Run>
constexpr ForwardEntry Forwards(GfxCommandId id)
{
    // Leaves the slot's function null and sets forward, which ReplayNextCommand tests first. Such
    // a command skips the scratch check.
    return {id, {nullptr, &RunForward<Run>}};
}

// A command belongs here when its handler needs nothing but the device and a single record. One
// that signals, reads arrays or takes no record goes into kReplayEntries.
constexpr ForwardEntry kForwardEntries[] = {
    Forwards<SetMaxBufferedFrames>(kGfxCmd_SetMaxBufferedFrames),
    Forwards<Clear>(kGfxCmd_Clear),
    Forwards<SetInvertProjectionMatrix>(kGfxCmd_SetInvertProjectionMatrix),
    Forwards<SetBlendState>(kGfxCmd_SetBlendState),
    Forwards<SetDepthState>(kGfxCmd_SetDepthState),
    Forwards<SetRasterState>(kGfxCmd_SetRasterState),
    Forwards<SetStencilState>(kGfxCmd_SetStencilState),
    Forwards<SetStencilReference>(kGfxCmd_SetStencilReference),
    Forwards<SetSRGBWrite>(kGfxCmd_SetSRGBWrite),
    Forwards<SetInvertCulling>(kGfxCmd_SetInvertCulling),
    Forwards<SetForcedCullMode>(kGfxCmd_SetForcedCullMode),
    Forwards<SetWireframe>(kGfxCmd_SetWireframe),
    Forwards<SetWorldMatrix>(kGfxCmd_SetWorldMatrix),
    Forwards<SetViewMatrix>(kGfxCmd_SetViewMatrix),
    Forwards<SetProjectionMatrix>(kGfxCmd_SetProjectionMatrix),
    Forwards<ApplyStereoEyeMatrices>(kGfxCmd_ApplyStereoEyeMatrices),
    Forwards<SetStereoMatrix>(kGfxCmd_SetStereoMatrix),
    Forwards<SetStereoEyeViewport>(kGfxCmd_SetStereoEyeViewport),
    Forwards<SetStereoScissorRects>(kGfxCmd_SetStereoScissorRects),
    Forwards<NotifyStereoSetup>(kGfxCmd_NotifyStereoSetup),
    Forwards<SetStereoActiveEye>(kGfxCmd_SetStereoActiveEye),
    Forwards<SetFrontFaceFlip>(kGfxCmd_SetFrontFaceFlip),
    Forwards<SetViewport>(kGfxCmd_SetViewport),
    Forwards<SetScissorRect>(kGfxCmd_SetScissorRect),
    Forwards<SetTextureParams>(kGfxCmd_SetTextureParams),
};

// These handlers get the worker and the stream, so they can read data of varying length, signal
// waiters and return a result that ends the stream.
constexpr ReplayEntry kReplayEntries[] = {
    {kGfxCmd_InvalidateState, InvalidateState},
    {kGfxCmd_ClearTargets, ClearTargets},
    {kGfxCmd_CreateBlendState, CreateBlendState},
    {kGfxCmd_CreateDepthState, CreateDepthState},
    {kGfxCmd_CreateStencilState, CreateStencilState},
    {kGfxCmd_CreateRasterState, CreateRasterState},
    {kGfxCmd_UpdateViewProjectionMatrices, UpdateViewProjectionMatrices},
    {kGfxCmd_PushStereoMatrices, PushStereoMatrices},
    {kGfxCmd_PopStereoMatrices, PopStereoMatrices},
    {kGfxCmd_DisableScissor, DisableScissor},
    {kGfxCmd_SetTextures, SetTextures},
    {kGfxCmd_SetSamplers, SetSamplers},
    {kGfxCmd_DestroySubProgram, DestroySubProgram},
    {kGfxCmd_UpdateConstantBuffer, UpdateConstantBuffer},
    {kGfxCmd_SubmitConstantBufferScratch, SubmitConstantBufferScratch},
    {kGfxCmd_SetConstantBuffers, SetConstantBuffers},
    {kGfxCmd_InvalidateConstantBuffers, InvalidateConstantBuffers},
    {kGfxCmd_BeginFrame, BeginFrame},
    {kGfxCmd_EndFrame, EndFrame},
    {kGfxCmd_PresentFrame, PresentFrame},
    {kGfxCmd_SubmitCommands, SubmitCommands},
    {kGfxCmd_FinishCommands, FinishCommands},
    {kGfxCmd_InsertCPUFence, InsertCPUFence},
    {kGfxCmd_Quit, Quit},
    {kGfxCmd_UpdateBuffer, UpdateBuffer},
    {kGfxCmd_ReleaseBuffer, ReleaseBuffer},
    {kGfxCmd_EndBufferWrite, EndBufferWrite},
    {kGfxCmd_DrawBuffers, DrawBuffers},
    {kGfxCmd_DrawBuffersIndirect, DrawBuffersIndirect},
    {kGfxCmd_DrawBuffersBatched, DrawBuffersBatched},
    {kGfxCmd_AcquireThreadOwnership, AcquireOwnership},
    {kGfxCmd_ReleaseThreadOwnership, ReleaseOwnership},
    {kGfxCmd_DestroyGpuProgram, DestroyGpuProgram},
    {kGfxCmd_ServiceRequests, ServiceRequests},
    {kGfxCmd_CallDisplayList, ReplayCallDisplayList},
    {kGfxCmd_EndDisplayList, ReplayEndDisplayList},
    {kGfxCmd_InsertRenderThreadCallback, InsertRenderThreadCallback},
    {kGfxCmd_InvokeDeviceCallbacks, InvokeDeviceCallbacks},
    {kGfxCmd_UpdateBufferRanges, UpdateBufferRanges},
    {kGfxCmd_SetShaderPrograms, SetShaderPrograms},
    {kGfxCmd_SetRealDeviceFlag, SetRealDeviceFlag},
    {kGfxCmd_SetShaderPropertiesCopied, SetShaderPropertiesCopied},
    {kGfxCmd_SetShaderPropertiesShared, SetShaderPropertiesShared},
};

GfxReplayTable BuildReplayTable()
{
    // Zeroed, so an id that no list claims keeps an empty slot and ends up in RunPlatformCommand.
    GfxReplayTable table{};
    GfxReplaySlot* const slots = table.slots;
    // Slots are indexed by distance from the first command id, so kGfxCmd_First itself lands in
    // slot 0 and lookup needs no search.
    for (const ForwardEntry& entry : kForwardEntries)
        slots[entry.id - kGfxCmd_First] = entry.slot;
    // Sets the function alone and keeps forward as it was. An id listed in both tables would still
    // run its forward, which replay checks first.
    for (const ReplayEntry& entry : kReplayEntries)
        slots[entry.id - kGfxCmd_First].function = entry.function;
    // These lists are applied last, so an id repeated here replaces the function set from the
    // table above.
    for (const GfxReplayEntries topic : {GetGfxTextureReplayEntries(), GetGfxDynamicVBOReplayEntries(), GetGfxJobReplayEntries(),
                                         GetGfxAsyncCommandReplayEntries(), GetGfxComputeReplayEntries(), GetGfxProceduralReplayEntries(),
                                         GetGfxDiagnosticReplayEntries(), GetGfxSurfaceReplayEntries()})
    {
        for (size_t i = 0; i < topic.count; ++i)
            slots[topic.entries[i].id - kGfxCmd_First].function = topic.entries[i].function;
    }
    return table;
}
}  // namespace

// Filled once during static initialisation and const afterwards, so replaying threads can look up
// slots without a lock.
const GfxReplayTable g_GfxReplayTable = BuildReplayTable();

// Takes ownership of the block: it is freed on each path, including a refused range and a failed
// mapping, and the caller must not use it afterwards.
void UploadStagedBufferWrite(GfxDevice& device, GfxBuffer* buffer, uint64_t offset, uint64_t size, void* block)
{
    const uint64_t bufferSize = buffer->GetDesc().size;
    // The first test keeps the subtraction from wrapping, and subtracting avoids an offset plus
    // size that could. In a 256-byte buffer at offset 200, 56 bytes are accepted and 100 are
    // refused.
    if (offset > bufferSize || size > bufferSize - offset)
        LogFormat(kLogError, "Illegal offset/size in BeginBufferWrite()");
    else
    {
        // A device that maps nothing returns null; the copy is then skipped, but the write is
        // still ended below.
        if (void* destination = device.BeginBufferWriteRange(buffer, offset, size))
            std::memcpy(destination, block, size);
        device.EndBufferWrite(buffer, size);
    }
    VISTREL_FREE(MemLabelId::TempJobAlloc, block);
}
