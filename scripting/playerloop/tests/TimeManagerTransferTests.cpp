/*
 * Checks how the four TimeManager settings travel to and from serialized data. One test writes a
 * manager, compares the raw bytes and field names, and reads them back through the plain path. The
 * others store small local structs with StoreLayout and read them through SafeReadObject, which is
 * also given the type tree of the stored layout. The two load tests go through Load, which runs
 * CheckConsistency and AwakeFromLoad after the read, while the missing-field test inspects the
 * manager right after the read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    double FixedClock() { return 5.0; }

    // Holds stored settings with no setter in between, so a test can put NaN, infinity or negative
    // values into the data. The tests fill it by position, so the member order (fixed, maximum,
    // scale, particle) is part of how the case tables below are read.
    struct StoredTimeSettings
    {
        float fixedTimestep = 0.0f;
        float maximumDeltaTime = 0.0f;
        float timeScale = 1.0f;
        float maximumParticleDeltaTime = 0.0f;
        static const char* GetTypeString() { return "TimeManager"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // These names have to match the ones TimeManager itself uses, which the first test
            // lists, because the type-checked read pairs stored data with settings by name.
            transfer.Transfer(fixedTimestep, "Fixed Timestep");
            transfer.Transfer(maximumDeltaTime, "Maximum Allowed Timestep");
            transfer.Transfer(timeScale, "m_TimeScale");
            transfer.Transfer(maximumParticleDeltaTime, "Maximum Particle Timestep");
        }
    };

    // Data that stores only the time scale.
    struct StoredTimeScaleOnly
    {
        // TRANSFER takes the stored name from the member, so the member must be spelled exactly
        // like the setting it feeds.
        float m_TimeScale = 0.0f;
        static const char* GetTypeString() { return "TimeManager"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { TRANSFER(m_TimeScale); }
    };

    // Reads stored settings the way a load does: data, then the consistency check and awake.
    void Load(TimeManager& time, StoredTimeSettings stored)
    {
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "TimeManager", tree);
        // A failed ASSERT leaves only this helper: the two steps after it are skipped, but the
        // calling test goes on to its own expectations.
        ASSERT_TRUE(SafeReadObject(bytes, tree, time));
        time.CheckConsistency();
        time.AwakeFromLoad(0);
    }
}

// The four values all differ, so two settings swapped in the stream would show up in the
// comparisons.
TEST(TimeManagerTransfer, StreamsTheFourSettingsAsFloatsInOrder)
{
    TimeManager source(MemLabelId::Default, &FixedClock);
    source.SetFixedDeltaTime(0.05f);
    source.SetMaximumDeltaTime(0.5f);
    source.SetTimeScale(2.0f);
    source.SetMaximumParticleDeltaTime(0.1f);

    const dynamic_array<uint8_t> bytes = WriteObject(source);
    // Four floats of 4 bytes make 16, which leaves no room for a header, padding or a fifth
    // setting.
    ASSERT_EQ(bytes.size(), 16u);
    float stored[4];
    std::memcpy(stored, bytes.data(), sizeof(stored));
    // Exact comparison is right here, since the floats are copied and not computed.
    EXPECT_EQ(stored[0], 0.05f);
    EXPECT_EQ(stored[1], 0.5f);
    EXPECT_EQ(stored[2], 2.0f);
    EXPECT_EQ(stored[3], 0.1f);

    TimeManager target(MemLabelId::Default, &FixedClock);
    ASSERT_TRUE(ReadObject(bytes, target));
    EXPECT_EQ(target.GetFixedDeltaTime(), 0.05f);
    EXPECT_EQ(target.GetMaximumDeltaTime(), 0.5f);
    EXPECT_EQ(target.GetTimeScale(), 2.0f);
    EXPECT_EQ(target.GetMaximumParticleDeltaTime(), 0.1f);

    TypeTree tree;
    BuildObjectTree(source, tree);
    // The root names the registered class; this test program registers none.
    std::vector<std::string> fields = DescribeTree(tree);
    fields.erase(fields.begin());
    const std::vector<std::string> expected = { " Fixed Timestep:float", " Maximum Allowed Timestep:float",
                                                " m_TimeScale:float", " Maximum Particle Timestep:float" };
    EXPECT_EQ(fields, expected);
}

TEST(TimeManagerTransfer, LoadClampsTheFixedTimestepAndRaisesTheMaximumsToIt)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row gives the stored settings, then the expected fixed timestep, maximum and particle
    // maximum. A NaN fixed timestep ends at the lower limit of 0.0001, and a NaN maximum ends at
    // the fixed timestep.
    const struct
    {
        StoredTimeSettings stored;
        float fixedTimestep;
        float maximumDeltaTime;
        float maximumParticleDeltaTime;
    } cases[] = {
        { { 0.02f, 0.25f, 1.0f, 0.04f }, 0.02f, 0.25f, 0.04f },
        { { 50.0f, nan, 1.0f, 0.01f }, 10.0f, 10.0f, 10.0f },
        { { 0.0f, 0.0f, 1.0f, nan }, 0.0001f, 0.0001f, 0.0001f },
        { { nan, 0.5f, 1.0f, 0.5f }, 0.0001f, 0.5f, 0.5f },
        { { 0.1f, 0.05f, 1.0f, 0.2f }, 0.1f, 0.1f, 0.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored.fixedTimestep);
        TimeManager time(MemLabelId::Default, &FixedClock);
        Load(time, c.stored);
        EXPECT_EQ(time.GetFixedDeltaTime(), c.fixedTimestep);
        EXPECT_EQ(time.GetMaximumDeltaTime(), c.maximumDeltaTime);
        EXPECT_EQ(time.GetMaximumParticleDeltaTime(), c.maximumParticleDeltaTime);
        // The fixed-step time data must follow the clamped value too: a stored 50 has to give an
        // inverse of 1 / 10, not 1 / 50.
        EXPECT_EQ(time.GetFixed().inverseDelta, 1.0f / c.fixedTimestep);
        EXPECT_EQ(time.GetFixed().smoothDelta, c.fixedTimestep);
    }
}

// A stored scale the setter would refuse: NaN or infinity would keep the next
// frame in fixed steps for good.
TEST(TimeManagerTransfer, LoadBringsTheTimeScaleIntoTheSettersRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The upper limit of 100 is itself accepted, and a huge finite value such as 1e38 ends there
    // just like infinity. NaN falls back to 1, while a negative scale becomes 0.
    const struct
    {
        float stored;
        float loaded;
    } cases[] = {
        { 2.0f, 2.0f }, { 100.0f, 100.0f }, { 0.0f, 0.0f }, { infinity, 100.0f }, { 1e38f, 100.0f }, { nan, 1.0f }, { -3.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        TimeManager time(MemLabelId::Default, &FixedClock);
        Load(time, { 0.02f, TimeManager::kDefaultMaximumDeltaTime, c.stored, 0.03f });
        EXPECT_EQ(time.GetTimeScale(), c.loaded);
    }
}

// The fixed timestep is set to 0.04 before the read, so a read that reset absent settings would be
// noticed. Load is not used, so no consistency step can alter what the read left behind.
TEST(TimeManagerTransfer, TypeCheckedReadKeepsSettingsMissingFromTheData)
{
    TimeManager time(MemLabelId::Default, &FixedClock);
    time.SetFixedDeltaTime(0.04f);
    StoredTimeScaleOnly stored;
    stored.m_TimeScale = 0.5f;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "TimeManager", tree);

    ASSERT_TRUE(SafeReadObject(bytes, tree, time));
    EXPECT_EQ(time.GetTimeScale(), 0.5f);
    EXPECT_EQ(time.GetFixedDeltaTime(), 0.04f);
    EXPECT_EQ(time.GetMaximumDeltaTime(), TimeManager::kDefaultMaximumDeltaTime);
}
