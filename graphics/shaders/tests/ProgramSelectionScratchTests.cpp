/*
 * Checks that the program selection scratch is sized from the job system at the moment it is
 * created, starts with its masks full and its counters at zero, and is gone after being destroyed.
 * The test first creates it with no job system, then starts three workers and creates it again, so
 * the order of those calls decides the expected counts of 2 and 5.
 */
#include <gtest/gtest.h>

#include "core/jobs/JobSystem.h"
#include "graphics/shaders/ProgramSelectionScratch.h"

namespace
{
// Other tests of the process may leave a job system running: it is stopped for
// the test and started again after, with the same worker count.
class NoJobSystemScope
{
public:
    // -1 records that no job system was running, which keeps it apart from one running with zero
    // workers.
    NoJobSystemScope() : m_PreviousWorkers(IsJobSystemCreated() ? static_cast<int32_t>(GetJobWorkerCount()) : -1)
    {
        if (m_PreviousWorkers >= 0)
            JobSystem::Shutdown();
    }
    ~NoJobSystemScope()
    {
        // The test starts a queue of its own, which has to stop before the earlier one is
        // recreated.
        if (IsJobSystemCreated())
            JobSystem::Shutdown();
        if (m_PreviousWorkers >= 0)
            JobSystem::CreateJobQueue("Job", "Worker", m_PreviousWorkers, true);
    }

private:
    int32_t m_PreviousWorkers;
};
} // namespace

TEST(ProgramSelectionScratch, HasASlotPerJobWorkerPlusMainAndRenderThreadsAndIsReplacedWhenRecreated)
{
    NoJobSystemScope noJobs;
    CreateProgramSelectionScratch();
    ProgramSelectionScratch* withoutJobs = GetProgramSelectionScratch();
    ASSERT_NE(withoutJobs, nullptr);
    EXPECT_EQ(withoutJobs->GetThreadCount(), 2u) << "no job system: the main and render threads";

    JobSystem::CreateJobQueue("Job", "Worker", 3, true);
    CreateProgramSelectionScratch();
    const ProgramSelectionScratch* scratch = GetProgramSelectionScratch();
    ASSERT_NE(scratch, nullptr);
    ASSERT_EQ(scratch->GetThreadCount(), 5u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch) % 64, 0u);
    EXPECT_EQ(scratch->state, 0);
    EXPECT_EQ(scratch->sharedMask, ~0ull);
    for (size_t i = 0; i < scratch->GetThreadCount(); ++i)
    {
        EXPECT_EQ(scratch->threadMasks[i], ~0ull) << i;
        EXPECT_EQ(scratch->threadCounters[i], 0) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&scratch->waits[i]) % 64, 0u) << i;
    }

    DestroyProgramSelectionScratch();
    EXPECT_EQ(GetProgramSelectionScratch(), nullptr);
    DestroyProgramSelectionScratch(); // nothing left to destroy
}
