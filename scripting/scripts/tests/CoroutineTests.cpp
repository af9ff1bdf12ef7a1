#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/memory/MemoryManager.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/AsyncOperation.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/Coroutine.h"
#include "scripting/scripts/ScriptMessages.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "sdk/tests/PageReadCount.h"

namespace
{
using Trace = std::vector<std::string>;
using namespace LifeTests;

class PendingOperation : public AsyncOperation
{
public:
    explicit PendingOperation(MemLabelId label) : AsyncOperation(label) {}
    bool IsDone() const override { return done; }
    float GetProgress() const override { return done ? 1.0f : 0.0f; }
    bool done = false;
};

// A runner script whose Update starts the next queued sequence once.
class CoroutineTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        s_ToStart.clear();
        Traced::s_OnEvent = [](Traced* self, const std::string& event) {
            if (event != "Update" || s_ToStart.empty())
                return;
            for (Sequence* sequence : s_ToStart)
                self->Native()->StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(sequence));
            s_ToStart.clear();
        };
        gameObject = &MakeGameObject("Host");
        runner = &AddScript(*gameObject, Runner::StaticClass(), "r");
        gameObject->Activate();
        Frame();
        TakeTrace();
    }

    // Starts the sequences from the runner's next Update.
    static void StartInNextUpdate(std::vector<Sequence*> sequences) { s_ToStart = std::move(sequences); }
    ScriptingObjectPtr StartNow(Sequence* sequence)
    {
        return runner->StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(sequence));
    }
    static System::Object* Managed(ScriptingObjectPtr object) { return reinterpret_cast<System::Object*>(object); }
    static System::Object* Seconds(float seconds) { return rt::New<ZerozaEngine::WaitForSeconds>(seconds); }
    static PendingOperation* NewOperation() { return VISTREL_NEW(PendingOperation, MemLabelId::Default)(MemLabelId::Default); }
    // The managed object a coroutine yields to wait for the operation.
    static ZerozaEngine::AsyncOperation* Wrap(AsyncOperation* operation)
    {
        auto* managed = static_cast<ZerozaEngine::AsyncOperation*>(rt::New<ZerozaEngine::AsyncOperation>());
        managed->m_Ptr = operation;
        return managed;
    }

    static inline std::vector<Sequence*> s_ToStart;
    GameObject* gameObject = nullptr;
    MonoBehaviour* runner = nullptr;
};

TEST_F(CoroutineTest, StartThatReturnsAnEnumeratorRunsAsACoroutine)
{
    GameObject& host = MakeGameObject("Starter");
    Runner::s_StartRoutine = NewSequence("c", {nullptr});
    AddScript(host, Runner::StaticClass(), "s");
    host.Activate();
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"s Start", "c step 0", "r Update", "s Update"}));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "s Update", "c step 1"}));
}

TEST_F(CoroutineTest, YieldsResumeInTheirOwnStepOfTheFrame)
{
    auto* fixed = rt::New<ZerozaEngine::WaitForFixedUpdate>();
    auto* endOfFrame = rt::New<ZerozaEngine::WaitForEndOfFrame>();
    StartInNextUpdate({NewSequence("null", {nullptr}), NewSequence("fixed", {fixed}), NewSequence("end", {endOfFrame}),
                       NewSequence("other", {rt::New<System::Object>()})});
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "null step 0", "fixed step 0", "end step 0", "other step 0", "end step 1"}))
        << "the end of the frame comes in the same frame; a plain frame wait not before the next";
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"fixed step 1", "r Update", "null step 1", "other step 1"}))
        << "the fixed update comes before Update, the rest in the Update step";
}

TEST_F(CoroutineTest, WaitForSecondsCountsFrameTime)
{
    StartInNextUpdate({NewSequence("wait", {Seconds(0.05f)})});
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "wait step 0"}));
    Frame();
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "r Update"}));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "wait step 1"}));
}

// Only the waiting coroutine stops: waits scheduled after it still come due.
TEST_F(CoroutineTest, WaitForSecondsWithNaNWaitsUntilStopped)
{
    StartNow(NewSequence("nan", {Seconds(std::numeric_limits<float>::quiet_NaN())}));
    EXPECT_EQ(CountLogs("float.NaN has been passed into WaitForSeconds which will result in an infinite wait time."), 1);
    StartNow(NewSequence("after", {nullptr}));
    StartNow(NewSequence("timed", {Seconds(0.05f)}));
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"nan step 0", "after step 0", "timed step 0", "r Update", "after step 1", "r Update", "r Update",
                                  "timed step 1", "r Update"}));
    runner->StopAllCoroutines();
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

TEST_F(CoroutineTest, NestedEnumeratorResumesItsParentWhenItFinishes)
{
    Sequence* inner = NewSequence("inner", {nullptr});
    StartNow(NewSequence("outer", {inner}));
    EXPECT_EQ(TakeTrace(), (Trace{"outer step 0", "inner step 0"}));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "inner step 1", "outer step 1"}));
}

TEST_F(CoroutineTest, CoroutineWaitsForAnotherCoroutineOnlyOnce)
{
    ScriptingObjectPtr awaited = StartNow(NewSequence("awaited", {nullptr}));
    ASSERT_NE(awaited, nullptr);
    StartNow(NewSequence("waiter", {Managed(awaited)}));
    StartNow(NewSequence("second", {Managed(awaited)}));
    EXPECT_EQ(CountLogs("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for another coroutine!"), 1);
    Frame();
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"awaited step 0", "waiter step 0", "second step 0", "r Update", "awaited step 1", "waiter step 1",
                                  "r Update"}))
        << "the waiter resumes at once; the refused one never";

    StartNow(NewSequence("late", {Managed(awaited)}));
    EXPECT_EQ(TakeTrace(), (Trace{"late step 0", "late step 1"})) << "a finished coroutine continues in the same step";
}

// The managed finaliser passes its record pointer whatever it is: a Coroutine
// object that a script made has none.
TEST_F(CoroutineTest, FinalisingACoroutineObjectWithoutRecordReleasesNothing)
{
    auto* bare = static_cast<ZerozaEngine::Coroutine*>(rt::New<ZerozaEngine::Coroutine>());
    ASSERT_EQ(bare->m_Ptr, nullptr);
    bare->Finalize();
    EXPECT_EQ(CountLogs("coroutine->IsInList()"), 0);
}

// A script can make a Coroutine object that no native record backs.
TEST_F(CoroutineTest, YieldingACoroutineObjectWithoutRecordWaitsAFrame)
{
    StartNow(NewSequence("bare", {rt::New<ZerozaEngine::Coroutine>()}));
    EXPECT_EQ(TakeTrace(), Trace{"bare step 0"});
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "bare step 1"}));
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

TEST_F(CoroutineTest, AsyncOperationResumesItsFirstWaiterOnCompletion)
{
    auto* operation = NewOperation();
    auto* managed = Wrap(operation);
    StartNow(NewSequence("first", {managed}));
    StartNow(NewSequence("second", {managed}));
    EXPECT_EQ(CountLogs("This asynchronous operation is already being yielded from another coroutine. An asynchronous operation can only be yielded once."),
              1);
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"first step 0", "second step 0", "r Update", "second step 1"}));

    operation->done = true;
    operation->NotifyCompletion();
    EXPECT_EQ(TakeTrace(), Trace{"first step 1"});
    operation->Release();
}

// An operation that is done when yielded, or that lets its waiter go without
// completing (a stopped loading queue drops it), resumes the waiter in the next
// frame like any other finished wait, rather than leaving it waiting for good.
TEST_F(CoroutineTest, OperationDoneOrDroppedResumesItsWaiterNextFrame)
{
    const struct
    {
        const char* name;
        bool doneWhenYielded;
        bool dropped;
    } cases[] = {
        {"done when yielded", true, false},
        {"dropped after the yield", false, true},
        {"done, then dropped", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* operation = NewOperation();
        auto* managed = Wrap(operation);
        operation->done = c.doneWhenYielded;
        StartNow(NewSequence("w", {managed}));
        EXPECT_EQ(TakeTrace(), Trace{"w step 0"});
        if (c.dropped)
        {
            operation->CancelCompletionCallback();
            operation->done = true;
        }
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"r Update", "w step 1"}));
        EXPECT_TRUE(runner->GetCoroutineList().empty());
        operation->Release();
    }
}

// An operation that let its first waiter go may be yielded by another: the
// first one ending or being stopped after that leaves the other's wait in
// place, and the completion resumes the other at once.
TEST_F(CoroutineTest, AWaiterLetGoLeavesTheOperationToTheNextOne)
{
    const struct
    {
        const char* name;
        bool stopped;
    } cases[] = {{"the first finishes", false}, {"the first is stopped", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* operation = NewOperation();
        auto* managed = Wrap(operation);
        std::vector<System::Object*> first{managed};
        if (c.stopped)
            first.push_back(Seconds(100.0f));
        runner->StartCoroutineByName("Routine", reinterpret_cast<ScriptingObjectPtr>(NewSequence("first", first)));
        operation->CancelCompletionCallback();
        StartNow(NewSequence("second", {managed}));
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"first step 0", "second step 0", "r Update", "first step 1"}));
        if (c.stopped)
            runner->StopCoroutineByName("Routine");
        operation->done = true;
        operation->NotifyCompletion();
        EXPECT_EQ(TakeTrace(), Trace{"second step 1"});
        EXPECT_TRUE(runner->GetCoroutineList().empty());
        operation->Release();
    }
}

// A completion whose step waits for a second operation ends the first wait only:
// the coroutine goes on when the second one completes, not a frame earlier.
TEST_F(CoroutineTest, StepResumedByAnOperationWaitsForTheNextOneItYields)
{
    PendingOperation* operations[2];
    System::Object* managed[2];
    for (int i = 0; i < 2; ++i)
    {
        operations[i] = NewOperation();
        managed[i] = Wrap(operations[i]);
    }
    StartNow(NewSequence("w", {managed[0], managed[1]}));
    operations[0]->done = true;
    operations[0]->NotifyCompletion();
    EXPECT_EQ(TakeTrace(), (Trace{"w step 0", "w step 1"}));
    Frame();
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "r Update"}));
    operations[1]->done = true;
    operations[1]->NotifyCompletion();
    EXPECT_EQ(TakeTrace(), Trace{"w step 2"});
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    for (PendingOperation* operation : operations)
        operation->Release();
}

// An operation that let its waiter go may be yielded by it again (a script polling
// `isDone`), by then held by nothing else: waiting again keeps it alive and the
// completion still resumes the coroutine.
TEST_F(CoroutineTest, OperationYieldedAgainAfterItLetItsWaiterGoStaysHeld)
{
    auto* operation = NewOperation();
    auto* managed = Wrap(operation);
    StartNow(NewSequence("w", {managed, managed}));
    operation->CancelCompletionCallback();
    operation->Release(); // the coroutine's reference is now the only one
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"w step 0", "r Update", "w step 1"}));
    // Held while it completes, as its queue holds it.
    operation->Retain();
    operation->done = true;
    operation->NotifyCompletion();
    EXPECT_EQ(TakeTrace(), Trace{"w step 2"});
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    operation->Release();
}

// The completion that resumed a coroutine lets it go only after the step, which
// may already wait for the next operation: stopped then, the coroutine still
// keeps that next one from resuming it.
TEST_F(CoroutineTest, StoppedWhileWaitingForTheNextOperationResumesNothing)
{
    const struct
    {
        const char* name;
        void (*stop)(MonoBehaviour& owner, ScriptingObjectPtr enumerator);
    } cases[] = {
        {"all stopped", [](MonoBehaviour& owner, ScriptingObjectPtr) { owner.StopAllCoroutines(); }},
        {"the coroutine stopped",
         [](MonoBehaviour& owner, ScriptingObjectPtr enumerator) { owner.StopCoroutineFromEnumerator(enumerator); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PendingOperation* operations[2];
        System::Object* managed[2];
        for (int i = 0; i < 2; ++i)
        {
            operations[i] = NewOperation();
            managed[i] = Wrap(operations[i]);
        }
        const int32_t failuresBefore = CountLogs("Coroutine continue failure");
        Sequence* sequence = NewSequence("w", {managed[0], managed[1]});
        StartNow(sequence);
        operations[0]->done = true;
        operations[0]->NotifyCompletion();
        c.stop(*runner, reinterpret_cast<ScriptingObjectPtr>(sequence));
        operations[1]->done = true;
        operations[1]->NotifyCompletion();
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"w step 0", "w step 1", "r Update"}));
        EXPECT_EQ(CountLogs("Coroutine continue failure"), failuresBefore) << "completion asked a stopped coroutine to go on";
        EXPECT_TRUE(runner->GetCoroutineList().empty());
        for (PendingOperation* operation : operations)
            operation->Release();
    }
}

// The owner of a coroutine waiting for an operation, or the coroutine itself,
// may go before the operation completes: completion then resumes nothing and
// lets the record go with its last reference. So it does when the operation
// had already handed its completion over to a follow-up, and when the waiting
// coroutine is one nested in the one that goes.
TEST_F(CoroutineTest, OperationCompletingAfterItsWaiterLeftResumesNothing)
{
    const struct
    {
        const char* name;
        void (*leave)(ScriptComponentTest& test, GameObject& host, MonoBehaviour& owner, ScriptingObjectPtr enumerator);
        bool ownerSurvives;
    } cases[] = {
        {"coroutines stopped", [](ScriptComponentTest&, GameObject&, MonoBehaviour& owner, ScriptingObjectPtr) { owner.StopAllCoroutines(); }, true},
        {"the coroutine stopped",
         [](ScriptComponentTest&, GameObject&, MonoBehaviour& owner, ScriptingObjectPtr enumerator) {
             owner.StopCoroutineFromEnumerator(enumerator);
         },
         true},
        {"game object deactivated", [](ScriptComponentTest&, GameObject& host, MonoBehaviour&, ScriptingObjectPtr) { host.Deactivate(0); }, true},
        {"game object destroyed",
         [](ScriptComponentTest& test, GameObject& host, MonoBehaviour&, ScriptingObjectPtr) { test.Destroy(host); }, false},
    };
    for (const bool handedOver : {false, true})
    {
        for (const bool nested : {false, true})
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::string(c.name) + (handedOver ? ", handed to a follow-up" : "") + (nested ? ", nested waiter" : ""));
                auto* operation = NewOperation();
                auto* followUp = NewOperation();
                if (handedOver)
                    operation->SetFollowUp(followUp);
                auto* managed = Wrap(operation);
                GameObject& host = MakeGameObject("Waiting");
                MonoBehaviour& owner = AddScript(host, NoUpdates::StaticClass(), "n");
                host.Activate();
                Frame();
                TakeTrace();
                const int32_t failuresBefore = CountLogs("Coroutine continue failure");
                Sequence* waiting = NewSequence(nested ? "i" : "w", {managed, nullptr});
                Sequence* started = nested ? NewSequence("w", {waiting, nullptr}) : waiting;
                const auto enumerator = reinterpret_cast<ScriptingObjectPtr>(started);
                owner.StartCoroutineManaged2(enumerator);
                if (handedOver)
                {
                    operation->done = true;
                    operation->NotifyCompletion();
                }
                c.leave(*this, host, owner, enumerator);
                PendingOperation* completing = handedOver ? followUp : operation;
                completing->done = true;
                completing->NotifyCompletion();
                operation->Release();
                followUp->Release();
                Frame();
                EXPECT_EQ(TakeTrace(), nested ? (Trace{"w step 0", "i step 0", "r Update"}) : (Trace{"w step 0", "r Update"}));
                EXPECT_EQ(CountLogs("Coroutine continue failure"), failuresBefore) << "completion asked nobody to go on";
                if (c.ownerSurvives)
                {
                    EXPECT_TRUE(owner.GetCoroutineList().empty());
                    Destroy(host);
                }
            }
        }
    }
}

// A coroutine waiting for one of another script component's coroutines never
// resumes when that component stops it, is deactivated or destroyed, and
// leaves its own component's list once the awaited one is released.
TEST_F(CoroutineTest, WaitForAnotherComponentsCoroutineEndsWhenThatComponentLetsItGo)
{
    static ScriptingObjectPtr s_Awaited;
    const struct
    {
        const char* name;
        void (*leave)(ScriptComponentTest& test, GameObject& host, MonoBehaviour& other);
        bool otherSurvives;
    } cases[] = {
        {"coroutine stopped",
         [](ScriptComponentTest&, GameObject&, MonoBehaviour& other) { other.StopCoroutine(CoroutineFromManaged(s_Awaited)); }, true},
        {"game object deactivated", [](ScriptComponentTest&, GameObject& host, MonoBehaviour&) { host.Deactivate(0); }, true},
        {"game object destroyed", [](ScriptComponentTest& test, GameObject& host, MonoBehaviour&) { test.Destroy(host); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& host = MakeGameObject("Other");
        MonoBehaviour& other = AddScript(host, NoUpdates::StaticClass(), "n");
        host.Activate();
        Frame();
        TakeTrace();
        s_Awaited = other.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("awaited", {nullptr, nullptr})));
        ASSERT_NE(s_Awaited, nullptr);
        StartNow(NewSequence("waiter", {Managed(s_Awaited), nullptr}));
        c.leave(*this, host, other);
        Frame();
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"awaited step 0", "waiter step 0", "r Update", "r Update"}));
        EXPECT_TRUE(runner->GetCoroutineList().empty());
        s_Awaited = nullptr;
        if (c.otherSurvives)
            Destroy(host);
    }
}

TEST_F(CoroutineTest, CoroutineFinishingInItsFirstStepHasNoManagedObject)
{
    EXPECT_EQ(StartNow(NewSequence("short", {})), nullptr);
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

// Without a managed object for it (no class, or a full managed heap) a started
// coroutine still runs, and the caller gets null.
TEST_F(CoroutineTest, ACoroutineWithoutAManagedObjectRunsOn)
{
    ScriptingClassPtr& coroutineClass = GetCoreScriptingClasses()->coroutine;
    ScriptingClassPtr const kept = coroutineClass;
    coroutineClass = nullptr;
    ScriptingObjectPtr started = StartNow(NewSequence("bare", {nullptr}));
    coroutineClass = kept;
    EXPECT_EQ(started, nullptr);
    EXPECT_EQ(TakeTrace(), (Trace{"bare step 0"}));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update", "bare step 1"}));
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

TEST_F(CoroutineTest, StopByNameCancelsEveryCoroutineOfThatName)
{
    runner->StartCoroutineByName("Routine", reinterpret_cast<ScriptingObjectPtr>(NewSequence("a", {nullptr})));
    runner->StartCoroutineByName("Routine", reinterpret_cast<ScriptingObjectPtr>(NewSequence("b", {nullptr})));
    runner->StartCoroutineByName("Missing", nullptr);
    EXPECT_EQ(CountLogs("Coroutine 'Missing' couldn't be started!"), 1);
    runner->StopCoroutineByName("Routine");
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"a step 0", "b step 0", "r Update"}));
    // The first is stopped; the second, its resume cancelled, is released and leaves the list too.
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

// Every coroutine of the name stops, not only the first, whatever each one
// waits for: a nested enumerator or an operation leaves no resume of its own
// filed under its name.
TEST_F(CoroutineTest, StopByNameStopsEveryCoroutineOfThatNameWhateverItWaitsFor)
{
    const struct
    {
        const char* name;
        bool operation;
    } cases[] = {{"nested enumerator", false}, {"operation", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<PendingOperation*> operations;
        for (const char* label : {"a", "b"})
        {
            auto* operation = NewOperation();
            operations.push_back(operation);
            auto* managed = Wrap(operation);
            System::Object* awaited = c.operation ? static_cast<System::Object*>(managed)
                                                  : NewSequence((std::string(label) + "i").c_str(), {nullptr});
            runner->StartCoroutineByName("Routine", reinterpret_cast<ScriptingObjectPtr>(NewSequence(label, {awaited, nullptr})));
        }
        TakeTrace();
        runner->StopCoroutineByName("Routine");
        EXPECT_TRUE(runner->GetCoroutineList().empty());
        for (PendingOperation* operation : operations)
        {
            operation->done = true;
            operation->NotifyCompletion();
        }
        Frame();
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"r Update", "r Update"}));
        EXPECT_EQ(CountLogs("Coroutine continue failure"), 0);
        for (PendingOperation* operation : operations)
            operation->Release();
    }
}

// The name comes from a script: a huge one is quoted cut, with the rest of the message.
TEST_F(CoroutineTest, AHugeNameOfNoCoroutineIsQuotedCut)
{
    const std::string huge(64 * 1024, 'x');
    EXPECT_EQ(runner->StartCoroutineManaged(huge.c_str(), nullptr), nullptr);
    EXPECT_EQ(CountLogs("Coroutine '" + std::string(1024, 'x') + "' couldn't be started!"), 1);
}

// A null name (a null managed string) names no coroutine.
TEST_F(CoroutineTest, NullNameStartsAndStopsNothing)
{
    runner->StartCoroutineByName("Routine", reinterpret_cast<ScriptingObjectPtr>(NewSequence("named", {nullptr})));
    runner->StopCoroutineByName(nullptr);
    EXPECT_EQ(runner->StartCoroutineManaged(nullptr, nullptr), nullptr);
    EXPECT_EQ(CountLogs("Coroutine '' couldn't be started!"), 1);
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"named step 0", "r Update", "named step 1"}));
}

TEST_F(CoroutineTest, StopByEnumeratorStopsThatCoroutineOnly)
{
    Sequence* stopped = NewSequence("stopped", {nullptr});
    StartNow(stopped);
    StartNow(NewSequence("kept", {nullptr}));
    runner->StopCoroutineFromEnumerator(reinterpret_cast<ScriptingObjectPtr>(stopped));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"stopped step 0", "kept step 0", "r Update", "kept step 1"}));
}

// One enumerator started twice runs as two coroutines: stopping by it stops
// both, also the one waiting on an operation, which has no resume to cancel.
TEST_F(CoroutineTest, StopByEnumeratorStopsEveryCoroutineOfThatEnumerator)
{
    std::vector<PendingOperation*> operations;
    std::vector<System::Object*> awaited;
    for (int i = 0; i < 2; ++i)
    {
        auto* operation = NewOperation();
        operations.push_back(operation);
        auto* managed = Wrap(operation);
        awaited.push_back(managed);
    }
    Sequence* shared = NewSequence("shared", {awaited[0], awaited[1], nullptr});
    StartNow(shared);
    StartNow(shared);
    EXPECT_EQ(TakeTrace(), (Trace{"shared step 0", "shared step 1"}));
    runner->StopCoroutineFromEnumerator(reinterpret_cast<ScriptingObjectPtr>(shared));
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    for (PendingOperation* operation : operations)
    {
        operation->done = true;
        operation->NotifyCompletion();
    }
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"r Update"}));
    for (PendingOperation* operation : operations)
        operation->Release();
}

// A script may stop a coroutine through another component than the one that
// runs it: the coroutine's pending resume goes with it, by whichever it waits.
TEST_F(CoroutineTest, StoppingAnotherComponentsCoroutineCancelsItsResume)
{
    const struct
    {
        const char* name;
        System::Object* yielded;
    } cases[] = {
        {"next frame", nullptr},
        {"seconds", Seconds(0.02f)},
        {"fixed update", rt::New<ZerozaEngine::WaitForFixedUpdate>()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& host = MakeGameObject("Other");
        MonoBehaviour& other = AddScript(host, NoUpdates::StaticClass(), "n");
        host.Activate();
        Frame();
        TakeTrace();
        ScriptingObjectPtr started = other.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("theirs", {c.yielded})));
        ASSERT_NE(started, nullptr);
        s_Logs.clear();
        runner->StopCoroutine(CoroutineFromManaged(started));
        EXPECT_TRUE(other.GetCoroutineList().empty());
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"theirs step 0", "r Update", "r Update", "r Update"}));
        EXPECT_EQ(CountLogs("Coroutine continue failure"), 0);
        Destroy(host);
    }
}

// A script may keep the object of a coroutine that finished on a component
// since destroyed: stopping it through another component touches neither.
TEST_F(CoroutineTest, StoppingAFinishedCoroutineOfADestroyedComponentDoesNothing)
{
    GameObject& host = MakeGameObject("Other");
    MonoBehaviour& other = AddScript(host, NoUpdates::StaticClass(), "n");
    host.Activate();
    TakeTrace();
    ScriptingObjectPtr started = other.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("theirs", {nullptr})));
    ASSERT_NE(started, nullptr);
    Frame();
    Destroy(host);
    runner->StopCoroutine(CoroutineFromManaged(started));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"theirs step 0", "n Start", "r Update", "theirs step 1", "r Update"}));
}

TEST_F(CoroutineTest, StoppingAnOuterCoroutineCancelsItsNestedResume)
{
    ScriptingObjectPtr outer = StartNow(NewSequence("outer", {NewSequence("inner", {nullptr})}));
    runner->StopCoroutine(CoroutineFromManaged(outer));
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"outer step 0", "inner step 0", "r Update"}));
}

TEST_F(CoroutineTest, DeactivationStopsCoroutinesAndRefusesNewOnes)
{
    StartNow(NewSequence("running", {nullptr, nullptr}));
    GameObject& other = MakeGameObject("Other");
    AddScript(other, Lifecycle::StaticClass(), "l");
    other.Activate();
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable")
            return;
        ScriptingMethodPtr routine = ScriptingFindMethod(Traced::StaticClass(), "Routine", -1);
        EXPECT_EQ(self->Native()->InvokeMethodOrStartCoroutine(routine, reinterpret_cast<ScriptingObjectPtr>(NewSequence("refused", {}))),
                  nullptr);
    };
    other.Deactivate(0);
    EXPECT_EQ(CountLogs("Coroutine 'Routine' couldn't be started because the game object 'Other' is being deactivated!"), 1);
    gameObject->Deactivate(0);
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"running step 0", "l Awake", "l OnEnable", "l OnDisable"}));
}

// A refused start names the game object, whose name comes from the file, and
// every script of the object may be refused: each refusal quotes at most the
// name's first kilobyte and reads no further.
TEST_F(CoroutineTest, RefusedStartsQuoteAndReadAtMostTheStartOfALongGameObjectName)
{
    enum Way
    {
        kByNameWhileInactive,
        kByEnumeratorWhileInactive,
        kByMethodWhileDeactivating,
        kByEnumeratorWhileDeactivating,
    };
    static Way s_Way;
    const struct
    {
        Way way;
        const char* before;
        const char* after;
    } cases[] = {
        {kByNameWhileInactive, "Coroutine 'Routine' couldn't be started because the the game object '", "' is inactive!"},
        {kByEnumeratorWhileInactive, "Coroutine couldn't be started because the the game object '", "' is inactive!"},
        {kByMethodWhileDeactivating, "Coroutine 'Routine' couldn't be started because the game object '", "' is being deactivated!"},
        {kByEnumeratorWhileDeactivating, "Coroutine couldn't be started because the game object '", "' is being deactivated!"},
    };
    constexpr size_t kLength = size_t{1} << 20;
    const std::string name(kLength, 'N');
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable")
            return;
        ScriptingObjectPtr sequence = reinterpret_cast<ScriptingObjectPtr>(NewSequence("refused", {}));
        Coroutine* started = nullptr;
        if (s_Way == kByMethodWhileDeactivating)
            started = self->Native()->InvokeMethodOrStartCoroutine(ScriptingFindMethod(Traced::StaticClass(), "Routine", -1), sequence);
        else
            self->Native()->TryCreateAndRunCoroutine(sequence, nullptr, started);
        EXPECT_EQ(started, nullptr);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.before);
        s_Way = c.way;
        GameObject& host = MakeGameObject(name.c_str());
        MonoBehaviour& behaviour = AddScript(host, Lifecycle::StaticClass(), "l");
        const bool deactivating = c.way == kByMethodWhileDeactivating || c.way == kByEnumeratorWhileDeactivating;
        if (deactivating)
            host.Activate();
        s_Logs.clear();
        {
            PageReadCount count(host.GetName(), kLength, 2048);
            if (deactivating)
                host.Deactivate(0);
            else if (c.way == kByNameWhileInactive)
            {
                EXPECT_EQ(behaviour.StartCoroutineByName("Routine", nullptr), nullptr);
            }
            else
            {
                EXPECT_EQ(behaviour.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("refused", {}))), nullptr);
            }
            EXPECT_EQ(count.Read(), 0) << "of " << count.Watched() << " pages past the quoted start";
        }
        EXPECT_EQ(CountLogs(c.before + name.substr(0, 1024) + c.after), 1);
    }
}

TEST_F(CoroutineTest, StartingOnAnInactiveGameObjectIsRefused)
{
    gameObject->Deactivate(0);
    EXPECT_EQ(StartNow(NewSequence("never", {})), nullptr);
    EXPECT_EQ(runner->StartCoroutineManaged("Routine", nullptr), nullptr);
    EXPECT_EQ(CountLogs("Coroutine couldn't be started because the the game object 'Host' is inactive!"), 1);
    EXPECT_EQ(CountLogs("Coroutine 'Routine' couldn't be started because the the game object 'Host' is inactive!"), 1);
    EXPECT_TRUE(TakeTrace().empty());
}

// An invoke still calls its method on an inactive game object, but what the
// method returns starts no coroutine there, as a start by name would not.
TEST_F(CoroutineTest, InvokeOnAnInactiveGameObjectStartsNoCoroutine)
{
    GameObject& host = MakeGameObject("Sleeper");
    MonoBehaviour& behaviour = AddScript(host, Lifecycle::StaticClass(), "l");
    host.Activate();
    InvokeDelayed(behaviour, "OnSpin", 0.0f, 0.0f);
    host.Deactivate(0);
    TakeTrace();
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"l OnSpin", "r Update", "r Update", "r Update"}));
    EXPECT_EQ(CountLogs("Coroutine 'OnSpin' couldn't be started because the the game object 'Sleeper' is inactive!"), 1);
    EXPECT_TRUE(behaviour.GetCoroutineList().empty());
}

// A step that stops its own coroutine or takes its behaviour away: the step
// ends, no later step runs, and the record goes with its last reference.
TEST_F(CoroutineTest, StepThatStopsItsOwnCoroutineIsItsLast)
{
    using Stop = void (*)(MonoBehaviour& runner, Sequence& self);
    static Stop s_Stop;
    static MonoBehaviour* s_Runner;
    struct Case
    {
        const char* name;
        Stop stop;
        bool runnerSurvives;
    };
    const Case cases[] = {
        {"StopAllCoroutines", [](MonoBehaviour& r, Sequence&) { r.StopAllCoroutines(); }, true},
        {"StopCoroutine(enumerator)",
         [](MonoBehaviour& r, Sequence& self) { r.StopCoroutineFromEnumerator(reinterpret_cast<ScriptingObjectPtr>(&self)); }, true},
        {"deactivate", [](MonoBehaviour& r, Sequence&) { r.GetGameObjectPtr()->Deactivate(0); }, true},
        {"DestroyImmediate", [](MonoBehaviour& r, Sequence&) { DestroyObjectWithChecks(&r, 0); }, false},
    };
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (step == 1 && s_Runner != nullptr)
            s_Stop(*std::exchange(s_Runner, nullptr), *self);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& host = MakeGameObject("Stopper");
        MonoBehaviour& stopper = AddScript(host, NoUpdates::StaticClass(), "n");
        host.Activate();
        s_Stop = c.stop;
        s_Runner = &stopper;
        stopper.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("a", {nullptr, nullptr, nullptr})));
        Frame();
        Frame();
        Frame();
        Trace steps;
        for (const std::string& entry : TakeTrace())
        {
            if (entry.starts_with("a "))
                steps.push_back(entry);
        }
        EXPECT_EQ(steps, (Trace{"a step 0", "a step 1"}));
        if (c.runnerSurvives)
        {
            EXPECT_TRUE(stopper.GetCoroutineList().empty());
        }
        Destroy(host);
    }
}

// A nested enumerator's step may stop the coroutine that waits for it, at any
// depth above: the nested ones stop with it and take no further step.
TEST_F(CoroutineTest, NestedStepThatStopsItsOuterCoroutineIsItsLast)
{
    using Stop = void (*)(MonoBehaviour& runner, ScriptingObjectPtr outer);
    static Stop s_Stop;
    static MonoBehaviour* s_Runner;
    static ScriptingObjectPtr s_Outer;
    const struct
    {
        const char* name;
        Stop stop;
    } cases[] = {
        {"StopCoroutine(coroutine)", [](MonoBehaviour& r, ScriptingObjectPtr outer) { r.StopCoroutine(CoroutineFromManaged(outer)); }},
        {"StopCoroutine(enumerator)",
         [](MonoBehaviour& r, ScriptingObjectPtr outer) { r.StopCoroutineFromEnumerator(CoroutineFromManaged(outer)->GetEnumerator()); }},
    };
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (step == 1 && self->label->ToUtf8() == "inner" && s_Runner != nullptr)
            s_Stop(*std::exchange(s_Runner, nullptr), s_Outer);
    };
    for (const bool middle : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (middle ? ", two levels down" : ""));
            s_Stop = c.stop;
            s_Runner = runner;
            Sequence* inner = NewSequence("inner", {nullptr, nullptr});
            s_Outer = StartNow(NewSequence("outer", {middle ? NewSequence("middle", {inner}) : inner}));
            ASSERT_NE(s_Outer, nullptr);
            Frame();
            Frame();
            Frame();
            Trace expected = middle ? Trace{"outer step 0", "middle step 0", "inner step 0"} : Trace{"outer step 0", "inner step 0"};
            expected.insert(expected.end(), {"r Update", "inner step 1", "r Update", "r Update"});
            EXPECT_EQ(TakeTrace(), expected);
            EXPECT_TRUE(runner->GetCoroutineList().empty());
            s_Outer = nullptr;
        }
    }
}

// So it is when the stop comes in the nested enumerator's first step, which
// runs while the outer coroutine is still starting it.
TEST_F(CoroutineTest, NestedFirstStepThatStopsItsOuterCoroutineIsItsLast)
{
    static MonoBehaviour* s_Runner;
    static Sequence* s_Outer;
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (step == 0 && self->label->ToUtf8() == "inner" && s_Runner != nullptr)
            std::exchange(s_Runner, nullptr)->StopCoroutineFromEnumerator(reinterpret_cast<ScriptingObjectPtr>(s_Outer));
    };
    for (const bool middle : {false, true})
    {
        SCOPED_TRACE(middle ? "two levels down" : "one level down");
        s_Runner = runner;
        Sequence* inner = NewSequence("inner", {nullptr, nullptr});
        s_Outer = NewSequence("outer", {middle ? NewSequence("middle", {inner}) : inner});
        StartNow(s_Outer);
        Frame();
        Frame();
        Trace expected = middle ? Trace{"outer step 0", "middle step 0", "inner step 0"} : Trace{"outer step 0", "inner step 0"};
        expected.insert(expected.end(), {"r Update", "r Update"});
        EXPECT_EQ(TakeTrace(), expected);
        EXPECT_TRUE(runner->GetCoroutineList().empty());
    }
}

// A nested enumerator waiting for another coroutine stops with its outer one:
// the awaited coroutine's end no longer resumes it.
TEST_F(CoroutineTest, StoppedOuterCoroutineKeepsItsNestedOneFromResumingAfterAWait)
{
    ScriptingObjectPtr awaited = StartNow(NewSequence("awaited", {nullptr}));
    ASSERT_NE(awaited, nullptr);
    ScriptingObjectPtr outer = StartNow(NewSequence("outer", {NewSequence("inner", {Managed(awaited), nullptr})}));
    ASSERT_NE(outer, nullptr);
    runner->StopCoroutine(CoroutineFromManaged(outer));
    Frame();
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"awaited step 0", "outer step 0", "inner step 0", "r Update", "awaited step 1", "r Update"}));
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

// A coroutine that has started a nested one of its own and is awaited through
// its handle is not the waiter's nested one: stopping the waiter leaves it running,
// while its nested one runs and after that one ended.
TEST_F(CoroutineTest, StoppingAWaiterLeavesTheAwaitedCoroutineRunning)
{
    const struct
    {
        const char* name;
        int32_t framesBeforeWait;
        Trace expected;
    } cases[] = {
        {"while its nested one runs", 0,
         {"awaited step 0", "inner step 0", "waiting step 0", "r Update", "inner step 1", "awaited step 1", "r Update", "awaited step 2",
          "r Update"}},
        {"after its nested one ended", 1,
         {"awaited step 0", "inner step 0", "r Update", "inner step 1", "awaited step 1", "waiting step 0", "r Update", "awaited step 2",
          "r Update"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptingObjectPtr awaited = StartNow(NewSequence("awaited", {NewSequence("inner", {nullptr}), nullptr}));
        ASSERT_NE(awaited, nullptr);
        for (int32_t frame = 0; frame < c.framesBeforeWait; ++frame)
            Frame();
        ScriptingObjectPtr waiting = StartNow(NewSequence("waiting", {Managed(awaited)}));
        ASSERT_NE(waiting, nullptr);
        runner->StopCoroutine(CoroutineFromManaged(waiting));
        for (int32_t frame = c.framesBeforeWait; frame < 3; ++frame)
            Frame();
        EXPECT_EQ(TakeTrace(), c.expected);
        EXPECT_TRUE(runner->GetCoroutineList().empty());
    }
}

// Current may run script code too: a yield read after the coroutine was
// stopped, or its behaviour destroyed, there must start and resume nothing.
TEST_F(CoroutineTest, CurrentThatStopsItsOwnCoroutineEndsTheStep)
{
    using Stop = void (*)(MonoBehaviour& owner, Sequence& self);
    static Stop s_Stop;
    static MonoBehaviour* s_Owner;
    struct Case
    {
        const char* name;
        Stop stop;
        bool ownerSurvives;
    };
    const Case cases[] = {
        {"StopAllCoroutines", [](MonoBehaviour& o, Sequence&) { o.StopAllCoroutines(); }, true},
        {"StopCoroutine(enumerator)",
         [](MonoBehaviour& o, Sequence& self) { o.StopCoroutineFromEnumerator(reinterpret_cast<ScriptingObjectPtr>(&self)); }, true},
        {"deactivate", [](MonoBehaviour& o, Sequence&) { o.GetGameObjectPtr()->Deactivate(0); }, true},
        {"DestroyImmediate", [](MonoBehaviour& o, Sequence&) { DestroyObjectWithChecks(&o, 0); }, false},
    };
    Sequence::s_OnCurrent = [](Sequence* self) {
        if (self->index == 2 && s_Owner != nullptr)
            s_Stop(*std::exchange(s_Owner, nullptr), *self);
    };
    ScriptingObjectPtr finished = StartNow(NewSequence("finished", {nullptr}));
    Frame();
    for (const Case& c : cases)
    {
        const std::pair<const char*, System::Object*> yields[] = {
            {"nested enumerator", NewSequence("nested", {nullptr})},
            {"finished coroutine", Managed(finished)},
        };
        for (const auto& [yieldName, yielded] : yields)
        {
            SCOPED_TRACE(std::string(c.name) + ", yielding a " + yieldName);
            GameObject& host = MakeGameObject("Stopper");
            MonoBehaviour& owner = AddScript(host, NoUpdates::StaticClass(), "n");
            host.Activate();
            s_Stop = c.stop;
            s_Owner = &owner;
            TakeTrace();
            owner.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("a", {nullptr, yielded})));
            Frame();
            Frame();
            Trace steps;
            for (const std::string& entry : TakeTrace())
            {
                if (entry.starts_with("a ") || entry.starts_with("nested "))
                    steps.push_back(entry);
            }
            EXPECT_EQ(steps, (Trace{"a step 0", "a step 1"}));
            EXPECT_EQ(CountLogs("Coroutine continue failure"), 0);
            if (c.ownerSurvives)
            {
                EXPECT_TRUE(owner.GetCoroutineList().empty());
            }
            Destroy(host);
        }
    }
}

// Each coroutine of a ring waits for the next one's handle, the last for the
// first's: the wait that would close the ring is refused, so the step ends and
// no coroutine of it is left holding the others.
TEST_F(CoroutineTest, WaitThatWouldCloseARingIsRefused)
{
    for (int ring : {1, 2, 3})
    {
        SCOPED_TRACE(std::to_string(ring) + " coroutines in the ring");
        std::vector<Sequence*> sequences;
        std::vector<ScriptingObjectPtr> handles;
        for (int i = 0; i < ring; ++i)
        {
            sequences.push_back(NewSequence(("c" + std::to_string(i)).c_str(), {nullptr, nullptr, nullptr}));
            handles.push_back(StartNow(sequences.back()));
            ASSERT_NE(handles.back(), nullptr);
        }
        for (int i = 0; i < ring; ++i)
            sequences[i]->v1 = Managed(handles[(i + 1) % ring]);
        const int32_t refusedBefore = CountLogs("A coroutine cannot wait for itself or for a coroutine that is waiting for it!");
        TakeTrace();
        Frame();
        Frame();
        EXPECT_EQ(CountLogs("A coroutine cannot wait for itself or for a coroutine that is waiting for it!") - refusedBefore, 1);
        Trace expected{"r Update"};
        for (int i = 0; i < ring; ++i)
            expected.push_back("c" + std::to_string(i) + " step 1");
        expected.push_back("r Update");
        EXPECT_EQ(TakeTrace(), expected);
        EXPECT_TRUE(runner->GetCoroutineList().empty()) << "no coroutine of the ring is kept";
    }
}

// A coroutine whose nested enumerator's first step yields the outer coroutine's
// own handle: the nested one then waits for the outer one, which is about to
// wait for it. Closing that ring is refused like any other, so no coroutine of
// it is left holding the others and stopping them all comes back.
TEST_F(CoroutineTest, NestedStepWaitingForItsOuterCoroutineIsRefused)
{
    for (int depth : {1, 2})
    {
        SCOPED_TRACE(std::to_string(depth) + " nested levels");
        Sequence* outer = NewSequence("outer", {nullptr, nullptr, nullptr});
        ScriptingObjectPtr handle = StartNow(outer);
        ASSERT_NE(handle, nullptr);
        Sequence* innermost = NewSequence("inner1", {Managed(handle), nullptr});
        Sequence* nested = innermost;
        for (int level = 2; level <= depth; ++level)
            nested = NewSequence(("inner" + std::to_string(level)).c_str(), {nested, nullptr});
        outer->v1 = nested;
        const int32_t refusedBefore = CountLogs("A coroutine cannot wait for itself or for a coroutine that is waiting for it!");
        TakeTrace();
        Frame();
        Frame();
        EXPECT_EQ(CountLogs("A coroutine cannot wait for itself or for a coroutine that is waiting for it!") - refusedBefore, 1);
        Trace expected{"r Update", "outer step 1"};
        for (int level = depth; level >= 1; --level)
            expected.push_back("inner" + std::to_string(level) + " step 0");
        expected.push_back("r Update");
        EXPECT_EQ(TakeTrace(), expected) << "nothing of the ring resumes";
        ASSERT_TRUE(runner->GetCoroutineList().empty()) << "no coroutine of the ring is kept";
        runner->StopAllCoroutines();
    }
}

// An enumerator that yields itself, or one whose nested start is still running
// further up, would be stepped again inside its own step: an enumerator that
// always yields itself recursed until the stack ran out. That wait is refused:
// the coroutine yielding it is not resumed, as when it waits for its own handle.
TEST_F(CoroutineTest, YieldingAnEnumeratorStillInItsOwnStepIsRefused)
{
    const struct
    {
        const char* name;
        Sequence* (*make)();
        Trace expected;
    } cases[] = {
        {"itself",
         [] {
             Sequence* self = NewSequence("self", {nullptr, nullptr, nullptr});
             self->v0 = self->v1 = self->v2 = self;
             return self;
         },
         Trace{"self step 0", "r Update", "r Update"}},
        {"the outer enumerator",
         [] {
             Sequence* outer = NewSequence("outer", {nullptr, nullptr});
             outer->v0 = NewSequence("inner", {outer, nullptr});
             return outer;
         },
         // The inner one is refused; the outer one, whose nested coroutine ended, goes on next frame.
         Trace{"outer step 0", "inner step 0", "r Update", "outer step 1", "r Update", "outer step 2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("yielding ") + c.name);
        const int32_t refusedBefore = CountLogs("A coroutine cannot wait for itself or for a coroutine that is waiting for it!");
        TakeTrace();
        StartNow(c.make());
        Frame();
        Frame();
        EXPECT_EQ(TakeTrace(), c.expected);
        EXPECT_EQ(CountLogs("A coroutine cannot wait for itself or for a coroutine that is waiting for it!") - refusedBefore, 1);
        EXPECT_TRUE(runner->GetCoroutineList().empty());
    }
}
}  // namespace

// Waiting in turn for many coroutines that have all finished already (a loop
// over a list of them) continues in the same step every time, without the
// stack growing with each wait.
TEST_F(CoroutineTest, YieldingFinishedCoroutinesOverAndOverKeepsTheStackFlat)
{
    ScriptingObjectPtr awaited = StartNow(NewSequence("awaited", {nullptr}));
    ASSERT_NE(awaited, nullptr);
    Frame();
    TakeTrace();

    static int s_Waits;
    s_Waits = 0;
    constexpr int kWaits = 100000;
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (step == 1 && ++s_Waits < kWaits)
            self->index = 0;
    };
    StartNow(NewSequence("loop", {Managed(awaited)}));
    Sequence::s_OnStep = nullptr;
    EXPECT_EQ(s_Waits, kWaits);
    EXPECT_EQ(TakeTrace().size(), static_cast<size_t>(kWaits) + 1);
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

// A finished coroutine lets its managed object go: once scripts drop it, the
// collector takes it and its record with it. Stray words on the conservatively
// scanned stacks may keep one or two; every one of them would mean a record
// held for the life of the process.
TEST_F(CoroutineTest, FinishedCoroutinesLetTheirManagedObjectsGo)
{
    constexpr int kPairs = 32;
    std::vector<ManagedGCHandle> watched(kPairs);
    // Started in a frame of their own, so that no live local holds a wrapper.
    [&]() __attribute__((noinline)) {
        for (ManagedGCHandle& handle : watched)
        {
            ScriptingObjectPtr awaited = StartNow(NewSequence("awaited", {nullptr}));
            ASSERT_NE(awaited, nullptr);
            StartNow(NewSequence("waiter", {Managed(awaited), nullptr}));
            handle.AcquireWeak(awaited);
        }
    }();
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    ScriptingGCCollect(0);
    rt::WaitForPendingFinalizers();
    int kept = 0;
    for (ManagedGCHandle& handle : watched)
    {
        kept += handle.Resolve() != nullptr ? 1 : 0;
        handle.Release();
    }
    EXPECT_LE(kept, 2);
}

// Each enumerator yields a new one as its first step, far deeper than any real
// script nests. Every nested start steps the new enumerator at once, so the
// chain grew the native stack by a frame per level until the process died;
// past a fixed depth the start is refused with an error instead, and the chain
// ends as if the deepest step had thrown, its outer coroutines unwinding next frame.
TEST_F(CoroutineTest, NestingEnumeratorsWithoutEndIsRefusedBeforeTheStackRunsOut)
{
    static int s_Levels;
    s_Levels = 0;
    constexpr int kLevels = 1000000;
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (step == 0 && ++s_Levels < kLevels)
            self->v0 = NewSequence("deeper", {nullptr});
    };
    const char* const kRefused = "Coroutines nested too deeply: a coroutine cannot start a nested one more than 1000 levels deep!";
    const int32_t refusedBefore = CountLogs(kRefused);
    StartNow(NewSequence("deeper", {nullptr}));
    Sequence::s_OnStep = nullptr;
    EXPECT_LT(s_Levels, kLevels);
    EXPECT_EQ(CountLogs(kRefused) - refusedBefore, 1);
    for (int frame = 0; frame < 3 && !runner->GetCoroutineList().empty(); ++frame)
        Frame();
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

// A long line of coroutines, each waiting for the handle of the one started
// before it: when the first finishes, each resumes the next inside its own
// finish, a native frame per link. Waits past the nesting limit are refused
// with an error, so the line ends there rather than the stack running out.
TEST_F(CoroutineTest, ALineOfCoroutinesWaitingForEachOtherIsCutAtTheNestingLimit)
{
    const char* const kRefused = "Coroutines nested too deeply: a coroutine cannot start a nested one more than 1000 levels deep!";
    const int32_t refusedBefore = CountLogs(kRefused);
    ScriptingObjectPtr previous = StartNow(NewSequence("first", {nullptr}));
    ASSERT_NE(previous, nullptr);
    constexpr int kLinks = 20000;
    int linked = 0;
    for (; linked < kLinks && previous != nullptr; ++linked)
        previous = StartNow(NewSequence("link", {Managed(previous)}));
    EXPECT_LT(linked, kLinks);
    EXPECT_EQ(CountLogs(kRefused) - refusedBefore, 1);
    TakeTrace();
    Frame();
    Frame();
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}

namespace
{
// A native throw out of a nested coroutine's first step reaches the caller and
// ends both coroutines: nothing of them stays behind, and later nested starts,
// also of the enumerator that was running, go as usual.
TEST_F(CoroutineTest, NativeThrowOutOfANestedStartLeavesNothingBehind)
{
    static Sequence* s_Thrower;
    Sequence* outer = NewSequence("outer", {nullptr, nullptr});
    s_Thrower = NewSequence("thrower", {nullptr});
    outer->v0 = s_Thrower;
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (self == s_Thrower && step == 0)
            throw std::runtime_error("step failed");
    };
    EXPECT_THROW(StartNow(outer), std::runtime_error);
    Sequence::s_OnStep = nullptr;
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    TakeTrace();

    StartNow(NewSequence("later", {NewSequence("inner", {nullptr})}));
    StartNow(NewSequence("again", {outer}));
    EXPECT_EQ(TakeTrace(), (Trace{"later step 0", "inner step 0", "again step 0", "outer step 1"}));
}

// The same for a throw out of the step that a finishing nested coroutine resumes.
TEST_F(CoroutineTest, NativeThrowOutOfAResumedWaiterLeavesNothingBehind)
{
    static Sequence* s_Thrower;
    s_Thrower = NewSequence("outer", {NewSequence("inner", {nullptr}), nullptr});
    StartNow(s_Thrower);
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (self == s_Thrower && step == 1)
            throw std::runtime_error("step failed");
    };
    EXPECT_THROW(Frame(), std::runtime_error);
    Sequence::s_OnStep = nullptr;
    EXPECT_EQ(TakeTrace(), (Trace{"outer step 0", "inner step 0", "r Update", "inner step 1", "outer step 1"}));
    EXPECT_TRUE(runner->GetCoroutineList().empty());
}
}  // namespace

namespace
{
// A step that stops coroutines and then throws natively: every record ends with
// no reference left (none let go twice), and later coroutines run as usual.
TEST_F(CoroutineTest, NativeThrowAfterAStopInTheSameStepLetsEveryReferenceGoOnce)
{
    static MonoBehaviour* s_Runner;
    static ScriptingObjectPtr s_Stopped;
    static const char* s_Thrower;
    static int32_t s_Step;
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (self->label->ToUtf8() != s_Thrower || step != s_Step)
            return;
        if (s_Stopped != nullptr)
            s_Runner->StopCoroutine(CoroutineFromManaged(s_Stopped));
        throw std::runtime_error("step failed");
    };
    const struct
    {
        const char* name;
        const char* thrower;
        int32_t step;
        bool stopOuter;
        bool nested;
    } cases[] = {
        {"resumed step stops itself", "outer", 1, true, false},
        {"resumed waiter stops itself", "outer", 1, true, true},
        {"nested resumed step stops its outer", "inner", 1, true, true},
        {"resumed waiter throws without a stop", "outer", 1, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Runner = runner;
        s_Thrower = c.thrower;
        s_Step = -1;
        Sequence* first = c.nested ? NewSequence("inner", {nullptr}) : nullptr;
        ScriptingObjectPtr outer = StartNow(NewSequence("outer", {first, nullptr}));
        ASSERT_NE(outer, nullptr);
        Coroutine* record = CoroutineFromManaged(outer);
        s_Stopped = c.stopOuter ? outer : nullptr;
        s_Step = c.step;
        EXPECT_THROW(Frame(), std::runtime_error);
        s_Step = -1;
        EXPECT_EQ(record->refCount, 0);
        EXPECT_TRUE(runner->GetCoroutineList().empty());
        TakeTrace();
        StartNow(NewSequence("later", {NewSequence("next", {nullptr})}));
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"later step 0", "next step 0", "r Update", "next step 1", "later step 1"}));
        EXPECT_TRUE(runner->GetCoroutineList().empty());
    }
    Sequence::s_OnStep = nullptr;
}
}  // namespace

namespace
{
// A managed throw out of a nested coroutine's first step stays in the script:
// the start returns, and the outer coroutine ends with it, never resumed.
TEST_F(CoroutineTest, ManagedThrowOutOfANestedStartEndsBothCoroutines)
{
    static Sequence* s_Thrower;
    s_Thrower = NewSequence("thrower", {nullptr});
    Sequence::s_OnStep = [](Sequence* self, int32_t step) {
        if (self == s_Thrower && step == 0)
            rt::ThrowInvalidOperation("step failed");
    };
    EXPECT_EQ(StartNow(NewSequence("outer", {s_Thrower, nullptr})), nullptr);
    Sequence::s_OnStep = nullptr;
    EXPECT_TRUE(runner->GetCoroutineList().empty());
    Frame();
    EXPECT_EQ(TakeTrace(), (Trace{"outer step 0", "thrower step 0", "r Update"}));
}

// A script may start a coroutine from the hooks its component's destruction
// runs: it never steps again once the component is gone, and nothing is left.
TEST_F(CoroutineTest, CoroutineStartedWhileItsComponentIsDestroyedTakesNoFurtherStep)
{
    for (const char* hook : {"OnDisable", "OnDestroy"})
    {
        SCOPED_TRACE(hook);
        static std::string s_Hook;
        s_Hook = hook;
        Traced::s_OnEvent = [](Traced* self, const std::string& event) {
            if (event == s_Hook && self->label->ToUtf8() == "d")
                self->Native()->StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("late", {nullptr, nullptr})));
        };
        GameObject& host = MakeGameObject("Doomed");
        MonoBehaviour& doomed = AddScript(host, Lifecycle::StaticClass(), "d");
        host.Activate();
        Frame();
        TakeTrace();
        Destroy(doomed);
        Traced::s_OnEvent = nullptr;
        Frame();
        Frame();
        Trace steps;
        for (const std::string& entry : TakeTrace())
        {
            if (entry.starts_with("late "))
                steps.push_back(entry);
        }
        EXPECT_EQ(steps, Trace{"late step 0"});
        EXPECT_EQ(CountLogs("Coroutine continue failure"), 0);
        Destroy(host);
    }
}

// A step may have its component destroyed later on (Destroy with or without a
// delay): the coroutine goes on until the component is gone, then stops.
TEST_F(CoroutineTest, StepDestroyingItsComponentLaterStopsWhenItIsGone)
{
    static MonoBehaviour* s_Doomed;
    static float s_Delay;
    Sequence::s_OnStep = [](Sequence*, int32_t step) {
        if (step == 1 && s_Doomed != nullptr)
            ScriptingDestroyObject(std::exchange(s_Doomed, nullptr)->GetInstanceID(), s_Delay);
    };
    const struct
    {
        float delay;
        size_t steps;
    } cases[] = {{0.0f, 2}, {0.03f, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.delay);
        s_Delay = c.delay;
        GameObject& host = MakeGameObject("Doomed");
        MonoBehaviour& doomed = AddScript(host, NoUpdates::StaticClass(), "n");
        host.Activate();
        const int32_t id = doomed.GetInstanceID();
        s_Doomed = &doomed;
        doomed.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("a", {nullptr, nullptr, nullptr, nullptr, nullptr})));
        for (int i = 0; i < 6; ++i)
            Frame();
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        Trace steps;
        for (const std::string& entry : TakeTrace())
        {
            if (entry.starts_with("a "))
                steps.push_back(entry);
        }
        EXPECT_EQ(steps.size(), c.steps) << "steps until the component is gone, none after";
        EXPECT_EQ(CountLogs("Coroutine continue failure"), 0);
        Destroy(host);
    }
    Sequence::s_OnStep = nullptr;
}

// A coroutine stopped by any of the ways a script has counts as finished for
// one that yields it afterwards: that one goes on in the same step.
TEST_F(CoroutineTest, YieldingAStoppedCoroutineGoesOnAtOnce)
{
    using Stop = void (*)(MonoBehaviour& runner, ScriptingObjectPtr handle);
    const struct
    {
        const char* name;
        Stop stop;
    } cases[] = {
        {"StopCoroutine(coroutine)", [](MonoBehaviour& r, ScriptingObjectPtr h) { r.StopCoroutine(CoroutineFromManaged(h)); }},
        {"StopCoroutine(enumerator)",
         [](MonoBehaviour& r, ScriptingObjectPtr h) { r.StopCoroutineFromEnumerator(CoroutineFromManaged(h)->GetEnumerator()); }},
        {"StopAllCoroutines", [](MonoBehaviour& r, ScriptingObjectPtr) { r.StopAllCoroutines(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptingObjectPtr stopped = StartNow(NewSequence("stopped", {nullptr, nullptr}));
        ASSERT_NE(stopped, nullptr);
        c.stop(*runner, stopped);
        StartNow(NewSequence("late", {Managed(stopped)}));
        Frame();
        EXPECT_EQ(TakeTrace(), (Trace{"stopped step 0", "late step 0", "late step 1", "r Update"}));
        EXPECT_TRUE(runner->GetCoroutineList().empty());
    }
}

// A disabled script on an active game object still starts coroutines, by
// enumerator or by name, and they run to their end.
TEST_F(CoroutineTest, DisabledScriptRunsItsCoroutines)
{
    for (bool byName : {false, true})
    {
        SCOPED_TRACE(byName ? "by name" : "by enumerator");
        GameObject& host = MakeGameObject("Off");
        MonoBehaviour& off = AddScript(host, Lifecycle::StaticClass(), "o");
        host.Activate();
        Frame();
        off.SetEnabled(false);
        TakeTrace();
        if (byName)
            EXPECT_NE(off.StartCoroutineManaged("OnSpin", nullptr), nullptr);
        else
            EXPECT_NE(off.StartCoroutineManaged2(reinterpret_cast<ScriptingObjectPtr>(NewSequence("c", {nullptr}))), nullptr);
        EXPECT_FALSE(off.GetCoroutineList().empty());
        Frame();
        Frame();
        EXPECT_TRUE(off.GetCoroutineList().empty()) << "it ran to its end";
        Destroy(host);
        TakeTrace();
    }
}
}  // namespace
