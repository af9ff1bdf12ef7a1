// The worker's side of the client's immediate-mode, statistics, profiler,
// naming, plug-in and capture commands.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

// Replays immediate-mode drawing, frame statistics, profiler markers, object names, plug-in events
// and GPU captures on the real device. Most handlers read a fixed group of values and forward them
// in one call, so their reads must match what the client recorded, in type, count and order. Names
// and plug-in data vary in length and follow the record they belong to. Surfaces are turned into
// real ones during replay, and the reference held by the command is given back afterwards. The
// table at the end maps command ids to these handlers.
GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }
// Reads one recorded pointer as the type the caller names. Nothing checks that type at run time,
// so it must be the one the client recorded for the command.
template<typename T>
T* Object(Stream& stream)
{
    return static_cast<T*>(const_cast<void*>(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
}

int ImmediateVertex(Worker& worker, Stream& stream)
{
    const float* v = ReadGfxArray<float>(stream, 3);
    Device(worker).ImmediateVertex(v[0], v[1], v[2]);
    return 0;
}
int ImmediateNormal(Worker& worker, Stream& stream)
{
    const float* v = ReadGfxArray<float>(stream, 3);
    Device(worker).ImmediateNormal(v[0], v[1], v[2]);
    return 0;
}
int ImmediateColor(Worker& worker, Stream& stream)
{
    const float* v = ReadGfxArray<float>(stream, 4);
    Device(worker).ImmediateColor(v[0], v[1], v[2], v[3]);
    return 0;
}
int ImmediateTexCoordAll(Worker& worker, Stream& stream)
{
    const float* v = ReadGfxArray<float>(stream, 3);
    Device(worker).ImmediateTexCoordAll(v[0], v[1], v[2]);
    return 0;
}
int ImmediateTexCoord(Worker& worker, Stream& stream)
{
    // The unit is a single word ahead of the three floats. It is read in its own statement because
    // the order in which call arguments are evaluated is not fixed.
    const int32_t unit = static_cast<int32_t>(stream.ReadValueType<uint32_t>());
    const float* v = ReadGfxArray<float>(stream, 3);
    Device(worker).ImmediateTexCoord(unit, v[0], v[1], v[2]);
    return 0;
}
int ImmediateBegin(Worker& worker, Stream& stream)
{
    // Two words are taken although only the first is passed on; reading one would leave the second
    // to be mistaken for the next command.
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 2);
    Device(worker).ImmediateBegin(static_cast<int32_t>(v[0]));
    return 0;
}
int ImmediateEnd(Worker& worker, Stream&)
{
    Device(worker).ImmediateEnd();
    return 0;
}

int BeginFrameStatsTiming(Worker& worker, Stream&)
{
    Device(worker).BeginFrameStats();
    return 0;
}
int EndFrameStatsTiming(Worker& worker, Stream&)
{
    Device(worker).EndFrameStats();
    return 0;
}
int UpdateFrameStats(Worker& worker, Stream&)
{
    // The device call behind this command is FinishFrameStats, separate from the Begin and End
    // pair that brackets the timing.
    Device(worker).FinishFrameStats();
    return 0;
}
int SetGlobalDepthBias(Worker& worker, Stream& stream)
{
    const float* v = ReadGfxArray<float>(stream, 2);
    Device(worker).SetGlobalDepthBias(v[0], v[1]);
    return 0;
}
int BeginProfileEvent(Worker& worker, Stream& stream)
{
    // Markers travel as plain pointers, so a marker must stay alive until the worker has replayed
    // the events that name it.
    Device(worker).BeginProfileEvent(Object<ProfilerMarker>(stream));
    return 0;
}
int EndProfileEvent(Worker& worker, Stream& stream)
{
    Device(worker).EndProfileEvent(Object<ProfilerMarker>(stream));
    return 0;
}

int SetRenderSurfaceName(Worker& worker, Stream& stream)
{
    const GfxCmdSurfaceRef surface = ReadGfxRecord<GfxCmdSurfaceRef>(stream);
    // The real surface is looked up now, not when the command was recorded, since an earlier
    // command in the stream may have linked it. The surface record has already been read, so the
    // name is next.
    Device(worker).SetRenderSurfaceName(RealRenderSurface(surface), ReadGfxString(stream));
    // Gives back the command's reference, after the device call because the release may end the
    // client surface's life. A reference without a client surface has nothing to give back.
    if (surface.client != nullptr)
        ReleaseClientRenderSurface(surface.client);
    return 0;
}
int SetBufferName(Worker& worker, Stream& stream)
{
    // Taken into a local first: with both reads inside the call, the compiler could read the name
    // before the pointer.
    GfxBuffer* buffer = Object<GfxBuffer>(stream);
    Device(worker).SetBufferName(buffer, ReadGfxString(stream));
    return 0;
}
int SetGpuProgramName(Worker& worker, Stream& stream)
{
    // Read ahead of the name for the same reason as in SetBufferName.
    GpuProgram* program = Object<GpuProgram>(stream);
    Device(worker).SetProgramName(program, ReadGfxString(stream));
    return 0;
}

// Copied data is handed over in place, valid while the event runs.
int IssuePluginEventAndData(Worker& worker, Stream& stream)
{
    int32_t eventId = 0;
    // The header yields the callback as its return value and fills eventId, and it must be read
    // before the size.
    const auto callback = reinterpret_cast<GfxPluginEventAndDataCallback>(ReadPluginEventHeader(stream, eventId));
    const uint64_t size = ReadGfxRecord<GfxCmdSize>(stream).size;
    // A size above 0 means the bytes themselves follow; 0 means a pointer follows instead. Size 16
    // reads a 16-byte block, while size 0 reads one pointer record and hands the callback that
    // pointer with size 0.
    const void* data = size > 0 ? ReadGfxDataBlock(stream, size, worker.Scratch()) : ReadGfxRecord<GfxCmdPointer>(stream).pointer;
    Device(worker).IssuePluginEventAndData(callback, eventId, const_cast<void*>(data), size);
    // Has to wait until the event has been issued, because the data may still lie in the stream.
    stream.ReleaseReads();
    return 0;
}
int IssuePluginEventCallback(Worker& worker, Stream& stream)
{
    int32_t eventId = 0;
    const auto callback = reinterpret_cast<GfxPluginEventCallback>(ReadPluginEventHeader(stream, eventId));
    Device(worker).IssuePluginEvent(callback, eventId);
    return 0;
}

// Kind and path; any kind but the developer tools (1) captures into a trace document (2).
template<void (GfxDevice::*Operation)(int32_t, const char*)>
int GpuCapture(Worker& worker, Stream& stream)
{
    const char* path = nullptr;
    // Returns the kind and sets path. The line below folds the kind into two values: 1 stays 1,
    // while 0, 2 or 7 all become 2.
    const int32_t kind = ReadGpuCaptureRecord(stream, &path);
    (Device(worker).*Operation)(kind == 1 ? 1 : 2, path);
    return 0;
}
int EndGpuCapture(Worker& worker, Stream&)
{
    Device(worker).EndGpuCapture();
    return 0;
}

// The two GpuCapture rows share one template and differ only in the device method given as its
// argument.
constexpr GfxReplayEntry kDiagnosticEntries[] = {
    {kGfxCmd_ImmediateVertex, ImmediateVertex},
    {kGfxCmd_ImmediateNormal, ImmediateNormal},
    {kGfxCmd_ImmediateColor, ImmediateColor},
    {kGfxCmd_ImmediateTexCoordAll, ImmediateTexCoordAll},
    {kGfxCmd_ImmediateTexCoord, ImmediateTexCoord},
    {kGfxCmd_ImmediateBegin, ImmediateBegin},
    {kGfxCmd_ImmediateEnd, ImmediateEnd},
    {kGfxCmd_BeginFrameStatsTiming, BeginFrameStatsTiming},
    {kGfxCmd_EndFrameStatsTiming, EndFrameStatsTiming},
    {kGfxCmd_UpdateFrameStats, UpdateFrameStats},
    {kGfxCmd_SetGlobalDepthBias, SetGlobalDepthBias},
    {kGfxCmd_BeginProfileEvent, BeginProfileEvent},
    {kGfxCmd_EndProfileEvent, EndProfileEvent},
    {kGfxCmd_SetRenderSurfaceName, SetRenderSurfaceName},
    {kGfxCmd_SetBufferName, SetBufferName},
    {kGfxCmd_SetGpuProgramName, SetGpuProgramName},
    {kGfxCmd_IssuePluginEventAndData, IssuePluginEventAndData},
    {kGfxCmd_IssuePluginEventCallback, IssuePluginEventCallback},
    {kGfxCmd_BeginGpuCapture, GpuCapture<&GfxDevice::BeginGpuCapture>},
    {kGfxCmd_EndGpuCapture, EndGpuCapture},
    {kGfxCmd_RequestGpuFrameCapture, GpuCapture<&GfxDevice::SetGpuCaptureOptions>},
};
}  // namespace

// Points at the constant table, which lives as long as the program, so the caller needs no copy.
GfxReplayEntries GetGfxDiagnosticReplayEntries() { return {kDiagnosticEntries, sizeof(kDiagnosticEntries) / sizeof(kDiagnosticEntries[0])}; }
