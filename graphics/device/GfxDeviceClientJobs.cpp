// Graphics jobs of the device client. With legacy graphics jobs each job
// records into a job client of its own on a job thread; the main stream gets a
// splice command per job, where the render thread runs that job's stream to its
// end. With native graphics jobs the whole batch goes to the real device on the
// render thread. Otherwise the jobs run here, one after the other.
#include <algorithm>
#include <iterator>
#include <memory>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedBlockAllocatingBuffer.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxClientStateRecords.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxJobClientPool.h"
#include "graphics/device/GfxStreamBlockPool.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/SinglePassStereoSupport.h"
#include "graphics/device/ThreadedDisplayList.h"

namespace
{
struct GraphicsJobRecord
{
    GfxParallelRenderJob job;
    GfxParallelRenderItem* item;
    void* userData;
    GfxDeviceClient* client;
};
}  // namespace

GfxDeviceClient::GfxDeviceClient(GfxDeviceClient& owner)
    : GfxDevice(MemLabelId::GfxDevice), m_StateCaches(std::make_unique<GfxClientStateCaches>()), m_Threaded(true), m_Recording(true)
{
    auto stream = std::make_unique<ThreadedBlockAllocatingBuffer>();
    stream->Create(GfxStreamBlockPool::kBlockSize, &AllocateGfxStreamBlock, &ReleaseGfxStreamBlock);
    stream->SetReadOnly(false);
    m_WorkerStream = std::move(stream);
    m_Stream = m_WorkerStream.get();
    m_DisplayListStream = std::make_unique<ThreadedStreamBuffer>(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::GfxDevice);
    m_Contexts[0] = std::make_unique<GfxRecordingContext>(m_WorkerStream.get());
    m_Contexts[1] = std::make_unique<GfxRecordingContext>(m_DisplayListStream.get());
    m_Worker = &owner.GetWorker();
    m_JobCompletion = std::make_unique<Semaphore>();
    SetRealDevice(owner.GetRealDevice());
}

void GfxDeviceClient::ResetJobStream() { static_cast<ThreadedBlockAllocatingBuffer*>(m_WorkerStream.get())->Reset(); }

void GfxDeviceClient::CopyRenderStateFrom(const GfxDeviceClient& other)
{
    // A job renders into its owner's targets and asks about them.
    m_BoundTargets = other.m_BoundTargets;
    m_PassBoundTargets = other.m_PassBoundTargets;
    m_InRenderPass = other.m_InRenderPass;
    std::copy(std::begin(other.m_PassColors), std::end(other.m_PassColors), std::begin(m_PassColors));
    m_PassColorCount = other.m_PassColorCount;
    m_PassDepth = other.m_PassDepth;
    // Clears and blits in a job ask where the owner's targets render.
    CopyActiveTargetFrom(other);
    m_InvertProjectionMatrix = other.m_InvertProjectionMatrix;
    m_InvertCulling = other.m_InvertCulling;
    m_ForcedCullMode = other.m_ForcedCullMode;
    m_SRGBWrite = other.m_SRGBWrite;
    m_Wireframe = other.m_Wireframe;
    m_GlobalDepthBias = other.m_GlobalDepthBias;
    m_GlobalSlopeDepthBias = other.m_GlobalSlopeDepthBias;
    // A job saves and restores the scissor around its draws, and skips a
    // stereo value equal to what it holds: it must hold its owner's values,
    // not what an earlier job left in it.
    m_Viewport = other.m_Viewport;
    m_ScissorRect = other.m_ScissorRect;
    m_ScissorEnabled = other.m_ScissorEnabled;
    m_StencilRef = other.m_StencilRef;
    m_SinglePassStereo = other.m_SinglePassStereo;
    m_InstanceMultiplier = other.m_InstanceMultiplier;
    m_StereoActiveEye = other.m_StereoActiveEye;
    std::copy(std::begin(other.m_BoundPrograms), std::end(other.m_BoundPrograms), std::begin(m_BoundPrograms));
    CopyBuiltinParamsFrom(other);
    // The job's stereo matrix queries are answered from here.
    GetStereoSupport().CopyStateFrom(other.GetStereoSupport());
}

void GfxDeviceClient::RecordRenderState()
{
    const std::pair<GfxCommandId, uint32_t> state[] = {
        {kGfxCmd_SetInvertProjectionMatrix, m_InvertProjectionMatrix},
        {kGfxCmd_SetInvertCulling, m_InvertCulling},
        {kGfxCmd_SetForcedCullMode, static_cast<uint32_t>(m_ForcedCullMode)},
        {kGfxCmd_SetSRGBWrite, m_SRGBWrite},
        {kGfxCmd_SetWireframe, m_Wireframe},
        // A job leaves its own on the device; the main stream goes on with its.
        {kGfxCmd_SetStencilReference, static_cast<uint32_t>(m_StencilRef)},
        {kGfxCmd_SetSinglePassStereo, static_cast<uint32_t>(m_SinglePassStereo)},
        {kGfxCmd_SetStereoInstanceMultiplier, static_cast<uint32_t>(m_InstanceMultiplier)},
        {kGfxCmd_SetStereoActiveEye, static_cast<uint32_t>(m_StereoActiveEye)},
    };
    for (const auto& [id, value] : state)
    {
        BeginCommand(id);
        WriteGfxRecord(*m_Stream, GfxCmdValue{value});
    }
    // The stored values, whatever the render thread has replayed so far.
    BeginCommand(kGfxCmd_SetGlobalDepthBias);
    const float bias[] = {m_GlobalDepthBias, m_GlobalSlopeDepthBias};
    WriteGfxArray(*m_Stream, bias, 2);
    Commit();
}

GfxDeviceClient* GfxDeviceClient::PrepareJobClient()
{
    // The job asks about the targets it renders into and cannot wait for the
    // render thread: the sizes of those without one of their own are learnt here.
    RenderSurfaceBase copy;
    for (const RenderSurfaceBase* target : {m_BoundTargets.colorCount > 0 ? m_BoundTargets.color[0] : nullptr, m_BoundTargets.depth,
                                            m_PassColorCount > 0 ? m_PassColors[0] : nullptr, m_PassDepth})
        SurfaceForSize(target, copy);
    GfxDeviceClient* jobClient = AcquireClientDevice(*this);
    jobClient->CopyRenderStateFrom(*this);
    jobClient->m_LearntSizes = m_LearntSizes;
    // The render thread may attach the back buffer while the job runs: the job gets it from here.
    jobClient->m_BackBufferColor = GetBackBufferColorSurface();
    jobClient->m_BackBufferDepth = GetBackBufferDepthSurface();
    BeginCommand(kGfxCmd_SpliceJobStream);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{jobClient});
    RecordRenderState();
    return jobClient;
}

void GfxDeviceClient::EndJobStream()
{
    // The render thread gives the client back once it has run this; it is not touched after.
    BeginCommand(kGfxCmd_EndJobStream);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{this});
    Commit();
}

int32_t GfxDeviceClient::GetGraphicsJobCount(int32_t itemCount) { return m_RealDevice->GetGraphicsJobCount(itemCount); }
int32_t GfxDeviceClient::GetMinGraphicsJobItemCount() { return m_RealDevice->GetMinGraphicsJobItemCount(); }

GfxDevice* GfxDeviceClient::GetPreparedThreadedDeviceClient()
{
    if (!m_Recording)
        return m_RealDevice->GetPreparedThreadedDeviceClient();
    // A job stream or a display list cannot splice: the render thread runs neither
    // as the main stream, and a list replayed twice would give the client back twice.
    if (IsJobClient() || IsRecordingDisplayList())
        return GfxDevice::GetPreparedThreadedDeviceClient();
    return PrepareJobClient();
}

void GfxDeviceClient::ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                                const JobFence& fence)
{
    const bool recordsJobs = m_Recording && !IsJobClient() && !IsRecordingDisplayList() && count > 0;
    const int32_t mode = GetGfxThreadingMode();
    if (recordsJobs && mode == kGfxThreadingModeLegacyGraphicsJobs)
        ExecuteJobsOnJobClients(count, job, items, userData, fence);
    else if (recordsJobs && mode == kGfxThreadingModeNativeGraphicsJobs && !GetGraphicsCaps().disableNativeGraphicsJobs)
        RecordNativeJobBatch(count, job, items, userData, fence);
    else
        GfxDevice::ExecuteParallelRenderJobs(count, job, items, userData, fence);
}

void GfxDeviceClient::ExecuteJobsOnJobClients(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                              const JobFence& fence)
{
    // The previous batch's jobs are done with their clients before new ones are handed out.
    GfxDevice::WaitForFrameJobs();
    for (int32_t i = 0; i < count; ++i)
    {
        GfxDeviceClient* jobClient = PrepareJobClient();
        items[i]->device = jobClient;
        ScheduleFrameJob(&RunGraphicsJob, VISTREL_NEW(GraphicsJobRecord, MemLabelId::TempJobAlloc){job, items[i], userData, jobClient}, fence);
    }
}

void GfxDeviceClient::RunGraphicsJob(void* data)
{
    auto* record = static_cast<GraphicsJobRecord*>(data);
    GfxDeviceClient& client = *record->client;
    GfxDevice* previous = GetGfxDevice();
    SetCurrentThreadGfxDevice(&client);
    client.RecordRenderState();
    record->job(record->item, record->userData);
    GfxParallelRenderItem* item = record->item;
    item->device = nullptr;
    SetCurrentThreadGfxDevice(previous);
    VISTREL_DELETE(record, MemLabelId::TempJobAlloc);
    // The owner may free the item once the replay has passed the stream's end.
    item->OnCompleted();
    client.EndJobStream();
}

void GfxDeviceClient::RecordNativeJobBatch(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                           const JobFence& fence)
{
    BeginCommand(kGfxCmd_ExecuteNativeJobBatch);
    WriteGfxRecord(*m_Stream, GfxCmdJobBatch{static_cast<uint64_t>(count), job, userData, fence, m_SRGBWrite});
    // The jobs start from this client's builtins (ambient, lights, matrices),
    // which the real device never saw.
    WriteGfxRecord(*m_Stream, GetTransformState());
    WriteGfxArray(*m_Stream, items, count);
    Commit();
}
