#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "core/memory/ThreadTempAllocatorScope.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/BehaviourManager.h"

namespace
{
    using Trace = std::vector<std::string>;

    TracingBehaviour* Named(GameObject& host, const std::string& name)
    {
        for (int32_t i = 0; i < host.GetComponentCount(); ++i)
        {
            if (auto* behaviour = dynamic_cast<TracingBehaviour*>(host.ComponentAt(i)); behaviour && behaviour->name == name)
                return behaviour;
        }
        return nullptr;
    }

    class BehaviourManagerTest : public ::testing::Test
    {
    protected:
        BehaviourManagerTest()
            : gameObject(MakeGameObject("host"))
        {
            TestTrace().clear();
        }
        ~BehaviourManagerTest() override { DestroyGameObjectTree(gameObject); }

        TracingBehaviour& Add(const char* name, int32_t order)
        {
            TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, name, order);
            behaviours.push_back(&behaviour);
            return behaviour;
        }

        // "late" starts disabled; "nester", after "first", enables it and runs a
        // nested pass on its first update.
        void AddNestedPassWakingLate()
        {
            Add("late", 0).SetEnabled(false);
            Add("first", 0);
            Add("nester", 0).onUpdate = [](TracingBehaviour& self) {
                self.onUpdate = nullptr;
                Named(*self.GetGameObjectPtr(), "late")->SetEnabled(true);
                GetBehaviourManager()->Update();
            };
        }

        Trace Update()
        {
            TestTrace().clear();
            GetBehaviourManager()->Update();
            Trace updates;
            for (const std::string& entry : TestTrace())
            {
                if (entry.ends_with(" update"))
                    updates.push_back(entry.substr(0, entry.size() - 7));
            }
            return updates;
        }

        GameObject& gameObject;
        std::vector<TracingBehaviour*> behaviours;
    };

    // Takes a component off its GameObject and destroys it, as a script's Destroy does in the end.
    void DestroyComponent(GameObject& host, Zeroza::Component& component)
    {
        for (int32_t i = 0; i < host.GetComponentCount(); ++i)
        {
            if (host.ComponentAt(i) == &component)
            {
                host.EraseComponentAt(i);
                Object::DestroyAndUnregister(&component);
                return;
            }
        }
    }
}

TEST_F(BehaviourManagerTest, CallsByExecutionOrderThenJoinOrder)
{
    Add("late", 10);
    Add("early", -5);
    Add("first", 0);
    Add("second", 0);
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "early", "first", "second", "late" }));
    EXPECT_EQ(Update(), (Trace{ "early", "first", "second", "late" }));
}

TEST_F(BehaviourManagerTest, LeavingDuringAnUpdatePreventsLaterCallsOnly)
{
    Add("self", 0).onUpdate = [](TracingBehaviour& self) { self.SetEnabled(false); };
    Add("killer", 0).onUpdate = [](TracingBehaviour& self) { Named(*self.GetGameObjectPtr(), "victim")->SetEnabled(false); };
    Add("victim", 0);
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "self", "killer" }));
    EXPECT_EQ(Update(), Trace{ "killer" });
}

TEST_F(BehaviourManagerTest, JoiningDuringAnUpdateWaitsForTheNextOne)
{
    TracingBehaviour& sleeper = Add("sleeper", 5);
    sleeper.SetEnabled(false);
    Add("waker", 0).onUpdate = [](TracingBehaviour& self) { Named(*self.GetGameObjectPtr(), "sleeper")->SetEnabled(true); };
    gameObject.Activate();
    EXPECT_EQ(Update(), Trace{ "waker" });
    EXPECT_EQ(Update(), (Trace{ "waker", "sleeper" }));
}

// A hook that runs the manager again (a nested pass) must not make the outer
// pass call anything twice: the nested pass calls what the outer one already
// met and what joined meanwhile, the outer one then only what it had not met,
// and the next pass keeps the order of those last calls.
TEST_F(BehaviourManagerTest, ANestedPassCallsWhatTheOuterOneHadNotYetMetOnlyOnce)
{
    AddNestedPassWakingLate();
    Add("last", 0);
    Add("after", 5);
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "first", "nester", "first", "nester", "late", "after", "last", "after" }));
    EXPECT_EQ(Update(), (Trace{ "first", "nester", "late", "last", "after" }));
}

// A second nested pass of the same outer pass meets the behaviours in the
// order they were last called: what joined the first nested pass comes right
// after what the outer pass had met then, before what it called afterwards.
TEST_F(BehaviourManagerTest, ALaterNestedPassGoesByTheOrderOfTheLastCalls)
{
    AddNestedPassWakingLate();
    Add("middle", 0);
    Add("again", 0).onUpdate = [](TracingBehaviour& self) {
        self.onUpdate = nullptr;
        GetBehaviourManager()->Update();
    };
    Add("last", 0);
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "first", "nester", "first", "nester", "late", "middle", "again", "first", "nester", "late", "middle",
                                "again", "last" }));
    EXPECT_EQ(Update(), (Trace{ "first", "nester", "late", "middle", "again", "last" }));
}

TEST_F(BehaviourManagerTest, ReEnabledDuringAnUpdateRunsAgainOnlyNextTime)
{
    Add("toggled", 0);
    Add("toggler", 0).onUpdate = [](TracingBehaviour& self) {
        TracingBehaviour* toggled = Named(*self.GetGameObjectPtr(), "toggled");
        toggled->SetEnabled(false);
        toggled->SetEnabled(true);
        self.onUpdate = nullptr;
    };
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "toggled", "toggler" })) << "its turn had come before the toggle";
    EXPECT_EQ(Update(), (Trace{ "toggler", "toggled" })) << "it waited in the pending list";
}

// A behaviour whose update throws passes the throw on once the pass is done:
// the behaviours after it are called, the thread's temporary memory scope is
// the one from before, and the next pass calls each behaviour once, in order.
TEST_F(BehaviourManagerTest, AnUpdateThatThrowsLeavesThePassDone)
{
    Add("first", 0);
    static bool s_Throw;
    s_Throw = true;
    Add("thrower", 0).onUpdate = [](TracingBehaviour&) {
        if (std::exchange(s_Throw, false))
            throw std::runtime_error("update failed");
    };
    Add("after", 0);
    Add("later order", 1);
    gameObject.Activate();
    const ThreadTempAllocatorScope* before = GetCurrentThreadTempAllocatorScope();
    TestTrace().clear();

    EXPECT_THROW(GetBehaviourManager()->Update(), std::runtime_error);
    const Trace updated{ "first update", "thrower update", "after update", "later order update" };
    EXPECT_EQ(TestTrace(), updated);
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), before);
    EXPECT_EQ(Update(), (Trace{ "first", "thrower", "after", "later order" }));
}

TEST_F(BehaviourManagerTest, AnEmptyManagerUpdatesWithoutCalls)
{
    EXPECT_EQ(Update(), Trace{});
    GetFixedBehaviourManager()->Update();
    GetLateBehaviourManager()->Update();
}

TEST_F(BehaviourManagerTest, DestroyedDuringItsOwnUpdateWithTheNextOneSkipsOnlyThose)
{
    Add("before", 0);
    Add("destroyer", 0).onUpdate = [](TracingBehaviour& self) {
        GameObject& host = *self.GetGameObjectPtr();
        DestroyComponent(host, *Named(host, "neighbour"));
        DestroyComponent(host, self);
    };
    Add("neighbour", 0);
    Add("after", 0);
    Add("later order", 3);
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "before", "destroyer", "after", "later order" }));
    EXPECT_EQ(Update(), (Trace{ "before", "after", "later order" }));
}

TEST_F(BehaviourManagerTest, LeavingAndRejoiningTheNextOneDefersItToTheNextPass)
{
    Add("mover", 0).onUpdate = [](TracingBehaviour& self) {
        TracingBehaviour* next = Named(*self.GetGameObjectPtr(), "next");
        next->SetEnabled(false);
        next->SetEnabled(true);
        self.onUpdate = nullptr;
    };
    Add("next", 0);
    Add("last", 0);
    gameObject.Activate();
    EXPECT_EQ(Update(), (Trace{ "mover", "last" }));
    EXPECT_EQ(Update(), (Trace{ "mover", "last", "next" }));
}

// Slots left empty are closed up on a later pass; a behaviour that leaves after
// that must take out its own slot, not the one that now stands where it was.
TEST_F(BehaviourManagerTest, LeavingAfterSlotsWereClosedUpRemovesOnlyThatBehaviour)
{
    Add("a", 0);
    Add("b", 0);
    Add("c", 0);
    Add("d", 0);
    gameObject.Activate();
    behaviours[0]->SetEnabled(false);
    behaviours[1]->SetEnabled(false);
    EXPECT_EQ(Update(), (Trace{ "c", "d" }));
    behaviours[3]->SetEnabled(false);
    EXPECT_EQ(Update(), Trace{ "c" });
    behaviours[0]->SetEnabled(true);
    behaviours[2]->SetEnabled(false);
    EXPECT_EQ(Update(), Trace{ "a" });
    behaviours[1]->SetEnabled(true);
    behaviours[3]->SetEnabled(true);
    EXPECT_EQ(Update(), (Trace{ "a", "b", "d" }));
}

// A behaviour destroyed without leaving first takes its slot with it.
TEST_F(BehaviourManagerTest, ANodeDestroyedWhileJoinedLeavesNoCallBehind)
{
    Add("kept", 0);
    gameObject.Activate();
    {
        BehaviourListNode node;
        node.owner = behaviours[0];
        GetBehaviourManager()->JoinPending(node, 0);
        EXPECT_TRUE(node.IsInList());
    }
    EXPECT_EQ(Update(), Trace{ "kept" });
}

// Each manager makes its own kind of call, and only to the behaviours it holds.
TEST_F(BehaviourManagerTest, EachManagerCallsItsOwnHook)
{
    struct Case
    {
        BaseBehaviourManager* (*manager)();
        const char* call;
    };
    const Case cases[] = {
        { [] { return static_cast<BaseBehaviourManager*>(GetBehaviourManager()); }, "joined update" },
        { [] { return static_cast<BaseBehaviourManager*>(GetFixedBehaviourManager()); }, "joined fixed" },
        { [] { return static_cast<BaseBehaviourManager*>(GetLateBehaviourManager()); }, "joined late" },
    };
    TracingBehaviour& joined = Add("joined", 0);
    for (const Case& c : cases)
    {
        BehaviourListNode node;
        node.owner = &joined;
        c.manager()->JoinPending(node, 0);
        for (const Case& other : cases)
        {
            TestTrace().clear();
            other.manager()->Update();
            EXPECT_EQ(TestTrace(), (other.manager == c.manager ? Trace{ c.call } : Trace{})) << c.call;
        }
    }
}
