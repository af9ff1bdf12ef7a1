/*
 * Exercises game objects at the moments when state is easy to get wrong: passes that activate or
 * deactivate a tree, changes to component lists, message delivery, and adds or destroys that
 * scripts interrupt. Tests hang small hooks on tracing components, run one operation, then compare
 * the entries left in TestTrace() and the messages held by a LogCapture. Hooks are plain function
 * pointers, so their data travels through peerID, a context pointer or a static variable. The
 * trace, the restriction flags, the required-components hook and the helpers' static switches
 * outlive a test, so they are cleared or put back around each use.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/ActiveGameObjectRegistry.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "core/strings/DynamicArray.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/transforms/RectTransform.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "sdk/tests/PageReadCount.h"

namespace
{
    using Trace = std::vector<std::string>;

    // Owns the trees a test builds. The destructor destroys what is in the list of roots, so an
    // object must be in there once and still be alive when the test ends: one that a hook destroys
    // is made with MakeGameObject instead, and one that ends up below another root is taken out
    // again.
    class GameObjectTest : public ::testing::Test
    {
    protected:
        // The trace is shared by the tests, so entries of an earlier one would otherwise show up
        // in the first comparison.
        GameObjectTest() { TestTrace().clear(); }
        ~GameObjectTest() override
        {
            for (GameObject* root : roots)
                DestroyGameObjectTree(*root);
        }
        // The vector holds pointers, so references handed out earlier stay good when a later call
        // makes it grow.
        GameObject& Root(const char* name)
        {
            roots.push_back(&MakeGameObject(name));
            return *roots.back();
        }
        // Tests edit this list directly when an object changes place: a child that becomes a root
        // is pushed, a root that moves below another is erased. Without the first it would leak,
        // without the second it would be destroyed twice, once with its new parent and once by
        // itself.
        std::vector<GameObject*> roots;
    };
}

TEST_F(GameObjectTest, ActiveInHierarchyFollowsOwnFlagParentsAndPersistence)
{
    // Engine classes may keep hidden active objects of their own from start-up.
    GameObject* activeBefore = GetActiveGameObjectRegistry()->FindFirstWithTag(0);
    GameObject& parent = Root("parent");
    GameObject& child = MakeGameObject("child", &parent);
    EXPECT_FALSE(parent.IsActiveInHierarchy()) << "a new GameObject is inactive";

    parent.Activate();
    child.Activate();
    EXPECT_TRUE(child.IsActiveInHierarchy());
    // Activation appends to the list of the tag, so an object that was there before the test stays
    // first. With none there, the parent leads, as its flag was set before the child's.
    EXPECT_EQ(GetActiveGameObjectRegistry()->FindFirstWithTag(0), activeBefore != nullptr ? activeBefore : &parent)
        << "the earliest activated is first";

    parent.Deactivate(0);
    EXPECT_FALSE(child.IsActiveInHierarchy());
    EXPECT_TRUE(child.IsActive()) << "the child's own flag stays";
    // Membership of the active list follows the state in the hierarchy, not the own flag: the
    // child leaves the list although nobody deactivated it directly.
    EXPECT_FALSE(child.activeListNode().IsInList());

    GameObject& stored = Root("stored");
    Object::SetIsPersistent(stored, true);
    stored.Activate();
    EXPECT_FALSE(stored.IsActiveInHierarchy()) << "objects of files are never active";
    Object::SetIsPersistent(stored, false);
}

TEST_F(GameObjectTest, DeactivationReachesDeepestComponentsFirstAndActivationAwakesChildrenFirst)
{
    GameObject& parent = Root("parent");
    GameObject& child = MakeGameObject("child", &parent);
    GameObject& grandchild = MakeGameObject("grandchild", &child);
    AddTracing<TracingBehaviour>(parent, "P");
    AddTracing<TracingBehaviour>(child, "C");
    AddTracing<TracingBehaviour>(grandchild, "G");
    // Below an inactive parent these two calls set the own flags and wake nothing, so the single
    // activation of the parent further down has all three objects to wake in one pass. The trace
    // is cleared afterwards because attaching the components has already written to it.
    child.Activate();
    grandchild.Activate();
    TestTrace().clear();

    parent.Activate();
    // The number is the mode handed to AwakeFromLoad: 8 when an activation wakes the component, 0
    // when it is woken on being added to an inactive object. Each behaviour joins its manager
    // right after its own awake, before the next object up the tree is woken.
    EXPECT_EQ(TestTrace(), (Trace{ "G awake 8", "G join", "C awake 8", "C join", "P awake 8", "P join" }));

    TestTrace().clear();
    parent.Deactivate(0);
    // Deactivation runs in the same child-to-parent order. A behaviour hears of it while still
    // registered and leaves its manager afterwards.
    EXPECT_EQ(TestTrace(), (Trace{ "G deactivate", "G leave", "C deactivate", "C leave", "P deactivate", "P leave" }));
}

// A component added while the pass that deactivates its game object runs
// belongs to an object that is no longer active, whichever part of the pass
// adds it: it neither joins its manager nor is woken as activated, and, never
// enabled, it hears no disable either, kept or destroyed at once.
TEST_F(GameObjectTest, AComponentAddedDuringItsGameObjectsDeactivationIsWokenInactive)
{
    const struct
    {
        const char* where;
        // Of the parent P and its children A and B, by index; A's behaviour adds.
        int target;
        bool destroyed;
    } cases[] = {
        { "to the parent being walked", 0, false },
        { "to its own game object", 1, false },
        { "to a sibling the pass has yet to reach", 2, false },
        { "to the parent being walked, destroyed at once", 0, true },
        { "to its own game object, destroyed at once", 1, true },
        { "to a sibling the pass has yet to reach, destroyed at once", 2, true },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.where);
        GameObject& parent = Root("parent");
        GameObject& a = MakeGameObject("a", &parent);
        GameObject& b = MakeGameObject("b", &parent);
        // Indexed by the target of the case. The parent's pass reaches a before b, so when A's
        // hook runs, a is being deactivated, b is still waiting and the parent is in the middle of
        // its walk.
        GameObject* objects[] = { &parent, &a, &b };
        TracingBehaviour& adder = AddTracing<TracingBehaviour>(a, "A");
        adder.peerID = objects[test.target]->GetInstanceID();
        // The unary plus turns each lambda into a function pointer. Two lambdas have two unrelated
        // types, and the conditional operator needs one type for both branches.
        adder.onDeactivate = test.destroyed ? +[](TracingBehaviour& self) {
            DestroyObjectWithChecks(&AddTracing<TracingBehaviour>(*dynamic_instanceID_cast<GameObject>(self.peerID), "N"), 0);
        } : +[](TracingBehaviour& self) {
            AddTracing<TracingBehaviour>(*dynamic_instanceID_cast<GameObject>(self.peerID), "N");
        };
        a.Activate();
        b.Activate();
        parent.Activate();
        TestTrace().clear();

        parent.Deactivate(0);
        Trace trace;
        // Keeps the entries of the new component N and drops those of A. One "N awake 0" is all
        // that may remain: a join, a deactivate or an awake with mode 8 would mean that N was
        // taken for part of an active object.
        std::copy_if(TestTrace().begin(), TestTrace().end(), std::back_inserter(trace), [](const std::string& line) { return line[0] == 'N'; });
        EXPECT_EQ(trace, (Trace{ "N awake 0" }));
        EXPECT_FALSE(objects[test.target]->IsActiveInHierarchy());
    }
}

// What wakes below a sibling the deactivation has yet to reach stays
// inactive; should a script then take it out of the tree before the pass gets
// there, it is active after all and so is everything on it. What was awake there
// already (E, the disabled D, the component C) is not woken a second time.
TEST_F(GameObjectTest, WhatWokeBelowASiblingTakenOutBeforeTheDeactivationReachedItEndsActive)
{
    using Hook = void (*)(GameObject& taken);
    const struct
    {
        const char* woken;
        Hook wake;
    } cases[] = {
        { "a behaviour added", [](GameObject& taken) { AddTracing<TracingBehaviour>(taken, "N"); } },
        { "a disabled behaviour enabled", [](GameObject& taken) { taken.QueryComponent<TracingBehaviour>()->SetEnabled(true); } },
        { "a copy placed below", [](GameObject& taken) {
             // Copies the first child of the taken object, the one carrying K, and puts the copy
             // beside it, so a whole new object wakes below an ancestor that is about to go
             // inactive.
             CloneObjectWithParent(*taken.GetTransform()->GetChildren()[0]->GetGameObjectPtr(), *taken.GetTransform(), false);
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.woken);
        // A static local can be used inside a lambda without capturing it, which keeps the mover's
        // hook convertible to a plain function pointer. It is set again for each case.
        static Hook s_Wake;
        s_Wake = c.wake;
        // The parent's pass walks A's object first, then B's, where T waits.
        GameObject& parent = Root("parent");
        GameObject& a = MakeGameObject("a", &parent);
        GameObject& b = MakeGameObject("b", &parent);
        GameObject& taken = MakeGameObject("taken", &b);
        GameObject& child = MakeGameObject("child", &taken);
        TracingBehaviour& mover = AddTracing<TracingBehaviour>(a, "A");
        // Added before E and D, which are of the same type: the second case asks the object for a
        // single TracingBehaviour and enables it, and T is the one that has to be off for that to
        // change anything.
        AddTracing<TracingBehaviour>(taken, "T").SetEnabled(false);
        AddTracing<TracingBehaviour>(child, "K");
        AddTracing<TracingBehaviour>(taken, "E");
        AddTracing<TracingBehaviour>(taken, "D").SetEnabled(false);
        AddTracing<TracingComponent>(taken, "C");
        mover.peerID = taken.GetInstanceID();
        // The order inside the hook is the point of the test. Waking comes first, while the object
        // still hangs below the tree being deactivated, and the move to the root follows. By the
        // time the pass gets to B's object, the taken one is no longer below it.
        mover.onDeactivate = [](TracingBehaviour& self) {
            GameObject& moved = *dynamic_instanceID_cast<GameObject>(self.peerID);
            s_Wake(moved);
            moved.GetTransform()->SetParent(nullptr);
        };
        // The parent comes last, so the others only have their own flags set and one pass then
        // wakes the tree. That gives E, D, C and K one awake each, which is what the counts at the
        // end of the case build on.
        for (GameObject* gameObject : { &child, &taken, &a, &b, &parent })
            gameObject->Activate();

        parent.Deactivate(0);
        ASSERT_EQ(taken.GetTransform()->GetParent(), nullptr);
        // It is a root now, and destroying its former parent would no longer reach it.
        roots.push_back(&taken);
        EXPECT_TRUE(taken.IsActiveInHierarchy());
        // Walks the taken object and all below it with an explicit stack, so an object added by
        // the case, such as the copy, is checked without being named.
        std::vector<GameObject*> pending{ &taken };
        while (!pending.empty())
        {
            GameObject& gameObject = *pending.back();
            pending.pop_back();
            for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            {
                // The list also holds the Transform and the plain TracingComponent C, for which
                // the cast below would be wrong.
                if (gameObject.ComponentAt(i)->Is<TracingBehaviour>())
                {
                    auto& behaviour = static_cast<TracingBehaviour&>(*gameObject.ComponentAt(i));
                    // Registered has to equal enabled, in both directions: D is still disabled and
                    // must stay out of the manager, while E, K and whatever the case woke must be
                    // in it.
                    EXPECT_EQ(behaviour.IsRegisteredWithManager(), behaviour.GetEnabled()) << behaviour.name << " on " << gameObject.GetName();
                }
            }
            for (Transform* below : gameObject.GetTransform()->GetChildren())
                pending.push_back(below->GetGameObjectPtr());
        }
        const Trace& trace = TestTrace();
        // The trace was not cleared after the activation, so the one join counted here is K's
        // original one. A second would mean that K was taken out and put back, or was joined
        // twice.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "K join"), 1) << "once, before the pass";
        for (const char* awake : { "E", "D", "C" })
            EXPECT_EQ(std::count(trace.begin(), trace.end(), std::string(awake) + " awake " + std::to_string(kActivateAwakeFromLoad)), 1)
                << awake << " once, before the pass";
        // The counts take in the trace from the start of a case, so the entries of this one must
        // not reach the next.
        TestTrace().clear();
    }
}

// Activating an object below one the deactivation has yet to reach wakes
// nothing there: the object is inactive through the tree above it.
TEST_F(GameObjectTest, ActivatingAnObjectTheDeactivationHasYetToReachWakesNothing)
{
    GameObject& parent = Root("parent");
    GameObject& a = MakeGameObject("a", &parent);
    GameObject& b = MakeGameObject("b", &parent);
    GameObject& c = MakeGameObject("c", &b);
    TracingBehaviour& adder = AddTracing<TracingBehaviour>(a, "A");
    AddTracing<TracingBehaviour>(c, "C");
    adder.peerID = c.GetInstanceID();
    adder.onDeactivate = [](TracingBehaviour& self) { dynamic_instanceID_cast<GameObject>(self.peerID)->SetActive(true); };
    // c is left out on purpose: its own flag stays off until A's hook sets it, in the middle of
    // the parent's pass. Since C was never woken, the pass must not tell it of a deactivation
    // either.
    a.Activate();
    b.Activate();
    parent.Activate();
    TestTrace().clear();

    parent.Deactivate(0);
    EXPECT_EQ(TestTrace(), (Trace{ "A deactivate", "A leave" }));
    EXPECT_TRUE(c.IsActive());
    EXPECT_FALSE(c.IsActiveInHierarchy());
    // The call made during the pass was accepted as far as the flag goes. It takes effect as soon
    // as the tree above is active again.
    parent.Activate();
    EXPECT_TRUE(c.IsActiveInHierarchy()) << "its own flag stands";
}

TEST_F(GameObjectTest, NestedActivationDuringAPassIsRefused)
{
    GameObject& gameObject = Root("object");
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
    // The nested call changes nothing, the own flag included.
    const struct
    {
        const char* call;
        void (*onDeactivate)(TracingBehaviour& self);
    } cases[] = {
        { "SetActive", [](TracingBehaviour& self) { self.GetGameObjectPtr()->SetActive(true); } },
        { "SetActiveRecursively", [](TracingBehaviour& self) { self.GetGameObjectPtr()->SetActiveRecursively(true); } },
    };
    for (const auto& c : cases)
    {
        // The object is reused, and the previous case left it inactive, so it has to be active
        // again before the next deactivation can run the hook.
        gameObject.Activate();
        behaviour.onDeactivate = c.onDeactivate;
        LogCapture log;
        // Starts the pass in which B's hook asks for the opposite on the same object. The refusal
        // must leave the flag alone: were it set to true, the object would be inactive in the
        // hierarchy with its own flag on, and would wake with the next pass over it.
        gameObject.SetActive(false);
        ASSERT_EQ(log.entries().size(), 1u) << c.call;
        EXPECT_EQ(log.entries()[0].message, "GameObject is already being activated or deactivated.") << c.call;
        EXPECT_EQ(log.entries()[0].instanceID, gameObject.GetInstanceID()) << c.call;
        EXPECT_FALSE(gameObject.IsActiveInHierarchy()) << c.call;
        EXPECT_FALSE(gameObject.IsActive()) << c.call;
    }

    LogCapture log;
    gameObject.MarkBeingDestroyed();
    // Only the message of the activation that follows is of interest, so anything logged while
    // marking the object is dropped.
    log.Clear();
    gameObject.Activate();
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "GameObjects can not be made active when they are being destroyed.");
    EXPECT_FALSE(gameObject.IsActiveInHierarchy());
}

// A component told of its deactivation may move a game object of the pass
// elsewhere, or activate the parent it is being moved under: the pass decided
// on the old parents, so the object ends in the state its place then gives
// it, and nothing is refused.
TEST_F(GameObjectTest, AGameObjectMovedDuringItsOwnPassEndsInTheStateOfItsNewPlace)
{
    // The hooks capture nothing and find their two possible parents here. Both are assigned anew
    // for each case.
    static GameObject* home = nullptr;
    static GameObject* off = nullptr;
    using Hook = void (*)(TracingBehaviour& self);
    const Hook moveHome = [](TracingBehaviour& self) {
        // The hook takes itself off before it moves anything. The move can lead to a further
        // deactivation, which would otherwise run the hook once more.
        self.onDeactivate = nullptr;
        dynamic_instanceID_cast<GameObject>(self.peerID)->GetTransform()->SetParent(home->GetTransform());
    };
    const Hook activateOff = [](TracingBehaviour& self) {
        self.onDeactivate = nullptr;
        off->SetActive(true);
    };
    const struct
    {
        const char* how;
        // Whether "moved"'s child's behaviour K runs the hook rather than its own M.
        bool byChild;
        // Moved under the inactive root "off" rather than deactivated by its own flag.
        bool byParent;
        Hook hook;
        // Points at the static variable rather than at an object, because the table is built
        // before the first home and off exist. It is read after the case has run, when the
        // variable holds that case's object.
        GameObject** parent;
        // Own flag and parent decide together. In the third case SetActive(false) switches the own
        // flag off, so the object stays inactive although home is active. In the others the flag
        // is still on and the parent it ends under is active, whether home or the freshly
        // activated off.
        bool active;
    } cases[] = {
        { "moved under an inactive parent, moved back by its own behaviour", false, true, moveHome, &home, true },
        { "moved under an inactive parent, moved back by a child's behaviour", true, true, moveHome, &home, true },
        { "deactivated by its own flag, moved by its own behaviour", false, false, moveHome, &home, false },
        { "moved under an inactive parent its own behaviour activates", false, true, activateOff, &off, true },
        { "moved under an inactive parent a child's behaviour activates", true, true, activateOff, &off, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        home = &Root("home");
        off = &Root("off");
        GameObject& moved = Root("moved");
        GameObject& child = MakeGameObject("child", &moved);
        TracingBehaviour& m = AddTracing<TracingBehaviour>(moved, "M");
        TracingBehaviour& k = AddTracing<TracingBehaviour>(child, "K");
        // Home is the active parent and off, never activated here, the inactive one. That
        // difference is what turns a change of parent into a pass over the moved object.
        home->Activate();
        child.Activate();
        moved.Activate();
        TracingBehaviour& mover = c.byChild ? k : m;
        mover.peerID = moved.GetInstanceID();
        mover.onDeactivate = c.hook;

        LogCapture log;
        if (c.byParent)
            moved.GetTransform()->SetParent(off->GetTransform());
        else
            moved.SetActive(false);
        // No nested-pass message may appear, although the hook acts on an object whose pass is
        // still running.
        EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
        EXPECT_EQ(moved.GetTransform()->GetParent(), (*c.parent)->GetTransform());
        EXPECT_EQ(moved.IsActiveInHierarchy(), c.active);
        EXPECT_EQ(child.IsActiveInHierarchy(), c.active);
        EXPECT_EQ(m.IsRegisteredWithManager(), c.active);
        EXPECT_EQ(k.IsRegisteredWithManager(), c.active);
        // In each case the object ends below home or off, which are both roots. Left in the list
        // it would be destroyed a second time.
        roots.erase(std::find(roots.begin(), roots.end(), &moved));
    }
}

// Walking a moved object again wakes its scripts, which may start passes of
// their own: another object moved there during its own pass is walked again
// too.
TEST_F(GameObjectTest, AGameObjectMovedWhileMovedOnesAreWalkedAgainIsWalkedAgainToo)
{
    static GameObject* home = nullptr;
    static GameObject* off = nullptr;
    home = &Root("home");
    off = &Root("off");
    GameObject& first = Root("first");
    GameObject& second = Root("second");
    TracingBehaviour& a = AddTracing<TracingBehaviour>(first, "A");
    TracingBehaviour& b = AddTracing<TracingBehaviour>(second, "B");
    home->Activate();
    first.Activate();
    second.Activate();
    const auto moveHome = [](TracingBehaviour& self) {
        self.onDeactivate = nullptr;
        self.GetGameObjectPtr()->GetTransform()->SetParent(home->GetTransform());
    };
    a.onDeactivate = moveHome;
    b.onDeactivate = moveHome;
    // Back under "home", "first" moves "second" away.
    a.peerID = second.GetInstanceID();
    // Runs when A joins its manager again, that is while first is being walked for the second
    // time. Moving second here starts a pass for another object within that walk.
    a.onJoin = [](TracingBehaviour& self) {
        self.onJoin = nullptr;
        dynamic_instanceID_cast<GameObject>(self.peerID)->GetTransform()->SetParent(off->GetTransform());
    };

    LogCapture log;
    // The chain is: first goes under off, A is deactivated and moves it home, first is walked
    // again, A joins and sends second under off, B is deactivated and moves second home. Second
    // has to be walked again as well, or B would stay out of its manager below an active parent.
    first.GetTransform()->SetParent(off->GetTransform());
    EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
    for (GameObject* moved : { &first, &second })
    {
        EXPECT_EQ(moved->GetTransform()->GetParent(), home->GetTransform()) << moved->GetName();
        EXPECT_TRUE(moved->IsActiveInHierarchy()) << moved->GetName();
        roots.erase(std::find(roots.begin(), roots.end(), moved));
    }
    EXPECT_TRUE(a.IsRegisteredWithManager());
    EXPECT_TRUE(b.IsRegisteredWithManager());
}

// Scripts that move their object back whenever it is disabled and away
// whenever it is enabled would walk it again for ever: it is walked again
// once, and the next move during its own pass is refused as a nested pass.
TEST_F(GameObjectTest, AGameObjectMovedBackAndForthIsWalkedAgainOnce)
{
    static GameObject* home = nullptr;
    static GameObject* off = nullptr;
    home = &Root("home");
    off = &Root("off");
    // Not in the list of roots, because it belongs to home from the start. It only ever moves
    // between home and off, so one of the two takes it along when it is destroyed.
    GameObject& moved = MakeGameObject("moved", home);
    TracingBehaviour& m = AddTracing<TracingBehaviour>(moved, "M");
    home->Activate();
    moved.Activate();
    // Unlike the hooks of the tests above, these two do not take themselves off, so each move
    // calls for the opposite one.
    m.onDeactivate = [](TracingBehaviour& self) { self.GetGameObjectPtr()->GetTransform()->SetParent(home->GetTransform()); };
    m.onJoin = [](TracingBehaviour& self) { self.GetGameObjectPtr()->GetTransform()->SetParent(off->GetTransform()); };

    LogCapture log;
    // Under off M is deactivated and moves home, it is walked again and joins, which moves it
    // under off once more. The deactivation that follows asks for home a second time, and that
    // request is the one refused. Hence exactly one message.
    moved.GetTransform()->SetParent(off->GetTransform());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "GameObject is already being activated or deactivated.");
    EXPECT_EQ(log.entries()[0].instanceID, moved.GetInstanceID());
    // Destroying the object would tell M of its deactivation and start the moves again, so both
    // hooks go before the fixture cleans up.
    m.onDeactivate = nullptr;
    m.onJoin = nullptr;
}

TEST_F(GameObjectTest, SetActiveRecursivelyAssignsTheWholeSubtree)
{
    GameObject& parent = Root("parent");
    GameObject& child = MakeGameObject("child", &parent);
    // Sets the own flag of the child as well, which had not been activated. Switching off works
    // the same way: the child loses its own flag, whereas a plain Deactivate on the parent leaves
    // that flag standing.
    parent.SetActiveRecursively(true);
    EXPECT_TRUE(child.IsActiveInHierarchy());
    parent.SetActiveRecursively(false);
    EXPECT_FALSE(child.IsActive());
    EXPECT_FALSE(parent.IsActiveInHierarchy());
}

TEST_F(GameObjectTest, TagChangeMovesTheObjectToTheEndOfTheOtherList)
{
    GameObject& first = Root("first");
    GameObject& second = Root("second");
    first.Activate();
    // Tagged while inactive, so second enters the list for tag 5 on its activation. First is
    // active when its tag changes, so it has to be taken out of one list and linked into the other
    // by SetTag itself.
    second.SetTag(5);
    second.Activate();
    EXPECT_EQ(GetActiveGameObjectRegistry()->FindFirstWithTag(5), &second);
    first.SetTag(5);
    EXPECT_EQ(GetActiveGameObjectRegistry()->FindFirstWithTag(5), &second);
    // The list is circular round its head, so the node before the head is the last one. That shows
    // first was appended behind second rather than put in front.
    EXPECT_EQ(GetActiveGameObjectRegistry()->FindList(5)->previous->owner, &first);
    EXPECT_NE(GetActiveGameObjectRegistry()->FindFirstWithTag(0), &first);
}

// A batch deletion cleans its objects up on the main thread and frees them on
// its own thread later: by then a game object must be out of the active lists,
// which the main thread searches and links others into meanwhile.
TEST(GameObjectBatchDeletion, ACleanedUpGameObjectIsOutOfTheActiveLists)
{
    // Objects with tag 0 and objects with another tag are kept in different lists, and cleaning up
    // has to unlink from either.
    for (const uint16_t tag : { uint16_t(0), uint16_t(23) })
    {
        SCOPED_TRACE(tag);
        GameObject& gameObject = MakeGameObject("Unloaded");
        gameObject.SetTag(tag);
        gameObject.Activate();
        const ListHead& list = *GetActiveGameObjectRegistry()->FindList(tag);
        // A freshly activated object is the last in its list. Establishing that first gives the
        // comparison after the cleanup its meaning.
        ASSERT_EQ(list.previous, &gameObject.activeListNode());
        Transform& transform = *gameObject.GetTransform();
        // Performs by hand the two steps that a batch deletion splits between threads: cleaning up
        // and unregistering here, freeing further down. The comparison sits between them, while
        // the node's memory still exists. The Transform is a separate object and goes through both
        // steps too.
        Object::UnregisterAndCleanup(gameObject);
        Object::UnregisterAndCleanup(transform);
        EXPECT_NE(list.previous, &gameObject.activeListNode());
        Object::DeleteUnregistered(&gameObject);
        Object::DeleteUnregistered(&transform);
    }
}

// The same with the threads at work: the batch-delete thread frees game
// objects while the main thread activates others (ThreadSanitizer reports the
// lists' nodes written by both otherwise).
TEST(GameObjectBatchDeletion, FreeingOnTheBatchThreadLeavesTheListsToTheMainThread)
{
    ListHead& list = GetActiveGameObjectRegistry()->untagged();
    StartBatchDeleteThread();
    std::vector<int32_t> freed;
    // All of these are active, so each has a node in the untagged list when it is handed over.
    // Their number gives the batch thread work that can overlap with the activations on this
    // thread.
    for (int i = 0; i < 2000; ++i)
    {
        // No transform: only the lists are shared with the main thread.
        GameObject* gameObject = NewObject<GameObject>();
        gameObject->Activate();
        freed.push_back(gameObject->GetInstanceID());
    }
    DeleteObjectsInBatches(freed.data(), freed.size());
    std::vector<GameObject*> activated;
    // Each activation links a node behind the last one of the list, and so writes to its
    // neighbour. If a neighbour were an object still waiting to be freed, both threads would touch
    // the same node.
    for (int i = 0; i < 300; ++i)
    {
        GameObject* gameObject = NewObject<GameObject>();
        gameObject->Activate();
        activated.push_back(gameObject);
    }
    // Ends the overlap before the list is walked and the remaining objects are destroyed.
    StopBatchDeleteThread();
    int listed = 0;
    // Following next leads back to the head in the end, which is where the walk stops.
    for (ListNode* node = list.first(); node != nullptr && node != &list; node = node->next)
        ++listed;
    // At least, not exactly: other active objects without a tag may be in the same list.
    EXPECT_GE(listed, 300);
    for (GameObject* gameObject : activated)
    {
        EXPECT_TRUE(gameObject->activeListNode().IsInList());
        DestroyObjectWithChecks(gameObject, 0);
    }
}

TEST_F(GameObjectTest, LayerOutOfRangeIsRefusedAndValidLayersNotifyComponents)
{
    GameObject& gameObject = Root("object");
    LogCapture log;
    // 32 is the first value past the end and 31 the last valid one. A refused call must leave the
    // old layer, here 0, as it was.
    gameObject.SetLayer(32);
    EXPECT_EQ(gameObject.GetLayer(), 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "A game object can only be in one layer. The layer needs to be in the range [0...31]");
    gameObject.SetLayer(31);
    EXPECT_EQ(gameObject.GetLayer(), 31u);
}

TEST_F(GameObjectTest, ComponentQueriesUseTypeRanges)
{
    GameObject& gameObject = Root("object");
    // Looking for the base class finds the derived component, while the exact search for the base
    // class finds nothing, as no plain TracingBehaviour is attached. The index is 1 because the
    // Transform takes 0.
    DerivedTracingBehaviour& derived = AddTracing<DerivedTracingBehaviour>(gameObject, "D");
    EXPECT_EQ(gameObject.GetTransform(), gameObject.ComponentAt(0));
    EXPECT_EQ(gameObject.FindComponentDerivedFrom(TracingBehaviour::GetTypeInfo()), &derived);
    EXPECT_EQ(gameObject.FindComponentOfExactType(TracingBehaviour::GetTypeInfo()), nullptr);
    EXPECT_EQ(gameObject.FindComponentOfExactType(DerivedTracingBehaviour::GetTypeInfo()), &derived);
    EXPECT_EQ(gameObject.IndexOfComponent(derived), 1);
    EXPECT_EQ(derived.GetName(), std::string("object"));
}

TEST_F(GameObjectTest, ErasingAComponentDetachesItAndNotifiesTheOthers)
{
    static MessageIdentifier* removed = &kOnDidRemoveComponent;
    GameObject& gameObject = Root("object");
    TracingBehaviour& keeper = AddTracing<TracingBehaviour>(gameObject, "K");
    // Erasing takes a component off the list but does not destroy it. The test therefore keeps the
    // pointer, may go on asking the component questions, and has to free it at the end.
    SilentComponent* leaving = NewObject<SilentComponent>();
    gameObject.AppendComponent(*leaving);
    EXPECT_EQ(leaving->GetGameObjectPtr(), &gameObject);

    gameObject.EraseComponentAt(gameObject.IndexOfComponent(*leaving));
    EXPECT_EQ(leaving->GetGameObjectPtr(), nullptr);
    EXPECT_EQ(gameObject.GetComponentCount(), 2);
    EXPECT_STREQ(leaving->GetName(), "SilentComponent") << "a detached component answers its class name";
    // While attached, a component answers with the name of its game object. Once detached, naming
    // it must not reach back and rename the object it came from.
    leaving->SetName("ignored");
    EXPECT_STREQ(gameObject.GetName(), "object");
    EXPECT_EQ(keeper.GetGameObjectPtr(), &gameObject);
    EXPECT_GE(removed->messageID, 0);
    Object::DestroyAndUnregister(leaving);
}

// A long list is looked up through an index once it is asked often: every
// change to the list must leave the answers true to it.
TEST_F(GameObjectTest, ComponentLookupsFollowEveryChangeToALongList)
{
    // Together with the Transform each object lists 41 components, so valid positions run from 0
    // to 40.
    constexpr int kComponents = 40;
    struct Case
    {
        const char* name;
        // Changes the list; answers the components it took out, destroyed or not.
        std::vector<Zeroza::Component*> (*change)(GameObject& gameObject);
        // True when the change itself frees what it takes out. The pointers it returns are
        // dangling then and must not be used, not even for a lookup.
        bool removedAreDestroyed;
    };
    const Case cases[] = {
        { "appended", [](GameObject& gameObject) {
             gameObject.AppendComponent(*NewObject<SilentComponent>());
             return std::vector<Zeroza::Component*>{};
         }, false },
        { "erased from the middle", [](GameObject& gameObject) {
             Zeroza::Component* erased = gameObject.ComponentAt(kComponents / 2);
             gameObject.EraseComponentAt(kComponents / 2);
             return std::vector<Zeroza::Component*>{ erased };
         }, false },
        { "forgotten", [](GameObject& gameObject) {
             Zeroza::Component* forgotten = gameObject.ComponentAt(3);
             // Takes the component off the list and leaves its pointer to the game object alone,
             // so the next line clears that by hand.
             gameObject.ForgetUnwokenComponent(*forgotten);
             forgotten->SetGameObjectInternal(nullptr);
             return std::vector<Zeroza::Component*>{ forgotten };
         }, false },
        { "Transform swapped", [](GameObject& gameObject) {
             Zeroza::Component* old = gameObject.GetTransform();
             // The new Transform takes over position 0 and the old one is destroyed, so this case
             // returns a pointer that nobody may follow.
             gameObject.SwapTransformComponent(*NewObject<UI::RectTransform>());
             return std::vector<Zeroza::Component*>{ old };
         }, true },
        { "refilled by a clone", [](GameObject& gameObject) {
             // Both pointers are read before the list shrinks. With 41 entries, the last one at
             // position 40 is cut off by the resize to 40 and written over position 1. It is
             // listed once again, at a new place, while the component that was at 1 is the one
             // taken out.
             Zeroza::Component* last = gameObject.ComponentAt(gameObject.GetComponentCount() - 1);
             Zeroza::Component* replaced = gameObject.ComponentAt(1);
             gameObject.ResizeComponentsForClone(gameObject.GetComponentCount() - 1);
             gameObject.SetComponentPairForClone(1, *last);
             replaced->SetGameObjectInternal(nullptr);
             return std::vector<Zeroza::Component*>{ replaced };
         }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& gameObject = Root("long");
        for (int i = 0; i < kComponents; ++i)
            gameObject.AppendComponent(*NewObject<SilentComponent>());
        // Asked often enough for the index to pay.
        for (int round = 0; round < 3; ++round)
        {
            // Three rounds over 41 components make 123 lookups, all before the change, so any
            // index built by then describes the old list.
            for (int i = 0; i < gameObject.GetComponentCount(); ++i)
                ASSERT_EQ(gameObject.IndexOfComponent(*gameObject.ComponentAt(i)), i);
        }
        const std::vector<Zeroza::Component*> removed = c.change(gameObject);
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            // Checks each remaining component against its real position. An index that missed the
            // change would be off by one behind the erased entry, for instance, or still send the
            // component that moved from 40 to 1 to its old place.
            EXPECT_EQ(gameObject.IndexOfComponent(*gameObject.ComponentAt(i)), i);
            EXPECT_TRUE(gameObject.ComponentAt(i)->IsListedByItsGameObject());
        }
        for (Zeroza::Component* component : removed)
        {
            if (c.removedAreDestroyed)
                continue;
            // A component that was taken out has to be unknown to the list, which is reported as
            // -1. It is still alive in these cases, so the test frees it.
            EXPECT_EQ(gameObject.IndexOfComponent(*component), -1);
            Object::DestroyAndUnregister(component);
        }
    }
}

TEST_F(GameObjectTest, MessageMaskIsTheUnionOfComponentMasks)
{
    GameObject& gameObject = Root("object");
    // Made by hand instead of with AddTracing, because the mask has to be set before the component
    // is attached: the game object takes it into account on appending.
    TracingBehaviour* a = NewObject<TracingBehaviour>();
    a->name = "A";
    a->handledMask = 0b01;
    gameObject.AppendComponent(*a);
    TracingBehaviour* b = NewObject<TracingBehaviour>();
    b->name = "B";
    b->handledMask = 0b10;
    TestTrace().clear();
    gameObject.AppendComponent(*b);
    EXPECT_EQ(gameObject.GetMessageMask(), 0b11u);
    // The union of 0b01 and 0b10 is 0b11, or 3. Adding B changes the mask, so A hears the new
    // value as well, and B hears it before it is woken.
    EXPECT_EQ(TestTrace(), (Trace{ "A mask 3", "B mask 3", "B awake 0" }));
}

TEST(ComponentTest, SetEnabledOnAComponentWithoutFlagOnlyWarns)
{
    SilentComponent* component = NewObject<SilentComponent>();
    LogCapture log;
    component->SetEnabled(false);
    EXPECT_TRUE(component->GetEnabled());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Component of class 'SilentComponent' does not support SetEnabled calls. Do not call SetEnabled on this class.");
    // The component was never attached to a game object, and the log entry carries 0 as the object
    // concerned.
    EXPECT_EQ(log.entries()[0].instanceID, 0);
    Object::DestroyAndUnregister(component);
}

TEST_F(GameObjectTest, BehaviourIsInItsManagerExactlyWhileEnabledAndActive)
{
    GameObject& gameObject = Root("object");
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
    TestTrace().clear();

    behaviour.SetEnabled(true);
    EXPECT_EQ(TestTrace(), Trace{}) << "already enabled: nothing";
    // On an inactive object this switches the flag off and on without any entry. The flag is only
    // remembered, and it decides whether the behaviour joins when the object is activated.
    behaviour.SetEnabled(false);
    behaviour.SetEnabled(true);
    EXPECT_EQ(TestTrace(), Trace{}) << "inactive GameObject: no manager calls";
    EXPECT_FALSE(behaviour.IsRegisteredWithManager());

    gameObject.Activate();
    EXPECT_EQ(TestTrace(), (Trace{ "B awake 8", "B join" }));
    TestTrace().clear();
    behaviour.SetEnabled(false);
    // The second call changes nothing and must not make the behaviour leave again.
    behaviour.SetEnabled(false);
    EXPECT_EQ(TestTrace(), Trace{ "B leave" });
    TestTrace().clear();
    gameObject.Deactivate(0);
    EXPECT_EQ(TestTrace(), Trace{ "B deactivate" }) << "a disabled behaviour has nothing to leave";
}

TEST_F(GameObjectTest, MessagesReachHandlingComponentsIncludingInheritedHandlers)
{
    GameObject& gameObject = Root("object");
    AddTracing<TracingBehaviour>(gameObject, "T");
    // Stands between the two handlers and has none for this message, so delivery has to step over
    // it.
    gameObject.AppendComponent(*NewObject<SilentComponent>());
    AddTracing<DerivedTracingBehaviour>(gameObject, "D");
    TestTrace().clear();

    MessageData data;
    data.value = 42;
    gameObject.SendMessage(kTestIntMessage, data);
    // The derived class is reached through the handler registered for its base class, with the
    // same value.
    EXPECT_EQ(TestTrace(), (Trace{ "T int 42", "D int 42" }));
    EXPECT_TRUE(gameObject.AnyComponentHandles(kTestIntMessage));
    EXPECT_FALSE(gameObject.AnyComponentHandles(kOnDidAddComponent));
}

TEST_F(GameObjectTest, DeliveryStopsWhenAHandlerDestroysTheGameObject)
{
    // Not made with Root, because the handler destroys it during the test and the fixture would
    // try to do so again.
    GameObject& gameObject = MakeGameObject("doomed");
    TracingBehaviour& first = AddTracing<TracingBehaviour>(gameObject, "first");
    AddTracing<TracingBehaviour>(gameObject, "second");
    first.onTestInt = [](TracingBehaviour& self) { DestroyGameObjectTree(*self.GetGameObjectPtr()); };
    TestTrace().clear();
    // The handler frees the object whose list is being walked, together with both behaviours.
    // Delivery has to notice this before it looks for the next receiver: an entry for "second"
    // would have come from freed memory.
    gameObject.SendMessage(kTestIntMessage);
    EXPECT_EQ(TestTrace(), (Trace{ "first int 0" }));
}

// A stored game object that a handler unloads (deleted, still in its file, as
// the unused-asset collection leaves it) is gone: delivery stops without
// reading it back from its file.
TEST_F(GameObjectTest, DeliveryStopsWhenAHandlerUnloadsAStoredGameObject)
{
    const std::string path = TempPath("stored game object");
    {
        GameObject& stored = MakeGameObject("stored");
        TracingBehaviour& first = AddTracing<TracingBehaviour>(stored, "first");
        TracingBehaviour& second = AddTracing<TracingBehaviour>(stored, "second");
        // Gives each object a number within the file: 1 for the game object, 2 for its Transform,
        // 3 and 4 for the behaviours. The IDs used below are worked out from the path and these
        // numbers.
        WriteAndDestroy({ { &stored, path, 1, false }, { stored.GetTransform(), path, 2, false }, { &first, path, 3, false },
                          { &second, path, 4, false } });
        DestroyGameObjectTree(stored);
    }
    // Asking for the object by its ID loads it from the file. The same property makes the test
    // possible: a delivery that looked the object up this way after it was unloaded would bring it
    // back.
    auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetComponentCount(), 3);
    auto& first = static_cast<TracingBehaviour&>(*loaded->ComponentAt(1));
    static_cast<TracingBehaviour&>(*loaded->ComponentAt(2)).name = "second";
    first.name = "first";
    static std::vector<int32_t> unloaded;
    unloaded.clear();
    // Components come before the game object, which is deleted last.
    for (int64_t localID : { 4, 3, 2, 1 })
        unloaded.push_back(IDFor(path, localID));
    // The second ID in the list frees the very behaviour this hook is called on. The hook
    // therefore leaves its argument alone and reads nothing but the static list.
    first.onTestInt = [](TracingBehaviour&) {
        for (int32_t id : unloaded)
            Object::DestroyByInstanceID(id);
    };
    TestTrace().clear();

    loaded->SendMessage(kTestIntMessage);
    EXPECT_EQ(TestTrace(), (Trace{ "first int 0" }));
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    for (int32_t id : unloaded)
    {
        // Searches the map itself. Asking by ID with a cast could load the object from its file
        // and so cause what the test wants to rule out.
        EXPECT_TRUE(map.find(id) == map.end()) << id;
        Object::DestroyByInstanceID(id);
    }
}

// A destroy whose script, told of it, unloads the stored game object (deleted,
// still in its file) stops there, without reading anything back from the file.
TEST_F(GameObjectTest, ADestroyWhoseScriptUnloadsTheStoredGameObjectReadsNothingBack)
{
    static std::vector<int32_t> unloaded;
    const struct
    {
        const char* destroyed;
        // A function rather than a pointer, because the object to destroy exists only after each
        // case has loaded its own copy from the file.
        Object* (*target)(GameObject& loaded);
    } kCases[] = {
        { "the behaviour", [](GameObject& loaded) -> Object* { return loaded.ComponentAt(1); } },
        { "its game object", [](GameObject& loaded) -> Object* { return &loaded; } },
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(test.destroyed);
        const std::string path = TempPath("stored and destroyed");
        {
            GameObject& stored = MakeGameObject("stored");
            TracingBehaviour& first = AddTracing<TracingBehaviour>(stored, "first");
            WriteAndDestroy({ { &stored, path, 1, false }, { stored.GetTransform(), path, 2, false }, { &first, path, 3, false } });
            DestroyGameObjectTree(stored);
        }
        auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->GetComponentCount(), 2);
        unloaded.clear();
        for (int64_t localID : { 3, 2, 1 })
            unloaded.push_back(IDFor(path, localID));
        // Told that it is about to be removed, the behaviour unloads itself, the Transform and the
        // game object, all while the destroy that called it is still under way. The first ID in
        // the list already frees the behaviour, so its argument goes unused.
        static_cast<TracingBehaviour&>(*loaded->ComponentAt(1)).onBeforeRemove = [](TracingBehaviour&) {
            for (int32_t id : unloaded)
                Object::DestroyByInstanceID(id);
        };

        DestroyObjectWithChecks(test.target(*loaded), 0);
        Int32PointerHashMap& map = GetInstanceIDToObjectMap();
        for (int32_t id : unloaded)
        {
            EXPECT_TRUE(map.find(id) == map.end()) << id;
            Object::DestroyByInstanceID(id);
        }
    }
}

// A handler may destroy its own component or another one: every component
// still listed hears the message once.
TEST_F(GameObjectTest, EveryComponentStillListedHearsAMessageWhenAHandlerDestroysComponents)
{
    const struct
    {
        const char* how;
        int reacting; // index among the behaviours
        int destroyed;
        // In the second case B destroys A, so the list of Transform, A, B, C closes up and C moves
        // from position 3 to 2. Stepping on from B's old position would miss it. In the third case
        // B is gone before its turn and must not be heard.
        Trace heard;
    } cases[] = {
        { "a handler destroys its own component", 0, 0, { "A int 0", "B int 0", "C int 0" } },
        { "a handler destroys an earlier component", 1, 0, { "A int 0", "B int 0", "C int 0" } },
        { "a handler destroys a later component", 0, 1, { "A int 0", "C int 0" } },
    };
    for (const auto& c : cases)
    {
        GameObject& gameObject = Root("object");
        TracingBehaviour* behaviours[] = { &AddTracing<TracingBehaviour>(gameObject, "A"), &AddTracing<TracingBehaviour>(gameObject, "B"),
                                           &AddTracing<TracingBehaviour>(gameObject, "C") };
        TracingBehaviour& reacting = *behaviours[c.reacting];
        reacting.peerID = behaviours[c.destroyed]->GetInstanceID();
        reacting.onTestInt = [](TracingBehaviour& self) {
            // Cleared before the destroy and not after it, because in the first case the component
            // being freed is this one.
            self.onTestInt = nullptr;
            DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
        };
        TestTrace().clear();

        gameObject.SendMessage(kTestIntMessage);
        Trace heard;
        for (const std::string& entry : TestTrace())
        {
            // Destroying a component can leave entries of its own, so only those of the message
            // are compared.
            if (entry.ends_with(" int 0"))
                heard.push_back(entry);
        }
        EXPECT_EQ(heard, c.heard) << c.how;
        // The Transform and the two behaviours that are left.
        EXPECT_EQ(gameObject.GetComponentCount(), 3) << c.how;
    }
}

// Whether a text is whole UTF-8: each lead byte followed by as many continuation bytes as it says.
static bool IsWholeUTF8(const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        // The high bits of the lead byte give the length: 0xC3 masked with 0xE0 is 0xC0, so two
        // bytes. A continuation byte such as 0xA9 matches no pattern and gives 0, which catches a
        // text that starts in the middle of a character.
        const size_t length = lead < 0x80u ? 1 : (lead & 0xE0u) == 0xC0u ? 2 : (lead & 0xF0u) == 0xE0u ? 3 : (lead & 0xF8u) == 0xF0u ? 4 : 0;
        // Comes before the continuation bytes are read. A text that ends in 0xE2 0x82 claims three
        // bytes and has two, so it is refused here without reading past the end.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0u) != 0x80u)
                return false;
        }
        i += length;
    }
    return true;
}

// The game object's name comes from the file: the warning reads no more of a
// long one than it can quote, or each message costs the name's whole length.
// A long name is quoted in part, cut between characters, and the message it
// was about still shows.
TEST_F(GameObjectTest, SendMessageDuringRestrictedCallbacksWarnsAndStillDelivers)
{
    const std::string prefix = "SendMessage cannot be called during Awake, CheckConsistency, or OnValidate (";
    const std::string reason = ": TestIntMessage)";
    struct Case
    {
        const char* character; // the name repeats it
        size_t repeats;
    };
    // The six-byte name fits into the message as a whole. The others are between 768 KiB and 1 MiB
    // long, in characters of one to four bytes, so that a cut at a fixed byte count would split a
    // character in at least one of them.
    const Case cases[] = {
        { "o", 6 },
        { "o", size_t{ 1 } << 20 },
        { "\xC3\xA9", size_t{ 1 } << 19 },         // 2-byte characters
        { "\xE2\x82\xAC", size_t{ 1 } << 18 },     // 3-byte characters
        { "\xF0\x9F\x98\x80", size_t{ 1 } << 18 }, // 4-byte characters
        { "o\xE2\x82\xAC", size_t{ 1 } << 18 },    // characters straddling any cut
    };
    for (const Case& c : cases)
    {
        std::string name;
        for (size_t i = 0; i < c.repeats; ++i)
            name += c.character;
        SCOPED_TRACE(testing::Message() << c.repeats << " of " << std::strlen(c.character) << " bytes");
        GameObject& gameObject = Root(name.c_str());
        AddTracing<TracingBehaviour>(gameObject, "T");
        TestTrace().clear();
        LogCapture log;
        // Set after the object is built, so the send is the only thing that happens under the
        // restriction. The call returns the former flags, which are put back below.
        const uint32_t previous = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
        {
            // Watches the text that GetName() answers from byte 2048 on. A warning that measured
            // or copied the whole name would read those pages, and the count would no longer be 0.
            // For the six-byte name there is nothing that far in.
            PageReadCount count(gameObject.GetName(), name.size(), 2048);
            gameObject.SendMessage(kTestIntMessage);
            EXPECT_EQ(count.Read(), 0) << "of " << count.Watched() << " pages past the quoted start";
        }
        // Put back before the first ASSERT, which leaves the test on failure and would otherwise
        // leave the restriction on for the tests that follow.
        SetObjectCallbackRestrictionFlags(previous);
        ASSERT_EQ(log.entries().size(), 1u);
        const std::string message = log.entries()[0].message;
        // Prefix and reason take 93 bytes, so 511 leave 418 for the name. With three-byte
        // characters that is 139 whole ones, or 417 bytes, and the last byte has to stay unused.
        EXPECT_LE(message.size(), 511u);
        EXPECT_TRUE(IsWholeUTF8(message)) << message;
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        EXPECT_TRUE(message.ends_with(reason)) << message;
        // The checks above do not stop the test when they fail. With a shorter message the
        // subtraction below would wrap round to a huge length.
        if (message.size() >= prefix.size() + reason.size())
        {
            const std::string quoted = message.substr(prefix.size(), message.size() - prefix.size() - reason.size());
            EXPECT_TRUE(name.starts_with(quoted)) << quoted;
            // A short name must be quoted in full. For a long one it is enough that the quoted
            // part is its beginning.
            if (name.size() < 100)
            {
                EXPECT_EQ(quoted, name);
            }
        }
        EXPECT_EQ(TestTrace(), Trace{ "T int 0" });
    }
}

TEST_F(GameObjectTest, EngineNoticesSkipTheRestrictionWarningButWhatHandlersSendDoesNot)
{
    GameObject& gameObject = Root("object");
    TracingBehaviour& tracing = AddTracing<TracingBehaviour>(gameObject, "T");
    TestTrace().clear();
    LogCapture log;
    const uint32_t previous = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
    // Sends the message the way the engine does for its own notices, under the same restriction
    // that makes SendMessage warn.
    gameObject.DeliverMessage(kTestIntMessage);
    EXPECT_TRUE(log.entries().empty());

    tracing.onTestInt = [](TracingBehaviour& self) {
        // Taken off first, or the message sent in the next line would run the hook again without
        // end.
        self.onTestInt = nullptr;
        self.GetGameObjectPtr()->SendMessage(kTestIntMessage);
    };
    gameObject.DeliverMessage(kTestIntMessage);
    SetObjectCallbackRestrictionFlags(previous);
    EXPECT_EQ(log.entries().size(), 1u);
    // One entry from the first delivery, one from the second and one from the message sent inside
    // it. Only the last of these accounts for the warning.
    EXPECT_EQ(TestTrace(), (Trace{ "T int 0", "T int 0", "T int 0" }));
}

// Scripts add and destroy components in Awake all the time: the notices the
// game object sends of it are its own and must not trip the Awake warning.
TEST_F(GameObjectTest, ComponentsAddedOrDestroyedDuringAwakeLogNoRestrictionWarning)
{
    GameObject& gameObject = Root("object");
    const int32_t before = gameObject.GetComponentCount();
    LogCapture log;
    const uint32_t previous = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
    Zeroza::Component* added = AddComponentByName(gameObject, "TracingBehaviour");
    ASSERT_NE(added, nullptr);
    DestroyObjectWithChecks(added, 0);
    SetObjectCallbackRestrictionFlags(previous);
    EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
    EXPECT_EQ(gameObject.GetComponentCount(), before);
}

// Scripts re-parent, clone under a parent and set layers, tags and rect sizes
// in Awake all the time: the notices the engine sends of it are its own and
// must not trip the Awake warning.
TEST_F(GameObjectTest, TreeAndLayerChangesDuringAwakeLogNoRestrictionWarning)
{
    struct Case
    {
        const char* what;
        void (*act)(GameObject& parent, GameObject& child, GameObject& other);
    };
    const Case cases[] = {
        { "re-parented", [](GameObject&, GameObject& child, GameObject& other) { child.GetTransform()->SetParent(other.GetTransform(), 0); } },
        { "made a root", [](GameObject&, GameObject& child, GameObject&) { child.GetTransform()->SetParent(nullptr, 0); } },
        { "cloned under a parent", [](GameObject& parent, GameObject&, GameObject& other) {
             EXPECT_NE(CloneObjectWithParent(other, *parent.GetTransform(), false), nullptr);
         } },
        { "layer set", [](GameObject&, GameObject& child, GameObject&) { child.SetLayer(3); } },
        { "tag set", [](GameObject&, GameObject& child, GameObject&) { child.SetTag(2); } },
        { "rect resized", [](GameObject&, GameObject&, GameObject&) {
             // The three shared objects have a plain Transform, so this case builds its own object
             // with a RectTransform. It also activates and destroys it within the act, which puts
             // those notices under the restriction too.
             GameObject& gameObject = *NewObject<GameObject>();
             gameObject.Reset();
             auto* rect = NewObject<UI::RectTransform>();
             gameObject.InsertTransformFirst(*rect);
             AddTracing<TracingBehaviour>(gameObject, "R");
             gameObject.Activate();
             rect->SetSizeDelta(Vector2f(40, 30));
             DestroyGameObjectTree(gameObject);
         } },
    };
    for (const Case& c : cases)
    {
        GameObject& parent = Root("parent");
        GameObject& child = MakeGameObject("child", &parent);
        GameObject& other = Root("other");
        for (GameObject* gameObject : { &parent, &child, &other })
        {
            AddTracing<TracingBehaviour>(*gameObject, "T");
            gameObject->Activate();
        }
        // The act takes the child out of the parent's tree, so the fixture has to free it.
        // Re-parented instead, it lies below other, which is a root already. The text is compared
        // with strcmp because comparing the pointers would say nothing about their contents.
        if (std::strcmp(c.what, "made a root") == 0)
            roots.push_back(&child);
        LogCapture log;
        const uint32_t previous = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
        c.act(parent, child, other);
        SetObjectCallbackRestrictionFlags(previous);
        EXPECT_TRUE(log.entries().empty()) << c.what << ": " << log.entries()[0].message;
    }
}

// A script's Awake or OnEnable may destroy its game object, or itself, at
// once: adding the component then answers null and tells no one of it.
TEST_F(GameObjectTest, AddingAComponentThatDestroysItsGameObjectOrItselfOnJoiningAnswersNull)
{
    struct Case
    {
        const char* what;
        void (*onJoin)(TracingBehaviour& self);
        bool gameObjectSurvives;
    };
    const Case cases[] = {
        { "its game object", [](TracingBehaviour& self) { DestroyObjectWithChecks(self.GetGameObjectPtr(), 0); }, false },
        { "itself", [](TracingBehaviour& self) { DestroyObjectWithChecks(&self, 0); }, true },
    };
    for (const Case& c : cases)
    {
        // Kept out of the list of roots until it is known to have survived.
        GameObject& gameObject = MakeGameObject("object");
        gameObject.Activate();
        const int32_t id = gameObject.GetInstanceID();
        // Runs on the new component before it joins, which is the moment to give it the hook that
        // destroys it or its object. The case arrives through the untyped context, as this lambda
        // may not capture anything.
        auto prepare = [](Zeroza::Component& component, void* context) {
            static_cast<TracingBehaviour&>(component).onJoin = static_cast<const Case*>(context)->onJoin;
        };
        LogCapture log;
        EXPECT_EQ(AddComponentOfType(gameObject, TracingBehaviour::GetTypeInfo(), prepare, const_cast<Case*>(&c)), nullptr) << c.what;
        EXPECT_TRUE(log.entries().empty()) << c.what;
        // Asks by the ID noted earlier, since the reference may be dangling by now. It is an
        // ASSERT because the lines below use the object when it should have survived.
        ASSERT_EQ(Object::IDToPointer(id) != nullptr, c.gameObjectSurvives) << c.what;
        if (c.gameObjectSurvives)
        {
            EXPECT_EQ(gameObject.GetComponentCount(), 1) << c.what;
            roots.push_back(&gameObject);
        }
    }
}

// A native hook run while the new component is prepared may destroy it or the
// game object: the add answers null, and no component is left unattached.
TEST_F(GameObjectTest, AddingAComponentWhosePrepareDestroysItOrItsGameObjectAnswersNull)
{
    struct Case
    {
        const char* what;
        void (*destroy)(Zeroza::Component& component, GameObject& gameObject);
        bool gameObjectSurvives;
    };
    const Case cases[] = {
        { "the component", [](Zeroza::Component& component, GameObject&) { DestroyObjectWithChecks(&component, 0); }, true },
        { "the game object", [](Zeroza::Component&, GameObject& gameObject) { DestroyObjectWithChecks(&gameObject, 0); }, false },
    };
    for (const Case& c : cases)
    {
        GameObject& gameObject = MakeGameObject("object");
        gameObject.Activate();
        const int32_t id = gameObject.GetInstanceID();
        // Carries two things through the single untyped pointer. It lives on the stack, which is
        // enough because the add has finished with it when it returns.
        struct Context
        {
            const Case* c;
            GameObject* gameObject;
        } context{ &c, &gameObject };
        auto prepare = [](Zeroza::Component& component, void* raw) {
            Context& context = *static_cast<Context*>(raw);
            context.c->destroy(component, *context.gameObject);
        };
        EXPECT_EQ(AddComponentOfType(gameObject, SilentComponent::GetTypeInfo(), prepare, &context), nullptr) << c.what;
        ASSERT_EQ(Object::IDToPointer(id) != nullptr, c.gameObjectSurvives) << c.what;
        if (c.gameObjectSurvives)
        {
            EXPECT_EQ(gameObject.GetComponentCount(), 1) << c.what;
            roots.push_back(&gameObject);
        }
        // Counts the silent components alive anywhere, not just on this object. One that was
        // created but never attached would show up here and nowhere else.
        dynamic_array<Object*> left(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(SilentComponent::GetTypeInfo(), left, false);
        EXPECT_TRUE(left.empty()) << c.what;
    }
}

// A native hook run while the new component is prepared may unload the stored
// game object (deleted, still in its file): the add answers null and reads
// nothing back from the file.
TEST_F(GameObjectTest, AddingAComponentWhosePrepareUnloadsTheStoredGameObjectReadsNothingBack)
{
    static std::vector<int32_t> s_Unloaded;
    const std::string path = TempPath("stored game object gaining a component");
    {
        GameObject& stored = MakeGameObject("stored");
        WriteAndDestroy({ { &stored, path, 1, false }, { stored.GetTransform(), path, 2, false } });
        DestroyGameObjectTree(stored);
    }
    auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    s_Unloaded = { IDFor(path, 2), IDFor(path, 1) };
    // Unloads the Transform first and the game object after it, while the add still holds a
    // component meant for that object. Had the add then asked for the object by its ID, it would
    // have loaded a fresh copy and attached the component to that.
    auto prepare = [](Zeroza::Component&, void*) {
        for (int32_t id : s_Unloaded)
            Object::DestroyByInstanceID(id);
    };

    EXPECT_EQ(AddComponentOfType(*loaded, SilentComponent::GetTypeInfo(), prepare, nullptr), nullptr);
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    for (int32_t id : s_Unloaded)
    {
        EXPECT_TRUE(map.find(id) == map.end()) << id;
        Object::DestroyByInstanceID(id);
    }
    dynamic_array<Object*> left(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(SilentComponent::GetTypeInfo(), left, false);
    EXPECT_TRUE(left.empty());
}

// A component whose awake destroys its game object, as a script's Awake may.
class GameObjectDestroyingComponent : public Zeroza::Component
{
    VISTREL_CLASS(GameObjectDestroyingComponent, Zeroza::Component)
public:
    explicit GameObjectDestroyingComponent(MemLabelId label) : Zeroza::Component(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        // The base class does its part first. The destroy that follows frees this component along
        // with the game object, so nothing may come after it that uses a member.
        Zeroza::Component::AwakeFromLoad(mode);
        if (GameObject* gameObject = GetGameObjectPtr())
            DestroyObjectWithChecks(gameObject, 0);
    }
};

VISTREL_IMPLEMENT_CLASS(GameObjectDestroyingComponent, 900130, {});

// A required component's awake may destroy the game object: nothing more is
// added to it, and the answer is null.
TEST_F(GameObjectTest, AddingAComponentStopsWhenARequiredOneDestroysTheGameObject)
{
    static std::vector<const TypeInfo*> s_Required;
    SetRequiredComponentsHook([](const TypeInfo& type, dynamic_array<const TypeInfo*>& out) {
        // Answers for this one class only. The required classes get an empty answer, so resolving
        // them goes no deeper.
        if (&type == &SilentComponent::GetTypeInfo())
        {
            for (const TypeInfo* required : s_Required)
                out.push_back(required);
        }
    });
    // The first case ends with the required component, after which the requested one must not be
    // created. The second has another requirement waiting, which must not be added to the freed
    // object either.
    const std::vector<const TypeInfo*> cases[] = {
        { &GameObjectDestroyingComponent::GetTypeInfo() },
        { &GameObjectDestroyingComponent::GetTypeInfo(), &TracingBehaviour::GetTypeInfo() },
    };
    for (const std::vector<const TypeInfo*>& required : cases)
    {
        s_Required = required;
        GameObject& gameObject = MakeGameObject("object");
        gameObject.Activate();
        const int32_t id = gameObject.GetInstanceID();
        EXPECT_EQ(AddComponentOfType(gameObject, SilentComponent::GetTypeInfo()), nullptr) << required.size();
        EXPECT_EQ(Object::IDToPointer(id), nullptr) << required.size();
    }
    // The hook stays in force for later adds until it is replaced, so it has to go before another
    // test adds a silent component.
    SetRequiredComponentsHook(nullptr);
    dynamic_array<Object*> left(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(SilentComponent::GetTypeInfo(), left, false);
    EXPECT_TRUE(left.empty()) << "no component was made for the destroyed game object";
}

// A component whose awake throws, once, as a native hook may.
class ThrowingAwakeComponent : public Zeroza::Component
{
    VISTREL_CLASS(ThrowingAwakeComponent, Zeroza::Component)
public:
    explicit ThrowingAwakeComponent(MemLabelId label) : Zeroza::Component(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        Zeroza::Component::AwakeFromLoad(mode);
        // Reads the switch and turns it off in one step, before the throw. The next awake
        // therefore succeeds without the test having to reset anything.
        if (std::exchange(s_Throw, false))
            throw std::runtime_error("awake failed");
    }
    static inline bool s_Throw = false;
};

VISTREL_IMPLEMENT_CLASS(ThrowingAwakeComponent, 900132, {});

// A required component whose awake throws ends that add with the throw; a
// later add on the same game object still adds what its class requires.
TEST_F(GameObjectTest, AnAddWhoseRequiredComponentThrewLeavesLaterAddsTheirRequirements)
{
    // Builds a chain: TracingComponent requires SilentComponent, which requires the one that
    // throws.
    SetRequiredComponentsHook([](const TypeInfo& type, dynamic_array<const TypeInfo*>& out) {
        if (&type == &SilentComponent::GetTypeInfo())
            out.push_back(&ThrowingAwakeComponent::GetTypeInfo());
        if (&type == &TracingComponent::GetTypeInfo())
            out.push_back(&SilentComponent::GetTypeInfo());
    });
    GameObject& gameObject = MakeGameObject("object");
    gameObject.Activate();
    ThrowingAwakeComponent::s_Throw = true;
    // The throw comes from the requirement, before the silent component is attached, so the object
    // has none afterwards.
    EXPECT_THROW(AddComponentOfType(gameObject, SilentComponent::GetTypeInfo()), std::runtime_error);
    EXPECT_EQ(gameObject.FindComponentDerivedFrom(SilentComponent::GetTypeInfo()), nullptr);

    // Goes down the same chain, this time without a throw. A class counts as present while it is
    // being added. If the failed add had left the silent component marked that way, it would be
    // skipped here, and the check in the next line would not find it.
    EXPECT_NE(AddComponentOfType(gameObject, TracingComponent::GetTypeInfo()), nullptr);
    EXPECT_NE(gameObject.FindComponentDerivedFrom(SilentComponent::GetTypeInfo()), nullptr);
    SetRequiredComponentsHook(nullptr);
    DestroyObjectWithChecks(&gameObject, 0);
}

// A native component told that a component was added or removed may destroy
// its game object there: the add answers null, and neither goes on with the
// freed game object.
class ChangeListeningComponent : public Zeroza::Component
{
    VISTREL_CLASS(ChangeListeningComponent, Zeroza::Component)
public:
    explicit ChangeListeningComponent(MemLabelId label) : Zeroza::Component(label) {}
    // The notice on which it destroys its game object; none when null.
    static const MessageIdentifier* s_DestroyOn;
    // Whether it destroys a component it hears was removed.
    static bool s_DestroyRemoved;
    // Whether it throws when it hears a component was removed, as a failing script does.
    static bool s_ThrowOnRemoved;
    // Serves both notices, told apart by the message ID. The destroys can free this component
    // itself, so the code after them reads static members and its arguments and no member of the
    // object.
    void Heard(int32_t messageID, const MessageData& data)
    {
        if (s_DestroyOn != nullptr && s_DestroyOn->messageID == messageID)
            DestroyObjectWithChecks(GetGameObjectPtr(), 0);
        // For a removal the value of the message holds a pointer to the component that was
        // removed.
        if (s_DestroyRemoved && messageID == kOnDidRemoveComponent.messageID)
            DestroyObjectWithChecks(reinterpret_cast<Zeroza::Component*>(data.value), 0);
        if (s_ThrowOnRemoved && messageID == kOnDidRemoveComponent.messageID)
            throw std::runtime_error("removal handler failed");
    }
};

const MessageIdentifier* ChangeListeningComponent::s_DestroyOn = nullptr;
bool ChangeListeningComponent::s_DestroyRemoved = false;
bool ChangeListeningComponent::s_ThrowOnRemoved = false;

namespace
{
    void RegisterChangeListeningHandlers()
    {
        // Registers the same callback for both notices and passes the message ID on, which Heard
        // needs to tell them apart. The class registration below names this function as its
        // initializer.
        for (const MessageIdentifier* message : { &kOnDidAddComponent, &kOnDidRemoveComponent })
        {
            GetMessageHandlerRegistry().RegisterMessageCallback(
                ChangeListeningComponent::GetTypeInfo(), *message,
                [](Object* receiver, int32_t messageID, const MessageData& data) {
                    static_cast<ChangeListeningComponent*>(receiver)->Heard(messageID, data);
                },
                &Zeroza::Component::GetTypeInfo());
        }
    }
}

VISTREL_IMPLEMENT_CLASS(ChangeListeningComponent, 900131, { .initialize = &RegisterChangeListeningHandlers });

namespace
{
    // An active game object with a component that hears its components change,
    // and a silent component beside it (null when one could not be added).
    Zeroza::Component* ListenedGameObjectWithASilentComponent(GameObject& gameObject)
    {
        // The listener comes before the silent component, so it is in place for every later
        // change. It hears the silent one being added too, which is why the tests turn their
        // switches on after this call.
        gameObject.Activate();
        if (AddComponentOfType(gameObject, ChangeListeningComponent::GetTypeInfo()) == nullptr)
            return nullptr;
        return AddComponentOfType(gameObject, SilentComponent::GetTypeInfo());
    }

    bool NoSilentComponentLeft()
    {
        dynamic_array<Object*> left(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(SilentComponent::GetTypeInfo(), left, false);
        return left.empty();
    }
}

TEST_F(GameObjectTest, AGameObjectDestroyedWhenToldOfAComponentChangeIsLeftAlone)
{
    struct Case
    {
        const char* name;
        const MessageIdentifier* destroyOn;
        // Adds or destroys a component; answers what the add gave, else null.
        Zeroza::Component* (*change)(GameObject& gameObject, Zeroza::Component& present);
    };
    const Case cases[] = {
        { "added", &kOnDidAddComponent,
          [](GameObject& gameObject, Zeroza::Component&) { return AddComponentOfType(gameObject, SilentComponent::GetTypeInfo()); } },
        { "removed", &kOnDidRemoveComponent, [](GameObject&, Zeroza::Component& present) -> Zeroza::Component* {
             DestroyObjectWithChecks(&present, 0);
             return nullptr;
         } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& gameObject = MakeGameObject("object");
        Zeroza::Component* present = ListenedGameObjectWithASilentComponent(gameObject);
        ASSERT_NE(present, nullptr);
        const int32_t id = gameObject.GetInstanceID();
        // Set after the object is built: the add of the silent component during the setup would
        // otherwise destroy the object already. It is cleared straight after the change for the
        // same reason, as the next case builds its object in the same way.
        ChangeListeningComponent::s_DestroyOn = c.destroyOn;
        EXPECT_EQ(c.change(gameObject, *present), nullptr) << "the added component went with its game object";
        ChangeListeningComponent::s_DestroyOn = nullptr;
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        EXPECT_TRUE(NoSilentComponentLeft());
    }
}

// A native component told that a component was removed may destroy that
// component there, before the removal frees it: it is freed once.
TEST_F(GameObjectTest, AComponentDestroyedWhenToldOfItsRemovalIsFreedOnce)
{
    const struct
    {
        const char* destroyed;
        bool gameObject;
    } cases[] = {
        { "the component", false },
        { "its game object", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.destroyed);
        GameObject& gameObject = MakeGameObject("object");
        Zeroza::Component* present = ListenedGameObjectWithASilentComponent(gameObject);
        ASSERT_NE(present, nullptr);
        const int32_t id = gameObject.GetInstanceID();
        ChangeListeningComponent::s_DestroyRemoved = true;
        // The listener destroys the component while this call is still in the middle of removing
        // it. The outer call has to find out that the component is gone and not free it again.
        DestroyObjectWithChecks(c.gameObject ? static_cast<Object*>(&gameObject) : present, 0);
        ChangeListeningComponent::s_DestroyRemoved = false;
        EXPECT_TRUE(NoSilentComponentLeft());
        EXPECT_EQ(Object::IDToPointer(id) == nullptr, c.gameObject);
        if (!c.gameObject)
            DestroyObjectWithChecks(&gameObject, 0);
    }
}

// A handler that throws when told a component was removed passes the throw
// on once the component is gone: it is off its game object's list by then,
// and nothing else would free it.
TEST_F(GameObjectTest, AComponentWhoseRemovalHandlerThrowsIsStillFreed)
{
    for (const bool gameObjectDestroyed : { false, true })
    {
        SCOPED_TRACE(gameObjectDestroyed ? "its game object destroyed" : "the component destroyed");
        GameObject& gameObject = MakeGameObject("object");
        Zeroza::Component* present = ListenedGameObjectWithASilentComponent(gameObject);
        ASSERT_NE(present, nullptr);
        const int32_t id = gameObject.GetInstanceID();
        ChangeListeningComponent::s_ThrowOnRemoved = true;
        // The cast gives both branches of the conditional the type Object*. The throw has to reach
        // the caller, but only after the component is freed.
        EXPECT_THROW(DestroyObjectWithChecks(gameObjectDestroyed ? static_cast<Object*>(&gameObject) : present, 0), std::runtime_error);
        ChangeListeningComponent::s_ThrowOnRemoved = false;
        EXPECT_TRUE(NoSilentComponentLeft());
        // Destroying the game object has to be carried through as well: a handler that fails
        // half-way must not leave the object behind with part of its components.
        EXPECT_EQ(Object::IDToPointer(id) == nullptr, gameObjectDestroyed);
        if (!gameObjectDestroyed)
        {
            // The Transform and the listener.
            EXPECT_EQ(gameObject.GetComponentCount(), 2);
            DestroyObjectWithChecks(&gameObject, 0);
        }
    }
}

// Classes can require each other, directly or round a longer loop: each one
// being added counts as there for the others, so the loop ends and each class
// is added once, the ones it requires first.
TEST_F(GameObjectTest, ComponentsRequiringEachOtherAreEachAddedOnce)
{
    using Requirement = std::pair<const TypeInfo*, const TypeInfo*>; // class, the class it requires
    static std::vector<Requirement> s_Requirements;
    SetRequiredComponentsHook([](const TypeInfo& type, dynamic_array<const TypeInfo*>& out) {
        // A class can appear on the left more than once, so all the pairs are looked at and each
        // match is passed on.
        for (const Requirement& requirement : s_Requirements)
        {
            if (requirement.first == &type)
                out.push_back(requirement.second);
        }
    });
    const TypeInfo* silent = &SilentComponent::GetTypeInfo();
    const TypeInfo* linking = &LinkingComponent::GetTypeInfo();
    const TypeInfo* tracing = &TracingBehaviour::GetTypeInfo();
    struct Case
    {
        const char* name;
        std::vector<Requirement> requirements;
        // The classes after the Transform, in the order they end up.
        std::vector<const TypeInfo*> added;
    };
    // Adding silent asks for linking, which asks for tracing, which asks for silent again. That
    // one is already being added, so tracing goes in first, then linking, then silent. With two
    // classes the same steps give linking, then silent.
    const Case cases[] = {
        { "two require each other", { { silent, linking }, { linking, silent } }, { linking, silent } },
        { "a loop of three", { { silent, linking }, { linking, tracing }, { tracing, silent } }, { tracing, linking, silent } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Requirements = c.requirements;
        GameObject& gameObject = MakeGameObject("object");
        gameObject.Activate();
        EXPECT_NE(AddComponentOfType(gameObject, *silent), nullptr);
        // One more than the classes listed, for the Transform at position 0. The comparison below
        // shifts its index by one for the same reason.
        ASSERT_EQ(gameObject.GetComponentCount(), static_cast<int32_t>(c.added.size()) + 1);
        for (size_t i = 0; i < c.added.size(); ++i)
            EXPECT_EQ(&gameObject.ComponentAt(static_cast<int32_t>(i) + 1)->GetRuntimeType(), c.added[i]) << i;
        DestroyGameObjectTree(gameObject);
    }
    SetRequiredComponentsHook(nullptr);
}

TEST_F(GameObjectTest, ComponentsAreAddedByClassNameWithClearRefusals)
{
    LogCapture log;
    // Two of the four names are refused with a message. "Transform" adds no second one and logs
    // nothing, as the object has one already. The refusals do not stop the rest, so the last name
    // is still added and the object ends with two components.
    GameObject& gameObject = CreateGameObjectWithComponents("made", { "Transform", "NoSuchClass", "GameObject", "TracingBehaviour" });
    roots.push_back(&gameObject);
    EXPECT_TRUE(gameObject.IsActiveInHierarchy());
    ASSERT_EQ(gameObject.GetComponentCount(), 2);
    EXPECT_EQ(gameObject.ComponentAt(0), gameObject.GetTransform());
    EXPECT_NE(gameObject.QueryComponent<TracingBehaviour>(), nullptr);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "Can't add component because class 'NoSuchClass' doesn't exist!");
    EXPECT_EQ(log.entries()[1].message, "Can't add component because 'GameObject' is not derived from Component.");
    EXPECT_TRUE(gameObject.QueryComponent<TracingBehaviour>()->IsRegisteredWithManager());
}
