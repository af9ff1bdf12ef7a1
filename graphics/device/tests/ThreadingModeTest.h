#pragma once
// Tests run once per threading mode (the parameter): the job system exists, and
// the process's mode and job system are restored afterwards.

#include <gtest/gtest.h>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/JobQueueForTest.h"

class ThreadingModeTest : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
        m_SavedMode = GetGfxThreadingMode();
        SetGfxThreadingMode(GetParam());
    }
    void TearDown() override { SetGfxThreadingMode(m_SavedMode); }

private:
    const JobQueueForTest m_Queue;
    int32_t m_SavedMode = 0;
};
