// Fence records through their life: pooled, pending until the device reports
// them passed, versioned once per pass, back to their pool at the last release.
#include <gtest/gtest.h>

#include <atomic>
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
    void InsertGPUFence(GfxGpuFence& fence) override { fence = frame.load(); }
    void WaitOnGPUFence(GfxGpuFence fence) override { waits.push_back(fence); }
    bool HasGPUFencePassed(GfxGpuFence fence) override { return completed.load() >= fence; }

    std::atomic<uint64_t> frame{1};
    std::atomic<uint64_t> completed{0};
    std::vector<GfxGpuFence> waits;
};

class GPUFenceManagerTest : public testing::Test
{
protected:
    GPUFenceManager& Manager() { return m_Pool.Manager(); }
    void PassEverything() { m_Device.completed = ~0ull >> 1; }

    const GPUFenceManagerScope m_Pool;
    FrameFenceDevice m_Device;
};

TEST_F(GPUFenceManagerTest, AFencePassesOnceAfterItsFrameCompletes)
{
    GPUFenceRecord* fence = CreateGPUFence(1);
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(fence->fenceType, 1);
    EXPECT_EQ(fence->GetVersionNumber(), 1);
    m_Device.frame = 5;
    InsertGPUFence(m_Device, *fence);
    struct Step
    {
        uint64_t completed;
        int32_t version;
    };
    // Passing raises the version once; later frame points leave it alone.
    const Step steps[] = {{3, 1}, {4, 1}, {5, 2}, {9, 2}};
    for (const Step& step : steps)
    {
        m_Device.completed = step.completed;
        Manager().ProcessPendingFences(m_Device);
        EXPECT_EQ(fence->GetVersionNumber(), step.version) << "completed frame " << step.completed;
    }
    EXPECT_EQ(fence->referenceCount, 0) << "back in its pool";
    EXPECT_EQ(CreateGPUFence(1), fence) << "and the next fence of its type";
}

TEST_F(GPUFenceManagerTest, AFenceTheDeviceNeverInsertedStaysPending)
{
    GPUFenceRecord* fence = CreateGPUFence(0);
    PassEverything();
    for (int32_t i = 0; i < 3; ++i)
        Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(fence->GetVersionNumber(), 1);
    EXPECT_EQ(fence->referenceCount, 1);
    InsertGPUFence(m_Device, *fence);
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(fence->GetVersionNumber(), 2);
}

TEST_F(GPUFenceManagerTest, PoolsAreSeparateAndReuseReleasedRecordsLastInFirstOut)
{
    std::vector<GPUFenceRecord*> fences;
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
    RetainGPUFence(*first);
    RetainGPUFence(*second);
    for (GPUFenceRecord* fence : fences)
        InsertGPUFence(m_Device, *fence);
    m_Device.completed = 1;
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(first->referenceCount, 1) << "the holder's reference keeps it out of the pool";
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
    m_Device.frame = 2;
    InsertGPUFence(m_Device, *early);
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(early->GetVersionNumber(), 1);

    // Lands on the stack the kept fence moved to.
    GPUFenceRecord* late = CreateGPUFence(0);
    InsertGPUFence(m_Device, *late);
    m_Device.completed = 2;
    Manager().ProcessPendingFences(m_Device);
    EXPECT_EQ(early->GetVersionNumber(), 2);
    EXPECT_EQ(late->GetVersionNumber(), 2);
}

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
    EXPECT_EQ(m_Device.waits, std::vector<GfxGpuFence>{6});
}

TEST(GPUFenceManager, RecordsHeldPastTheManagerAreFreedByTheirLastRelease)
{
    ASSERT_EQ(GPUFenceManager::Get(), nullptr);
    EXPECT_EQ(CreateGPUFence(0), nullptr) << "no manager, no fence";
    GPUFenceRecord* held = nullptr;
    {
        const GPUFenceManagerScope pool;
        held = CreateGPUFence(0);
        RetainGPUFence(*held);
        CreateGPUFence(1);  // pending only: freed with the manager
    }
    EXPECT_EQ(held->referenceCount, 1);
    EXPECT_EQ(held->GetVersionNumber(), 1);
    ReleaseGPUFence(*held);  // frees it; the sanitizers see a leak or a double free
}

TEST(GPUFenceManager, TheFrameSyncPointProcessesFencesWhereItWaitsForFrameJobs)
{
    const GPUFenceManagerScope pool;
    // A threaded client in front never sees a fence pass: the real device is asked.
    FrameFenceDevice real;
    FrameFenceDevice device;
    const CurrentGfxDeviceScope current(real);
    SetCurrentThreadGfxDevice(&device);
    device.SetGfxJobsSyncPoint(kGfxJobsSyncPointAfterScriptUpdate);
    real.completed = 1;
    const std::pair<int32_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {4, true}};
    for (const auto& [syncPoint, processes] : cases)
    {
        // Reused records keep counting: versions only ever grow.
        GPUFenceRecord* fence = CreateGPUFence(0);
        const int32_t created = fence->GetVersionNumber();
        InsertGPUFence(device, *fence);
        GfxDeviceFrameSyncPoint(syncPoint);
        EXPECT_EQ(fence->GetVersionNumber() - created, processes ? 1 : 0) << syncPoint;
        CallThreadGfxDeviceEndFrameCleanup();
        EXPECT_EQ(fence->referenceCount, 0) << "the end-of-frame clean-up processes them too";
    }
}

struct CreationJobs
{
    static constexpr uint32_t kJobs = 8;
    static constexpr int32_t kFencesPerJob = 300;
    FrameFenceDevice* device;
    std::vector<GPUFenceRecord*> created[kJobs];
};

void CreateFencesInAJob(void* data, uint32_t index)
{
    CreationJobs& jobs = *static_cast<CreationJobs*>(data);
    for (int32_t i = 0; i < CreationJobs::kFencesPerJob; ++i)
    {
        GPUFenceRecord* fence = CreateGPUFence(int32_t((index + i) % 2));
        InsertGPUFence(*jobs.device, *fence);
        jobs.created[index].push_back(fence);
    }
}

TEST_F(GPUFenceManagerTest, JobsCreateFencesWhileFramePointsProcessThem)
{
    if (!IsJobSystemCreated())
        JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    PassEverything();
    CreationJobs jobs{&m_Device, {}};
    JobFence done;
    ScheduleParallelJob(done, &CreateFencesInAJob, &jobs, CreationJobs::kJobs, nullptr);
    while (!IsFenceDone(done))
        Manager().ProcessPendingFences(m_Device);
    WaitForFence(done);
    // Two frame points drain both pending stacks.
    Manager().ProcessPendingFences(m_Device);
    Manager().ProcessPendingFences(m_Device);

    // A record reused n times passed n times: nothing lost, nothing passed twice.
    std::set<GPUFenceRecord*> records;
    for (const std::vector<GPUFenceRecord*>& created : jobs.created)
        records.insert(created.begin(), created.end());
    int32_t passes = 0;
    for (GPUFenceRecord* record : records)
    {
        EXPECT_EQ(record->referenceCount, 0);
        passes += record->GetVersionNumber() - 1;
    }
    EXPECT_EQ(passes, int32_t(CreationJobs::kJobs) * CreationJobs::kFencesPerJob);
}
} // namespace
