/*
 * Checks the queue that commits Metal command buffers, with and without a submission thread, then
 * a device that renders through that thread, then the pool of frame trackers. The parameterised
 * tests queue commits, waits and deletions, while completion handlers, destructors and jobs write
 * what they saw into a shared Journal. They then compare the journal, the buffers' statuses or
 * their contents with what queue order demands. Because the writers can run on other threads,
 * these tests wait for their last command buffer before they read results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/ColorRGBA.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalFrameTrackers.h"
#include "graphics/metal/MetalSubmissionQueue.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
TEST(MetalSubmissionQueue, RunsOnlyWithNativeGraphicsJobs)
{
    GraphicsCaps caps;
    // Indexed by threading mode: only modes 4 and 5 of the six ask for the thread, and the
    // capability flag below overrules even mode 4.
    const bool expected[] = {false, false, false, false, true, true};
    for (int32_t mode = 0; mode < 6; ++mode)
        EXPECT_EQ(ShouldUseMetalSubmissionThread(mode, caps), expected[mode]) << "mode " << mode;
    caps.disableNativeGraphicsJobs = true;
    EXPECT_FALSE(ShouldUseMetalSubmissionThread(4, caps));
}

// What the steps left behind, in the order it happened.
struct Journal
{
    // Completion handlers, jobs and the submission thread all write here, so both lists are
    // appended to under this lock. The tests read them unlocked, once the writers are done.
    std::mutex mutex;
    std::vector<std::string> completed;
    std::vector<std::string> notes;
    void Complete(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        completed.push_back(name);
    }
    void Note(const std::string& note)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(note);
    }
};

// Metal's status values grow as a buffer advances, so a scheduled, completed or failed buffer
// counts as committed too.
bool IsCommitted(const std::shared_ptr<MTLCommandBuffer>& buffer) { return buffer->status() >= MTLCommandBufferStatusCommitted; }

// Deleted buffers note which command buffers were committed before them.
class NotingBuffer : public GfxBuffer
{
public:
    NotingBuffer(Journal& journal, std::vector<std::shared_ptr<MTLCommandBuffer>> before, std::shared_ptr<MTLCommandBuffer> after)
        : GfxBuffer(GfxBufferDesc{}), m_Journal(journal), m_Before(std::move(before)), m_After(std::move(after))
    {
    }
    // The statuses are sampled at the moment of deletion, which is what makes the place of
    // DeleteBuffer in the queue visible. The shared pointers keep the command buffers alive until
    // then, and the journal has to outlive this object.
    ~NotingBuffer() override
    {
        bool earlierCommitted = true;
        for (const auto& buffer : m_Before)
            earlierCommitted &= IsCommitted(buffer);
        m_Journal.Note(std::string("delete: earlier ") + (earlierCommitted ? "committed" : "pending") + ", later " +
                       (IsCommitted(m_After) ? "committed" : "pending"));
    }

private:
    Journal& m_Journal;
    std::vector<std::shared_ptr<MTLCommandBuffer>> m_Before;
    std::shared_ptr<MTLCommandBuffer> m_After;
};

class MetalSubmissionQueueTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        metal = MTLCopySystemDefaultDevice();
        // A fatal failure returns from SetUp here, so the next line does not call through a null
        // device.
        ASSERT_NE(metal, nullptr);
        commandQueue = metal->newCommandQueue();
    }
    std::shared_ptr<MTLCommandBuffer> Named(const std::string& name)
    {
        std::shared_ptr<MTLCommandBuffer> buffer = commandQueue->commandBuffer();
        // The handler captures the fixture and writes to its journal, so a test has to see its
        // named buffers complete before the fixture goes away.
        buffer->addCompletedHandler([this, name](MTLCommandBuffer*) { journal.Complete(name); });
        return buffer;
    }

    std::shared_ptr<MTLDevice> metal;
    std::shared_ptr<MTLCommandQueue> commandQueue;
    Journal journal;
};

// One script for both forms: the same commits, in the same order, with the
// same frame stamps, the deletion after the commits queued before it and the
// batch's commits after its jobs.
TEST_P(MetalSubmissionQueueTest, CommitsWaitsAndDeletesInQueueOrder)
{
    auto queue = std::make_unique<MetalSubmissionQueue>(GetParam());
    EXPECT_EQ(queue->IsEnabled(), GetParam());
    const auto a = Named("A"), b = Named("B"), c = Named("C"), d = Named("D"), e = Named("E");

    queue->Commit(a, kMetalCommitNoWait);
    queue->SetFrameId(1);
    queue->Commit(b, kMetalCommitNoWait);
    // Queued after A and B but before C. The destructor should therefore find the first two
    // committed and C still pending; a deletion run too early or too late changes the note.
    queue->DeleteBuffer(VISTREL_NEW(NotingBuffer, MemLabelId::GfxDevice)(journal, std::vector{a, b}, c));

    FrameCompletionTracker tracker;
    // One running job, matched by the single JobFinished call below. With a higher count the queue
    // would wait forever.
    tracker.runningJobs = 1;
    // The job starts before WaitForJobs is called, because a queue that waits inside that call
    // would otherwise never return. The sleep gives a queue that ignores the wait time to commit
    // C, which the note would then show as committed.
    std::thread job([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        journal.Note(std::string("jobs done: batch ") + (IsCommitted(c) ? "committed" : "pending"));
        tracker.JobFinished();
    });
    queue->WaitForJobs(&tracker);
    // The list has room for three buffers but carries two. The test does not free it after handing
    // it to CommitList.
    MetalCommandBufferList* list = VISTREL_NEW(MetalCommandBufferList, MemLabelId::TempJobAlloc)(3);
    list->Add(c);
    list->Add(d);
    queue->CommitList(list);
    queue->SetFrameId(2);
    // E comes last, so waiting for its completion also waits for everything queued before it. It
    // is committed under frame 2, which is why both frame getters report 2 right afterwards.
    queue->Commit(e, kMetalCommitWaitCompleted);
    EXPECT_EQ(e->status(), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(queue->GetCurrentFrameId(), 2u);
    EXPECT_EQ(queue->GetLastCompletedFrame(), 2u);
    job.join();
    // The tracker was declared after the queue and would be destroyed first at the end of the
    // scope. Resetting the queue here ends it while the tracker is still alive.
    queue.reset();

    EXPECT_EQ(journal.completed, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // The deletion runs on the submission thread while the job sleeps, so under load
    // the two notes may land in either order: what each saw is what counts.
    std::sort(journal.notes.begin(), journal.notes.end());
    EXPECT_EQ(journal.notes, (std::vector<std::string>{"delete: earlier committed, later pending", "jobs done: batch pending"}));
}

TEST_P(MetalSubmissionQueueTest, WaitingCommitsReturnWhenTheirWaitIsDone)
{
    MetalSubmissionQueue queue(GetParam());
    const auto scheduled = Named("scheduled");
    queue.Commit(scheduled, kMetalCommitWaitScheduled);
    // Not an equality check: the GPU may already have completed the buffer by the time the status
    // is read.
    EXPECT_GE(scheduled->status(), MTLCommandBufferStatusScheduled);
    queue.SetFrameId(7);
    const auto completed = Named("completed");
    queue.Commit(completed, kMetalCommitWaitCompleted);
    EXPECT_EQ(completed->status(), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(queue.GetLastCompletedFrame(), 7u);
}

// A job's recorded fences hold the commits queued after them, and the lists end empty.
TEST_P(MetalSubmissionQueueTest, JobFenceWaitsHoldLaterCommits)
{
    // The workers have to exist before a job is scheduled. The inner scope destroys the queue
    // before the job system shuts down.
    JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    {
        MetalSubmissionQueue queue(GetParam());
        const auto after = Named("after");
        std::atomic<bool> slowDone{false};
        // The first list stays empty on purpose, so the wait also has to cope with a list that has
        // no fences and still reach the second one.
        JobFenceList lists[2];
        lists[1].push_back(ScheduleJobForFence(
            [](void* done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                static_cast<std::atomic<bool>*>(done)->store(true);
            },
            &slowDone));
        // Runs when the GPU has finished the buffer. If the commit had not been held back, it
        // would probably complete within the job's 30 ms sleep and note "commit first".
        after->addCompletedHandler([&](MTLCommandBuffer*) { journal.Note(slowDone.load() ? "fence first" : "commit first"); });
        JobFenceList* pointers[2] = {&lists[0], &lists[1]};
        queue.WaitForJobFences(2, pointers);
        queue.Commit(after, kMetalCommitWaitCompleted);
        // Checked only after the waiting commit returned, because with a thread the fences may be
        // consumed some time after WaitForJobFences itself returns.
        EXPECT_TRUE(lists[0].empty() && lists[1].empty());
    }
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
    EXPECT_EQ(journal.notes, std::vector<std::string>{"fence first"});
}

// Jobs' copies into private storage go on the batch's upload encoder: its
// command buffer runs before any other of the batch, which may read what they wrote.
TEST_P(MetalSubmissionQueueTest, ABatchsUploadsRunBeforeItsOtherCommandBuffers)
{
    MetalSubmissionQueue queue(GetParam());
    const std::vector<uint8_t> bytes(64, 7);
    std::shared_ptr<MTLBuffer> source = metal->newBufferWithBytes(bytes.data(), bytes.size(), MTLResourceStorageModeShared);
    // The CPU cannot read private storage, so the result is copied on into a shared buffer. That
    // one is zeroed first, so 64 bytes of 7 can only come from the upload.
    std::shared_ptr<MTLBuffer> uploaded = metal->newBufferWithLength(bytes.size(), MTLResourceStorageModePrivate);
    std::shared_ptr<MTLBuffer> read = metal->newBufferWithLength(bytes.size(), MTLResourceStorageModeShared);
    std::memset(read->contents(), 0, bytes.size());
    MetalCommandBufferList* list = VISTREL_NEW(MetalCommandBufferList, MemLabelId::TempJobAlloc)(1);
    // A job's own command buffer reads the version, made before the upload.
    const std::shared_ptr<MTLCommandBuffer> reader = Named("reader");
    std::shared_ptr<MTLBlitCommandEncoder> blit = reader->blitCommandEncoder();
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(uploaded.get(), 0, read.get(), 0, bytes.size());
    blit->endEncoding();
    list->Add(reader);
    // Recorded after the reader was encoded and added to the list. Running in the order of
    // recording would let the reader copy the private buffer before its contents arrived.
    ASSERT_TRUE(list->uploads.Copy(commandQueue.get(), source.get(), 0, uploaded.get(), 0, bytes.size()));
    queue.CommitList(list);
    // The reader has to be committed before it can be waited on, and with a thread CommitList may
    // return earlier than that.
    queue.Flush();
    reader->waitUntilCompleted();
    const uint8_t* seen = static_cast<const uint8_t*>(read->contents());
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + bytes.size()), bytes);
}

INSTANTIATE_TEST_SUITE_P(BothForms, MetalSubmissionQueueTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Thread" : "Direct"; });
}  // namespace

namespace
{
// With native graphics jobs the frame device's commits go through the thread.
class MetalDeviceOnSubmissionThreadTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        m_SavedMode = GetGfxThreadingMode();
        // Set before the base fixture's SetUp and restored only after its TearDown, so the whole
        // life of that fixture runs under mode 4 and later tests get the old mode back.
        SetGfxThreadingMode(4);
        MetalDeviceTest::SetUp();
    }
    void TearDown() override
    {
        MetalDeviceTest::TearDown();
        SetGfxThreadingMode(m_SavedMode);
    }

private:
    int32_t m_SavedMode = 0;
};

TEST_F(MetalDeviceOnSubmissionThreadTest, FramesRenderThroughTheThread)
{
    RenderSurfaceBase* color = Color(4, 4);
    // Red first, then blue, each in its own submission: a lost or swapped second submission would
    // leave the 16 pixels red.
    for (const ColorRGBA& clear : {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 0, 1, 1)})
    {
        SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
        device->Clear(kGfxClearColor, clear, 1.0f, 0);
        device->SubmitCommands();
    }
    EXPECT_EQ(Read(TextureOf(color)), std::vector<uint32_t>(16, rgba(0, 0, 255, 255)));
}
}  // namespace

namespace
{
TEST(FrameCompletionTrackerPool, TrackersComeBackInFrameOrderOnceTheirFrameCompleted)
{
    FrameCompletionTrackerPool pool;
    FrameCompletionTracker* first = pool.Acquire(3);
    FrameCompletionTracker* second = pool.Acquire(2);
    FrameCompletionTracker* third = pool.Acquire(1);
    EXPECT_EQ(first->runningJobs.load(), 3);
    pool.Retire(10, first);
    pool.Retire(11, second);
    pool.Retire(12, third);
    // The oldest retired frame is 10, so completing frame 9 gives nothing back. Completing 11
    // returns frames 10 and 11, the named frame included, and leaves 12 in flight.
    pool.ReleaseCompleted(9);
    EXPECT_EQ(pool.GetPooledCount(), 0u);
    pool.ReleaseCompleted(11);
    EXPECT_EQ(pool.GetPooledCount(), 2u);
    EXPECT_EQ(pool.GetInFlightCount(), 1u);
    // The pool hands out the one given back last: frame 11's, then frame 10's.
    EXPECT_EQ(pool.Acquire(4), second);
    FrameCompletionTracker* reused = pool.Acquire(5);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(reused->runningJobs.load(), 5);
    pool.Retire(13, second);
    pool.Retire(14, reused);
    // Frame 12 has been in flight since the first round, so together with 13 and 14 all three
    // trackers are pooled again.
    pool.ReleaseCompleted(20);
    EXPECT_EQ(pool.GetPooledCount(), 3u);
    EXPECT_EQ(pool.GetInFlightCount(), 0u);
}

// A batch's jobs finish on other threads; the last one releases the waiter.
TEST(FrameCompletionTrackerPool, TheLastJobReleasesTheWaiter)
{
    FrameCompletionTrackerPool pool;
    FrameCompletionTracker* tracker = pool.Acquire(8);
    std::vector<std::thread> jobs;
    for (int32_t i = 0; i < 8; ++i)
        jobs.emplace_back([tracker] { tracker->JobFinished(); });
    tracker->semaphore.Acquire();
    EXPECT_EQ(tracker->runningJobs.load(), 0);
    // The semaphore opens as soon as the last job signals, while threads may still be inside
    // JobFinished. They are joined before the tracker goes back to the pool.
    for (std::thread& job : jobs)
        job.join();
    pool.Retire(1, tracker);
}
}  // namespace
