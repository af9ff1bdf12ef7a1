// The device client's GPU programs, constant buffers, buffers and draws.
#include <utility>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxThreadableDevice.h"

// The pointer goes into the stream, so the render thread destroys the subprogram only after the
// commands recorded before it have run. The command may run just once, which is why a display list
// holding it is marked single use.
void GfxDeviceClient::DestroySubProgram(SubProgram* subProgram)
{
    if (!m_Recording)
    {
        m_RealDevice->DestroySubProgram(subProgram);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_DestroySubProgram);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{subProgram});
    Commit();
}

void GfxDeviceClient::DestroyGpuProgram(GpuProgram* program)
{
    // The slots are cleared on this thread at once, before the destroy command is even recorded.
    // IsShaderActive answers from them while recording and calls HasStage on the vertex program,
    // so a slot left behind would lead it to a destroyed program.
    for (GpuProgram*& bound : m_BoundPrograms)
        if (bound == program)
            bound = nullptr;
    if (!m_Recording)
    {
        m_RealDevice->DestroyGpuProgram(program);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_DestroyGpuProgram);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{program});
    Commit();
}

// Both lookups return a value the caller needs now, so they go straight to the real device even
// while recording and take no place in the stream's order.
VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const VertexChannelsInfo& layout) { return m_RealDevice->GetVertexDeclaration(layout); }
GfxBuffer* GfxDeviceClient::GetDefaultVertexBuffer(int32_t index) { return m_RealDevice->GetDefaultVertexBuffer(index); }

void GfxDeviceClient::UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size)
{
    if (!m_Recording)
    {
        m_RealDevice->UpdateConstantBuffer(buffer, data, size);
        return;
    }
    // Null data is recorded as size 0 whatever size was passed: null with size 256 gives a record
    // of 0 and no data block after it. The recorded size alone tells the reader whether bytes
    // follow.
    const uint64_t recordedSize = data != nullptr ? size : 0;
    BeginCommand(kGfxCmd_UpdateConstantBuffer);
    WriteGfxRecord(*m_Stream, GfxCmdUpdateConstantBuffer{buffer, recordedSize});
    if (recordedSize > 0)
        WriteGfxDataBlock(*m_Stream, data, recordedSize);
    else
        Commit();
}

// Blocks the render thread frees: job memory, not this thread's temporary memory.
void GfxDeviceClient::AllocateConstantBufferScratch(void** blocks, const uint32_t* sizes, int32_t count)
{
    if (!m_Recording)
    {
        m_RealDevice->AllocateConstantBufferScratch(blocks, sizes, count);
        return;
    }
    // The blocks stay allocated until SubmitConstantBufferScratch hands them to the render thread,
    // so each allocated set has to be submitted.
    for (int32_t i = 0; i < count; ++i)
        blocks[i] = VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizes[i], 16);
}

// The render thread waits for the jobs filling the blocks, uploads and frees them.
void GfxDeviceClient::SubmitConstantBufferScratch(const JobFence& fence, void** blocks, ConstantBufferHandle* const* buffers, const uint32_t* sizes,
                                                  int32_t count)
{
    if (!m_Recording)
    {
        m_RealDevice->SubmitConstantBufferScratch(fence, blocks, buffers, sizes, count);
        return;
    }
    // The blocks are freed once uploaded, so a second run of this command would read freed memory.
    MarkSingleUse();
    BeginCommand(kGfxCmd_SubmitConstantBufferScratch);
    WriteGfxRecord(*m_Stream, GfxCmdConstantBufferScratch{fence, static_cast<uint64_t>(count)});
    WriteGfxArray(*m_Stream, blocks, count);
    WriteGfxArray(*m_Stream, buffers, count);
    // The caller's sizes are 32-bit but travel as 64-bit values, so they are widened one by one
    // instead of copied as an array. Three sizes reserve 24 bytes, aligned to 8, and the reader
    // must step through them as uint64_t.
    uint64_t* recordedSizes = static_cast<uint64_t*>(m_Stream->GetWritePointer(static_cast<uint32_t>(sizeof(uint64_t) * count), alignof(uint64_t)));
    for (int32_t i = 0; i < count; ++i)
        recordedSizes[i] = sizes[i];
    Commit();
}

void GfxDeviceClient::SetConstantBuffers(ConstantBufferHandle* const* buffers, const uint64_t* bindInfos, int32_t count, int32_t stage)
{
    if (!m_Recording)
    {
        m_RealDevice->SetConstantBuffers(buffers, bindInfos, count, stage);
        return;
    }
    BeginCommand(kGfxCmd_SetConstantBuffers);
    // The flag says whether a second array of count bind infos follows the buffers. Without it the
    // reader could not tell that array from the next command.
    WriteGfxRecord(*m_Stream, GfxCmdSetConstantBuffers{static_cast<uint64_t>(count), stage, bindInfos != nullptr});
    WriteGfxArray(*m_Stream, buffers, count);
    if (bindInfos != nullptr)
        WriteGfxArray(*m_Stream, bindInfos, count);
}

void GfxDeviceClient::InvalidateConstantBuffers(ConstantBufferHandle* const* buffers, int32_t count)
{
    if (!m_Recording)
    {
        m_RealDevice->InvalidateConstantBuffers(buffers, count);
        return;
    }
    BeginCommand(kGfxCmd_InvalidateConstantBuffers);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(count)});
    WriteGfxArray(*m_Stream, buffers, count);
}

// Creation is safe from the main thread; the client keeps the buffer's write state.
GfxBuffer* GfxDeviceClient::CreateBuffer(const GfxBufferDesc& desc)
{
    GfxBuffer* buffer = m_RealDevice->CreateBuffer(desc);
    // A fresh entry replaces any state still held under the same address. A failed creation gets
    // no entry.
    if (buffer != nullptr)
        m_BufferWrites[buffer] = BufferWrite();
    return buffer;
}

void GfxDeviceClient::UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode)
{
    if (!m_Recording)
    {
        m_RealDevice->UpdateBuffer(buffer, data, mode);
        return;
    }
    // The block always covers the whole buffer, so data must hold as many bytes as the buffer's
    // description says. The check comes before BeginCommand, so a refused update leaves no
    // half-written command in the stream.
    if (data != nullptr && !CanSendGfxDataBlock(buffer->GetDesc().size, "UpdateBuffer"))
        return;
    MarkSingleUse();
    BeginCommand(kGfxCmd_UpdateBuffer);
    WriteGfxRecord(*m_Stream, GfxCmdUpdateBuffer{buffer, data != nullptr, mode});
    if (data != nullptr)
        WriteGfxDataBlock(*m_Stream, data, buffer->GetDesc().size);
    else
        Commit();
}

void GfxDeviceClient::FreeStaging(BufferWrite& write)
{
    // Only a block allocated here is freed; mapped memory belongs to the device. The reset
    // afterwards makes a second call harmless, since it finds a null block.
    if (!write.mappedByDevice && write.block != nullptr)
        VISTREL_FREE(MemLabelId::TempJobAlloc, write.block);
    write = BufferWrite();
}

void* GfxDeviceClient::BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size)
{
    // The entry links this call to EndBufferWriteImpl, which decides from it how the write
    // finishes: by the device, through its threadable mapping, or from a staging block.
    BufferWrite& write = m_BufferWrites[buffer];
    // A write begun again before it ended starts over; nothing will upload the first block.
    FreeStaging(write);
    if (!m_Recording)
    {
        // Recording may resume before the write ends: the device still ends it then.
        write = {nullptr, offset, size, false, true};
        return m_RealDevice->BeginBufferWriteRange(buffer, offset, size);
    }
    // A threadable device may hand out its own memory on this thread, which saves the staging
    // copy. If it returns null, the write falls through to staging.
    if (m_RealDevice->IsThreadable())
    {
        if (void* mapped = static_cast<GfxThreadableDevice*>(m_RealDevice)->BeginBufferWriteThreadable(buffer, offset, size))
        {
            write = {mapped, offset, size, true};
            return mapped;
        }
    }
    // Size 0 reaches from the offset to the buffer's end, as the device's own write does.
    const uint64_t bufferSize = buffer->GetDesc().size;
    // For a 1024-byte buffer, offset 256 with size 0 becomes 768 bytes.
    if (size == 0 && offset < bufferSize)
        size = bufferSize - offset;
    // More than the whole buffer can never be uploaded: refused before it is allocated.
    if (size > bufferSize)
    {
        // The entry was reset above and stays empty, so while recording the matching end finds no
        // block and records nothing.
        LogFormat(kLogError, "Illegal offset/size in BeginBufferWrite()");
        return nullptr;
    }
    write = {VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, size, 32), offset, size, false};
    Commit();
    return write.block;
}

void GfxDeviceClient::EndBufferWriteImpl(GfxBuffer* buffer, size_t bytesWritten)
{
    BufferWrite open;
    // The state is moved out and an empty one left in its place, so neither a repeated end nor
    // ReleaseBuffer can free or upload the same block again.
    if (const auto found = m_BufferWrites.find(buffer); found != m_BufferWrites.end())
        std::swap(open, found->second);
    const bool staged = open.block != nullptr && !open.mappedByDevice;
    // A staged block must be finished below even if recording has stopped since the write began,
    // because the device knows nothing of it.
    if (!m_Recording && !staged)
    {
        m_RealDevice->EndBufferWrite(buffer, bytesWritten);
        return;
    }
    void* block = open.block;
    if (open.mappedByDevice)
    {
        if (static_cast<GfxThreadableDevice*>(m_RealDevice)->EndBufferWriteThreadable(buffer, bytesWritten))
            return;
        // The device ends this write on the render thread, in command order;
        // even 0 bytes must end it there.
        block = GfxWrittenInBuffer();
    }
    else if (open.begunOnDevice)
        block = GfxWrittenInBuffer();
    else
    {
        if (block == nullptr)
            return;
        // More than the staging block holds would be copied from past its end.
        if (bytesWritten > open.size)
            LogFormat(kLogError, "Illegal offset/size in BeginBufferWrite()");
        // With a 768-byte block, 768 written bytes pass, while 800 are logged and dropped whole,
        // not cut short. Zero bytes drop the block without an error. Either way it is freed here,
        // as no command will carry it.
        if (bytesWritten == 0 || bytesWritten > open.size)
        {
            VISTREL_FREE(MemLabelId::TempJobAlloc, block);
            return;
        }
        // Staged for the render thread, which no longer drives the device: nothing else would upload it.
        if (!m_Recording)
            return UploadStagedBufferWrite(*m_RealDevice, buffer, open.offset, bytesWritten, block);
    }
    // Only the block's address is recorded, so ownership passes to the render thread with the
    // command, and replaying it would use the block again.
    MarkSingleUse();
    BeginCommand(kGfxCmd_EndBufferWrite);
    WriteGfxRecord(*m_Stream, GfxCmdEndBufferWrite{buffer, open.offset, bytesWritten, block});
    Commit();
}

void GfxDeviceClient::ReleaseBuffer(GfxBuffer* buffer)
{
    // A write never ended leaves its staging block here; nothing will upload it.
    if (const auto open = m_BufferWrites.find(buffer); open != m_BufferWrites.end())
    {
        FreeStaging(open->second);
        // Erased before the release, so no write state outlives the buffer and a later one at the
        // same address cannot inherit it.
        m_BufferWrites.erase(open);
    }
    if (!m_Recording)
    {
        m_RealDevice->ReleaseBuffer(buffer);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_ReleaseBuffer);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{buffer});
    Commit();
}

void GfxDeviceClient::RecordDraw(GfxCommandId id, GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                 int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, GfxBufferID argumentBuffer,
                                 uint32_t argumentOffset, VertexDeclaration* declaration)
{
    BeginCommand(id);
    // The counts and the strides flag come first because the arrays behind them have no lengths of
    // their own. Two streams with strides and one range are laid out as record, two sources, two
    // strides, one range; the reader must take them in that order.
    WriteGfxRecord(*m_Stream, GfxCmdDrawBuffers{indexBuffer, declaration, topology, streamCount, strides != nullptr, rangeCount, argumentBuffer,
                                                argumentOffset});
    WriteGfxArray(*m_Stream, streams, streamCount);
    if (strides != nullptr)
        WriteGfxArray(*m_Stream, strides, streamCount);
    WriteGfxArray(*m_Stream, ranges, rangeCount);
    Commit();
}

// The batch's arrays belong to the device that draws it: the description travels
// as it is, and the render thread draws and frees them.
void GfxDeviceClient::DrawBuffersBatched(const DrawBuffersBatch& batch)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawBuffersBatched(batch);
        return;
    }
    // Drawing frees the batch's arrays, so the command cannot be replayed.
    MarkSingleUse();
    BeginCommand(kGfxCmd_DrawBuffersBatched);
    WriteGfxRecord(*m_Stream, batch);
    Commit();
}

void GfxDeviceClient::DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                  int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawBuffers(indexBuffer, topology, streams, strides, streamCount, ranges, rangeCount, declaration);
        return;
    }
    // Direct and indirect draws share one record layout. A direct draw has no argument buffer, so
    // both argument fields are 0.
    RecordDraw(kGfxCmd_DrawBuffers, indexBuffer, topology, streams, strides, streamCount, ranges, rangeCount, 0, 0, declaration);
}

void GfxDeviceClient::DrawBuffersIndirect(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                          int32_t streamCount, GfxBufferID argumentBuffer, uint32_t argumentOffset, VertexDeclaration* declaration)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawBuffersIndirect(indexBuffer, topology, streams, strides, streamCount, argumentBuffer, argumentOffset, declaration);
        return;
    }
    // An indirect draw takes its arguments from the argument buffer, so it passes no ranges and a
    // range count of 0.
    RecordDraw(kGfxCmd_DrawBuffersIndirect, indexBuffer, topology, streams, strides, streamCount, nullptr, 0, argumentBuffer, argumentOffset,
               declaration);
}
