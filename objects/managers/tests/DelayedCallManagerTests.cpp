#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memory/ThreadTempAllocatorScope.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"

namespace
{
    using Trace = std::vector<std::string>;
    Trace g_Calls;

    int32_t Record(Object*, void* userData)
    {
        g_Calls.push_back(static_cast<const char*>(userData));
        return 1;
    }
    void Cleanup(void* userData) { g_Calls.push_back(std::string("cleanup ") + static_cast<const char*>(userData)); }
    DelayedCallback g_FirstCallback = nullptr;

    int g_Runs = 0;
    // Cancels itself after many runs: a pass that would never end fails the test instead of hanging it.
    int32_t CountRun(Object* object, void*)
    {
        if (++g_Runs == 1000)
            CancelDelayedCalls(object->GetInstanceID(), &CountRun, nullptr, nullptr);
        return 0;
    }

    class DelayedCallTest : public ::testing::Test
    {
    public:
        DelayedCallTest()
        {
            g_Calls.clear();
            clock = DelayedCallClock{};
            manager = NewObject<DelayedCallManager>();
            SetManagerInContext(ManagerContext::kDelayedCallManager, manager);
            owner = NewObject<SilentComponent>();
        }
        ~DelayedCallTest() override
        {
            Object::DestroyAndUnregister(manager);
            Object::DestroyAndUnregister(owner);
            clock = DelayedCallClock{};
        }

        void Schedule(const char* name, int32_t flags, float delay = 0, float rate = 0, DelayedCallback callback = &Record)
        {
            ScheduleDelayedCall(callback, owner->GetInstanceID(), const_cast<char*>(name), &Cleanup, flags, delay, rate);
        }

        Trace Run(int32_t mask)
        {
            g_Calls.clear();
            manager->RunDueCalls(mask);
            return g_Calls;
        }

        DelayedCallClock& clock = GetDelayedCallClock();
        DelayedCallManager* manager;
        SilentComponent* owner;
    };
}

TEST_F(DelayedCallTest, PassMasksSelectWhichCallsRun)
{
    Schedule("fixed", kRunFixedFrameRate);
    Schedule("frame", kRunDynamicFrameRate);
    Schedule("startup", kRunStartupFrame);
    const struct
    {
        int32_t mask;
        Trace expected;
    } passes[] = {
        { kRunStartupFrame, { "startup", "cleanup startup" } },
        { kRunDynamicFrameRate, { "frame", "cleanup frame" } },
        { kRunDynamicFrameRate, {} },
        { kRunFixedFrameRate, { "fixed", "cleanup fixed" } },
    };
    for (const auto& pass : passes)
        EXPECT_EQ(Run(pass.mask), pass.expected) << "mask " << pass.mask;
}

// A call that throws passes the throw on once the pass is done: the calls
// after it run, its user data is cleaned up (off the list, nothing else
// would), and the thread's temporary memory scope is the one from before.
TEST_F(DelayedCallTest, ACallThatThrowsLeavesThePassDone)
{
    Schedule("a", kRunDynamicFrameRate, 0, 0, [](Object*, void* userData) -> int32_t {
        g_Calls.push_back(static_cast<const char*>(userData));
        throw std::runtime_error("call failed");
    });
    Schedule("b", kRunDynamicFrameRate);
    const ThreadTempAllocatorScope* before = GetCurrentThreadTempAllocatorScope();
    g_Calls.clear();

    EXPECT_THROW(manager->RunDueCalls(kRunDynamicFrameRate), std::runtime_error);
    EXPECT_EQ(g_Calls, (Trace{ "a", "cleanup a", "b", "cleanup b" }));
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), before);
}

TEST_F(DelayedCallTest, EqualTimesRunInSchedulingOrderAndFutureCallsWait)
{
    clock.frameTime = clock.activeTime = 1.0;
    Schedule("later", kRunDynamicFrameRate, 2.0f);
    Schedule("a", kRunDynamicFrameRate, 0.5f);
    Schedule("b", kRunDynamicFrameRate, 0.5f);
    clock.frameTime = clock.activeTime = 1.5;
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "a", "cleanup a", "b", "cleanup b" }));
    clock.frameTime = clock.activeTime = 3.0;
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "later", "cleanup later" }));
}

TEST_F(DelayedCallTest, CallsScheduledDuringAPassWaitForALaterPass)
{
    static DelayedCallTest* self;
    self = this;
    Schedule("outer", kRunDynamicFrameRate, 0, 0, [](Object*, void*) -> int32_t {
        g_Calls.push_back("outer");
        self->Schedule("inner", kRunDynamicFrameRate);
        self->Schedule("next frame", kRunDynamicFrameRate | kWaitForNextFrame);
        return 0;
    });
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{ "outer" });
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "inner", "cleanup inner" })) << "a later pass of the same frame";
    clock.frameCount = 1;
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "next frame", "cleanup next frame" }));
}

TEST_F(DelayedCallTest, RepeatingCallsReinsertThemselvesUntilCancelled)
{
    Schedule("tick", kRunDynamicFrameRate | kWaitForNextFrame, 0, 1.0f);
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{}) << "not before the next frame";
    clock.frameCount = 1;
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{ "tick" });
    clock.frameTime = clock.activeTime = 1.0;
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{}) << "each repeat waits for the following frame";
    clock.frameCount = 2;
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{ "tick" });
    EXPECT_TRUE(HasPendingDelayedCall(owner->GetInstanceID(), &Record, nullptr, nullptr));
    g_Calls.clear();
    CancelDelayedCalls(owner->GetInstanceID(), &Record, nullptr, nullptr);
    EXPECT_EQ(g_Calls, Trace{ "cleanup tick" });
    EXPECT_FALSE(HasPendingDelayedCall(owner->GetInstanceID(), &Record, nullptr, nullptr));
}

// However small its rate, a repeating call runs once per pass: its rescheduled
// copy waits for a later pass, also when another due call follows it.
TEST_F(DelayedCallTest, RepeatingCallsRunOncePerPassWhateverTheirRate)
{
    const struct
    {
        double start;
        float rate;
    } cases[] = {
        { 0.0, 1e-6f },
        { 0.0, 1e-9f },
        // The rate vanishes in the time: the copy sorts where the call was.
        { 1e6, 1e-12f },
        // A pass twenty repeats late.
        { 0.0, 0.001f },
        // A rate below zero only moves the call further back.
        { 0.0, -1e20f },
        { 0.0, -std::numeric_limits<float>::infinity() },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << test.start << " rate " << test.rate);
        clock.frameTime = clock.activeTime = test.start;
        Schedule("a", kRunDynamicFrameRate, 0, test.rate, &CountRun);
        Schedule("b", kRunDynamicFrameRate, 0, test.rate, &CountRun);
        clock.frameTime = clock.activeTime = test.start + 0.02;
        for (int pass = 0; pass < 2; ++pass)
        {
            g_Runs = 0;
            Run(kRunDynamicFrameRate);
            EXPECT_EQ(g_Runs, 2) << "pass " << pass;
        }
        CancelDelayedCalls(owner->GetInstanceID(), &CountRun, nullptr, nullptr);
    }
}

// A delay or repeat that makes the time NaN never comes due, and calls
// scheduled after it still run in their time.
TEST_F(DelayedCallTest, NaNTimesWaitForeverWithoutHoldingBackLaterCalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        float delay;
        float rate;
        Trace firstPass;
    } cases[] = {
        { "NaN delay", nan, 0, {} },
        { "NaN repeat", 0, nan, { "odd" } },
        { "infinite repeat after an infinite negative delay", -infinity, infinity, { "odd" } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        clock = DelayedCallClock{};
        Schedule("odd", kRunDynamicFrameRate, test.delay, test.rate);
        EXPECT_EQ(Run(kRunDynamicFrameRate), test.firstPass);
        Schedule("later", kRunDynamicFrameRate, 0.01f);
        clock.frameTime = clock.activeTime = 0.02;
        EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "later", "cleanup later" }));
        EXPECT_TRUE(HasPendingDelayedCall(owner->GetInstanceID(), &Record, nullptr, nullptr)) << "the odd call waits";
        CancelDelayedCalls(owner->GetInstanceID(), &Record, nullptr, nullptr);
    }
}

// A callback may run the due calls itself. The nested run belongs to the pass
// it runs in: what it runs is not run again, what it leaves the pass still
// runs in order, and what either schedules waits for a later pass.
TEST_F(DelayedCallTest, ARunFromInsideACallbackKeepsTheOuterPassWhole)
{
    static DelayedCallTest* self;
    self = this;
    static int32_t innerMask;
    static const DelayedCallback kNester = [](Object*, void*) -> int32_t {
        g_Calls.push_back("nester");
        self->Schedule("scheduled", kRunDynamicFrameRate);
        self->manager->RunDueCalls(innerMask);
        return 0;
    };
    const struct
    {
        const char* what;
        int32_t innerMask;
        bool repeatingFirst;
        Trace firstPass;
        Trace secondPass;
    } cases[] = {
        { "the nested run takes another pass", kRunFixedFrameRate, false,
          { "nester", "fixed", "cleanup fixed", "frame", "cleanup frame" }, { "scheduled", "cleanup scheduled" } },
        { "the nested run takes the same pass", kRunDynamicFrameRate, false,
          { "nester", "frame", "cleanup frame" }, { "scheduled", "cleanup scheduled" } },
        { "a repeating call ran before the nested run", kRunDynamicFrameRate, true,
          { "tick", "nester", "frame", "cleanup frame" }, { "tick", "scheduled", "cleanup scheduled" } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        innerMask = test.innerMask;
        clock = DelayedCallClock{};
        if (test.repeatingFirst)
            Schedule("tick", kRunDynamicFrameRate, -1.0f, 1e-6f);
        Schedule("nester", kRunDynamicFrameRate, 0, 0, kNester);
        Schedule("fixed", kRunFixedFrameRate);
        Schedule("frame", kRunDynamicFrameRate);
        EXPECT_EQ(Run(kRunDynamicFrameRate), test.firstPass);
        EXPECT_EQ(Run(kRunDynamicFrameRate), test.secondPass);
        CancelDelayedCalls(owner->GetInstanceID(), &Record, nullptr, nullptr);
    }
}

TEST_F(DelayedCallTest, CancellingTheNextCallFromACallbackKeepsTheUpdateSound)
{
    static DelayedCallTest* self;
    self = this;
    Schedule("canceller", kRunDynamicFrameRate, 0, 0, [](Object*, void*) -> int32_t {
        g_Calls.push_back("canceller");
        CancelDelayedCalls(self->owner->GetInstanceID(), &Record, [](void* user, void*) { return std::string(static_cast<char*>(user)) == "victim"; }, nullptr);
        return 0;
    });
    Schedule("victim", kRunDynamicFrameRate);
    Schedule("survivor", kRunDynamicFrameRate);
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "canceller", "cleanup victim", "survivor", "cleanup survivor" }));
}

// A clean-up that runs while calls are cancelled may cancel the call the
// cancel would visit next; every call is still cleaned up exactly once.
TEST_F(DelayedCallTest, CleanUpsThatCancelTheNextCallKeepTheCancelSound)
{
    static DelayedCallTest* self;
    self = this;
    static const DelayedCallback kOther = [](Object*, void*) -> int32_t { return 0; };
    const struct
    {
        const char* what;
        void (*cancel)(int32_t instanceID);
    } cases[] = {
        { "cancel", [](int32_t id) { CancelDelayedCalls(id, &Record, nullptr, nullptr); } },
        { "cancel either", [](int32_t id) { CancelDelayedCallsEither(id, &Record, &CountRun); } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        ScheduleDelayedCall(&Record, owner->GetInstanceID(), const_cast<char*>("first"), [](void* user) {
            Cleanup(user);
            CancelDelayedCalls(self->owner->GetInstanceID(), kOther, nullptr, nullptr);
        }, kRunDynamicFrameRate, 1.0f, 0);
        Schedule("next", kRunDynamicFrameRate, 2.0f, 0, kOther);
        Schedule("last", kRunDynamicFrameRate, 3.0f);
        g_Calls.clear();
        test.cancel(owner->GetInstanceID());
        EXPECT_EQ(g_Calls, (Trace{ "cleanup first", "cleanup next", "cleanup last" }));
        EXPECT_FALSE(HasPendingDelayedCall(owner->GetInstanceID(), &Record, nullptr, nullptr));
        EXPECT_FALSE(HasPendingDelayedCall(owner->GetInstanceID(), kOther, nullptr, nullptr));
    }
}

// The time manager sets its clocks and frame count back to zero (a reload of
// the first scene) while calls wait: each keeps what was left of its wait.
TEST_F(DelayedCallTest, ResettingTheClockKeepsWhatIsLeftOfEachWait)
{
    clock.fixedTime = 99.5;
    clock.frameTime = clock.activeTime = 100.0;
    clock.frameCount = 500;
    Schedule("frame", kRunDynamicFrameRate, 5.0f);
    Schedule("fixed", kRunFixedFrameRate, 2.0f);
    Schedule("both", kRunFixedFrameRate | kRunDynamicFrameRate, 3.0f);
    Schedule("next frame", kRunDynamicFrameRate | kWaitForNextFrame);
    Schedule("tick", kRunDynamicFrameRate, 1.0f, 4.0f, &CountRun);
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{});

    clock = DelayedCallClock{};
    GetGlobalCallbacks().didResetTime.Invoke();
    const struct
    {
        double fixedTime;
        double frameTime;
        int64_t frameCount;
        int32_t mask;
        Trace expected;
        int ticks;
    } passes[] = {
        { 0.0, 0.0, 0, kRunDynamicFrameRate, {}, 0 },
        { 0.0, 0.0, 1, kRunDynamicFrameRate, { "next frame", "cleanup next frame" }, 0 },
        { 0.0, 1.0, 2, kRunDynamicFrameRate, {}, 1 },
        { 2.0, 2.0, 3, kRunFixedFrameRate, { "fixed", "cleanup fixed" }, 0 },
        { 2.5, 2.5, 4, kRunFixedFrameRate, {}, 0 },
        { 3.5, 3.5, 5, kRunFixedFrameRate, { "both", "cleanup both" }, 0 },
        { 3.5, 4.9, 6, kRunDynamicFrameRate, {}, 0 },
        { 5.0, 5.0, 7, kRunDynamicFrameRate, { "frame", "cleanup frame" }, 1 },
    };
    for (const auto& pass : passes)
    {
        SCOPED_TRACE(testing::Message() << "frame " << pass.frameCount);
        clock.fixedTime = pass.fixedTime;
        clock.frameTime = clock.activeTime = pass.frameTime;
        clock.frameCount = pass.frameCount;
        g_Runs = 0;
        EXPECT_EQ(Run(pass.mask), pass.expected);
        EXPECT_EQ(g_Runs, pass.ticks);
    }
    CancelDelayedCalls(owner->GetInstanceID(), &CountRun, nullptr, nullptr);
}

// A callback may reset the clock itself (a script reloading the first scene):
// the pass ends there, and what it had still to visit waits for its time on
// the new clock.
TEST_F(DelayedCallTest, AClockResetInsideACallEndsThePass)
{
    clock.frameTime = clock.activeTime = 100.0;
    Schedule("resetter", kRunDynamicFrameRate, 0, 0, [](Object*, void*) -> int32_t {
        g_Calls.push_back("resetter");
        GetDelayedCallClock() = DelayedCallClock{};
        GetGlobalCallbacks().didResetTime.Invoke();
        return 0;
    });
    Schedule("after", kRunDynamicFrameRate);
    Schedule("later", kRunDynamicFrameRate, 1.0f);
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{ "resetter" });
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "after", "cleanup after" }));
    clock.frameTime = clock.activeTime = 1.0;
    EXPECT_EQ(Run(kRunDynamicFrameRate), (Trace{ "later", "cleanup later" }));
}

TEST_F(DelayedCallTest, CallsOfDestroyedObjectsOnlyCleanUp)
{
    ScheduleDelayedCall(&Record, 0, const_cast<char*>("orphan"), &Cleanup, kRunDynamicFrameRate, 0, 0);
    DestroyObjectDelayed(nullptr, 0);
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{ "cleanup orphan" });
}

TEST_F(DelayedCallTest, ClearingRunsDelayedDestructionsAndDropsTheRest)
{
    SilentComponent* doomed = NewObject<SilentComponent>();
    const int32_t doomedID = doomed->GetInstanceID();
    DestroyObjectDelayed(doomed, 100.0f);
    Schedule("dropped", kRunDynamicFrameRate, 100.0f);
    manager->Clear();
    EXPECT_EQ(g_Calls, Trace{ "cleanup dropped" });
    EXPECT_EQ(Object::IDToPointer(doomedID), nullptr);
}

// A call that runs on clearing may cancel or schedule calls; each call still
// runs once and is cleaned up once.
TEST_F(DelayedCallTest, ClearingSurvivesCallbacksThatChangeTheCalls)
{
    static DelayedCallTest* self;
    self = this;
    const struct
    {
        const char* what;
        DelayedCallback callback;
        Trace expected;
    } cases[] = {
        { "cancels its own call",
          [](Object*, void*) -> int32_t {
              g_Calls.push_back("first");
              CancelDelayedCalls(self->owner->GetInstanceID(), g_FirstCallback, nullptr, nullptr);
              return 0;
          },
          { "first", "cleanup first", "second", "cleanup second" } },
        { "schedules a call due before the rest",
          [](Object*, void*) -> int32_t {
              // Once only: a clear that ran the call again would otherwise never end.
              if (std::find(g_Calls.begin(), g_Calls.end(), "first") == g_Calls.end())
                  self->Schedule("early", kRunOnClearDelayedCalls | kRunDynamicFrameRate, 0.0f);
              g_Calls.push_back("first");
              return 0;
          },
          { "first", "cleanup first", "early", "cleanup early", "second", "cleanup second" } },
    };
    for (const auto& test : cases)
    {
        g_FirstCallback = test.callback;
        Schedule("first", kRunOnClearDelayedCalls | kRunDynamicFrameRate, 10.0f, 0, test.callback);
        Schedule("second", kRunOnClearDelayedCalls | kRunDynamicFrameRate, 20.0f);
        g_Calls.clear();
        manager->Clear();
        EXPECT_EQ(g_Calls, test.expected) << test.what;
    }
}

// As in a pass, an on-clear call that throws leaves the clear done: its own
// user data is cleaned up (off the list, nothing else would), the calls after
// it run and are cleaned up, and the caller gets the throw after.
TEST_F(DelayedCallTest, AnOnClearCallThatThrowsLeavesTheClearDone)
{
    Schedule("a", kRunOnClearDelayedCalls | kRunDynamicFrameRate, 10.0f, 0, [](Object*, void* userData) -> int32_t {
        g_Calls.push_back(static_cast<const char*>(userData));
        throw std::runtime_error("on-clear call failed");
    });
    Schedule("b", kRunOnClearDelayedCalls | kRunDynamicFrameRate, 20.0f);
    Schedule("c", kRunDynamicFrameRate, 30.0f);
    g_Calls.clear();

    EXPECT_THROW(manager->Clear(), std::runtime_error);
    EXPECT_EQ(g_Calls, (Trace{ "a", "cleanup a", "b", "cleanup b", "cleanup c" }));
    EXPECT_FALSE(HasPendingDelayedCall(owner->GetInstanceID(), &Record, nullptr, nullptr));
}

TEST_F(DelayedCallTest, ClearingEndsWhenEachOnClearCallSchedulesAnother)
{
    static DelayedCallTest* self;
    self = this;
    static int scheduled;
    static int limit;
    static int cleanups;
    const DelayedCallCleanup countCleanup = [](void*) { ++cleanups; };
    static DelayedCallback again;
    again = [](Object*, void*) -> int32_t {
        if (scheduled < limit)
        {
            ++scheduled;
            ScheduleDelayedCall(again, self->owner->GetInstanceID(), nullptr, [](void*) { ++cleanups; },
                                kRunOnClearDelayedCalls | kRunDynamicFrameRate, 0.0f, 0.0f);
        }
        return 0;
    };
    const struct
    {
        const char* what;
        int limit;
        bool cut;
    } cases[] = {
        // The limit only keeps a clear that never ended from hanging the test.
        { "a chain without end is cut", 100000, true },
        { "a short chain runs to its end", 11, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        scheduled = 1;
        limit = c.limit;
        cleanups = 0;
        ScheduleDelayedCall(again, owner->GetInstanceID(), nullptr, countCleanup,
                            kRunOnClearDelayedCalls | kRunDynamicFrameRate, 5.0f, 0.0f);
        LogCapture log;
        manager->Clear();
        EXPECT_EQ(scheduled == c.limit, !c.cut);
        EXPECT_LT(scheduled, 1000);
        EXPECT_EQ(cleanups, scheduled) << "every call scheduled is cleaned up";
        EXPECT_EQ(log.Contains("dropped 1 calls without running them"), c.cut);
    }
}

TEST_F(DelayedCallTest, DelayedDestructionOfAGameObjectTakesItsComponentsAndChildren)
{
    GameObject& parent = CreateGameObjectWithComponents("Parent", { "Transform", "SilentComponent" });
    GameObject& child = CreateGameObjectWithComponents("Child", { "Transform" });
    child.GetTransform()->SetParent(parent.GetTransform());
    const int32_t ids[] = { parent.GetInstanceID(), parent.ComponentAt(1)->GetInstanceID(), child.GetInstanceID(),
                            child.GetTransform()->GetInstanceID() };
    DestroyObjectDelayed(&parent, 0);
    Run(kRunDynamicFrameRate);
    for (int32_t id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr) << id;
}

TEST_F(DelayedCallTest, DestroyingTheManagerLeavesItsContextSlot)
{
    EXPECT_EQ(ManagerContextGet(ManagerContext::kDelayedCallManager), manager);
    SetManagerInContext(ManagerContext::kTimeManager, manager);
    EXPECT_STREQ(manager->GetName(), "DelayedCallManager");
    Object::DestroyAndUnregister(manager);
    EXPECT_FALSE(HasManagerInContext(ManagerContext::kDelayedCallManager));
    EXPECT_FALSE(HasManagerInContext(ManagerContext::kTimeManager));
    manager = nullptr;
}

// Freed all the same, a manager left in its slot would be what the next
// schedule reaches.
TEST_F(DelayedCallTest, DestroyingTheManagerLeavesItsSlotWhenAnOnClearCallThrows)
{
    Schedule("a", kRunOnClearDelayedCalls | kRunDynamicFrameRate, 10.0f, 0, [](Object*, void*) -> int32_t {
        throw std::runtime_error("on-clear call failed");
    });
    EXPECT_THROW(Object::DestroyAndUnregister(manager), std::runtime_error);
    manager = nullptr;
    EXPECT_FALSE(HasManagerInContext(ManagerContext::kDelayedCallManager));
}

// A managers file can lack the delayed call manager (or hold another class in
// its place), and it is gone once the managers shut down: scripts still
// schedule, cancel and ask. Nothing is scheduled, what was handed over is
// cleaned up, and nothing crashes.
TEST_F(DelayedCallTest, CallsWithoutTheManagerScheduleNothingAndCleanUpWhatTheyWereGiven)
{
    SetManagerInContext(ManagerContext::kDelayedCallManager, nullptr);
    LogCapture log;
    Schedule("unscheduled", kRunDynamicFrameRate);
    DestroyObjectDelayed(owner, 0);
    CancelDelayedCalls(owner->GetInstanceID(), &Record, nullptr, nullptr);
    CancelDelayedCallsEither(owner->GetInstanceID(), &Record, &CountRun);
    EXPECT_FALSE(HasPendingDelayedCall(owner->GetInstanceID(), &Record, nullptr, nullptr));
    EXPECT_EQ(g_Calls, Trace{ "cleanup unscheduled" });
    EXPECT_NE(Object::IDToPointer(owner->GetInstanceID()), nullptr) << "no delayed destruction without its manager";
    EXPECT_TRUE(log.Contains("DelayedCallManager"));
    SetManagerInContext(ManagerContext::kDelayedCallManager, manager);
    EXPECT_EQ(Run(kRunDynamicFrameRate), Trace{}) << "nothing was scheduled meanwhile";
}
