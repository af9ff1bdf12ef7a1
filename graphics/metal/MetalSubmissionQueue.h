#pragma once
// Where the Metal device's commits and the steps ordered with them happen.
// With native graphics jobs a dedicated thread ("Metal Submission Thread")
// takes them from a small command stream in order, so the device thread
// never blocks in commit; otherwise every step runs at once on the caller.
// Both forms commit, wait and delete in the same order.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jobs/JobFence.h"
#include "core/threads/Semaphore.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/MetalBatchUploads.h"
#include "graphics/metal/MetalContext.h"

class GfxBuffer;
class MTLCommandBuffer;
class MTLParallelRenderCommandEncoder;
struct MTLRenderPassDescriptor;
class Thread;
class ThreadedStreamBuffer;
struct GraphicsCaps;

// The fences a job device recorded while it encoded; the commits of its batch wait for them.
using JobFenceList = std::vector<JobFence>;

// Counts the running jobs of one parallel batch; the last one to finish
// releases the semaphore the submission side waits on.
struct FrameCompletionTracker
{
    Semaphore semaphore;
    std::atomic<int32_t> runningJobs{0};
    // One per job, filled as each job ends.
    std::vector<JobFenceList> jobFences;

    void JobFinished()
    {
        if (runningJobs.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0)
            semaphore.Release();
    }
};

// The command buffers jobs of one batch encoded into, in the order they
// finished (made with VISTREL_NEW and the TempJobAlloc label; the queue frees it);
// entries of jobs without a command buffer of their own stay empty. The
// batch's uploads commit first: any of its work may read what they wrote.
struct MetalCommandBufferList
{
    explicit MetalCommandBufferList(size_t jobs) : buffers(jobs) {}
    void Add(std::shared_ptr<MTLCommandBuffer> buffer) { buffers[filled.fetch_add(1, std::memory_order_acq_rel)] = std::move(buffer); }

    std::vector<std::shared_ptr<MTLCommandBuffer>> buffers;
    std::atomic<uint32_t> filled{0};
    MetalBatchUploads uploads;
    // Jobs of an earlier batch were still running when this one began.
    bool afterRunningJobs = false;
};

// Threading modes 4 and 5 (native graphics jobs), not on GPUs that disable them.
bool ShouldUseMetalSubmissionThread(int32_t threadingMode, const GraphicsCaps& caps);

class MetalSubmissionQueue
{
public:
    // Starts the thread when enabled.
    explicit MetalSubmissionQueue(bool enabled);
    // Processes what is queued, then stops the thread.
    ~MetalSubmissionQueue();
    MetalSubmissionQueue(const MetalSubmissionQueue&) = delete;
    MetalSubmissionQueue& operator=(const MetalSubmissionQueue&) = delete;

    bool IsEnabled() const { return m_Enabled; }
    // Stamps the commit with the current frame; a waiting mode also waits for the thread.
    void Commit(std::shared_ptr<MTLCommandBuffer> commandBuffer, MetalCommitWaitMode waitMode);
    // The list's commits get no frame stamp; the queue frees the list.
    void CommitList(MetalCommandBufferList* list);
    // Holds the commits after it until every job of the tracker's batch finished.
    void WaitForJobs(FrameCompletionTracker* tracker);
    // Ends the parallel pass (store actions, automatic mips on `commandBuffer`)
    // after the jobs queued before it; `commandBuffer` must be committed later.
    void EndParallelEncoder(std::shared_ptr<MTLParallelRenderCommandEncoder> encoder, std::unique_ptr<MTLRenderPassDescriptor> descriptor,
                            const RenderTargetSetup& targets, MTLCommandBuffer* commandBuffer);
    // Holds the commits after it until every fence of the lists completed; the lists end empty.
    void WaitForJobFences(uint32_t count, JobFenceList* const* lists);
    // The frame later commits are stamped with.
    void SetFrameId(uint64_t frame);
    // Deleted after every commit queued before it (the queue owns the buffer).
    void DeleteBuffer(GfxBuffer* buffer);
    // Returns once everything queued before it is done.
    void Flush();

    uint64_t GetCurrentFrameId() const { return m_CurrentFrameId.load(std::memory_order_acquire); }
    uint64_t GetLastCompletedFrame() const { return m_LastCompletedFrame->load(std::memory_order_acquire); }

private:
    static void* ThreadLoop(void* queue);
    void CommitNow(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode);
    static void CommitListNow(MetalCommandBufferList* list);
    void Quit();

    const bool m_Enabled;
    std::unique_ptr<ThreadedStreamBuffer> m_Stream;
    std::unique_ptr<Thread> m_Thread;
    Semaphore m_FlushSemaphore;
    std::atomic<uint64_t> m_CurrentFrameId{0};
    // Written by completion handlers, which keep it alive past the queue.
    std::shared_ptr<std::atomic<uint64_t>> m_LastCompletedFrame = std::make_shared<std::atomic<uint64_t>>(0);
};
