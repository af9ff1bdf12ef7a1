/*
 * Checks seeding from the bottom up: the arithmetic that spreads one seed over the lanes, the
 * record of time, process and hash values that is hashed into a state, and the global state that
 * the start-up and clean-up passes create and remove. A record made by MakeRandomSeedingRecord
 * goes through RandomStateFromSeedingRecord to become four 32-bit words. The device identifier
 * getter and the global state are process-wide, so the tests that set them leave them unset at the
 * end.
 */
#include "core/utilities/RandomState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/utilities/InitializeAndCleanup.h"

TEST(RandomLanes, FollowTheSeedRecurrencePerLane)
{
    RandomLanes lanes;
    // Lane i starts at seed + 367 * i, and each of y, z and w is the previous word times
    // 1812433253 plus 1, modulo 2^32. Seed 0 gives lane 0 the words 0, 1, 1812433254 and so on.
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
    // The seed is 2^32 - 401, so adding 2 * 367 = 734 passes 2^32 and leaves 333, while lane 1
    // stays 34 short of the wrap.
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

    // Only the counter differs between the two records, so unequal states prove that it alone
    // separates records made at the same instant.
    RandomSeedingRecord sameTime = first;
    sameTime.processCounter = second.processCounter;
    const RandomState a = RandomStateFromSeedingRecord(first);
    const RandomState b = RandomStateFromSeedingRecord(sameTime);
    EXPECT_FALSE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
    const RandomState again = RandomStateFromSeedingRecord(first);
    EXPECT_TRUE(a.x == again.x && a.y == again.y && a.z == again.z && a.w == again.w);
}

TEST(RandomSeeding, RecordHashesTheVersionAndDeviceIdentifier)
{
    // SpookyHash128 (seeds 0) folded to 64 bits, from the reference code:
    // "1.0.0f1_000000000000", "" and a vendor identifier.
    constexpr int64_t kVersionHash = static_cast<int64_t>(0xc77b64af472a300fULL);
    constexpr int64_t kEmptyHash = static_cast<int64_t>(0xa855e899df1d58deULL);
    constexpr int64_t kIdentifierHash = static_cast<int64_t>(0x7560935df51ff25dULL);

    struct Case
    {
        DeviceIdentifierGetter getter;
        int64_t deviceHash;
    };
    const Case cases[] = {
        {nullptr, kEmptyHash},
        {[]() -> const char* { return nullptr; }, kEmptyHash},
        {[]() -> const char* { return ""; }, kEmptyHash},
        {[]() -> const char* { return "6F9619FF-8B86-D011-B42D-00C04FC964FF"; }, kIdentifierHash},
    };
    for (const Case& c : cases)
    {
        // The getter has to be in place before the record is made, because the identifier is
        // hashed at that point. A missing getter, a null result and an empty string must all give
        // the same hash.
        SetDeviceIdentifierGetter(c.getter);
        const RandomSeedingRecord record = MakeRandomSeedingRecord();
        EXPECT_EQ(record.versionHash, kVersionHash);
        EXPECT_EQ(record.deviceIdentifierHash, c.deviceHash);
    }
    SetDeviceIdentifierGetter(nullptr);
}

TEST(RandomSeeding, HashHalvesFillTheWordsLowWordFirst)
{
    // SpookyHash128 of these 48 bytes gives halves 0xa9f9d190517b40f3 and
    // 0xf3e7902783f778a7 (reference code).
    const RandomSeedingRecord record{638000000000000000, 123456789, -5, 2, 4242, 0x0102030405060708};
    const RandomState state = RandomStateFromSeedingRecord(record);
    EXPECT_EQ(state.x, 0x517b40f3u);
    EXPECT_EQ(state.y, 0xa9f9d190u);
    EXPECT_EQ(state.z, 0x83f778a7u);
    EXPECT_EQ(state.w, 0xf3e79027u);
}

TEST(RandomSeeding, GlobalStateLivesBetweenStartUpAndCleanUp)
{
    // An earlier test may have left the state created, so the test begins from a known empty
    // point.
    ExecuteCleanupCallbacks();
    EXPECT_EQ(GetGlobalRandomState(), nullptr);
    ExecuteInitializeCallbacks();
    ASSERT_NE(GetGlobalRandomState(), nullptr);
    // Copied by value, because the pointer is no use once the clean-up pass has run.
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
