#include "scripting/playerloop/TimeManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/DelayedCallManager.h"

namespace
{
    double s_Now = 0.0;
    double FakeClock() { return s_Now; }

    std::vector<uint64_t> s_Budgets;
    void RecordBudget(uint64_t nanoseconds) { s_Budgets.push_back(nanoseconds); }

    // A manager reset at clock 100 whose first two updates are behind it, so
    // the next update follows the clock. Game time is then 0.02 at clock 100.2.
    class RunningClock : public ::testing::Test
    {
    protected:
        RunningClock() : time((s_Now = 100.0, MemLabelId::Default), &FakeClock)
        {
            Advance(0.1);
            Advance(0.1);
        }
        void Advance(double seconds)
        {
            s_Now += seconds;
            time.Update(s_Now);
        }
        // Stops past `limit`, so that a phase that never ends fails instead of hanging.
        int RunFixedSteps(int limit = 1000000)
        {
            int steps = 0;
            while (steps <= limit && time.StepFixedTime())
                ++steps;
            return steps;
        }

        TimeManager time;
    };
}

TEST(TimeManager, FirstUpdateOnlyCountsTheFrameSecondAdvancesByTheDefaultStep)
{
    s_Now = 5.0;
    TimeManager time(MemLabelId::Default, &FakeClock);
    time.SetTimeScale(0.5f);
    EXPECT_EQ(time.GetDynamic().delta, 0.02f);
    EXPECT_FLOAT_EQ(time.GetDynamic().inverseDelta, 50.0f);

    time.Update(7.0);
    EXPECT_EQ(time.GetFrameCount(), 1);
    EXPECT_EQ(time.GetRenderedFrameCount(), 1);
    EXPECT_EQ(time.GetActive().time, 0.0);

    time.Update(9.0);
    EXPECT_EQ(time.GetFrameCount(), 2);
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.01f);
    // The smoothing restarts from this sample.
    EXPECT_FLOAT_EQ(time.GetActive().smoothDelta, 0.01f);
    EXPECT_EQ(time.GetDynamic().smoothingWeight, 0.0f);
    EXPECT_DOUBLE_EQ(time.GetActive().unscaledTime, 4.0);
}

TEST(TimeManager, NotPlayingResetLeavesNoDelta)
{
    s_Now = 0.0;
    TimeManager time(MemLabelId::Default, &FakeClock);
    time.ResetTime(false);
    EXPECT_EQ(time.GetDeltaTime(), 0.0f);
    EXPECT_EQ(time.GetActive().inverseDelta, 0.0f);
    EXPECT_EQ(time.GetFixed().unscaledDelta, 0.02f);
    EXPECT_FLOAT_EQ(time.GetFixed().inverseDelta, 50.0f);
}

TEST_F(RunningClock, FollowsTheClockAndSmoothsTheDelta)
{
    Advance(0.05);
    EXPECT_NEAR(time.GetActive().time, 0.07, 1e-6);
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.05f);
    EXPECT_FLOAT_EQ(time.GetActive().inverseDelta, 20.0f);
    // The smoothing restarted: its first sample stands alone, the next is
    // weighted with the bias-corrected weight 0.36.
    EXPECT_FLOAT_EQ(time.GetActive().smoothDelta, 0.05f);
    Advance(0.1);
    const float k = 0.2f / 0.36f;
    EXPECT_NEAR(time.GetActive().smoothDelta, k * 0.1f + (1 - k) * 0.05f, 1e-6);
    EXPECT_NEAR(time.GetRealtimeSinceStartup(), 0.35, 1e-12);
}

TEST_F(RunningClock, LongStallAdvancesByTheMaximumDeltaAndLaterFramesFollowTheClock)
{
    Advance(2.0);
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), TimeManager::kDefaultMaximumDeltaTime);
    EXPECT_FLOAT_EQ(time.GetActive().unscaledDelta, 2.0f);

    Advance(0.1);
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.1f);
    EXPECT_NEAR(time.GetActive().time, 0.02 + 1.0 / 3.0 + 0.1, 1e-6);
}

TEST_F(RunningClock, ClockThatStandsStillOrGoesBackGivesTheMinimumStep)
{
    time.SetTimeScale(2.0f);
    for (double step : { 0.0, -1.0 })
    {
        const double before = time.GetActive().time;
        const double unscaledBefore = time.GetActive().unscaledTime;
        Advance(step);
        EXPECT_FLOAT_EQ(time.GetActive().unscaledDelta, 1e-5f);
        EXPECT_EQ(time.GetActive().unscaledTime, unscaledBefore);
        EXPECT_NEAR(time.GetActive().time - before, 2e-5, 1e-9);
    }
}

TEST_F(RunningClock, ScaledTimeAdvancesByTheScaledElapsedTime)
{
    time.SetTimeScale(0.5f);
    Advance(0.1);
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.05f);
    EXPECT_FLOAT_EQ(time.GetActive().unscaledDelta, 0.1f);
}

TEST_F(RunningClock, ZeroTimeScaleStopsGameTimeAndFixedStepsButNotRealTime)
{
    Advance(0.05);
    time.SetTimeScale(0.0f);
    RunFixedSteps();
    const double stopped = time.GetActive().time;
    for (int frame = 0; frame < 3; ++frame)
    {
        Advance(0.1);
        EXPECT_EQ(time.GetActive().time, stopped);
        EXPECT_EQ(time.GetDeltaTime(), 0.0f);
        EXPECT_EQ(time.GetActive().inverseDelta, 1.0f);
        EXPECT_FLOAT_EQ(time.GetActive().unscaledDelta, 0.1f);
        EXPECT_EQ(RunFixedSteps(), 0);
    }
    EXPECT_NEAR(time.GetRealtimeSinceStartup(), 0.55, 1e-9);
}

TEST_F(RunningClock, CaptureDeltaTimeIgnoresTheClockAndKeepsASkipPending)
{
    time.DidLoadLevel();
    time.SetCaptureDeltaTime(0.1f);
    time.SetTimeScale(2.0f);
    for (double step : { 5.0, 0.0, 0.001 })
    {
        const double before = time.GetActive().time;
        Advance(step);
        EXPECT_NEAR(time.GetActive().time - before, 0.2, 1e-6);
    }
    time.SetCaptureDeltaTime(0.0f);
    const double before = time.GetActive().time;
    Advance(0.1);
    EXPECT_EQ(time.GetActive().time, before);
}

// A capture step the fixed phase could never catch up with advances game time
// by ten seconds (times the scale); the value set still reads back unchanged.
TEST_F(RunningClock, CaptureStepsBeyondTenSecondsAdvanceByTen)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float capture;
        float scale;
        double advance;
    } cases[] = {
        { infinity, 1.0f, 10.0 },
        { 1e38f, 1.0f, 10.0 },
        { std::numeric_limits<float>::max(), 1.0f, 10.0 },
        { 12.5f, 1.0f, 10.0 },
        { 2.5f, 1.0f, 2.5 },
        { infinity, 100.0f, 1000.0 },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "capture " << test.capture << " scale " << test.scale);
        time.ResetTime(true);
        Advance(0.1);
        Advance(0.1);
        RunFixedSteps();
        time.SetTimeScale(test.scale);
        time.SetCaptureDeltaTime(test.capture);
        const double before = time.GetActive().time;
        Advance(0.1);
        EXPECT_NEAR(time.GetActive().time - before, test.advance, 1e-3);
        EXPECT_EQ(time.GetCaptureDeltaTime(), test.capture);
        EXPECT_NEAR(RunFixedSteps(100000), test.advance / 0.02, 1);
    }
}

TEST_F(RunningClock, DidLoadLevelMeasuresFromTheLoadAndRestartsWithTheDefaultStep)
{
    Advance(0.1);
    time.DidLoadLevel();
    EXPECT_NEAR(time.GetTimeSinceLevelLoad(), 0.0, 1e-12);
    Advance(0.5);
    EXPECT_NEAR(time.GetTimeSinceLevelLoad(), 0.0, 1e-12);
    Advance(0.5);
    EXPECT_NEAR(time.GetTimeSinceLevelLoad(), 0.02, 1e-6);
}

TEST_F(RunningClock, FixedStepsCatchUpWithGameTime)
{
    // The first step after a reset runs at fixed time 0.
    ASSERT_TRUE(time.StepFixedTime());
    EXPECT_EQ(time.GetFixed().time, 0.0);
    EXPECT_TRUE(time.IsInFixedTimeStep());
    EXPECT_EQ(time.GetActive().delta, 0.02f);
    // Game time is 0.02: one step at exactly 0.02 is due.
    EXPECT_EQ(RunFixedSteps(), 1);
    EXPECT_FALSE(time.IsInFixedTimeStep());
    EXPECT_EQ(time.GetActive().time, time.GetDynamic().time);

    // Fixed time equals game time; +0.05 runs steps at 0.04 and 0.06.
    Advance(0.05);
    EXPECT_TRUE(time.IsFixedStepDue());
    // Delayed calls see the fixed time inside a step, the frame time outside.
    ASSERT_TRUE(time.StepFixedTime());
    EXPECT_EQ(GetDelayedCallClock().activeTime, time.GetFixed().time);
    EXPECT_EQ(GetDelayedCallClock().frameTime, time.GetDynamic().time);
    EXPECT_EQ(GetDelayedCallClock().frameCount, time.GetFrameCount());
    EXPECT_EQ(RunFixedSteps(), 1);
    EXPECT_EQ(GetDelayedCallClock().activeTime, time.GetDynamic().time);
    EXPECT_FALSE(time.IsFixedStepDue());
    EXPECT_NEAR(time.GetFixed().time, 0.06, 1e-6);
    EXPECT_NEAR(time.GetFixed().unscaledDelta, 0.02, 1e-6);
}

// The fixed steps map game time back to real time with the current scale; a
// scale lowered after the frame advanced must not run that real time backwards.
TEST_F(RunningClock, LoweringTheTimeScaleNeverRunsFixedUnscaledTimeBackwards)
{
    const struct
    {
        double frame;
        float lowered;
        bool withinThePhase;
    } cases[] = {
        { 2.0, 0.01f, true }, { 0.3, 0.001f, true }, { 0.1, 1e-6f, true }, { 0.05, 0.01f, false }, { 0.015, 1e-4f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lowered);
        time.SetTimeScale(1.0f);
        Advance(c.frame);
        RunFixedSteps();
        Advance(c.frame);
        if (!c.withinThePhase)
        {
            RunFixedSteps();
            time.SetTimeScale(c.lowered);
            Advance(0.1);
        }
        int steps = 0;
        while (steps < 100 && time.StepFixedTime())
        {
            if (steps++ == 0 && c.withinThePhase)
                time.SetTimeScale(c.lowered);
            EXPECT_GE(time.GetFixed().unscaledDelta, 0.0f) << "step " << steps;
            EXPECT_LE(time.GetFixed().unscaledTime, time.GetDynamic().unscaledTime + 1e-9);
        }
        for (int frame = 0; frame < 3; ++frame)
        {
            Advance(0.1);
            const double before = time.GetFixed().unscaledTime;
            RunFixedSteps();
            EXPECT_GE(time.GetFixed().unscaledTime, before);
        }
    }
}

// A capture frame advances game time by its step whatever the clock did, so
// the fixed steps of a frame span more game time than real time passed since
// the last one: mapped back to real time they must still not run backwards.
TEST_F(RunningClock, CaptureFramesShorterThanTheirStepNeverRunFixedUnscaledTimeBackwards)
{
    const struct
    {
        float capture;
        float scale;
        double frame;
    } cases[] = {
        { 0.5f, 1.0f, 0.01 }, { 0.1f, 2.0f, 0.001 }, { 10.0f, 1.0f, 0.1 }, { 0.05f, 0.5f, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.capture);
        time.SetTimeScale(c.scale);
        time.SetCaptureDeltaTime(c.capture);
        for (int frame = 0; frame < 3; ++frame)
        {
            Advance(c.frame);
            const int steps = RunFixedSteps(1000);
            EXPECT_GT(steps, 0) << "frame " << frame;
            EXPECT_GE(time.GetFixed().unscaledDelta, 0.0f) << "frame " << frame;
            EXPECT_LE(time.GetFixed().unscaledTime, time.GetDynamic().unscaledTime + 1e-9);
        }
        double before = time.GetFixed().unscaledTime;
        Advance(c.frame);
        while (time.StepFixedTime())
        {
            EXPECT_GE(time.GetFixed().unscaledTime, before);
            before = time.GetFixed().unscaledTime;
        }
        time.SetCaptureDeltaTime(0.0f);
    }
}

TEST_F(RunningClock, StallRunsAtMostMaximumDeltaWorthOfFixedSteps)
{
    RunFixedSteps();
    Advance(30.0);
    const int steps = RunFixedSteps();
    EXPECT_GE(steps, 16);
    EXPECT_LE(steps, 17);
}

// However the settings combine, one frame needs at most 50,000 fixed steps:
// an infinite maximum delta with the smallest fixed step would otherwise run
// hundreds of thousands of steps after a stall, or millions at a large scale.
TEST_F(RunningClock, StallWithUnboundedSettingsRunsABoundedNumberOfFixedSteps)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float maximumDelta;
        float scale;
        float capture;
        int steps;
    } cases[] = {
        { infinity, 1.0f, 0.0f, 50000 },
        { infinity, 100.0f, 0.0f, 50000 },
        { 3.0f, 100.0f, 0.0f, 50000 },
        { 1.0f, 1.0f, 0.0f, 10000 },
        { 0.001f, 100.0f, 0.0f, 1000 },
        { infinity, 100.0f, infinity, 50000 },
        { infinity, 1.0f, 2.0f, 20000 },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "maximum " << test.maximumDelta << " scale " << test.scale << " capture " << test.capture);
        time.SetFixedDeltaTime(0.0001f);
        time.SetMaximumDeltaTime(test.maximumDelta);
        time.SetTimeScale(1.0f);
        time.ResetTime(true);
        Advance(0.1);
        Advance(0.1);
        RunFixedSteps();
        time.SetTimeScale(test.scale);
        time.SetCaptureDeltaTime(test.capture);
        Advance(30.0);
        EXPECT_NEAR(RunFixedSteps(test.steps + 10), test.steps, 1);
        EXPECT_EQ(time.GetMaximumDeltaTime(), test.maximumDelta);
        // The next ordinary frame follows the clock again.
        time.SetCaptureDeltaTime(0.0f);
        time.SetTimeScale(1.0f);
        Advance(0.0005);
        EXPECT_NEAR(RunFixedSteps(1000), 5, 1);
    }
}

// The bound also holds when a script lowers the fixed step after the frame's
// time update, from a Start in the early update or from FixedUpdate itself:
// the game time already advanced was measured in the old, larger steps.
TEST_F(RunningClock, FixedStepLoweredWithinAFrameStillRunsABoundedNumberOfSteps)
{
    for (int stepsBeforeLowering : { 0, 1, 100 })
    {
        SCOPED_TRACE(testing::Message() << stepsBeforeLowering << " steps before the fixed step is lowered");
        time.SetFixedDeltaTime(10.0f);
        time.SetMaximumDeltaTime(std::numeric_limits<float>::infinity());
        RunFixedSteps();
        Advance(1e6);
        EXPECT_EQ(RunFixedSteps(stepsBeforeLowering - 1), stepsBeforeLowering);
        time.SetFixedDeltaTime(0.0001f);
        EXPECT_LE(RunFixedSteps(60000), 50001);
        // What was left behind is not carried into the next frame.
        Advance(0.0005);
        EXPECT_NEAR(RunFixedSteps(1000), 5, 1);
    }
}

TEST(TimeManager, SettersClampAndRefuseBadValues)
{
    TimeManager time(MemLabelId::Default, &FakeClock);
    struct Case { float value; float fixed; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : { Case{ 0.0f, 0.0001f }, Case{ 50.0f, 10.0f }, Case{ nan, 0.0001f }, Case{ 0.05f, 0.05f } })
    {
        time.SetFixedDeltaTime(c.value);
        EXPECT_EQ(time.GetFixedDeltaTime(), c.fixed) << c.value;
        EXPECT_EQ(time.GetFixed().inverseDelta, 1.0f / c.fixed);
        EXPECT_EQ(time.GetFixed().smoothDelta, c.fixed);
    }
    // 10 raised the maximum delta along with it.
    EXPECT_EQ(time.GetMaximumDeltaTime(), 10.0f);
    time.SetMaximumDeltaTime(0.01f);
    EXPECT_EQ(time.GetMaximumDeltaTime(), 0.05f);
    time.SetMaximumParticleDeltaTime(nan);
    EXPECT_EQ(time.GetMaximumParticleDeltaTime(), 0.05f);
    time.SetMaximumParticleDeltaTime(0.5f);
    EXPECT_EQ(time.GetMaximumParticleDeltaTime(), 0.5f);

    LogCapture log;
    time.SetTimeScale(2.0f);
    time.SetTimeScale(nan);
    time.SetTimeScale(-1.0f);
    EXPECT_EQ(time.GetTimeScale(), 2.0f);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "Time.timeScale cannot be NaN");
    EXPECT_EQ(log.entries()[1].message, "Time.timeScale is out of range. The value cannot be less than 0.0");
    time.SetTimeScale(-0.0f);
    EXPECT_EQ(time.GetTimeScale(), 0.0f);
}

// A scale too large for the fixed phase to catch up with would hang the frame
// in fixed steps; such scales are refused like negative ones.
TEST_F(RunningClock, TimeScalesTheFixedPhaseCannotCatchUpWithAreRefused)
{
    RunFixedSteps();
    LogCapture log;
    time.SetTimeScale(2.0f);
    const float infinity = std::numeric_limits<float>::infinity();
    for (float scale : { 100.5f, 1e38f, std::numeric_limits<float>::max(), infinity })
    {
        SCOPED_TRACE(scale);
        log.Clear();
        time.SetTimeScale(scale);
        EXPECT_EQ(time.GetTimeScale(), 2.0f);
        EXPECT_EQ(log.entries().size(), 1u);
        for (const LogCapture::Entry& entry : log.entries())
        {
            EXPECT_EQ(entry.message, "Time.timeScale is out of range. The value cannot be greater than 100.0");
            EXPECT_EQ(entry.mode, kLogError);
        }
    }

    // A stalled frame runs the maximum delta's worth of fixed steps at the kept
    // scale, and at the largest scale allowed.
    Advance(30.0);
    EXPECT_EQ(RunFixedSteps(100000), 33);
    time.SetTimeScale(100.0f);
    EXPECT_EQ(time.GetTimeScale(), 100.0f);
    Advance(30.0);
    EXPECT_NEAR(RunFixedSteps(100000), 1667, 1);
}

TEST(TimeManager, LoadedSettingsAreMadeConsistent)
{
    TimeManager time(MemLabelId::Default, &FakeClock);
    time.SetFixedDeltaTime(0.5f);
    time.SetMaximumDeltaTime(std::numeric_limits<float>::quiet_NaN());
    time.CheckConsistency();
    EXPECT_EQ(time.GetMaximumDeltaTime(), 0.5f);
    time.Reset();
    EXPECT_EQ(time.GetFixedDeltaTime(), 0.02f);
    EXPECT_EQ(time.GetTimeScale(), 1.0f);
    EXPECT_EQ(time.GetMaximumDeltaTime(), TimeManager::kDefaultMaximumDeltaTime);
    EXPECT_EQ(time.GetMaximumParticleDeltaTime(), 0.03f);
}

TEST(TimeManager, FrameEndCollectsInTheTimeTheShortestRecentFrameLeaves)
{
    s_Now = 0.0;
    TimeManager time(MemLabelId::Default, &FakeClock);
    s_Budgets.clear();
    TimeManager::SetIncrementalCollector(&RecordBudget);
    // The history is all zero right after construction.
    time.FrameHook(TimeManager::kFrameEnd);
    EXPECT_TRUE(s_Budgets.empty());

    // Frames of 30 ms and 20 ms; the current frame has used 5 ms.
    for (double start : { 1.0, 1.03, 1.05 })
    {
        s_Now = start;
        time.FrameHook(TimeManager::kFrameBegin);
        time.Update(s_Now);
    }
    s_Now = 1.055;
    time.FrameHook(TimeManager::kFrameEnd);
    // A frame that overran still gets the minimum.
    s_Now = 2.0;
    time.FrameHook(TimeManager::kFrameEnd);
    time.FrameHook(7);
    ASSERT_EQ(s_Budgets.size(), 2u);
    EXPECT_NEAR(static_cast<double>(s_Budgets[0]), 14e6, 1e3);
    EXPECT_NEAR(static_cast<double>(s_Budgets[1]), 1e6, 1e3);

    TimeManager::SetIncrementalCollector(nullptr);
    time.FrameHook(TimeManager::kFrameEnd);
    EXPECT_EQ(s_Budgets.size(), 2u);
}

std::vector<int32_t> s_ControllerRates;

TEST(TimeManager, TargetFrameRateStartsUnsetAndReachesTheControllerUnchanged)
{
    s_ControllerRates.clear();
    EXPECT_EQ(GetTargetFrameRate(), -1);
    SetApplicationFrameRateCallback([](int32_t rate) { s_ControllerRates.push_back(rate); });
    SetTargetFrameRate(0);
    EXPECT_EQ(GetTargetFrameRate(), 0);
    SetTargetFrameRate(120);
    SetTargetFrameRate(-1);
    SetApplicationFrameRateCallback(nullptr);
    SetTargetFrameRate(30);
    SetTargetFrameRate(-1);
    EXPECT_EQ(s_ControllerRates, (std::vector<int32_t>{0, 120, -1}));
}
