/*
 * Checks how the player loop is built, installed, run and torn down by letting it run recording
 * functions and comparing the traces they leave. A loop is a flat list of records, parents before
 * children, in which an entry points at a step cell, holds a delegate or groups the entries after
 * it. Tests fill cells or install records, run frames, then read file-level traces of the steps
 * run, delegates invoked and handles released. A frame is ApplyPendingPlayerLoop, which swaps in a
 * waiting loop and runs the time update, followed by PlayerLoop for the rest. The loop, services
 * and step tables are global, so the fixture resets them around each of its tests.
 */
#include "scripting/playerloop/PlayerLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/memory/ThreadTempAllocatorScope.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    // Step numbers in the order they ran. Frames append to it, so a test that looks at one frame
    // clears it first.
    std::vector<int> s_Ran;

    // The number is a template argument because a cell holds a plain function pointer, which can't
    // carry data; each K yields its own function.
    template<int K>
    void RecordStep() { s_Ran.push_back(K); }

    // The fold expands to one assignment per step, so cell K records K and the trace in s_Ran
    // reads as a list of cell indices.
    template<int... K>
    void FillAllCells(std::integer_sequence<int, K...>)
    {
        ((PlayerLoopStepFunctions[K] = &RecordStep<K>), ...);
    }

    // Distinct fake class handles.
    char s_TypeStorage[kDefaultPlayerLoopEntryCount];
    // Turns an index into an address to compare by. The highest index GiveManagedTypes asks for is
    // 8 + 117 = 125, which must stay inside s_TypeStorage.
    ScriptingClassPtr FakeType(int i) { return reinterpret_cast<ScriptingClassPtr>(&s_TypeStorage[i]); }

    int s_ConditionPasses = 0;
    // The post-decrement gives exactly as many true answers as the counter holds: from 3 it
    // returns true three times, then false, and leaves -1. Set the counter again before each use.
    bool CountdownCondition() { return s_ConditionPasses-- > 0; }

    // Managed delegates are fake objects; handles count their releases.
    int s_Released = 0;
    // Indices into s_Objects of the delegates called, in call order.
    std::vector<int> s_Invoked;
    bool s_ScopeOpenDuringInvoke = false;
    char s_Objects[4];
    char s_InvokeMethod;
    ScriptingObjectPtr FakeDelegate(int i) { return reinterpret_cast<ScriptingObjectPtr>(&s_Objects[i]); }

    // A handle is the object's own address as an integer, so acquire and resolve undo each other
    // and release has nothing to free but counts. Each delegate is given the same invoke method.
    PlayerLoopServices FakeServices()
    {
        PlayerLoopServices services;
        services.acquireDelegate = [](ScriptingObjectPtr d) { return reinterpret_cast<intptr_t>(d); };
        services.releaseDelegate = [](intptr_t) { ++s_Released; };
        services.resolveDelegate = [](intptr_t h) { return reinterpret_cast<ScriptingObjectPtr>(h); };
        services.findInvokeMethod = [](ScriptingObjectPtr) { return reinterpret_cast<ScriptingMethodPtr>(&s_InvokeMethod); };
        services.invokeDelegate = [](ScriptingMethodPtr, ScriptingObjectPtr d) {
            // Sampled inside the call, as the scope is expected to be gone once the frame has
            // returned. A later call overwrites the value.
            s_ScopeOpenDuringInvoke = GetCurrentThreadTempAllocatorScope() != nullptr;
            // Subtracting the array base turns the address back into the index given to
            // FakeDelegate.
            s_Invoked.push_back(static_cast<int>(reinterpret_cast<char*>(d) - s_Objects));
        };
        services.getClassName = [](ScriptingClassPtr) { return "Custom"; };
        return services;
    }

    // With all defaults but the count this makes a group. The count covers all descendants, not
    // just direct children. The update argument points at a cell, not at a function, so the cell
    // must outlive the installed loop; that is why the tests keep their cells static.
    PlayerLoopSystemInternal Record(int32_t count, PlayerLoopStepFunction* update = nullptr,
                                    PlayerLoopCondition condition = nullptr, ScriptingObjectPtr delegate = nullptr,
                                    ScriptingClassPtr type = nullptr)
    {
        PlayerLoopSystemInternal record;
        record.subSystemCount = count;
        record.updateFunction = update;
        record.loopCondition = condition;
        record.delegate = delegate;
        record.type = type;
        return record;
    }

    // Clears on both sides of a test: before it against state left by others, and after it so that
    // no global loop or service reaches into the finished test.
    class PlayerLoopTest : public ::testing::Test
    {
    protected:
        PlayerLoopTest() { Clear(); }
        ~PlayerLoopTest() override { Clear(); }

        static void Clear()
        {
            // Must come before the services are replaced, so that handles still held are released
            // through the services that acquired them. Those releases raise s_Released, hence its
            // reset at the end.
            CleanupPlayerLoop();
            SetPlayerLoopServices(PlayerLoopServices());
            std::memset(PlayerLoopStepFunctions, 0, sizeof(PlayerLoopStepFunctions));
            std::memset(PlayerLoopStepTypes, 0, sizeof(PlayerLoopStepTypes));
            std::memset(PlayerLoopPhaseTypes, 0, sizeof(PlayerLoopPhaseTypes));
            s_Ran.clear();
            s_Invoked.clear();
            s_Released = 0;
        }
        // Phases take indices 0 to 7 and steps 8 to 125, so no two share a handle. With these set,
        // the time-update group can be told by its type and runs ahead of PlayerLoop.
        static void GiveManagedTypes()
        {
            for (int p = 0; p < kPlayerLoopPhaseCount; ++p)
                PlayerLoopPhaseTypes[p] = FakeType(p);
            for (int k = 0; k < kPlayerLoopStepCount; ++k)
                PlayerLoopStepTypes[k] = FakeType(static_cast<int>(kPlayerLoopPhaseCount) + k);
        }
        // Both halves in the order a frame needs them. Tests that look between the halves call
        // them separately.
        static void Frame()
        {
            ApplyPendingPlayerLoop();
            PlayerLoop();
        }
        // Builds the default loop first, so the next frame swaps to the installed one.
        static void Install(std::vector<PlayerLoopSystemInternal> records)
        {
            // Without this the first frame would build the default loop and drop the installed
            // one, as FirstFrameReplacesALoopInstalledBeforeTheDefaultExisted shows.
            EnsureDefaultPlayerLoop();
            SetPlayerLoopFromManaged(records.data(), records.size());
        }
    };

    // Half open: Range(0, 38) gives 0 to 37, and the result is empty when first is not below last.
    std::vector<int> Range(int first, int last)
    {
        std::vector<int> values;
        for (int k = first; k < last; ++k)
            values.push_back(k);
        return values;
    }
}

TEST_F(PlayerLoopTest, DefaultLoopHasTheRootEightPhasesAndEveryStepCell)
{
    GiveManagedTypes();
    const dynamic_array<PlayerLoopSystemInternal> records = GetDefaultPlayerLoopRecords();
    // One root, 8 phases and 118 steps.
    ASSERT_EQ(records.size(), 127u);
    EXPECT_EQ(records[0].subSystemCount, 126);
    EXPECT_EQ(records[0].type, nullptr);

    // Steps per phase, 118 in sum. Phases therefore start at cells 0, 1, 8, 38, 51, 60, 64 and 75,
    // and other tests rely on the fixed-update phase being cells 38 to 50.
    const int32_t expectedSteps[] = { 1, 7, 30, 13, 9, 4, 11, 43 };
    size_t at = 1;
    int32_t k = 0;
    for (int32_t p = 0; p < kPlayerLoopPhaseCount; ++p)
    {
        const PlayerLoopSystemInternal& phase = records[at++];
        EXPECT_EQ(phase.type, PlayerLoopPhaseTypes[p]);
        EXPECT_EQ(phase.subSystemCount, expectedSteps[p]);
        EXPECT_EQ(phase.updateFunction, nullptr);
        // The fixed-update phase alone carries a condition, since it may run several times in a
        // frame or not at all.
        EXPECT_EQ(phase.loopCondition != nullptr, p == kPlayerLoopPhase_FixedUpdate);
        for (int32_t s = 0; s < phase.subSystemCount; ++s, ++k)
        {
            const PlayerLoopSystemInternal& step = records[at++];
            // The record holds the address of the cell, so this passes although the cells are
            // still empty.
            EXPECT_EQ(step.updateFunction, &PlayerLoopStepFunctions[k]);
            EXPECT_EQ(step.type, PlayerLoopStepTypes[k]);
            EXPECT_EQ(step.subSystemCount, 0);
        }
    }
    EXPECT_EQ(k, 118);

    // Types are read again on every request; without an installed loop the current loop is the default.
    PlayerLoopStepTypes[5] = FakeType(0);
    const dynamic_array<PlayerLoopSystemInternal> current = GetCurrentPlayerLoopRecords();
    ASSERT_EQ(current.size(), 127u);
    // Step 5 comes after the root, the headers of the first two phases and steps 0 to 4: 3 + 5 =
    // 8.
    EXPECT_EQ(current[1 + 1 + 1 + 5].type, FakeType(0));
    EXPECT_STREQ(GetPlayerLoopPhaseInfo(kPlayerLoopPhase_FixedUpdate).name, "FixedUpdate");

    struct Named { int k; const char* name; };
    // Ties step numbers to names, so a step inserted or moved in the middle shows up here. For
    // example, 28 falls in cells 8 to 37 and 53 in cells 51 to 59.
    for (const Named& step : { Named{ 0, "TimeUpdate/WaitForLastPresentationAndUpdateTime" },
                               Named{ 28, "EarlyUpdate/UpdateInputManager" },
                               Named{ 53, "PreUpdate/CheckTexFieldInput" },
                               Named{ 91, "PostLateUpdate/ProcessWebSendMessages" },
                               Named{ 110, "PostLateUpdate/ResetInputAxis" },
                               Named{ 117, "PostLateUpdate/GraphicsWarmupPreloadedShaders" } })
        EXPECT_STREQ(GetPlayerLoopStepName(static_cast<PlayerLoopStep>(step.k)), step.name);
}

TEST_F(PlayerLoopTest, FrameRunsTimeUpdateFirstThenEveryOtherStepInOrder)
{
    GiveManagedTypes();
    FillAllCells(std::make_integer_sequence<int, kPlayerLoopStepCount>());
    // An empty cell leaves the loop unchanged.
    PlayerLoopStepFunctions[kPlayerLoopStep_Update_DirectorUpdate] = nullptr;

    ApplyPendingPlayerLoop();
    // Step 0 has run before PlayerLoop is called. The final comparison then proves that PlayerLoop
    // skips that group, as a second 0 would break it.
    EXPECT_EQ(s_Ran, std::vector<int>{ 0 });
    PlayerLoop();
    // Without a time manager the fixed-update phase has no step due.
    std::vector<int> expected = Range(0, 38);
    // Leaves out cells 38 to 50, the thirteen fixed steps.
    for (int k : Range(51, 118))
        if (k != kPlayerLoopStep_Update_DirectorUpdate)
            expected.push_back(k);
    EXPECT_EQ(s_Ran, expected);
}

TEST_F(PlayerLoopTest, CoreStepTableIsWhatTheLoopRunsAndNames)
{
    // Lower layers fill the core's table directly; the loop must see it.
    static int s_TableStepRuns;
    // Static so that the captureless lambda can reach it, and zeroed here because a static keeps
    // its value when the test is repeated in one process.
    s_TableStepRuns = 0;
    gPlayerLoopStepTable.updateFunctions[kPlayerLoopStep_PreLateUpdate_ScriptRunBehaviourLateUpdate] = [] { ++s_TableStepRuns; };
    gPlayerLoopStepTable.stepTypes[kPlayerLoopStep_PreLateUpdate_ScriptRunBehaviourLateUpdate] = FakeType(3);
    // Nothing was installed, so this frame builds and runs the default loop by itself.
    Frame();
    EXPECT_EQ(s_TableStepRuns, 1);

    const dynamic_array<PlayerLoopSystemInternal> records = GetDefaultPlayerLoopRecords();
    int found = 0;
    for (const PlayerLoopSystemInternal& record : records)
    {
        // The fixture has nulled the other types, so this handle marks a single record.
        if (record.type != FakeType(3))
            continue;
        ++found;
        EXPECT_EQ(record.updateFunction, &gPlayerLoopStepTable.updateFunctions[kPlayerLoopStep_PreLateUpdate_ScriptRunBehaviourLateUpdate]);
    }
    EXPECT_EQ(found, 1);
}

TEST_F(PlayerLoopTest, EachStepCellHasOneOwner)
{
    // Ownership is told by the function stored in the cell; there is no separate owner token.
    struct Owners
    {
        static void First() {}
        static void Second() {}
    };
    const PlayerLoopStep step = kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete;
    LogCapture log;
    EXPECT_TRUE(RegisterPlayerLoopStep(step, &Owners::First));
    EXPECT_TRUE(RegisterPlayerLoopStep(step, &Owners::First)) << "the owner may store its function again";
    EXPECT_TRUE(log.entries().empty());

    // A refusal returns false and leaves the first function in place.
    EXPECT_FALSE(RegisterPlayerLoopStep(step, &Owners::Second));
    EXPECT_EQ(PlayerLoopStepFunctions[step], &Owners::First);
#ifdef NDEBUG
    EXPECT_TRUE(log.entries().empty()) << "only development builds log the refusal";
#else
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].mode, kLogError);
    EXPECT_NE(log.entries()[0].message.find("PostLateUpdate/PlayerSendFrameComplete"), std::string::npos);
#endif

    // Only the owner's clean-up clears the cell.
    UnregisterPlayerLoopStep(step, &Owners::Second);
    EXPECT_EQ(PlayerLoopStepFunctions[step], &Owners::First);
    UnregisterPlayerLoopStep(step, &Owners::First);
    EXPECT_EQ(PlayerLoopStepFunctions[step], nullptr);
    // A cleared cell is open to a new owner.
    EXPECT_TRUE(RegisterPlayerLoopStep(step, &Owners::Second));
}

TEST_F(PlayerLoopTest, WithoutManagedTypesEveryPhaseRunsOnceInsideTheFrame)
{
    FillAllCells(std::make_integer_sequence<int, kPlayerLoopStepCount>());
    ApplyPendingPlayerLoop();
    // With null types there is nothing to recognise the time-update group by, so it is not run
    // early; PlayerLoop runs it in its normal place, which puts step 0 at the front.
    EXPECT_TRUE(s_Ran.empty());
    PlayerLoop();
    // The thirteen fixed steps are missing because no time manager reports one as due.
    ASSERT_EQ(s_Ran.size(), 118u - 13u);
    EXPECT_EQ(s_Ran.front(), 0);
}

TEST_F(PlayerLoopTest, FixedPhaseRepeatsForEveryDueFixedStep)
{
    // Shared by the clock and the time-update step, both captureless. The assignment below
    // restarts it on each run.
    static double now = 0.0;
    now = 10.0;
    TimeManager time(MemLabelId::Default, [] { return now; });
    SetManagerInContext(ManagerContext::kTimeManager, &time);
    GiveManagedTypes();
    // Game time moves in the first half of the frame, so the fixed phase in the second half
    // already sees the new time.
    PlayerLoopStepFunctions[kPlayerLoopStep_TimeUpdate_WaitForLastPresentationAndUpdateTime] = [] { GetTimeManager().Update(now); };
    PlayerLoopStepFunctions[kPlayerLoopStep_FixedUpdate_ScriptRunBehaviourFixedUpdate] = &RecordStep<42>;

    // With the default step of 0.02, fixed steps fall at 0, then 0.02, then 0.04 and 0.06, then
    // 0.08. The last frame ends at 0.095, short of 0.10, and runs none.
    std::vector<size_t> stepsPerFrame;
    for (double frame : { 0.1, 0.1, 0.05, 0.015, 0.01 })
    {
        now += frame;
        s_Ran.clear();
        Frame();
        stepsPerFrame.push_back(s_Ran.size());
    }
    // Game time 0, 0.02, 0.07, 0.085, 0.095: the first step runs at 0.
    EXPECT_EQ(stepsPerFrame, (std::vector<size_t>{ 1, 1, 2, 1, 0 }));
    EXPECT_FALSE(time.IsInFixedTimeStep());
    // The manager lives on this stack frame, so the context must let go of it before the test
    // returns.
    SetManagerInContext(ManagerContext::kTimeManager, nullptr);
}

TEST_F(PlayerLoopTest, LoopConditionDecidesEveryPass)
{
    static PlayerLoopStepFunction cells[2] = { &RecordStep<1>, &RecordStep<2> };
    for (int passes : { 0, 1, 3 })
    {
        Install({ Record(3), Record(2, nullptr, &CountdownCondition), Record(0, &cells[0]), Record(0, &cells[1]) });
        ApplyPendingPlayerLoop();
        s_Ran.clear();
        // Set after the swap, so that the count covers just the checks made by PlayerLoop.
        s_ConditionPasses = passes;
        PlayerLoop();
        // The condition is asked before each pass, the first included: 0 passes run nothing, and 3
        // run both children three times, 6 entries.
        EXPECT_EQ(s_Ran.size(), static_cast<size_t>(2 * passes));
    }
}

TEST_F(PlayerLoopTest, EntryKindsFollowUpdateFunctionThenDelegateThenGroup)
{
    SetPlayerLoopServices(FakeServices());
    static PlayerLoopStepFunction cells[3] = { &RecordStep<1>, nullptr, &RecordStep<3> };
    // Gives the time-update phase the type that the last group below carries; without it that
    // group would run like any other.
    PlayerLoopPhaseTypes[kPlayerLoopPhase_TimeUpdate] = FakeType(0);
    Install({
        Record(6),
        // Native function wins over a delegate.
        Record(0, &cells[0], nullptr, FakeDelegate(0)),
        // An empty cell runs nothing and is no group: its "child" is met by the walk.
        Record(1, &cells[1]),
        Record(0, &cells[2]),
        Record(0, nullptr, nullptr, FakeDelegate(1)),
        // A time-update group is skipped with its descendants.
        Record(1, nullptr, nullptr, nullptr, FakeType(0)),
        Record(0, &cells[0]),
    });
    ApplyPendingPlayerLoop();
    // The swap may have run the time-update group, whose child also records 1; what stays in the
    // trace comes from PlayerLoop alone.
    s_Ran.clear();
    PlayerLoop();
    // The 1 is the native function that beat delegate 0, and the 3 is the entry after the empty
    // cell. A second 1 would mean the time-update group was not skipped.
    EXPECT_EQ(s_Ran, (std::vector<int>{ 1, 3 }));
    EXPECT_EQ(s_Invoked, std::vector<int>{ 1 });
    EXPECT_TRUE(s_ScopeOpenDuringInvoke);
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), nullptr);
}

// A count is cut to the entries that remain: a root of 5 with one entry after it reads back as 1.
// A negative count becomes 0, so a negative group is empty and the entry after it still runs as
// its sibling, while a negative root leaves the root alone and nothing runs.
TEST_F(PlayerLoopTest, CountsReachingOutsideTheInstalledArrayStopAtItsEdges)
{
    static PlayerLoopStepFunction cell = &RecordStep<7>;
    struct Case
    {
        const char* name;
        std::vector<PlayerLoopSystemInternal> records;
        std::vector<int32_t> countsReadBack;
    };
    const Case cases[] = {
        { "root past the end", { Record(5), Record(0, &cell) }, { 1, 0 } },
        { "group past the end", { Record(2), Record(4), Record(0, &cell) }, { 2, 1, 0 } },
        { "negative group", { Record(2), Record(-2), Record(0, &cell) }, { 2, 0, 0 } },
        { "negative root", { Record(-1), Record(0, &cell) }, { 0 } },
    };
    for (const Case& c : cases)
    {
        Install(c.records);
        const dynamic_array<PlayerLoopSystemInternal> records = GetCurrentPlayerLoopRecords();
        std::vector<int32_t> counts;
        for (const PlayerLoopSystemInternal& record : records)
            counts.push_back(record.subSystemCount);
        EXPECT_EQ(counts, c.countsReadBack) << c.name;
        s_Ran.clear();
        Frame();
        EXPECT_EQ(s_Ran, c.countsReadBack[0] > 0 ? std::vector<int>{ 7 } : std::vector<int>{}) << c.name;
        // Drops this case's loop, so the next Install starts from a new default.
        CleanupPlayerLoop();
    }
}

TEST_F(PlayerLoopTest, InstalledLoopIsReportedAtOnceAndRunsFromTheNextFrame)
{
    SetPlayerLoopServices(FakeServices());
    EnsureDefaultPlayerLoop();
    static PlayerLoopStepFunction cell = &RecordStep<5>;
    Install({ Record(2, nullptr, nullptr, nullptr, FakeType(3)), Record(0, &cell, nullptr, FakeDelegate(2)), Record(0, nullptr, nullptr, FakeDelegate(3)) });

    const dynamic_array<PlayerLoopSystemInternal> records = GetCurrentPlayerLoopRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].subSystemCount, 2);
    EXPECT_EQ(records[0].type, FakeType(3));
    // Delegates come back for entries with an invoke method.
    EXPECT_EQ(records[1].delegate, FakeDelegate(2));
    EXPECT_EQ(records[1].updateFunction, &cell);
    EXPECT_EQ(records[2].delegate, FakeDelegate(3));

    // PlayerLoop alone does not swap. It still runs the default loop, whose cells are empty, so
    // the trace stays empty.
    PlayerLoop();
    EXPECT_TRUE(s_Ran.empty());
    Frame();
    EXPECT_EQ(s_Ran, std::vector<int>{ 5 });
    // Delegate 2 is kept and reported back but not called, because its entry has a native
    // function.
    EXPECT_EQ(s_Invoked, std::vector<int>{ 3 });

    // Installing twice before a frame keeps the last loop only.
    Install({ Record(0) });
    // The loop with delegates 2 and 3 is still the running one; installing a successor does not
    // release it.
    EXPECT_EQ(s_Released, 0);
    Install({ Record(0) });
    EXPECT_EQ(GetCurrentPlayerLoopRecords().size(), 1u);
    // The swap gives back both handles, including that of delegate 2, which was never invoked.
    Frame();
    // The loop that ran is released at the swap.
    EXPECT_EQ(s_Released, 2);
}

TEST_F(PlayerLoopTest, LoopInstalledFromARunningStepTakesEffectNextFrame)
{
    SetPlayerLoopServices(FakeServices());
    // The lambda names the array it is stored in. That works because the array is static and the
    // lambda first runs after it has been initialised.
    static PlayerLoopStepFunction cells[2] = {
        [] {
            RecordStep<1>();
            std::vector<PlayerLoopSystemInternal> next = { Record(1), Record(0, &cells[1]) };
            SetPlayerLoopFromManaged(next.data(), next.size());
        },
        &RecordStep<2>,
    };
    // The same cell twice: the second entry shows whether the old loop goes on after the first has
    // installed a new one.
    Install({ Record(2), Record(0, &cells[0]), Record(0, &cells[0]) });
    Frame();
    EXPECT_EQ(s_Ran, (std::vector<int>{ 1, 1 }));
    s_Ran.clear();
    Frame();
    EXPECT_EQ(s_Ran, std::vector<int>{ 2 });
}

TEST_F(PlayerLoopTest, FirstFrameReplacesALoopInstalledBeforeTheDefaultExisted)
{
    GiveManagedTypes();
    FillAllCells(std::make_integer_sequence<int, kPlayerLoopStepCount>());
    std::vector<PlayerLoopSystemInternal> early = { Record(0) };
    // Called directly, since Install would build the default loop first and hide the case under
    // test.
    SetPlayerLoopFromManaged(early.data(), early.size());
    Frame();
    EXPECT_EQ(s_Ran.size(), 118u - 13u);

    // Engine shutdown drops installed loops and returns to the default.
    static PlayerLoopStepFunction cell = &RecordStep<999>;
    Install({ Record(1), Record(0, &cell) });
    Frame();
    // The trace still holds the default frame before it, so just the last entry is checked.
    ASSERT_EQ(s_Ran.back(), 999);
    EXPECT_TRUE(GetGlobalCallbacks().beforeCleanupEngine.IsRegistered(&ReleaseManagedPlayerLoops));
    ReleaseManagedPlayerLoops();
    // The default loop is reported at once, without a frame in between.
    EXPECT_EQ(GetCurrentPlayerLoopRecords().size(), 127u);
    s_Ran.clear();
    Frame();
    EXPECT_EQ(s_Ran.size(), 118u - 13u);
}

TEST_F(PlayerLoopTest, CallingThePlayerLoopFromAStepLogsAndReturns)
{
    // The nested call must return without running anything; otherwise the entries after it would
    // run more than once.
    static PlayerLoopStepFunction cells[2] = { [] { PlayerLoop(); }, &RecordStep<2> };
    Install({ Record(3), Record(0, &cells[0]), Record(0, &cells[0]), Record(0, &cells[1]) });
    LogCapture log;
    Frame();
    EXPECT_EQ(s_Ran, std::vector<int>{ 2 });
    // One entry for each of the two nested calls.
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message,
              "An abnormal situation has occurred: the PlayerLoop internal function has been called recursively.");
    // Tests the lowest bit alone, so other flags in the mode may differ.
    EXPECT_EQ(log.entries()[0].mode & 1, 1);
    // The guard is released after the frame.
    Frame();
    // The trace was not cleared, so the second frame adds one more 2. A guard left set would have
    // added nothing.
    EXPECT_EQ(s_Ran, (std::vector<int>{ 2, 2 }));
}

// A frame renders when its number divided by the interval leaves no remainder: 6 / 3 renders and 2
// / 3 is skipped. Signs don't matter to that, so -3 / 3 renders and 4 / -3, with remainder 1, is
// skipped. An interval of 0 has no remainder to take and skips the frame.
TEST(PlayerLoopRenderInterval, FramesRenderOnMultiplesOfTheInterval)
{
    struct Case { int64_t frame; int32_t interval; bool skipped; };
    const Case cases[] = {
        { 1, 1, false }, { 7, 1, false },
        { 1, 3, true }, { 2, 3, true }, { 3, 3, false }, { 6, 3, false },
        { 5, -1, false },
        { 1, 0, true }, { 3, 0, true },
        { -3, 3, false }, { 4, -3, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFrameSkippedByRenderInterval(c.frame, c.interval), c.skipped) << c.frame << " / " << c.interval;
}

TEST_F(PlayerLoopTest, FrameSamplesRenderDecisionAndPlayingFlag)
{
    // Statics for the captureless callbacks: each run starts them afresh.
    static int32_t interval;
    static bool playing;
    static std::vector<std::pair<bool, bool>> seen;
    interval = 2;
    playing = true;
    seen.clear();
    PlayerLoopServices services;
    services.getRenderFrameInterval = [] { return interval; };
    services.isWorldPlaying = [] { return playing; };
    SetPlayerLoopServices(services);
    // Reads both answers from inside a running step, where engine code would ask for them.
    static PlayerLoopStepFunction cell = [] { seen.emplace_back(ShouldRenderThisFrame(), IsPlayingThisFrame()); };
    Install({ Record(1), Record(0, &cell) });
    // No time manager: frame count 0, so frame 1 is asked about.
    Frame();
    interval = 1;
    playing = false;
    Frame();
    // Frame 1 is no multiple of 2, so the first pair says not rendered. The frame number stays the
    // same for the second, so the change comes from the new interval and flag being read again.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{ { false, true }, { true, false } }));
}

// A step may end the player (a host stop from a managed call) or the engine:
// the loop it runs in must stay whole until the step and the frame return.
TEST_F(PlayerLoopTest, LoopsFreedFromARunningStepGoOnlyOnceTheFrameReturns)
{
    GiveManagedTypes();
    SetPlayerLoopServices(FakeServices());
    // Static so that the captureless first cell can call it; each case points it at its own
    // function.
    static void (*s_Teardown)() = nullptr;
    static PlayerLoopStepFunction cells[3] = { [] { RecordStep<1>(); s_Teardown(); }, &RecordStep<2>, &RecordStep<3> };
    struct Case
    {
        const char* name;
        void (*teardown)();
        bool inTimeUpdate;
        std::vector<int> ran;
        std::vector<int> invoked;
    };
    const Case cases[] = {
        // The player is gone: nothing more of its frame runs.
        { "player clean-up in the frame", &CleanupPlayerLoop, false, { 1 }, {} },
        { "player clean-up in the time update", &CleanupPlayerLoop, true, { 1 }, {} },
        // The engine drops its managed loops; the frame under way finishes.
        { "engine shutdown in the frame", &ReleaseManagedPlayerLoops, false, { 1, 2, 3 }, { 0 } },
    };
    for (const Case& c : cases)
    {
        s_Teardown = c.teardown;
        // Decides which half of the frame runs the group: the time-update type puts it in
        // ApplyPendingPlayerLoop, a null type leaves it to PlayerLoop.
        const ScriptingClassPtr group = c.inTimeUpdate ? PlayerLoopPhaseTypes[kPlayerLoopPhase_TimeUpdate] : nullptr;
        Install({ Record(5), Record(4, nullptr, nullptr, nullptr, group), Record(0, &cells[0]),
                  Record(0, nullptr, nullptr, FakeDelegate(0)), Record(0, &cells[1]), Record(0, &cells[2]) });
        s_Ran.clear();
        s_Invoked.clear();
        // Reset after Install, so the count covers this case's frame alone.
        s_Released = 0;
        Frame();
        EXPECT_EQ(s_Ran, c.ran) << c.name;
        EXPECT_EQ(s_Invoked, c.invoked) << c.name;
        // The loop holds one delegate, so its handle must be released exactly once, whether the
        // loop was freed by the player or the engine and in either half of the frame.
        EXPECT_EQ(s_Released, 1) << c.name;
        // The next frame runs the default loop, whole.
        s_Ran.clear();
        Frame();
        // The default cells are empty, so any entry here would come from the freed loop.
        EXPECT_TRUE(s_Ran.empty()) << c.name;
        EXPECT_EQ(GetCurrentPlayerLoopRecords().size(), 127u) << c.name;
        CleanupPlayerLoop();
    }
}

// A host repaint from inside a step asks for a whole frame: the running loop
// stays as it is and a loop installed meanwhile waits for the next frame.
TEST_F(PlayerLoopTest, AFrameAskedFromAStepLeavesTheRunningLoopWhole)
{
    // The first cell does all that a host's nested frame would: it installs a loop, asks for the
    // swap and calls PlayerLoop. The swap must wait, because the outer call is still walking the
    // old records.
    static PlayerLoopStepFunction cells[3] = {
        [] {
            RecordStep<1>();
            std::vector<PlayerLoopSystemInternal> next = { Record(1), Record(0, &cells[2]) };
            SetPlayerLoopFromManaged(next.data(), next.size());
            ApplyPendingPlayerLoop();
            PlayerLoop();
        },
        &RecordStep<2>,
        &RecordStep<3>,
    };
    Install({ Record(2), Record(0, &cells[0]), Record(0, &cells[1]) });
    // Takes the recursion error that the nested PlayerLoop call logs.
    LogCapture log;
    Frame();
    // The 2 shows that the outer loop reached its second entry, and the missing 3 that the new
    // loop did not run early.
    EXPECT_EQ(s_Ran, (std::vector<int>{ 1, 2 }));
    s_Ran.clear();
    Frame();
    EXPECT_EQ(s_Ran, std::vector<int>{ 3 });
}
