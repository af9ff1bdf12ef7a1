/*
 * Tests how changes to transform hierarchies reach the systems registered for them, above all when
 * a handler alters the hierarchy while it is being told of a change. Handlers are plain functions
 * with no context argument, so they talk to the tests through function-local statics: what they
 * heard goes into one list, and what they are to do once is pended in another static beforehand. A
 * test registers systems, subscribes single nodes to them, pends an action, makes one change and
 * then checks what was heard and which objects are left. All tests but the first use the
 * process-wide dispatcher, so each must unregister its systems and destroy its objects, or later
 * tests would meet them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"

namespace
{
    // What the handlers heard, as "<system> <name>".
    std::vector<std::string>& Heard()
    {
        // Shared by all tests and not reset between them, so a test clears it right before the
        // change it measures, after the setup that may itself be reported.
        static std::vector<std::string> heard;
        return heard;
    }

    // Names by transform: a destroyed transform has left its GameObject already.
    std::map<const Transform*, std::string>& Names()
    {
        // Entries stay after their transform is gone, and a new transform may get an old one's
        // address, so a test assigns the name anew for the nodes it expects to hear of. Looking up
        // an unnamed transform adds an empty name.
        static std::map<const Transform*, std::string> names;
        return names;
    }

    // The number is a template argument because a handler gets no user data: each instantiation is
    // a function of its own, and its number shows in the list which system was called.
    template<int kSystem>
    void Record(const TransformAccess* transforms, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            Transform* transform = transforms[i].hierarchy->GetTransform(transforms[i].index);
            // Goes from the entry to the transform and back to its index. A handler that ran
            // earlier may have shifted nodes, and an entry gathered before that would fail here.
            EXPECT_EQ(transform->GetTransformAccess().index, transforms[i].index) << "entries point at the node as it is now";
            Heard().push_back(std::to_string(kSystem) + " " + Names()[transform]);
        }
    }

    // For tests of registration alone, where nothing is dispatched.
    void Ignore(const TransformAccess*, uint32_t) {}

    void Subscribe(Transform& transform, int32_t system)
    {
        // Interest is set by hierarchy and index, and both change when a node moves, so the access
        // is read at the moment of use and not kept.
        const TransformAccess access = transform.GetTransformAccess();
        SetTransformHierarchySystemInterest(*access.hierarchy, access.index, system, true);
    }
}

// Registers systems until the slots run out, then frees one in the middle to see that its number
// is handed out again.
TEST(TransformHierarchyChangeDispatch, ThirtyOneSlotsThenMinusOne)
{
    // A dispatcher of its own, so that filling every slot takes none from the shared one.
    TransformHierarchyChangeDispatch dispatch;
    std::vector<int32_t> systems;
    for (int32_t i = 0; i < TransformHierarchyChangeDispatch::kMaxSystems; ++i)
        systems.push_back(dispatch.RegisterSystem("system", kHierarchyChangeParent, &Ignore));
    // Slots are given in ascending order from 0, so 31 registrations end at 30.
    EXPECT_EQ(systems.front(), 0);
    EXPECT_EQ(systems.back(), 30);

    // Must exist before the refused registration, whose message it is to catch.
    LogCapture log;
    EXPECT_EQ(dispatch.RegisterSystem("one too many", kHierarchyChangeParent, &Ignore), -1);
    EXPECT_TRUE(log.Contains("TransformHierarchyChangeDispatch only supports up to 31 systems"));

    // A copy, because UnregisterSystem takes its argument by reference and sets it to -1. The
    // entry in the list keeps its 7.
    int32_t freed = systems[7];
    dispatch.UnregisterSystem(freed);
    EXPECT_EQ(freed, -1);
    EXPECT_EQ(dispatch.GetSystemName(7), nullptr);
    dispatch.UnregisterSystem(freed); // -1: nothing
    // Slot 7 is the only free one by now, so any other answer would mean the freed slot was lost.
    EXPECT_EQ(dispatch.RegisterSystem("again", kHierarchyChangeParent, &Ignore), 7);
}

// Runs a row of moves on one small hierarchy and compares the exact sequence of calls, then checks
// that a freed slot carries no subscriptions over.
TEST(TransformHierarchyChangeDispatch, StructuralChangesReachSubscribedTransforms)
{
    // Moves and destroys report to this shared dispatcher, so a local one would hear nothing of
    // them.
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t parentSystem = dispatch.RegisterSystem("parent", kHierarchyChangeParent, &Record<0>);
    int32_t childrenSystem = dispatch.RegisterSystem("children", kHierarchyChangeChildren, &Record<1>);
    // One system may ask for several kinds. The list does not tell them apart: "2 first" stands
    // for a shifted index in one case and for a destroy in another.
    int32_t accessSystem = dispatch.RegisterSystem("access", kHierarchyChangeAccess | kHierarchyChangeDestroyed, &Record<2>);

    GameObject& root = MakeGameObject("root");
    GameObject& first = MakeGameObject("first", &root);
    GameObject& second = MakeGameObject("second", &root);
    GameObject& other = MakeGameObject("other");
    for (GameObject* gameObject : { &root, &first, &second, &other })
        Names()[gameObject->GetTransform()] = gameObject->GetName();
    // The subscriptions are chosen so that each line heard has one cause: second for its parent,
    // root and other for their children, first and second for their place in the hierarchy.
    Subscribe(*second.GetTransform(), parentSystem);
    Subscribe(*root.GetTransform(), childrenSystem);
    Subscribe(*other.GetTransform(), childrenSystem);
    Subscribe(*second.GetTransform(), accessSystem);
    Subscribe(*first.GetTransform(), accessSystem);

    struct Case
    {
        const char* change;
        void (*apply)(GameObject& first, GameObject& second, GameObject& other);
        // Compared as a whole, so both the order of the calls and the absence of further ones
        // count. In the fourth case the access changes come first, then the parent change, then
        // the child changes of the old and the new parent.
        std::vector<std::string> heard;
    } cases[] = {
        { "first moves behind second: both indices change",
          [](GameObject& f, GameObject&, GameObject&) { f.GetTransform()->SetSiblingIndex(1); }, { "2 second", "2 first" } },
        { "first moves after second, where it is: nothing",
          [](GameObject& f, GameObject& s, GameObject&) { f.GetTransform()->MoveAfterSibling(s.GetTransform()); }, {} },
        { "second moves to the front, where it is: nothing",
          [](GameObject&, GameObject& s, GameObject&) { s.GetTransform()->MoveAfterSibling(nullptr); }, {} },
        { "second goes to another hierarchy",
          [](GameObject&, GameObject& s, GameObject& o) { s.GetTransform()->SetParent(o.GetTransform()); },
          { "2 first", "2 second", "0 second", "1 root", "1 other" } }, // first closes the gap
        { "a refused move says nothing",
          [](GameObject&, GameObject& s, GameObject&) { s.GetTransform()->SetParent(s.GetTransform()); }, {} },
        { "first is destroyed", [](GameObject& f, GameObject&, GameObject&) { DestroyGameObjectTree(f); }, { "2 first" } },
    };
    // The cases build on each other and cannot be reordered. The nodes start as root 0, first 1,
    // second 2; the first case makes that second 1, first 2, which is why the next two moves find
    // their node already in place. When second then leaves, first goes from 2 back to 1 and is
    // told.
    for (const Case& c : cases)
    {
        Heard().clear();
        c.apply(first, second, other);
        EXPECT_EQ(Heard(), c.heard) << c.change;
    }

    // A freed slot forgets its subscriptions: its next owner hears nothing of them.
    dispatch.UnregisterSystem(parentSystem);
    int32_t reused = dispatch.RegisterSystem("reused", kHierarchyChangeParent, &Record<3>);
    Heard().clear();
    // A true parent change of second, from other back to root, on a node that was subscribed to
    // the system just unregistered.
    second.GetTransform()->SetParent(root.GetTransform());
    // Counts this one entry instead of expecting an empty list, since the children and access
    // systems are still registered and hear of the same move.
    EXPECT_EQ(std::count(Heard().begin(), Heard().end(), "3 second"), 0);

    // Second hangs below root again and goes with it, so two calls free all that is left.
    DestroyGameObjectTree(root);
    DestroyGameObjectTree(other);
    // Goes over pointers because UnregisterSystem writes -1 back into the variable it is given.
    for (int32_t* system : { &reused, &childrenSystem, &accessSystem })
        dispatch.UnregisterSystem(*system);
}

namespace
{
    // A handler that, on its first call, gives the slot of `victim` to a new
    // system that asked only for child changes but subscribes the same node.
    struct SlotSwap
    {
        // At once the slot to free and the switch that makes the swap happen a single time: a
        // negative value means there is nothing to do.
        int32_t victim = -1;
        int32_t replacement = -1;
        // Taken before the dispatch. It stays right because nothing in that test moves the node
        // until the check is over.
        TransformAccess node{};
    };
    SlotSwap& Swap()
    {
        static SlotSwap swap;
        return swap;
    }

    // Records its own call first, then changes the set of systems while the dispatcher is still
    // going through it.
    void SwapSlot(const TransformAccess* transforms, uint32_t count)
    {
        Record<0>(transforms, count);
        SlotSwap& swap = Swap();
        if (swap.victim < 0)
            return;
        // Sets swap.victim to -1 through the reference, which both disarms this handler and lets
        // the test see that the swap took place.
        GetTransformHierarchyChangeDispatch().UnregisterSystem(swap.victim);
        swap.replacement = GetTransformHierarchyChangeDispatch().RegisterSystem("replacement", kHierarchyChangeChildren, &Record<2>);
        // With the same node subscribed, only the kind of change keeps the replacement from being
        // called in the running dispatch.
        SetTransformHierarchySystemInterest(*swap.node.hierarchy, swap.node.index, swap.replacement, true);
    }
}

// A dispatch under way must look at a slot's present owner when it gets there. One that relied on
// the kinds read at its start would call the replacement for a parent change it did not ask for.
TEST(TransformHierarchyChangeDispatch, HandlerThatReplacesALaterSystemReachesOnlyWhatIsRegisteredForTheKind)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t swapper = dispatch.RegisterSystem("swapper", kHierarchyChangeParent, &SwapSlot);
    Swap().victim = dispatch.RegisterSystem("victim", kHierarchyChangeParent, &Record<1>);
    // Systems are called in slot order. Were the victim in a lower slot, it would have been called
    // before the swap and the test would show nothing.
    ASSERT_GT(Swap().victim, swapper);

    GameObject& node = MakeGameObject("node");
    Names()[node.GetTransform()] = "node";
    Swap().node = node.GetTransform()->GetTransformAccess();
    Subscribe(*node.GetTransform(), swapper);
    Subscribe(*node.GetTransform(), Swap().victim);

    Heard().clear();
    // The indices are a half-open range, so index to index + 1 is this one node.
    dispatch.DispatchChange(*Swap().node.hierarchy, Swap().node.index, Swap().node.index + 1, kHierarchyChangeParent);
    // "1 node" here would mean the victim was called after it was unregistered, "2 node" that its
    // replacement was.
    EXPECT_EQ(Heard(), (std::vector<std::string>{ "0 node" })) << "the freed slot's new owner asked for child changes only";
    EXPECT_EQ(Swap().victim, -1);

    DestroyGameObjectTree(node);
    // The victim needs no call, as the handler has unregistered it already.
    for (int32_t* system : { &swapper, &Swap().replacement })
        dispatch.UnregisterSystem(*system);
}

namespace
{
    // The child an earlier handler takes out of its hierarchy, once.
    Transform*& ChildToTakeOut()
    {
        // Handed out by reference so that the handler can clear it. Null means there is nothing to
        // take out.
        static Transform* child = nullptr;
        return child;
    }

    void TakeChildOut(const TransformAccess*, uint32_t)
    {
        // Cleared before SetParent, because that call dispatches changes of its own and may come
        // back here while it runs.
        if (Transform* child = std::exchange(ChildToTakeOut(), nullptr))
            child->SetParent(nullptr);
    }

    // Each entry as "<name>": the node must still be in its hierarchy.
    void RecordLiveNodes(const TransformAccess* transforms, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            // Must come before GetTransform, which would otherwise be asked for an index out of
            // range. With three nodes and the last at index 2, taking that one out leaves a count
            // of 2, and a stale entry fails as 2 < 2.
            ASSERT_LT(transforms[i].index, transforms[i].hierarchy->GetCount()) << "a node past the end of its hierarchy";
            Heard().push_back(Names()[transforms[i].hierarchy->GetTransform(transforms[i].index)]);
        }
    }
}

// The taker runs first and moves a node out of the very range being dispatched. That move is
// itself reported to the recorder in a nested dispatch, so when the outer one reaches the
// recorder, the node is no longer there to be told of.
TEST(TransformHierarchyChangeDispatch, LaterSystemsAreNotGivenNodesAnEarlierHandlerTookOut)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t taker = dispatch.RegisterSystem("taker", kHierarchyChangeAccess, &TakeChildOut);
    int32_t recorder = dispatch.RegisterSystem("recorder", kHierarchyChangeAccess, &RecordLiveNodes);
    // The taker must be called first, or the recorder would have heard of the node before it left.
    ASSERT_GT(recorder, taker);

    GameObject& root = MakeGameObject("root");
    MakeGameObject("first", &root);
    GameObject& last = MakeGameObject("last", &root);
    Names()[last.GetTransform()] = "last";
    Subscribe(*root.GetTransform(), taker);
    Subscribe(*last.GetTransform(), recorder);
    const TransformAccess rootAccess = root.GetTransform()->GetTransformAccess();
    // Makes sure that the range 0 to 3 below covers the whole hierarchy, with the last child at
    // index 2.
    ASSERT_EQ(rootAccess.hierarchy->GetCount(), 3u);

    Heard().clear();
    // Pended only now, so that nothing reported during setup can use it up.
    ChildToTakeOut() = last.GetTransform();
    dispatch.DispatchChange(*rootAccess.hierarchy, 0, 3, kHierarchyChangeAccess);
    // The one call comes from the nested dispatch of SetParent. Two would mean the outer dispatch
    // told of the node again, none that the move went unreported.
    EXPECT_EQ(std::count(Heard().begin(), Heard().end(), "last"), 1) << "told once, of its node in its new hierarchy";
    EXPECT_EQ(last.GetTransform()->GetParent(), nullptr);

    // The child is a root of its own now and does not go with its old one.
    DestroyGameObjectTree(root);
    DestroyGameObjectTree(last);
    for (int32_t* system : { &taker, &recorder })
        dispatch.UnregisterSystem(*system);
}

namespace
{
    // What an earlier handler does, once, to the root of the hierarchy it hears of.
    struct RootChange
    {
        // Null when nothing is pended. ChangeRoot looks at the two pointers below only when this
        // is set, so they may be left dangling once the action has run.
        void (*apply)(GameObject& root, GameObject& other) = nullptr;
        GameObject* root = nullptr;
        GameObject* other = nullptr;
    };
    RootChange& PendingRootChange()
    {
        static RootChange change;
        return change;
    }

    void ChangeRoot(const TransformAccess*, uint32_t)
    {
        RootChange& change = PendingRootChange();
        // Cleared before the call: the action changes hierarchies too, and a nested dispatch that
        // leads back here must not do it a second time.
        if (auto apply = std::exchange(change.apply, nullptr))
            apply(*change.root, *change.other);
    }

    // What the handler may do to the game objects a test pends.
    void DestroyTargetTree(GameObject& target, GameObject&) { DestroyGameObjectTree(target); }
    // Goes through the general destroy of an object, where DestroyTargetTree frees the game
    // object's tree directly. Tests that destroy an ancestor, or an object already in the middle
    // of a change, use this one.
    void DestroyTargetWithChecks(GameObject& target, GameObject&) { DestroyObjectWithChecks(&target, 0); }
    void DestroyOtherTree(GameObject&, GameObject& other) { DestroyGameObjectTree(other); }
    void MoveTargetUnderOther(GameObject& target, GameObject& other) { target.GetTransform()->SetParent(other.GetTransform()); }

    // The two ways a handler told of a node's destroy moves the node: it
    // destroys a sibling before it, or moves the node's root under another root.
    struct DoomedNodeMove
    {
        const char* what;
        bool siblingDestroyed; // else the root moves under the other root
    };
    constexpr DoomedNodeMove kDoomedNodeMoves[] = {
        { "a sibling before it is destroyed", true },
        { "its root moves under another root", false },
    };

    void PendDoomedNodeMove(const DoomedNodeMove& move, GameObject& root, GameObject& sibling, GameObject& other)
    {
        // DestroyOtherTree acts on its second argument, so for the first kind of move the sibling
        // takes the place of the other root.
        PendingRootChange() = move.siblingDestroyed ? RootChange{ &DestroyOtherTree, &root, &sibling }
                                                    : RootChange{ &MoveTargetUnderOther, &root, &other };
    }

    // The hierarchy that holds the root now, and the other root unless the root went under it.
    void DestroyWhatIsLeftAfter(const DoomedNodeMove& move, Transform& top, GameObject& other)
    {
        // If the root went under the other one, top is the other root's transform and this frees
        // both trees. Destroying other after that would use a freed object, hence the condition
        // below.
        DestroyGameObjectTree(*top.GetGameObjectPtr());
        if (move.siblingDestroyed)
            DestroyGameObjectTree(other);
    }
}

// The changer's action ends the hierarchy being dispatched, either with its root or by handing its
// nodes over to another hierarchy. The recorder is subscribed to the same root and next in line,
// so it would be given entries of a hierarchy that no longer exists.
TEST(TransformHierarchyChangeDispatch, LaterSystemsAreNotCalledOnAHierarchyAnEarlierHandlerFreed)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t changer = dispatch.RegisterSystem("changer", kHierarchyChangeChildren, &ChangeRoot);
    int32_t recorder = dispatch.RegisterSystem("recorder", kHierarchyChangeChildren, &RecordLiveNodes);
    ASSERT_GT(recorder, changer);

    struct Case
    {
        const char* what;
        void (*apply)(GameObject& root, GameObject& other);
    } cases[] = {
        { "the root is destroyed", &DestroyTargetTree },
        { "the root moves under another root", &MoveTargetUnderOther },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameObject& other = MakeGameObject("other");
        GameObject& root = MakeGameObject("root");
        MakeGameObject("child", &root);
        Subscribe(*root.GetTransform(), changer);
        Subscribe(*root.GetTransform(), recorder);
        // Read before the dispatch and not used after it, because the hierarchy is gone by then.
        const TransformAccess access = root.GetTransform()->GetTransformAccess();

        Heard().clear();
        PendingRootChange() = { c.apply, &root, &other };
        dispatch.DispatchChange(*access.hierarchy, 0, 2, kHierarchyChangeChildren);
        // The recorder asked for child changes of root, and neither action alters root's own
        // children in a way that is to be told, so even the nested dispatches leave the list
        // empty.
        EXPECT_TRUE(Heard().empty());

        // Enough in both cases: root is either destroyed already or below other.
        DestroyGameObjectTree(other);
    }
    for (int32_t* system : { &changer, &recorder })
        dispatch.UnregisterSystem(*system);
}

// SetParent tells of the parent change from inside the call. Once the handlers return, the old
// parent, the new parent or the moved node itself may be gone, and the rest of the call must not
// touch whichever it was.
TEST(TransformHierarchyChangeDispatch, HandlerThatDestroysATransformOfAMoveLeavesTheRestOfTheMoveToTheOthers)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeParent, &ChangeRoot);

    struct Case
    {
        const char* destroyed;
        // Picks the victim from the objects made anew for each case.
        GameObject& (*pick)(GameObject& from, GameObject& to, GameObject& node);
        bool nodeSurvives;
    } cases[] = {
        { "the old parent", [](GameObject& from, GameObject&, GameObject&) -> GameObject& { return from; }, true },
        { "the new parent, and the node with it", [](GameObject&, GameObject& to, GameObject&) -> GameObject& { return to; }, false },
        { "the moved node", [](GameObject&, GameObject&, GameObject& node) -> GameObject& { return node; }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.destroyed);
        GameObject& from = MakeGameObject("from");
        GameObject& to = MakeGameObject("to");
        GameObject& node = MakeGameObject("node", &from);
        // Ids are kept because the references may dangle after the move, while an id can still be
        // looked up.
        const int32_t ids[] = { from.GetInstanceID(), to.GetInstanceID(), node.GetInstanceID() };
        const int32_t nodeID = node.GetInstanceID();
        Subscribe(*node.GetTransform(), destroyer);
        GameObject& victim = c.pick(from, to, node);
        const int32_t victimID = victim.GetInstanceID();
        // ChangeRoot dereferences both pointers, so the second needs a live object even though the
        // action ignores it.
        PendingRootChange() = { &DestroyTargetTree, &victim, &victim };

        // The answer is about the move, which was complete before the handler ran, so it is true
        // even where the node did not outlive the call.
        EXPECT_TRUE(node.GetTransform()->SetParent(to.GetTransform())) << "the move itself was made";
        EXPECT_EQ(FindLiveObject(victimID), nullptr);
        EXPECT_EQ(FindLiveObject(nodeID) != nullptr, c.nodeSurvives);
        // Only here may the node still be touched; in the other two cases the reference is dead.
        if (c.nodeSurvives)
        {
            EXPECT_EQ(node.GetTransform()->GetParent(), to.GetTransform());
        }
        for (int32_t id : ids)
        {
            // Looked up anew each time, as destroying one root may take a later id with it: when
            // the old parent was the victim, destroying the new one frees the node too. The parent
            // check leaves children to their root.
            if (auto* survivor = static_cast<GameObject*>(FindLiveObject(id)); survivor != nullptr && survivor->GetTransform()->GetParent() == nullptr)
                DestroyGameObjectTree(*survivor);
        }
    }
    dispatch.UnregisterSystem(destroyer);
}

// The node's index may change between telling of its destroy and removing it. The nodes are root
// 0, sibling 1, doomed 2, after 3; with the sibling gone, doomed is at 1 and after at 2, so a
// removal by the old index would take out the wrong node.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfADestroyThatMovesTheNodeLeavesTheNodeWhereItIsNowToBeRemoved)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t changer = dispatch.RegisterSystem("changer", kHierarchyChangeDestroyed, &ChangeRoot);

    for (const DoomedNodeMove& move : kDoomedNodeMoves)
    {
        SCOPED_TRACE(move.what);
        GameObject& other = MakeGameObject("other");
        GameObject& root = MakeGameObject("root");
        GameObject& sibling = MakeGameObject("sibling", &root);
        GameObject& doomed = MakeGameObject("doomed", &root);
        MakeGameObject("after", &root);
        Subscribe(*doomed.GetTransform(), changer);
        PendDoomedNodeMove(move, root, sibling, other);

        DestroyGameObjectTree(doomed);
        // Every node left is the one its transform names, and no more are counted.
        Transform& top = root.GetTransform()->GetRoot();
        const TransformAccess access = top.GetTransformAccess();
        // With the sibling destroyed only the later child is left below root. With root under
        // other, what is left below other is root, the sibling and the later child.
        const uint32_t countLeft = move.siblingDestroyed ? 1 : 3; // below the top of the hierarchy holding the root
        EXPECT_EQ(access.hierarchy->GetCount(), countLeft + 1) << "the root's later child stays";
        // The deep child count leaves out the node itself, so it is one less than the count of the
        // hierarchy.
        EXPECT_EQ(access.hierarchy->GetDeepChildCount(0), countLeft);
        // Checks each slot against its transform, which finds a gap or a stale index that the
        // counts alone would miss.
        for (uint32_t index = 0; index < access.hierarchy->GetCount(); ++index)
        {
            Transform* transform = access.hierarchy->GetTransform(index);
            ASSERT_NE(transform, nullptr) << index;
            EXPECT_EQ(transform->GetTransformAccess().index, index);
        }

        DestroyWhatIsLeftAfter(move, top, other);
    }
    dispatch.UnregisterSystem(changer);
}

// A node's destroy is told to every system subscribed to it, also when an
// earlier system's handler moved the node.
TEST(TransformHierarchyChangeDispatch, EverySystemHearsOfADestroyWhoseHandlerMovedTheNode)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t changer = dispatch.RegisterSystem("changer", kHierarchyChangeDestroyed, &ChangeRoot);
    int32_t recorder = dispatch.RegisterSystem("recorder", kHierarchyChangeDestroyed, &RecordLiveNodes);
    // The recorder has to come after the changer, as only then is the node already moved when its
    // turn comes.
    ASSERT_GT(recorder, changer);

    for (const DoomedNodeMove& move : kDoomedNodeMoves)
    {
        SCOPED_TRACE(move.what);
        GameObject& other = MakeGameObject("other");
        GameObject& root = MakeGameObject("root");
        GameObject& sibling = MakeGameObject("sibling", &root);
        GameObject& doomed = MakeGameObject("doomed", &root);
        Names()[doomed.GetTransform()] = "doomed";
        Subscribe(*doomed.GetTransform(), changer);
        Subscribe(*doomed.GetTransform(), recorder);
        PendDoomedNodeMove(move, root, sibling, other);
        // Setup is over here, so the list holds only what the destroy causes.
        Heard().clear();

        DestroyGameObjectTree(doomed);
        // Exactly one entry: the recorder is neither skipped because the node has a new place nor
        // called twice.
        EXPECT_EQ(Heard(), std::vector<std::string>{ "doomed" });
        Transform& top = root.GetTransform()->GetRoot();
        // This count includes the top itself: root alone in the first case; other, root and the
        // sibling in the second.
        EXPECT_EQ(top.GetHierarchyCount(), move.siblingDestroyed ? 1 : 3) << "nothing else went";
        DestroyWhatIsLeftAfter(move, top, other);
    }
    for (int32_t* system : { &changer, &recorder })
        dispatch.UnregisterSystem(*system);
}

// The destroyed transform has left the registry while its handlers hear of it,
// yet its parent still lists it: the ancestor's destroy must take it out all the same.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfADestroyThatDestroysAnAncestorDestroysItsWholeSubtree)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeDestroyed, &ChangeRoot);

    struct Case
    {
        const char* destroyed;
        bool root; // else the parent below the root
    } cases[] = {
        { "the root", true },
        { "the parent", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.destroyed);
        GameObject& root = MakeGameObject("root");
        GameObject& parent = MakeGameObject("parent", &root);
        GameObject& sibling = MakeGameObject("sibling", &parent);
        GameObject& doomed = MakeGameObject("doomed", &parent);
        GameObject& after = MakeGameObject("after", &parent);
        const int32_t rootID = root.GetInstanceID();
        // Root is left out because its fate differs between the cases and is checked by itself.
        const int32_t goneIDs[] = { parent.GetInstanceID(), sibling.GetInstanceID(), doomed.GetInstanceID(), after.GetInstanceID() };
        Subscribe(*doomed.GetTransform(), destroyer);
        GameObject& ancestor = c.root ? root : parent;
        // Runs while doomed is being destroyed, so the ancestor's destroy meets a child that is
        // already half gone.
        PendingRootChange() = { &DestroyTargetWithChecks, &ancestor, &ancestor };

        DestroyObjectWithChecks(&doomed, 0);
        for (int32_t id : goneIDs)
            EXPECT_EQ(FindLiveObject(id), nullptr) << id;
        // Root goes only when it was itself the victim.
        EXPECT_EQ(FindLiveObject(rootID) != nullptr, !c.root);
        // With root destroyed its reference is dead, so these checks are only for the case where
        // the parent was the victim. They show that the parent left both root's child list and the
        // hierarchy's nodes.
        if (!c.root)
        {
            EXPECT_TRUE(root.GetTransform()->GetChildren().empty());
            EXPECT_EQ(root.GetTransform()->GetTransformAccess().hierarchy->GetCount(), 1u);
            DestroyObjectWithChecks(&root, 0);
        }
    }
    dispatch.UnregisterSystem(destroyer);
}

// A node below the game object being destroyed hears of its destroy while the
// subtree is freed; its handler may destroy an ancestor of that game object,
// which then goes once the subtree is freed, with everything else below it.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfADestroyBelowADestroyedGameObjectThatDestroysItsParentDestroysBoth)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeDestroyed, &ChangeRoot);
    GameObject& root = MakeGameObject("root");
    GameObject& parent = MakeGameObject("parent", &root);
    GameObject& destroyed = MakeGameObject("destroyed", &parent);
    GameObject& sibling = MakeGameObject("sibling", &destroyed);
    GameObject& doomed = MakeGameObject("doomed", &destroyed);
    // Lies outside the subtree being freed but below the parent, so it goes only if the handler's
    // destroy of the parent is really carried out.
    GameObject& uncle = MakeGameObject("uncle", &parent);
    const int32_t ids[] = { root.GetInstanceID(),    parent.GetInstanceID(), destroyed.GetInstanceID(),
                            sibling.GetInstanceID(), doomed.GetInstanceID(), uncle.GetInstanceID() };
    // The subscribed node is a child of the destroyed object, not the object itself, so the
    // handler runs in the middle of freeing the subtree.
    Subscribe(*doomed.GetTransform(), destroyer);
    PendingRootChange() = { &DestroyTargetWithChecks, &parent, &parent };

    DestroyObjectWithChecks(&destroyed, 0);
    // Of the six, only the first id, root's, may still be found.
    for (int32_t id : ids)
        EXPECT_EQ(FindLiveObject(id) != nullptr, id == ids[0]) << id;
    EXPECT_TRUE(root.GetTransform()->GetChildren().empty());
    EXPECT_EQ(root.GetTransform()->GetHierarchyCount(), 1);
    DestroyObjectWithChecks(&root, 0);
    dispatch.UnregisterSystem(destroyer);
}

namespace
{
    // The game object whose Transform is replaced, and whether it held the
    // node's new transform when its handler was told; the handler destroys it.
    struct Replacement
    {
        // Set back to 0 when the handler takes it, so the destroy happens once.
        int32_t gameObjectID = 0;
        bool heldWhenTold = false;
    };
    Replacement& PendingReplacement()
    {
        static Replacement replacement;
        return replacement;
    }

    void DestroyTheReplacedNodesGameObject(const TransformAccess* transforms, uint32_t count)
    {
        Replacement& replacement = PendingReplacement();
        // Taken out before anything else, so a nested call finds no id to act on.
        GameObject* gameObject = FindLiveGameObject(std::exchange(replacement.gameObjectID, 0));
        if (count == 0 || gameObject == nullptr)
            return;
        Transform* transform = transforms[0].hierarchy->GetTransform(transforms[0].index);
        // Checks the link both ways, and has to be done before the destroy below, after which
        // neither object may be read.
        replacement.heldWhenTold = transform->GetGameObjectPtr() == gameObject && gameObject->GetTransform() == transform;
        DestroyObjectWithChecks(gameObject, 0);
    }
}

// Told of a Transform's replacement, a handler finds the game object holding the
// new one, and may destroy it: the add then ends, the old Transform freed.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfAReplacementThatDestroysTheGameObjectEndsTheAdd)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeReplaced, &DestroyTheReplacedNodesGameObject);
    GameObject& plain = MakeGameObject("plain");
    GameObject& child = MakeGameObject("child", &plain);
    // The old Transform's id is read now, because by the time of the check the game object that
    // led to it is gone.
    const int32_t ids[] = { plain.GetInstanceID(), child.GetInstanceID(), plain.GetTransform()->GetInstanceID() };
    Subscribe(*plain.GetTransform(), destroyer);
    PendingReplacement() = { plain.GetInstanceID(), false };

    // Adding a RectTransform to a game object that has a Transform replaces the latter. The
    // handler destroys the owner in between, so there is no component to return.
    EXPECT_EQ(AddComponentOfType(plain, UI::RectTransform::GetTypeInfo()), nullptr);
    EXPECT_TRUE(PendingReplacement().heldWhenTold);
    for (int32_t id : ids)
        EXPECT_EQ(FindLiveObject(id), nullptr) << id;
    dispatch.UnregisterSystem(destroyer);
}

namespace
{
    // Gives the game object told of first yet another Transform.
    void ReplaceTheReplacedNodesTransformAgain(const TransformAccess*, uint32_t)
    {
        // The add below is a replacement as well and may lead back here. The id is cleared first,
        // which ends the recursion after one round.
        if (GameObject* gameObject = FindLiveGameObject(std::exchange(PendingReplacement().gameObjectID, 0)))
        {
            EXPECT_NE(AddComponentOfType(*gameObject, Transform::GetTypeInfo()), nullptr);
        }
    }
}

// Told of a Transform's replacement, a handler may replace the new Transform
// again before it is attached: that later one stands, and the add answers null.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfAReplacementThatReplacesItAgainEndsTheAdd)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t replacer = dispatch.RegisterSystem("replacer", kHierarchyChangeReplaced, &ReplaceTheReplacedNodesTransformAgain);
    GameObject& plain = MakeGameObject("plain");
    GameObject& child = MakeGameObject("child", &plain);
    // The first of three transforms in turn: this one, the RectTransform being added, and the
    // plain Transform the handler puts in its place.
    const int32_t oldID = plain.GetTransform()->GetInstanceID();
    Subscribe(*plain.GetTransform(), replacer);
    PendingReplacement() = { plain.GetInstanceID(), false };

    // Null although the game object lives on, since the RectTransform this call made has already
    // been replaced.
    EXPECT_EQ(AddComponentOfType(plain, UI::RectTransform::GetTypeInfo()), nullptr);
    Transform* transform = plain.GetTransform();
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(&transform->GetRuntimeType(), &Transform::GetTypeInfo());
    EXPECT_EQ(transform->GetGameObjectPtr(), &plain);
    // Neither replaced transform may stay behind as a component.
    EXPECT_EQ(plain.GetComponentCount(), 1);
    // The child must follow to the last transform; a parent pointer to either earlier one would
    // dangle.
    EXPECT_EQ(child.GetTransform()->GetParent(), transform);
    EXPECT_EQ(FindLiveObject(oldID), nullptr);
    dynamic_array<Object*> rects(MemLabelId::TempAlloc);
    // Searches by type and not through the game object, so it would also find a RectTransform that
    // was detached but not freed.
    Object::FindObjectsOfType(UI::RectTransform::GetTypeInfo(), rects, false);
    EXPECT_TRUE(rects.empty());
    DestroyObjectWithChecks(&plain, 0);
    dispatch.UnregisterSystem(replacer);
}

// The nodes a move shifts hear of it once the move is made; a handler may
// destroy the moved node, or the root it went under with the node.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfShiftedNodesThatDestroysWhatMovedLeavesTheRestWhole)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeAccess, &ChangeRoot);

    struct Case
    {
        const char* what;
        bool toAnotherHierarchy; // else under a sibling
        bool newRootDestroyed;   // else the moved node
        int32_t options;
    } cases[] = {
        { "the new root, from another hierarchy", true, true, Transform::kLocalPositionStays },
        { "the moved node, within its hierarchy", false, false, Transform::kLocalPositionStays },
        { "the moved node keeping its world pose, from another hierarchy", true, false, Transform::kWorldPositionStays },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameObject& root = MakeGameObject("root");
        GameObject& first = MakeGameObject("first", &root);
        GameObject& node = MakeGameObject("node", &root);
        // Comes after the node, so it closes the gap when the node leaves: root 0, first 1, node
        // 2, later 3 becomes root 0, first 1, later 2.
        GameObject& later = MakeGameObject("later", &root);
        GameObject& other = MakeGameObject("other");
        const int32_t nodeID = node.GetInstanceID();
        const int32_t otherID = other.GetInstanceID();
        Subscribe(*later.GetTransform(), destroyer); // shifted by every move here
        // When the new root is the victim, the node is already below it and goes too, so the node
        // is expected to be gone in every case.
        GameObject& victim = c.newRootDestroyed ? other : node;
        PendingRootChange() = { &DestroyTargetWithChecks, &victim, &victim };

        EXPECT_TRUE(node.GetTransform()->SetParent((c.toAnotherHierarchy ? other : first).GetTransform(), c.options))
            << "the move itself was made";
        EXPECT_EQ(FindLiveObject(nodeID), nullptr);
        EXPECT_EQ(FindLiveObject(otherID) != nullptr, !c.newRootDestroyed);
        const TransformAccess access = root.GetTransform()->GetTransformAccess();
        // The same three in every case: the node has either left for the other hierarchy or was
        // destroyed below first.
        ASSERT_EQ(access.hierarchy->GetCount(), 3u) << "the root, its first child and the later one";
        for (uint32_t index = 0; index < access.hierarchy->GetCount(); ++index)
            EXPECT_EQ(access.hierarchy->GetTransform(index)->GetTransformAccess().index, index);

        DestroyObjectWithChecks(&root, 0);
        DestroyObjectWithChecks(FindLiveObject(otherID), 0);
    }
    dispatch.UnregisterSystem(destroyer);
}

// A node made a root is told of its new place once the move is made; a
// handler there may move it again, under a root of another scene. The move
// that made it a root must not then give it back its old root's scene.
TEST(TransformHierarchyChangeDispatch, HandlerToldOfShiftedNodesThatMovesTheNodeAgainLeavesItInItsNewRootsScene)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t mover = dispatch.RegisterSystem("mover", kHierarchyChangeAccess, &ChangeRoot);
    // Both options are tried, as keeping the world pose gives SetParent more to do with the node
    // around the move.
    for (int32_t options : { Transform::kLocalPositionStays, Transform::kWorldPositionStays })
    {
        SCOPED_TRACE(options);
        // Declared before the objects and still alive when these are destroyed at the end of the
        // round, as the transforms hold pointers to both scenes.
        Scene oldScene{ 1, 0x1 };
        Scene otherScene{ 2, 0x2 };
        GameObject& root = MakeGameObject("root");
        GameObject& node = MakeGameObject("node", &root);
        GameObject& other = MakeGameObject("other");
        // Set on the roots only; the node is in whichever scene its root is in.
        root.GetTransform()->SetSceneHandle(&oldScene);
        other.GetTransform()->SetSceneHandle(&otherScene);
        Subscribe(*node.GetTransform(), mover);
        // The handler's own SetParent runs inside the one below and finishes first.
        PendingRootChange() = { &MoveTargetUnderOther, &node, &other };

        EXPECT_TRUE(node.GetTransform()->SetParent(nullptr, options));
        ASSERT_EQ(node.GetTransform()->GetParent(), other.GetTransform()) << "the handler's move stands";
        // An outer call that assigned the old scene after its handlers ran would leave the node
        // under other but in oldScene.
        EXPECT_EQ(node.GetTransform()->GetSceneHandle(), &otherScene) << "in the scene of the root it is under";

        // The node is below other now and is freed with it.
        DestroyGameObjectTree(other);
        DestroyGameObjectTree(root);
    }
    dispatch.UnregisterSystem(mover);
}
