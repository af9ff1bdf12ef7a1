// Parallel render jobs with native graphics jobs: every job records into its
// own sub-encoder of one parallel render pass through a job device, and the
// submission queue holds the batch's commits until the jobs are done.

#include "core/memory/MemoryManager.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFrameTrackers.h"
#include "graphics/metal/MetalJobDevicePool.h"
#include "graphics/metal/MetalSubmissionQueue.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"

namespace
{
struct MetalParallelJob
{
    GfxParallelRenderJob function;
    GfxParallelRenderItem* item;
    void* userData;
    MetalJobDevicePool* pool;
    MetalJobDevicePool::Entry* jobDevice;
    FrameCompletionTracker* tracker;
    MetalCommandBufferList* commandBuffers;
    JobFenceList* fences;
    GfxDeviceMetalBase* frame;
    // The frame device's builtin values when the batch was made.
    GfxTransformState saved;
};

void RunParallelJob(void* data)
{
    MetalParallelJob* job = static_cast<MetalParallelJob*>(data);
    GfxDeviceMetalBase& device = *job->jobDevice->device;
    GfxDevice* previous = GetGfxDevice();
    SetCurrentThreadGfxDevice(&device);

    device.BeginJob(job->saved);
    job->function(job->item, job->userData);
    job->item->OnCompleted();
    device.EndFrame();
    device.FinishJob(*job->commandBuffers, *job->fences);
    job->frame->CountFinishedJob();

    job->pool->Release(job->jobDevice);
    FrameCompletionTracker* tracker = job->tracker;
    VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
    SetCurrentThreadGfxDevice(previous);
    tracker->JobFinished();
}
}  // namespace

void GfxDeviceMetal::ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                               const JobFence& fence)
{
    if (!ShouldUseMetalSubmissionThread(GetGfxThreadingMode(), GetGraphicsCaps()))
        return GfxDeviceMetalBase::ExecuteParallelRenderJobs(count, job, items, userData, fence);
    // Before the noted writes are read: a job still running may note more.
    const bool afterRunningJobs = RenamesThroughTheGpu();
    FinishGpuBufferWrites();
    m_Context.CommitUploads();
    m_Context.EndEncoders(kMetalEncoderCompute | kMetalEncoderBlit);
    MTLParallelRenderCommandEncoder* parallel = BeginParallelRenderEncoder();
    if (parallel == nullptr)
        return GfxDeviceMetalBase::ExecuteParallelRenderJobs(count, job, items, userData, fence);

    // The jobs bind versions of the current number, and this thread goes on
    // writing while they run: every byte of those versions is in place first.
    FinishPendingCarries();
    FrameCompletionTracker* tracker = m_Trackers->Acquire(count);
    // The fence lists live with the tracker: the queue reads them after the
    // jobs ended, when their job devices may already run the next batch.
    tracker->jobFences.assign(static_cast<size_t>(count), JobFenceList());
    MetalCommandBufferList* commandBuffers = VISTREL_NEW(MetalCommandBufferList, MemLabelId::TempJobAlloc)(static_cast<size_t>(count));
    commandBuffers->afterRunningJobs = afterRunningJobs;
    std::vector<JobFenceList*> fenceLists(static_cast<size_t>(count));
    // The jobs go to the workers as one group once every job device is ready:
    // one scheduling and wake-up instead of one per job, each of which could
    // hand the frame thread's core to the worker it woke.
    std::vector<JobFunctionAndData> jobs(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        MetalParallelJob* record = VISTREL_NEW(MetalParallelJob, MemLabelId::TempJobAlloc)();
        record->function = job;
        record->item = items[i];
        record->userData = userData;
        record->pool = m_JobDevices.get();
        record->jobDevice = m_JobDevices->Acquire();
        record->tracker = tracker;
        record->commandBuffers = commandBuffers;
        record->fences = fenceLists[i] = &tracker->jobFences[i];
        record->frame = this;
        SaveBuiltinParams(&record->saved);
        // The frame device's own sub-encoder, made earlier, goes first in the
        // pass: the first job continues it.
        std::shared_ptr<MTLRenderCommandEncoder> encoder = m_Context.GetRenderEncoder() != nullptr ? m_Context.TakeRenderEncoder()
                                                                                                 : parallel->renderCommandEncoder();
        record->jobDevice->device->PrepareJobDevice(*this, std::move(encoder), *commandBuffers);
        items[i]->device = record->jobDevice->device;
        jobs[i] = {RunParallelJob, record};
    }
    if (count == 0)
        tracker->semaphore.Release();
    CountStartedJobs(count);
    ScheduleFrameJobs(jobs.data(), static_cast<uint32_t>(count), fence);

    m_Submission->WaitForJobs(tracker);
    m_Submission->WaitForJobFences(static_cast<uint32_t>(count), fenceLists.data());
    AdvanceVersionCounter();
    m_Submission->CommitList(commandBuffers);
    m_Trackers->Retire(GetMetalFrameNumber(), tracker);
    m_Context.DropEncoders();
}
