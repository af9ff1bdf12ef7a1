#pragma once
// Tests run once per threading mode (the parameter): the job system exists, and
// the process's mode is restored afterwards.

#include <gtest/gtest.h>

#include "core/jobs/JobSystem.h"
#include "graphics/device/GfxDeviceSetup.h"

class ThreadingModeTest : public ::testing::TestWithParam<int32_t>
{
protected:
    static void SetUpTestSuite()
    {
        if (!IsJobSystemCreated())
            JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    }
    void SetUp() override
    {
        m_SavedMode = GetGfxThreadingMode();
        SetGfxThreadingMode(GetParam());
    }
    void TearDown() override { SetGfxThreadingMode(m_SavedMode); }

private:
    int32_t m_SavedMode = 0;
};
