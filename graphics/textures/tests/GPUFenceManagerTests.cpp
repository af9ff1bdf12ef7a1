// Fence records through their life: pooled, pending until the device reports
// them passed, versioned once per pass, back to their pool at the last release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/GPUFenceManager.h"
#include "graphics/textures/tests/GPUFenceManagerScope.h"

namespace
{
// Fences are frame numbers, as on Metal: inserted at the current frame, passed
// once that frame completed.
class FrameFenceDevice : public StubGfxDevice
{
public:
    // Reads the frame number the test has set, so a test decides when a fence can pass by moving
    // the two counters.
    void InsertGPUFence(GfxGpuFence& fence) override { fence = frame.load(); }
    // Only records the value and returns at once, so a test can wait on a fence that has not
    // passed.
    void WaitOnGPUFence(GfxGpuFence fence) override { waits.push_back(fence); }
    bool HasGPUFencePassed(GfxGpuFence fence) override { return completed.load() >= fence; }

    // The counters are atomic because job threads insert fences while the test thread polls for
    // passed ones. They start at 1 and 0, so a newly inserted fence has not passed yet.
    std::atomic<uint64_t> frame{1};
    std::atomic<uint64_t> completed{0};
    std::vector<GfxGpuFence> waits;
};

class GPUFenceManagerTest : public testing::Test
{
protected:
    GPUFenceManager& Manager() { return m_Pool.Manager(); }
    // Half the 64-bit range, 2^63 - 1, lies beyond any frame number used here.
    void PassEverything() { m_Device.completed = ~0ull >> 1; }

    // Declared first, so the manager exists before the device and goes away after it.
    const GPUFenceManagerScope m_Pool;
    FrameFenceDevice m_Device;
};

TEST_F(GPUFenceManagerTest, AFencePassesOnceAfterItsFrameCompletes)
{
    GPUFenceRecord* fence = CreateGPUFence(1);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(fence->fenceType, 1);
    // Records outlive managers, so an earlier test's may come back counted on.
    const int32_t created = fence->GetVersionNumber();
    m_Device.frame = 5;
    InsertGPUFence(m_Device, *fence);
    // The versions are written as if the record started at 1. The check subtracts 1 and compares
    // the growth since creation, so 2 stands for one pass.
    struct Step
    {
        uint64_t completed;
        int32_t version;
    };
    // Passing raises the version once; later frame points leave it alone.
    const Step steps[] = {{3, 1}, {4, 1}, {5, 2}, {9, 2}};
    // The fence carries frame 5. Completed frames 3 and 4 fall short, 5 passes it, and at 9 the
    // record has already left the pending set.
    for (const Step& step : steps)
    {
        m_Device.completed = step.completed;
        Manager().ProcessPendingFences(m_Device);
        EXPECT_EQ(fence->GetVersionNumber() - created, step.version - 1) << "completed frame " << step.completed;
    }
    EXPECT_EQ(fence->referenceCount, 0) << "back in its pool";
    EXPECT_EQ(CreateGPUFence(1), fence) << "and the next fence of its type";
}

// Being inserted is a condition of its own: although the device reports everything as passed, a
// record without a device fence keeps its version and its one reference.
TEST_F(GPUFenceManagerTest, AFenceTheDeviceNeverInsertedStaysPending)
{
    GPUFenceRecord* fence = CreateGPUFence(0);
    const int32_t created = fence->GetVersionNumber();
    PassEverything();
    for (int32_t i = 0; i < 3; ++i)
        Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(fence->GetVersionNumber(), created);
    EXPECT_EQ(fence->referenceCount, 1);
    // The device already counts this frame as completed, so the very next processing passes the
    // fence.
    InsertGPUFence(m_Device, *fence);
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(fence->GetVersionNumber(), created + 1);
}

TEST_F(GPUFenceManagerTest, PoolsAreSeparateAndReuseReleasedRecordsLastInFirstOut)
{
    std::vector<GPUFenceRecord*> fences;
    // The inclusive bound asks for one record more than the pool was filled with, which forces a
    // new one to be made.
    for (int32_t i = 0; i <= GPUFenceManager::kPrefilledRecords; ++i)
        fences.push_back(CreateGPUFence(0));
    const std::set<GPUFenceRecord*> distinct(fences.begin(), fences.end());
    EXPECT_EQ(distinct.size(), fences.size()) << "the 33rd of one type is a new record";
    EXPECT_EQ(distinct.count(nullptr), 0u);
    for (GPUFenceRecord* fence : fences)
        EXPECT_EQ(fence->fenceType, 0);

    // Held by someone else, then released in a known order once passed.
    GPUFenceRecord* first = fences[3];
    GPUFenceRecord* second = fences[7];
    // The extra reference keeps these two out of the pool when processing drops the pending one.
    // They return later, in an order the test controls.
    RetainGPUFence(*first);
    RetainGPUFence(*second);
    for (GPUFenceRecord* fence : fences)
        InsertGPUFence(m_Device, *fence);
    m_Device.completed = 1;
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(first->referenceCount, 1) << "the holder's reference keeps it out of the pool";
    // The other records went back during processing, so these two end up on top. Releasing first
    // and then second makes second the next one handed out.
    ReleaseGPUFence(*first);
    ReleaseGPUFence(*second);
    EXPECT_EQ(CreateGPUFence(0), second);
    EXPECT_EQ(CreateGPUFence(0), first);
    GPUFenceRecord* other = CreateGPUFence(1);
    EXPECT_EQ(distinct.count(other), 0u) << "type 1 never takes a type 0 record";
    EXPECT_EQ(other->fenceType, 1);
}

TEST_F(GPUFenceManagerTest, FencesCreatedAfterAFramePointAreProcessedWithTheOnesItKept)
{
    GPUFenceRecord* early = CreateGPUFence(0);
    const int32_t earlyCreated = early->GetVersionNumber();
    m_Device.frame = 2;
    InsertGPUFence(m_Device, *early);
    // Frame 2 has not completed, so the fence is kept for a later frame point.
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(early->GetVersionNumber(), earlyCreated);

    // Lands on the stack the kept fence moved to.
    GPUFenceRecord* late = CreateGPUFence(0);
    const int32_t lateCreated = late->GetVersionNumber();
    InsertGPUFence(m_Device, *late);
    m_Device.completed = 2;
    // One call has to pass both fences, the kept one and the new one. Were they on different
    // stacks, one of them could be left for the next frame point.
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(early->GetVersionNumber(), earlyCreated + 1);
    EXPECT_EQ(late->GetVersionNumber(), lateCreated + 1);
}

// Only types 0 and 1 are used successfully in these tests. Any of the types below gives null, so a
// caller passing an unchecked type must test the result before using it.
TEST_F(GPUFenceManagerTest, RefusedFenceTypesGiveNoRecord)
{
    for (int32_t type : {-1, 2, 7})
        EXPECT_EQ(CreateGPUFence(type), nullptr) << type;
}

TEST_F(GPUFenceManagerTest, WaitsUseTheInsertedDeviceFence)
{
    GPUFenceRecord* fence = CreateGPUFence(0);
    m_Device.frame = 6;
    InsertGPUFence(m_Device, *fence);
    WaitOnGPUFence(m_Device, *fence);
    // The device receives the frame number stored at insertion, not the record. The braces make a
    // vector holding the single value 6, not six elements.
    EXPECT_EQ(m_Device.waits, std::vector<GfxGpuFence>{6});
}

TEST(GPUFenceManager, RecordsOutliveTheirManagerPassedAndServeTheNextOne)
{
    // This test creates and destroys the manager itself, so it cannot use the fixture and needs to
    // start without one.
    ASSERT_EQ(GPUFenceManager::Get(), nullptr);
    EXPECT_EQ(CreateGPUFence(0), nullptr) << "no manager, no fence";
    FrameFenceDevice device;
    // Each record with the version managed code saw when it was created.
    std::pair<GPUFenceRecord*, int32_t> held, pendingOnly, passed;
    // The version is read straight after creation because a reused record does not start from a
    // fixed number.
    const auto create = [](int32_t type) {
        GPUFenceRecord* record = CreateGPUFence(type);
        return std::make_pair(record, record->GetVersionNumber());
    };
    {
        // The manager is destroyed at the closing brace. At that point held and pendingOnly are
        // still pending, as neither was inserted, while passed has already gone through
        // processing.
        const GPUFenceManagerScope pool;
        held = create(0);
        RetainGPUFence(*held.first);
        pendingOnly = create(1);
        passed = create(0);
        InsertGPUFence(device, *passed.first);
        device.completed = 1;
        pool.Manager().ProcessPendingFences(device);
    }
    for (const auto& [record, created] : {held, pendingOnly, passed})
        EXPECT_EQ(record->GetVersionNumber(), created + 1) << "pending when the device went, or passed before: passed once";
    // Shutdown dropped the pending reference, and the one retained above is left.
    EXPECT_EQ(held.first->referenceCount, 1);
    // This last release happens with no manager alive. It must not count as another pass, so the
    // version stays where shutdown left it.
    ReleaseGPUFence(*held.first);
    EXPECT_EQ(held.first->GetVersionNumber(), held.second + 1);

    // The next manager pools the old records (with earlier tests' ones) before making new ones.
    const GPUFenceManagerScope next;
    // Draws fences until the wanted records have turned up. How many old records lie above them
    // depends on the tests run before, hence the generous limit instead of an exact count. The set
    // is taken by value because it is emptied on the way.
    const auto handsOutAgain = [](int32_t type, std::set<GPUFenceRecord*> wanted) {
        for (int32_t i = 0; i < 100000 && !wanted.empty(); ++i)
            wanted.erase(CreateGPUFence(type));
        return wanted.empty();
    };
    EXPECT_TRUE(handsOutAgain(0, {held.first, passed.first}));
    EXPECT_TRUE(handsOutAgain(1, {pendingOnly.first}));
    // The record is in use again and must not look inserted, or the next frame point would ask the
    // device about a leftover fence value.
    EXPECT_EQ(held.first->inserted, false);
    EXPECT_EQ(pendingOnly.first->GetVersionNumber(), pendingOnly.second + 1) << "versions only grow, so old handles stay passed";
}

TEST(GPUFenceManager, TheFrameSyncPointProcessesFencesWhereItWaitsForFrameJobs)
{
    const GPUFenceManagerScope pool;
    // A threaded client in front never sees a fence pass: the real device is asked.
    FrameFenceDevice real;
    FrameFenceDevice device;
    const CurrentGfxDeviceScope current(real);
    // The calling thread now sees the front device, whose completed counter stays at 0. If
    // processing asked that one, no fence would pass.
    SetCurrentThreadGfxDevice(&device);
    device.SetGfxJobsSyncPoint(kGfxJobsSyncPointAfterScriptUpdate);
    real.completed = 1;
    // Only sync points 1 and 4 are expected to process fences with the setting above.
    const std::pair<int32_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {4, true}};
    for (const auto& [syncPoint, processes] : cases)
    {
        // Reused records keep counting: versions only ever grow.
        GPUFenceRecord* fence = CreateGPUFence(0);
        const int32_t created = fence->GetVersionNumber();
        InsertGPUFence(device, *fence);
        GfxDeviceFrameSyncPoint(syncPoint);
        EXPECT_EQ(fence->GetVersionNumber() - created, processes ? 1 : 0) << syncPoint;
        // Passes whatever the sync point left pending, so the next case starts clean.
        CallThreadGfxDeviceEndFrameCleanup();
        EXPECT_EQ(fence->referenceCount, 0) << "the end-of-frame clean-up processes them too";
    }
}

// Shared by all the jobs without a lock: each job appends only to the vector at its own index.
struct CreationJobs
{
    static constexpr uint32_t kJobs = 8;
    static constexpr int32_t kFencesPerJob = 300;
    FrameFenceDevice* device;
    // Each record with its version when created, before a frame point could pass it.
    std::vector<std::pair<GPUFenceRecord*, int32_t>> created[kJobs];
};

void CreateFencesInAJob(void* data, uint32_t index)
{
    CreationJobs& jobs = *static_cast<CreationJobs*>(data);
    for (int32_t i = 0; i < CreationJobs::kFencesPerJob; ++i)
    {
        // Alternates between the two types, so both pools are used at the same time.
        GPUFenceRecord* fence = CreateGPUFence(int32_t((index + i) % 2));
        // Has to come before the insertion. Afterwards the test thread may pass the fence at any
        // moment, raise its version and hand the record to another job.
        jobs.created[index].emplace_back(fence, fence->GetVersionNumber());
        InsertGPUFence(*jobs.device, *fence);
    }
}

TEST_F(GPUFenceManagerTest, JobsCreateFencesWhileFramePointsProcessThem)
{
    // Another test may have started the job system already, so it is created only when absent.
    if (!IsJobSystemCreated())
        JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    // Fences can pass as soon as they are inserted, so records are recycled while the jobs still
    // run.
    PassEverything();
    CreationJobs jobs{&m_Device, {}};
    JobFence done;
    ScheduleParallelJob(done, &CreateFencesInAJob, &jobs, CreationJobs::kJobs, nullptr);
    while (!IsFenceDone(done))
        Manager().ProcessPendingFences(m_Device);
    // The jobs write into a local variable, so they must have finished before it is read or goes
    // out of scope.
    WaitForFence(done);
    // Two frame points drain both pending stacks.
    Manager().ProcessPendingFences(m_Device);
    Manager().ProcessPendingFences(m_Device);

    // A record reused n times passed n times: nothing lost, nothing passed twice.
    std::map<GPUFenceRecord*, int32_t> firstVersions;
    // The vectors are ordered by job, not by time, so the lowest version seen marks a record's
    // first use. A record listed at versions 3, 1 and 2 that ends at 4 has passed 4 - 1 = 3 times,
    // once per use.
    for (const auto& created : jobs.created)
        for (const auto& [record, version] : created)
            if (auto [found, added] = firstVersions.emplace(record, version); !added)
                found->second = std::min(found->second, version);
    int32_t passes = 0;
    for (const auto& [record, first] : firstVersions)
    {
        EXPECT_EQ(record->referenceCount, 0);
        passes += record->GetVersionNumber() - first;
    }
    // 8 jobs with 300 fences each make 2400 passes. A lost fence would lower the sum and a double
    // pass would raise it.
    EXPECT_EQ(passes, int32_t(CreationJobs::kJobs) * CreationJobs::kFencesPerJob);
}
} // namespace
