// The device client's render-thread callbacks, its readiness and invalid-state
// answers, buffer updates made of several ranges, program binding and shared property sheets.
#include <cstring>
#include <limits>
#include <vector>

#include "core/log/Log.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxThreadableDevice.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/shaders/ShaderPropertySheet.h"

// The main-thread half runs now; the render-thread half runs when the worker reaches the command.
void GfxDeviceClient::InvokeDeviceCallback(GfxDeviceInvokeCallback callback, void* data)
{
    if (!m_Recording)
    {
        callback(this, true, data);
        return;
    }
    callback(this, false, data);
    BeginCommand(kGfxCmd_InsertRenderThreadCallback);
    WriteGfxRecord(*m_Stream, GfxCmdCallbackList{1});
    WriteGfxRecord(*m_Stream, GfxCmdPointer{reinterpret_cast<const void*>(callback)});
    WriteGfxRecord(*m_Stream, GfxCmdPointer{data});
    Commit();
}

// The callbacks are registered with the client, so the direct path runs both phases here.
void GfxDeviceClient::InvokeDeviceCallbacks()
{
    size_t count = 0;
    const GfxDeviceCallback* callbacks = GetDeviceCallbacks(count);
    if (!m_Recording)
    {
        GfxDevice::InvokeDeviceCallbacks();
        return;
    }
    if (count == 0)
        return;
    for (size_t i = 0; i < count; ++i)
        callbacks[i](this, 0, nullptr);
    BeginCommand(kGfxCmd_InvokeDeviceCallbacks);
    WriteGfxRecord(*m_Stream, GfxCmdCallbackList{count});
    WriteGfxArray(*m_Stream, callbacks, static_cast<int32_t>(count));
    Commit();
}

bool GfxDeviceClient::IsReadyToBeginFrame() { return m_Threaded || m_RealDevice->IsReadyToBeginFrame(); }

// A lost device recovers on this thread between an ended frame and a new one.
bool GfxDeviceClient::IsReadyToRender()
{
    if (IsValidState())
        return true;
    FinishDeviceFrame();
    const bool frameWasOpen = m_InFrame;
    if (frameWasOpen)
        EndFrame();
    AcquireThreadOwnership();
    const bool ready = m_RealDevice->IsReadyToRender();
    ReleaseThreadOwnership();
    if (frameWasOpen && ready)
        BeginFrame();
    return ready;
}

// The ranges travel as one block: every {offset, length} header, then every range's bytes.
void GfxDeviceClient::UpdateBufferRanges(GfxBuffer* buffer, const BufferRange* ranges, int32_t count, size_t begin, size_t end)
{
    // Refused alike on either path, not taken for a huge block on the render thread's.
    if (!IsBufferRangeCount(count))
        return;
    if (!m_Recording)
    {
        m_RealDevice->UpdateBufferRanges(buffer, ranges, count, begin, end);
        return;
    }
    // Nothing to copy from: left out with an error, as the device refuses it.
    const auto hasNoData = [](const BufferRange& range) { return range.source == nullptr && range.size != 0; };
    size_t sent = 0;
    size_t dataBytes = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // The headers hold 32-bit offsets and sizes.
        if (ranges[i].offset > std::numeric_limits<uint32_t>::max())
        {
            LogFormat(kLogError,
                      "UpdateBufferRanges: a range at offset %zu cannot be sent to the render thread, whose command stream carries 32-bit offsets",
                      ranges[i].offset);
            return;
        }
        // Nor can a longer range travel, and such sizes could wrap the block's sum.
        if (ranges[i].size > std::numeric_limits<uint32_t>::max())
        {
            LogFormat(kLogError, "UpdateBufferRanges: a range of %zu bytes cannot be sent to the render thread, whose command stream carries 32-bit sizes",
                      ranges[i].size);
            return;
        }
        if (hasNoData(ranges[i]))
        {
            LogFormat(kLogError, "Buffer range of %zu bytes at %zu has no data; it is not written", ranges[i].size, ranges[i].offset);
            continue;
        }
        ++sent;
        dataBytes += ranges[i].size;
    }
    const size_t headerBytes = sizeof(GfxCmdBufferRangeHeader) * sent;
    const size_t blockSize = headerBytes + dataBytes;
    if (!CanSendGfxDataBlock(blockSize, "UpdateBufferRanges"))
        return;
    std::vector<unsigned char> block(blockSize);
    unsigned char* header = block.data();
    unsigned char* data = block.data() + headerBytes;
    for (int32_t i = 0; i < count; ++i)
    {
        if (hasNoData(ranges[i]))
            continue;
        const GfxCmdBufferRangeHeader written{static_cast<uint32_t>(ranges[i].offset), static_cast<uint32_t>(ranges[i].size)};
        std::memcpy(header, &written, sizeof(written));
        header += sizeof(written);
        if (ranges[i].size > 0)
            std::memcpy(data, ranges[i].source, ranges[i].size);
        data += ranges[i].size;
    }
    BeginCommand(kGfxCmd_UpdateBufferRanges);
    WriteGfxRecord(*m_Stream, GfxCmdUpdateBufferRanges{buffer, 0, static_cast<uint32_t>(sent), begin, end});
    if (sent == 0)
        Commit();
    WriteGfxRecord(*m_Stream, uint64_t{blockSize});
    WriteGfxDataBlock(*m_Stream, block.data(), blockSize);
}

// The stages' values were prepared on this thread; the record carries a copy of them.
void GfxDeviceClient::SetShadersMainThread(const GfxProgramStages& stages)
{
    static_assert(sizeof(m_BoundPrograms) == sizeof(stages.programs), "one bound program per stage");
    std::memcpy(m_BoundPrograms, stages.programs, sizeof(m_BoundPrograms));
    GetCurrentRecordingContext().programsBound = true;
    if (!m_Recording)
    {
        SetGfxProgramStages(*m_RealDevice, stages);
        return;
    }
    GfxCmdShaderPrograms record;
    for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
    {
        record.programs[stage] = stages.programs[stage];
        record.params[stage] = stages.params[stage];
    }
    BeginCommand(kGfxCmd_SetShaderPrograms);
    WriteGfxRecord(*m_Stream, record);
    for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
    {
        if (stages.programs[stage] == nullptr)
            continue;
        const uint32_t size = stages.values[stage] != nullptr ? stages.valueSizes[stage] : 0;
        WriteGfxRecord(*m_Stream, GfxCmdValue{size});
        if (IsStreamedProgramValueSize(*m_Stream, size)) [[unlikely]]
            m_Stream->WriteStreamingData(stages.values[stage], size);
        else
            WriteGfxArray(*m_Stream, stages.values[stage], static_cast<int32_t>(size));
    }
    Commit();
}

// Asked for every draw: while recording, the client answers from what it bound
// (tessellation stages come with the vertex program) instead of waiting for the
// render thread to catch up.
bool GfxDeviceClient::IsShaderActive(int32_t stage) const
{
    if (!m_Recording)
        return m_RealDevice->IsShaderActive(stage);
    if (stage < 0 || stage >= kGfxProgramStageCount)
        return false;
    if (m_BoundPrograms[stage] != nullptr)
        return true;
    const GpuProgram* vertex = m_BoundPrograms[1];
    return (stage == 4 || stage == 5) && vertex != nullptr && vertex->HasStage(stage);
}

// The render thread gets a copy, flattened into the stream, so the caller may
// change or free the sheet at once.
void GfxDeviceClient::SetShaderProperties(const ShaderPropertySheet& properties)
{
    if (!m_Recording)
    {
        m_RealDevice->SetShaderProperties(properties);
        return;
    }
    if (properties.GetPropertyCount() == 0)
        return;
    const size_t size = properties.GetFlatSize();
    BeginCommand(kGfxCmd_SetShaderPropertiesCopied);
    WriteGfxRecord(*m_Stream, GfxCmdValue64{size});
    if (size <= m_Stream->GetMaxNonStreamedSize())
    {
        properties.WriteFlat(m_Stream->GetWritePointer(static_cast<uint32_t>(size), 4));
        return;
    }
    std::vector<uint32_t> flat((size + 3) / 4);
    properties.WriteFlat(flat.data());
    WriteGfxDataBlock(*m_Stream, flat.data(), size);
}

// The render thread reads the sheet itself and drops the reference taken here.
void GfxDeviceClient::SetShaderPropertiesShared(const ShaderPropertySheet& properties)
{
    if (!m_Recording)
    {
        m_RealDevice->SetShaderPropertiesShared(properties);
        return;
    }
    if (properties.GetPropertyCount() == 0)
        return;
    // Each replay of a display list would drop a reference.
    if (IsRecordingDisplayList())
        MarkSingleUse();
    const_cast<ShaderPropertySheet&>(properties).Retain();
    BeginCommand(kGfxCmd_SetShaderPropertiesShared);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{&properties});
}
