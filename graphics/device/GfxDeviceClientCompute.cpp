// The device client's random-write targets and compute programs. A compute
// program handed out is a cell the render thread fills with the real program;
// every later command carries the cell, so it may be used at once.
#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxComputeConstantBufferCells.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GraphicsCaps.h"

namespace
{
// The capability bit of random-write (unordered-access) targets.
constexpr uint64_t kRandomWriteFeature = 1ull << 15;

// A GfxComputeProgram handed out by the client points to a cell, and reading the cell yields the
// real device's own program. Callers test for null first, as the dereference does not. Only the
// direct paths read it here; a recorded command carries the cell's address instead, since the
// render thread may not have filled it yet.
GfxComputeProgram CellContent(GfxComputeProgram cell) { return *static_cast<GfxComputeProgram*>(cell); }
}  // namespace

void GfxDeviceClient::SetRandomWriteTargetTexture(int32_t index, TextureID texture)
{
    // Raised before the branch, so HasRandomWriteTargets answers from the calling thread's view of
    // the calls so far, without waiting for the replay.
    m_RandomWriteTargets = true;
    if (!m_Recording)
    {
        m_RealDevice->SetRandomWriteTargetTexture(index, texture);
        return;
    }
    BeginCommand(kGfxCmd_SetRandomWriteTargetTexture);
    const uint32_t values[] = {static_cast<uint32_t>(index), static_cast<uint32_t>(texture)};
    WriteGfxArray(*m_Stream, values, 2);
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer)
{
    m_RandomWriteTargets = true;
    if (!m_Recording)
    {
        m_RealDevice->SetRandomWriteTargetBuffer(index, buffer);
        return;
    }
    BeginCommand(kGfxCmd_SetRandomWriteTargetBuffer);
    const uint32_t values[] = {static_cast<uint32_t>(index), buffer};
    WriteGfxArray(*m_Stream, values, 2);
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    // Only a clear lowers the flag; setting another target, whatever its index or id, leaves it
    // raised.
    m_RandomWriteTargets = false;
    if (!m_Recording)
    {
        m_RealDevice->ClearRandomWriteTargets();
        return;
    }
    BeginCommand(kGfxCmd_ClearRandomWriteTargets);
}

bool GfxDeviceClient::HasRandomWriteTargets() const { return m_RandomWriteTargets && GetGraphicsCaps().HasFeatures(kRandomWriteFeature); }

GfxComputeProgram GfxDeviceClient::CreateComputeProgram(const ComputeProgramData& data)
{
    // The size is tested before the cell is allocated, so a refused program leaves neither memory
    // nor half a command behind. The limit belongs to the stream: a direct call hands the data
    // over without it.
    if (m_Recording && !CanSendGfxDataBlock(data.size, "CreateComputeProgram"))
        return nullptr;
    // The direct path allocates a cell too, so a handle has the same form in both modes, and a
    // program created directly can later be destroyed by a recorded command. A non-null handle
    // therefore proves only that the cell exists, not that the device made a program.
    auto* cell = static_cast<GfxComputeProgram*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxThread, sizeof(GfxComputeProgram), alignof(GfxComputeProgram)));
    *cell = nullptr;
    if (!m_Recording)
    {
        *cell = m_RealDevice->CreateComputeProgram(data);
        return cell;
    }
    // A list replayed twice would create a second program into the same cell and lose the first,
    // so a list holding this command is called once and released.
    MarkSingleUse();
    BeginCommand(kGfxCmd_CreateComputeProgram);
    // The length counts the terminator, which keeps a missing name apart from an empty one: null
    // gives 0, "" gives 1 and "Blur" gives 5. With 0 no string follows the record.
    const uint64_t nameLength = data.name != nullptr ? std::strlen(data.name) + 1 : 0;
    WriteGfxRecord(*m_Stream, GfxCmdCreateComputeProgram{cell, nameLength, data.size});
    if (nameLength > 0)
        WriteGfxString(*m_Stream, data.name);
    WriteGfxDataBlock(*m_Stream, data.blob, data.size);
    return cell;
}

void GfxDeviceClient::DestroyComputeProgram(GfxComputeProgram& program)
{
    if (program == nullptr)
        return;
    auto* cell = static_cast<GfxComputeProgram*>(program);
    // The caller's variable is cleared in both modes, so a second destroy through it does nothing.
    // Other copies of the handle still point to the cell and must not be used again.
    program = nullptr;
    if (!m_Recording)
    {
        // The program is read out of the cell, so the cell can be freed only after this call.
        m_RealDevice->DestroyComputeProgram(*cell);
        VISTREL_FREE(MemLabelId::GfxThread, cell);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_DestroyComputeProgram);
    // The cell is not freed here: commands still waiting in the stream carry its address, and the
    // render thread reads it when it reaches them.
    WriteGfxRecord(*m_Stream, GfxCmdPointer{cell});
    Commit();
}

bool GfxDeviceClient::FillComputeProgramInfo(GfxComputeProgram program, void* first, void* second, void* third, bool flag)
{
    if (program == nullptr)
        return false;
    // Recording a display list sets m_Recording even without a render thread, so both flags are
    // tested; with no thread to answer, the wait below would have no end.
    if (!m_Threaded || !m_Recording)
        return m_RealDevice->FillComputeProgramInfo(CellContent(program), first, second, third, flag);
    // Answered by the render thread before returning, so never part of a display list.
    uint8_t result = 0;
    m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_FillComputeProgramInfo);
    // The record points to result on this stack frame and to the caller's three outputs. They stay
    // valid only because the function waits for the reply before it returns.
    WriteGfxRecord(*m_WorkerStream, GfxCmdFillComputeProgramInfo{static_cast<void**>(program), {first, second, third}, flag, &result});
    SubmitToWorkerAndWait();
    return result != 0;
}

void GfxDeviceClient::CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ConstantBufferHandle** buffers)
{
    if (count <= 0)
        return;
    // The sizes are used only here. The creation step, direct or recorded, gets just the count and
    // the cells, so the cells must be set up before either branch.
    AllocateComputeConstantBufferCells(count, sizes, buffers);
    if (!m_Recording)
    {
        CreateComputeConstantBuffersInCells(*m_RealDevice, count, buffers);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_CreateComputeConstantBuffers);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(count)});
    WriteGfxArray(*m_Stream, buffers, count);
    Commit();
}

void GfxDeviceClient::DestroyComputeConstantBuffers(int32_t count, ConstantBufferHandle** buffers)
{
    // This also keeps the fill at the end from running on a range whose end lies before its start.
    if (count <= 0)
        return;
    if (!m_Recording)
        DestroyComputeConstantBufferCells(*m_RealDevice, count, buffers);
    else
    {
        MarkSingleUse();
        BeginCommand(kGfxCmd_DestroyComputeConstantBuffers);
        WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(count)});
        WriteGfxArray(*m_Stream, buffers, count);
        Commit();
    }
    // This comes last because both branches still need the handles: clearing them earlier would
    // destroy or record nulls.
    std::fill(buffers, buffers + count, nullptr);
}

void GfxDeviceClient::SetComputeConstantBuffers(int32_t count, ConstantBufferHandle* const* buffers, const uint32_t* sizes, const uint32_t* offsets,
                                                const int32_t* bindPoints, const void* data)
{
    if (!m_Recording)
    {
        m_RealDevice->SetComputeConstantBuffers(count, buffers, sizes, offsets, bindPoints, data);
        return;
    }
    if (count <= 0)
        return;
    // Only entries written from the data read it: their end is the data's size.
    // Without data the buffers are bound with nothing written, as on the device.
    uint64_t dataSize = 0;
    // With offsets {0, 256}, sizes {64, 128} and bind points {0, 2} the ends are 64 and 384, so
    // 384 bytes are sent; were the second bind point -1, only 64 would be. The sum is made in 64
    // bits so that a large offset plus a size cannot wrap round to a small number.
    for (int32_t i = 0; data != nullptr && i < count; ++i)
        if (bindPoints[i] >= 0)
            dataSize = std::max<uint64_t>(dataSize, uint64_t(offsets[i]) + sizes[i]);
    if (!CanSendGfxDataBlock(dataSize, "SetComputeConstantBuffers"))
        return;
    BeginCommand(kGfxCmd_UpdateComputeConstantBuffers);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(count)});
    // Entries with a negative bind point are sent as well, so the number of records matches the
    // count written before them.
    for (int32_t i = 0; i < count; ++i)
        WriteGfxRecord(*m_Stream, GfxCmdComputeConstantBuffer{buffers[i], offsets[i], sizes[i], bindPoints[i]});
    WriteGfxRecord(*m_Stream, GfxCmdSize{dataSize});
    WriteGfxDataBlock(*m_Stream, data, dataSize);
}

void GfxDeviceClient::SetComputeResources(const ComputeResourceBindings& bindings)
{
    if (!m_Recording)
    {
        m_RealDevice->SetComputeResources(bindings);
        return;
    }
    BeginCommand(kGfxCmd_SetComputeResources);
    // The struct only points to the caller's arrays, so their contents are written out, with the
    // counts ahead to tell where each array ends.
    const uint32_t counts[] = {static_cast<uint32_t>(bindings.textureCount), static_cast<uint32_t>(bindings.bufferCount),
                               static_cast<uint32_t>(bindings.randomWriteCount)};
    WriteGfxArray(*m_Stream, counts, 3);
    WriteGfxArray(*m_Stream, bindings.textures, bindings.textureCount);
    WriteGfxArray(*m_Stream, bindings.buffers, bindings.bufferCount);
    WriteGfxArray(*m_Stream, bindings.randomWrites, bindings.randomWriteCount);
}

void GfxDeviceClient::SetComputeProgram(GfxComputeProgram program)
{
    // A null program is ignored rather than recorded, so it does not unbind the current one.
    if (program == nullptr)
        return;
    if (!m_Recording)
    {
        m_RealDevice->SetComputeProgram(CellContent(program));
        return;
    }
    BeginCommand(kGfxCmd_SetComputeProgram);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{program});
}

void GfxDeviceClient::DispatchComputeProgram(GfxComputeProgram program, uint32_t x, uint32_t y, uint32_t z)
{
    if (program == nullptr)
        return;
    if (!m_Recording)
    {
        m_RealDevice->DispatchComputeProgram(CellContent(program), x, y, z);
        return;
    }
    BeginCommand(kGfxCmd_DispatchCompute);
    WriteGfxRecord(*m_Stream, GfxCmdComputeDispatch{static_cast<void**>(program), {x, y, z}});
    Commit();
}

void GfxDeviceClient::DispatchComputeProgramIndirect(GfxComputeProgram program, GfxBufferID arguments, uint32_t offset)
{
    if (program == nullptr)
        return;
    if (!m_Recording)
    {
        m_RealDevice->DispatchComputeProgramIndirect(CellContent(program), arguments, offset);
        return;
    }
    BeginCommand(kGfxCmd_DispatchComputeIndirect);
    // The direct dispatch's record is reused with other contents: the argument buffer, the byte
    // offset and an unused 0 take the places of x, y and z. Buffer 7 at offset 16 travels as {7,
    // 16, 0}, and only the command id tells the two forms apart.
    WriteGfxRecord(*m_Stream, GfxCmdComputeDispatch{static_cast<void**>(program), {arguments, offset, 0}});
    Commit();
}
