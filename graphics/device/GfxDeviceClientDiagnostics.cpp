// The device client's immediate-mode geometry, frame statistics timing, depth
// bias, profiler events, debug names, plug-in events and GPU captures.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"

namespace
{
// The count comes from the braced list itself, so it cannot disagree with the values. The list's
// storage lasts only until the end of the calling statement, which is why the floats must go into
// the stream here and not be kept by pointer.
void WriteFloats(ThreadedStreamBuffer& stream, std::initializer_list<float> values)
{
    WriteGfxArray(stream, values.begin(), static_cast<int32_t>(values.size()));
}
}  // namespace

// The normal, colour and texture coordinate commands are written without a Commit of their own;
// the vertex that follows them commits. Attributes must therefore be set before the vertex they
// belong to, in both modes.
void GfxDeviceClient::ImmediateVertex(float x, float y, float z)
{
    if (!m_Recording)
        return m_RealDevice->ImmediateVertex(x, y, z);
    BeginCommand(kGfxCmd_ImmediateVertex);
    WriteFloats(*m_Stream, {x, y, z});
    Commit();
}

void GfxDeviceClient::ImmediateNormal(float x, float y, float z)
{
    if (!m_Recording)
        return m_RealDevice->ImmediateNormal(x, y, z);
    BeginCommand(kGfxCmd_ImmediateNormal);
    WriteFloats(*m_Stream, {x, y, z});
}

void GfxDeviceClient::ImmediateColor(float r, float g, float b, float a)
{
    if (!m_Recording)
        return m_RealDevice->ImmediateColor(r, g, b, a);
    BeginCommand(kGfxCmd_ImmediateColor);
    WriteFloats(*m_Stream, {r, g, b, a});
}

void GfxDeviceClient::ImmediateTexCoordAll(float x, float y, float z)
{
    if (!m_Recording)
        return m_RealDevice->ImmediateTexCoordAll(x, y, z);
    BeginCommand(kGfxCmd_ImmediateTexCoordAll);
    WriteFloats(*m_Stream, {x, y, z});
}

void GfxDeviceClient::ImmediateTexCoord(int32_t unit, float x, float y, float z)
{
    if (!m_Recording)
        return m_RealDevice->ImmediateTexCoord(unit, x, y, z);
    BeginCommand(kGfxCmd_ImmediateTexCoord);
    // The unit goes ahead of the coordinates as its own 32-bit value. ImmediateTexCoordAll has no
    // such value, so the two commands differ in layout and need separate ids.
    m_Stream->WriteValueType<uint32_t>(static_cast<uint32_t>(unit));
    WriteFloats(*m_Stream, {x, y, z});
}

void GfxDeviceClient::ImmediateBegin(int32_t primitiveMode)
{
    if (!m_Recording)
        return m_RealDevice->ImmediateBegin(primitiveMode);
    // The second value is the builder's mode, which this device keeps at 0.
    const uint32_t values[] = {static_cast<uint32_t>(primitiveMode), 0};
    RecordValues(kGfxCmd_ImmediateBegin, values, 2, true);
}

void GfxDeviceClient::ImmediateEnd()
{
    if (!m_Recording)
        return m_RealDevice->ImmediateEnd();
    // The command has no values, but it is committed at once, so attributes written after the last
    // vertex do not stay uncommitted either.
    BeginCommand(kGfxCmd_ImmediateEnd);
    Commit();
}

void GfxDeviceClient::BeginFrameStats()
{
    if (!m_Recording)
        return m_RealDevice->BeginFrameStats();
    // The main thread's wait time is counted afresh from each recorded frame start. The direct
    // path does not reset it here.
    ResetMainThreadWaitNanoseconds();
    BeginCommand(kGfxCmd_BeginFrameStatsTiming);
}

void GfxDeviceClient::EndFrameStats()
{
    if (!m_Recording)
        return m_RealDevice->EndFrameStats();
    BeginCommand(kGfxCmd_EndFrameStatsTiming);
}

// Once per frame: it goes to the render thread's stream even while a display list records.
void GfxDeviceClient::FinishFrameStats()
{
    // A display list can be recorded without a render thread, so m_Recording alone does not prove
    // that the worker stream has a reader.
    if (!m_Threaded || !m_Recording)
        return m_RealDevice->FinishFrameStats();
    m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_UpdateFrameStats);
}

void GfxDeviceClient::SetGlobalDepthBias(float bias, float slopeBias)
{
    // The base keeps the client's own copy of the values and is called in both modes; the real
    // device gets them separately, by the direct call or by the command.
    GfxDevice::SetGlobalDepthBias(bias, slopeBias);
    m_StateDirty = true;
    if (!m_Recording)
        return m_RealDevice->SetGlobalDepthBias(bias, slopeBias);
    BeginCommand(kGfxCmd_SetGlobalDepthBias);
    WriteFloats(*m_Stream, {bias, slopeBias});
}

void GfxDeviceClient::BeginProfileEvent(ProfilerMarker* marker)
{
    if (!m_Recording)
        return m_RealDevice->BeginProfileEvent(marker);
    BeginCommand(kGfxCmd_BeginProfileEvent);
    // Only the marker's address is sent, so the marker must still exist when the command is
    // replayed.
    WriteGfxRecord(*m_Stream, GfxCmdPointer{marker});
}

void GfxDeviceClient::EndProfileEvent(ProfilerMarker* marker)
{
    if (!m_Recording)
        return m_RealDevice->EndProfileEvent(marker);
    BeginCommand(kGfxCmd_EndProfileEvent);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{marker});
    Commit();
}

void GfxDeviceClient::RecordObjectName(GfxCommandId id, const void* object, const char* name)
{
    // The object travels as a bare pointer, with nothing here to keep it alive. Calling the list
    // only once keeps that pointer from being used again by a later replay.
    MarkSingleUse();
    BeginCommand(id);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{object});
    // The text itself goes into the stream, so the caller's string need not outlive the call.
    WriteGfxString(*m_Stream, name);
}

// The engine names the client's stand-in; the device knows only the real
// surface, which the render thread resolves, holding the stand-in till then.
void GfxDeviceClient::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    if (!m_Recording)
        return m_RealDevice->SetRenderSurfaceName(RealRenderSurface(surface), name);
    // The client's surface is recorded as it is, not resolved here: the real surface behind it may
    // not have been created yet when the name is given.
    BeginSurfaceCommand(kGfxCmd_SetRenderSurfaceName);
    WriteGfxRecord(*m_Stream, RecordedSurface(surface));
    WriteGfxString(*m_Stream, name);
}

void GfxDeviceClient::SetBufferName(GfxBuffer* buffer, const char* name)
{
    if (!m_Recording)
        return m_RealDevice->SetBufferName(buffer, name);
    RecordObjectName(kGfxCmd_SetBufferName, buffer, name);
}

void GfxDeviceClient::SetProgramName(GpuProgram* program, const char* name)
{
    if (!m_Recording)
        return m_RealDevice->SetProgramName(program, name);
    RecordObjectName(kGfxCmd_SetGpuProgramName, program, name);
    // SetBufferName leaves its command for a later Commit; a program's name is committed here and
    // the reader woken for it, so it does not wait for more commands to follow.
    Commit();
    m_Stream->WakeReader();
}

// Data with a size travels as a copy; without one, by pointer, and the caller
// keeps it alive until the event ran.
void GfxDeviceClient::IssuePluginEventAndData(GfxPluginEventAndDataCallback callback, int32_t eventId, void* data, size_t size)
{
    // The size is passed as 0 because nothing has to be copied: the caller's data is still there
    // during a direct call.
    if (!m_Recording)
        return m_RealDevice->IssuePluginEventAndData(callback, eventId, data, 0);
    if (!CanSendGfxDataBlock(size, "IssuePluginEventAndData"))
        return;
    BeginCommand(kGfxCmd_IssuePluginEventAndData);
    // The callback's address is sent as a 64-bit integer, so the header has the same layout
    // whatever the platform's pointer size.
    WritePluginEventHeader(*m_Stream, reinterpret_cast<uint64_t>(callback), eventId);
    // The size also tells the reader what comes next. A size of 16 is followed by a block of 16
    // bytes, a size of 0 by the pointer itself, which may be null.
    WriteGfxRecord(*m_Stream, GfxCmdSize{size});
    if (size > 0)
        WriteGfxDataBlock(*m_Stream, data, size);
    else
        WriteGfxRecord(*m_Stream, GfxCmdPointer{data});
    Commit();
}

void GfxDeviceClient::IssuePluginEvent(GfxPluginEventCallback callback, int32_t eventId)
{
    if (!m_Recording)
        return m_RealDevice->IssuePluginEvent(callback, eventId);
    BeginCommand(kGfxCmd_IssuePluginEventCallback);
    WritePluginEventHeader(*m_Stream, reinterpret_cast<uint64_t>(callback), eventId);
    Commit();
}

// The names shift by one between the callers and this helper: their kind arrives as destination,
// and their destination as path. BeginGpuCapture(2, "a") thus records destination 2 with path "a".
void GfxDeviceClient::RecordGpuCapture(GfxCommandId id, int32_t destination, const char* path)
{
    BeginCommand(id);
    WriteGpuCaptureRecord(*m_Stream, destination, path);
    Commit();
}

void GfxDeviceClient::BeginGpuCapture(int32_t kind, const char* destination)
{
    if (!m_Recording)
        return m_RealDevice->BeginGpuCapture(kind, destination);
    RecordGpuCapture(kGfxCmd_BeginGpuCapture, kind, destination);
}

void GfxDeviceClient::EndGpuCapture()
{
    if (!m_Recording)
        return m_RealDevice->EndGpuCapture();
    BeginCommand(kGfxCmd_EndGpuCapture);
}

void GfxDeviceClient::SetGpuCaptureOptions(int32_t kind, const char* destination)
{
    if (!m_Recording)
        return m_RealDevice->SetGpuCaptureOptions(kind, destination);
    // The options travel under the id of a frame capture request, with the same layout as a
    // capture's begin; only the id separates them.
    RecordGpuCapture(kGfxCmd_RequestGpuFrameCapture, kind, destination);
}
