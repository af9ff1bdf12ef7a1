#pragma once
// The job queue a test needs, shut down at the end when the test made it: a
// queue left running would run into the tests after it.

#include "core/jobs/JobSystem.h"

class JobQueueForTest
{
public:
    JobQueueForTest()
    {
        if (m_Made)
            JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    }
    ~JobQueueForTest()
    {
        if (!m_Made)
            return;
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
    JobQueueForTest(const JobQueueForTest&) = delete;
    JobQueueForTest& operator=(const JobQueueForTest&) = delete;

private:
    const bool m_Made = !IsJobSystemCreated();
};
