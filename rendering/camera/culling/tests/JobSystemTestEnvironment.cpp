#include <gtest/gtest.h>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"

namespace
{
    // Culling schedules jobs, as it does in the player: the rendering tests run
    // with a job system of no workers, whose jobs run where they are waited for.
    class JobSystemEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            JobSystem::CreateJobQueue("Job", "Worker", 0, true);
            CreateBackgroundJobQueue();
        }
        void TearDown() override
        {
            JobSystem::CleanupBeforeShutdown();
            JobSystem::Shutdown();
        }
    };

    [[maybe_unused]] ::testing::Environment* const g_Environment = ::testing::AddGlobalTestEnvironment(new JobSystemEnvironment);
}
