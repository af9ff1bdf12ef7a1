/*
 * Checks the process-wide list of start-up records and the lazily created instances built on it.
 * Records register with an order value, an initialise pass runs those not yet initialised in
 * ascending order, and a clean-up pass runs the initialised ones in descending order. The
 * callbacks append to one shared event list, so a test compares the exact sequence of calls.
 * Records are locals and leave the list when they go out of scope, which happens before the
 * fixture's final clean-up pass.
 */
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/StaticInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
    std::vector<std::string> g_Events;

    // The user pointer given at registration comes back here as the record's name, so each event
    // shows which record ran. The tests cast away const only to fit the void pointer; the text is
    // just read.
    void Initialize(void* name) { g_Events.push_back(std::string("init ") + static_cast<const char*>(name)); }
    void Cleanup(void* name) { g_Events.push_back(std::string("cleanup ") + static_cast<const char*>(name)); }

    // Every test leaves the process-wide list as it found it: nothing initialised.
    class StartupRecords : public ::testing::Test
    {
    protected:
        // The final pass of an earlier test can still add events, so the list is emptied before
        // each test and not after it.
        void SetUp() override { g_Events.clear(); }
        void TearDown() override { ExecuteCleanupCallbacks(); }
    };

    std::atomic<int> g_Constructions{0};

    struct Counted
    {
        // Yielding inside the constructor gives other threads a chance to run while the object is
        // half made, which makes a second construction more likely to show.
        explicit Counted(MemLabelId) { ++g_Constructions; std::this_thread::yield(); }
        int payload = 42;
    };
}

TEST_F(StartupRecords, InitialiseAscendingAndCleanUpDescendingWhateverTheRegistrationOrder)
{
    AutoInitializeAndCleanup five(&Initialize, &Cleanup, 5, const_cast<char*>("5"));
    AutoInitializeAndCleanup low(&Initialize, &Cleanup, -200, const_cast<char*>("-200"));
    AutoInitializeAndCleanup zero(&Initialize, &Cleanup, 0, const_cast<char*>("0"));

    ExecuteInitializeCallbacks();
    ExecuteCleanupCallbacks();
    EXPECT_EQ(g_Events, (std::vector<std::string>{ "init -200", "init 0", "init 5", "cleanup 5", "cleanup 0", "cleanup -200" }));
}

TEST_F(StartupRecords, LateRecordRunsOnTheNextPassAndOthersDoNotRunTwice)
{
    AutoInitializeAndCleanup first(&Initialize, &Cleanup, 0, const_cast<char*>("first"));
    ExecuteInitializeCallbacks();
    // Its order of -10 would put it ahead of the first record, but that one has already run, so
    // order counts only among the records still waiting in a pass.
    AutoInitializeAndCleanup late(&Initialize, &Cleanup, -10, const_cast<char*>("late"));
    ExecuteInitializeCallbacks();
    EXPECT_EQ(g_Events, (std::vector<std::string>{ "init first", "init late" }));
    ExecuteCleanupCallbacks();
}

TEST_F(StartupRecords, RecordWithoutInitialiseStillGetsItsCleanUp)
{
    AutoInitializeAndCleanup record(nullptr, &Cleanup, 0, const_cast<char*>("only"));
    ExecuteCleanupCallbacks();
    EXPECT_TRUE(g_Events.empty()) << "not initialised yet, so no clean-up";
    ExecuteInitializeCallbacks();
    // The pass marks the record as initialised even though it has no callback to run, and that
    // mark is what entitles it to its clean-up.
    EXPECT_EQ(record.record().initialized, 1);
    ExecuteCleanupCallbacks();
    EXPECT_EQ(g_Events, (std::vector<std::string>{ "cleanup only" }));
}

TEST_F(StartupRecords, UnregisteredRecordsNoLongerRun)
{
    {
        AutoInitializeAndCleanup gone(&Initialize, &Cleanup, 0, const_cast<char*>("gone"));
    }
    AutoInitializeAndCleanup kept(&Initialize, &Cleanup, 0, const_cast<char*>("kept"));
    ExecuteInitializeCallbacks();
    EXPECT_EQ(g_Events, (std::vector<std::string>{ "init kept" }));
    ExecuteCleanupCallbacks();
}

TEST_F(StartupRecords, StaticInstanceIsCreatedAtInitialiseAndDestroyedAtCleanup)
{
    StaticInstance<Counted> instance(MemLabelIdentifier::Utility, 16, 0);
    // TryGet only looks and gives null while there is no object; Get creates one when needed.
    EXPECT_EQ(instance.TryGet(), nullptr);
    ExecuteInitializeCallbacks();
    ASSERT_NE(instance.TryGet(), nullptr);
    EXPECT_EQ(instance.TryGet()->payload, 42);
    ExecuteCleanupCallbacks();
    EXPECT_EQ(instance.TryGet(), nullptr);
    // A use after clean-up creates it afresh.
    EXPECT_EQ(instance.Get().payload, 42);
    // The object made after the pass is destroyed by hand, because TearDown runs its own pass only
    // once this local is gone.
    StaticInstanceDestroy(instance.record());
}

TEST_F(StartupRecords, OnFirstUseInstanceIsNotCreatedByTheInitialisePass)
{
    StaticInstance<Counted> instance(MemLabelIdentifier::Utility, 16, 0, StaticInstanceStartup::CreateOnFirstUse);
    ExecuteInitializeCallbacks();
    EXPECT_EQ(instance.TryGet(), nullptr);
    instance.Get();
    // An object created by its first use, outside the initialise pass, is still destroyed by the
    // clean-up pass.
    ExecuteCleanupCallbacks();
    EXPECT_EQ(instance.TryGet(), nullptr);
}

TEST_F(StartupRecords, RacingFirstUsersConstructOneObject)
{
    StaticInstance<Counted> instance(MemLabelIdentifier::Utility, 64, 0);
    // Other tests construct the same type, so the count starts again from zero.
    g_Constructions = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
    {
        // The threads wait for the flag so that they reach Get close together. The index is
        // captured by value because the loop goes on changing it, and each thread writes only its
        // own slot, so the results need no lock and are read after the joins.
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = &instance.Get();
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(g_Constructions.load(), 1);
    for (Counted* object : seen)
        EXPECT_EQ(object, seen[0]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[0]) % 64, 0u);
    StaticInstanceDestroy(instance.record());
}

TEST_F(StartupRecords, RootNamesAreTruncatedToThirtyOneBytes)
{
    StaticInstance<Counted> instance(MemLabelIdentifier::Utility, 16, 0);
    // The input has 40 characters; 31 are kept, which with the terminator makes 32 bytes. A null
    // area name is stored as an empty string.
    StaticInstanceSetRootNames(instance.record(), "0123456789012345678901234567890123456789", nullptr);
    EXPECT_STREQ(instance.record().objectName, "0123456789012345678901234567890");
    EXPECT_STREQ(instance.record().areaName, "");
}

TEST_F(StartupRecords, RecordRegisteredAgainRunsOnceWithItsLatestValues)
{
    AutoInitializeAndCleanup before(&Initialize, &Cleanup, -1, const_cast<char*>("before"));
    InitializeAndCleanupRecord record{};
    RegisterInitializeAndCleanupCallbacks(record, &Initialize, &Cleanup, 0, const_cast<char*>("old"));
    AutoInitializeAndCleanup after(&Initialize, &Cleanup, 1, const_cast<char*>("after"));
    // Registering a record that is already in the list moves it from order 0, between its
    // neighbours, to order 2, after both. The neighbours must stay linked, and the old name must
    // not run.
    RegisterInitializeAndCleanupCallbacks(record, &Initialize, &Cleanup, 2, const_cast<char*>("new"));

    ExecuteInitializeCallbacks();
    ExecuteCleanupCallbacks();
    UnregisterInitializeAndCleanupCallbacks(record);
    EXPECT_EQ(g_Events, (std::vector<std::string>{ "init before", "init after", "init new", "cleanup new", "cleanup after",
                                                   "cleanup before" }));
}
