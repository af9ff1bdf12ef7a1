#include "core/utilities/RandomState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/utilities/InitializeAndCleanup.h"

TEST(RandomLanes, FollowTheSeedRecurrencePerLane)
{
    RandomLanes lanes;
    SeedRandomLanes(lanes, 0);
    EXPECT_EQ(lanes.x[0], 0u);
    EXPECT_EQ(lanes.y[0], 1u);
    EXPECT_EQ(lanes.z[0], 1812433254u);
    EXPECT_EQ(lanes.w[0], 1900727103u);
    EXPECT_EQ(lanes.x[1], 367u);
    EXPECT_EQ(lanes.y[1], 367u * 1812433253u + 1u);
    EXPECT_EQ(lanes.z[1], lanes.y[1] * 1812433253u + 1u);
    EXPECT_EQ(lanes.x[3], 3u * 367u);

    // Lane seeds wrap at 32 bits.
    SeedRandomLanes(lanes, 0xFFFFFFFFu - 400u);
    EXPECT_EQ(lanes.x[0], 0xFFFFFFFFu - 400u);
    EXPECT_EQ(lanes.x[1], 0xFFFFFFFFu - 33u);
    EXPECT_EQ(lanes.x[2], 333u);
    EXPECT_EQ(lanes.y[2], 333u * 1812433253u + 1u);
}

TEST(RandomSeeding, FallbackRecordsDifferThroughTheCounter)
{
    const RandomSeedingRecord first = MakeRandomSeedingRecord();
    const RandomSeedingRecord second = MakeRandomSeedingRecord();
    EXPECT_EQ(second.processCounter, first.processCounter + 1);
    EXPECT_GE(first.processCounter, 2);
    EXPECT_EQ(first.processId, getpid());
    EXPECT_GE(second.monotonicNanoseconds, first.monotonicNanoseconds);
    EXPECT_GT(first.dateTimeTicks, 621355968000000000); // after 1970

    RandomSeedingRecord sameTime = first;
    sameTime.processCounter = second.processCounter;
    const RandomState a = RandomStateFromSeedingRecord(first);
    const RandomState b = RandomStateFromSeedingRecord(sameTime);
    EXPECT_FALSE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
    const RandomState again = RandomStateFromSeedingRecord(first);
    EXPECT_TRUE(a.x == again.x && a.y == again.y && a.z == again.z && a.w == again.w);
}

TEST(RandomSeeding, GlobalStateLivesBetweenStartUpAndCleanUp)
{
    ExecuteCleanupCallbacks();
    EXPECT_EQ(GetGlobalRandomState(), nullptr);
    ExecuteInitializeCallbacks();
    ASSERT_NE(GetGlobalRandomState(), nullptr);
    const RandomState first = *GetGlobalRandomState();

    // Each creation seeds afresh.
    ExecuteCleanupCallbacks();
    EXPECT_EQ(GetGlobalRandomState(), nullptr);
    ExecuteInitializeCallbacks();
    ASSERT_NE(GetGlobalRandomState(), nullptr);
    const RandomState second = *GetGlobalRandomState();
    EXPECT_FALSE(first.x == second.x && first.y == second.y && first.z == second.z && first.w == second.w);
    ExecuteCleanupCallbacks();
}
