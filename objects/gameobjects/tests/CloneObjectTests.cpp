/*
 * Exercises cloning from the plain copy of a tree to copies whose source or parent is destroyed
 * while the clone call is still running. The source's data is taken through Transfer, references
 * inside the tree are turned to the copies, and the copies are woken and, where asked, put under a
 * parent. Test components and hierarchy systems run a callback at one of these steps, and the
 * tests then check what the call answers. Objects that may be gone are looked up by instance ID,
 * since a kept pointer could be dangling. The callbacks are static and outlive a test, so each
 * test that sets one must clear it.
 */
#include <gtest/gtest.h>

#include <utility>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/CloneUnderParentCases.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/ObjectTransfer.h"

// Runs a hook when a copy wakes, as a script's Awake runs.
class CopyAwakeHook : public Zeroza::Component
{
    VISTREL_CLASS(CopyAwakeHook, Zeroza::Component)
public:
    explicit CopyAwakeHook(MemLabelId label) : Zeroza::Component(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        Zeroza::Component::AwakeFromLoad(mode);
        // Waking in another mode leaves the callback alone, so a test sees just the wake it is
        // after.
        if (mode == kInstantiateOrCreateFromCodeAwakeFromLoad && s_OnCopyAwake != nullptr)
            s_OnCopyAwake(*this);
    }
    // Shared by every component of this class. A plain function pointer takes no captures, so the
    // tests hand their callbacks IDs through static variables.
    static inline void (*s_OnCopyAwake)(CopyAwakeHook& self) = nullptr;
};

VISTREL_IMPLEMENT_CLASS(CopyAwakeHook, 900121, {});

// Runs a hook while a source writes its data for the copy, as a script's
// serialization callback runs before its fields are written.
class SourceWriteHook : public Zeroza::Component
{
    VISTREL_CLASS(SourceWriteHook, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    explicit SourceWriteHook(MemLabelId label) : Zeroza::Component(label) {}
    static inline void (*s_OnWrite)(SourceWriteHook& self) = nullptr;
};

VISTREL_IMPLEMENT_CLASS(SourceWriteHook, 900122, {});

template<class TransferFunction>
void SourceWriteHook::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The pointer is emptied before the call, so one setting runs at most once, even if the
    // callback causes another write. The callback may destroy this very component, so nothing here
    // may touch it afterwards.
    if (transfer.IsWriting() && s_OnWrite != nullptr)
        std::exchange(s_OnWrite, nullptr)(*this);
}

VISTREL_IMPLEMENT_TRANSFER(SourceWriteHook)

namespace
{
    // Holds a small source tree: a root on layer 7 and a child with tag 3 and one tracing
    // behaviour. A test puts the game objects it wants destroyed at the end into owned.
    class CloneObjectTest : public ::testing::Test
    {
    protected:
        CloneObjectTest()
            : root(MakeGameObject("root"))
            , child(MakeGameObject("child", &root))
        {
            root.SetLayer(7);
            child.SetTag(3);
            AddTracing<TracingBehaviour>(child, "source");
            root.Activate();
            child.Activate();
            // Waking the source may leave entries of its own; the trace starts empty so that a
            // test can compare the whole of it with what the copies did.
            TestTrace().clear();
        }
        ~CloneObjectTest() override
        {
            // An entry must still be alive and must not sit under another entry or under root, or
            // it would be destroyed twice.
            for (GameObject* gameObject : owned)
                DestroyGameObjectTree(*gameObject);
            DestroyGameObjectTree(root);
        }

        // Members are initialized in the order they are declared, and child is made under root, so
        // root has to stay first.
        GameObject& root;
        GameObject& child;
        std::vector<GameObject*> owned;
    };
}

TEST_F(CloneObjectTest, CloningAGameObjectCopiesItsWholeSubtree)
{
    GameObject* copy = static_cast<GameObject*>(CloneObject(root));
    ASSERT_NE(copy, nullptr);
    owned.push_back(copy);
    EXPECT_NE(copy, &root);
    EXPECT_STREQ(copy->GetName(), "root(Clone)");
    EXPECT_EQ(copy->GetLayer(), 7u);
    EXPECT_TRUE(copy->IsActiveInHierarchy());
    EXPECT_EQ(copy->GetTransform()->GetParent(), nullptr);

    ASSERT_EQ(copy->GetTransform()->GetChildren().size(), 1u);
    // The copied tree is walked from its own root, so that finding the child also proves that the
    // copies are linked to each other and not to the source.
    GameObject* childCopy = copy->GetTransform()->GetChildren()[0]->GetGameObjectPtr();
    EXPECT_NE(childCopy, &child);
    EXPECT_STREQ(childCopy->GetName(), "child") << "only the answer is renamed";
    EXPECT_EQ(childCopy->GetTag(), 3u);
    TracingBehaviour* behaviourCopy = childCopy->QueryComponent<TracingBehaviour>();
    ASSERT_NE(behaviourCopy, nullptr);
    EXPECT_NE(behaviourCopy, child.QueryComponent<TracingBehaviour>());
    EXPECT_EQ(behaviourCopy->GetGameObjectPtr(), childCopy);
    EXPECT_TRUE(behaviourCopy->IsRegisteredWithManager()) << "copies are awoken";
    // The label "source" does not reach the copy, so its entries have nothing before the space.
    // The exact match also shows that the copy woke once and joined once, in that order.
    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ " awake 4", " join" }));
    EXPECT_EQ(root.GetTransform()->GetChildren().size(), 1u) << "the source keeps its children";

    // The suffix goes onto whatever name the source has, without a check for one that is already
    // there.
    GameObject* again = static_cast<GameObject*>(CloneObject(*copy));
    owned.push_back(again);
    EXPECT_STREQ(again->GetName(), "root(Clone)(Clone)");
}

TEST_F(CloneObjectTest, CloningAComponentCopiesItsGameObjectAndAnswersTheComponentCopy)
{
    TracingBehaviour* source = child.QueryComponent<TracingBehaviour>();
    // The cast holds because cloning a component answers the copy of that component, although its
    // whole game object is copied.
    TracingBehaviour* copy = static_cast<TracingBehaviour*>(CloneObject(*source));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    GameObject* copyObject = copy->GetGameObjectPtr();
    ASSERT_NE(copyObject, nullptr);
    owned.push_back(copyObject);
    EXPECT_STREQ(copyObject->GetName(), "child(Clone)") << "a component's name is its GameObject's";
    // The two are the Transform and the behaviour.
    EXPECT_EQ(copyObject->GetComponentCount(), 2);

    // Without a game object there is no tree to copy, so the component is copied alone. Neither it
    // nor its copy can go into owned, which takes game objects, so both are destroyed by hand
    // below.
    SilentComponent* detached = NewObject<SilentComponent>();
    Object* detachedCopy = CloneObject(*detached);
    ASSERT_NE(detachedCopy, nullptr);
    EXPECT_TRUE(detachedCopy->Is<SilentComponent>());
    EXPECT_EQ(static_cast<SilentComponent*>(detachedCopy)->GetGameObjectPtr(), nullptr);
    Object::DestroyAndUnregister(detached);
    Object::DestroyAndUnregister(detachedCopy);
}

TEST_F(CloneObjectTest, ComponentsThatCannotBeCreatedAreLeftOutWithAnError)
{
    const std::string message = "Cannot clone an object of class 'UncreatableComponent': the class cannot be created.";
    UncreatableComponent* uncreatable = UncreatableComponent::Make();
    // The child now has three components: its Transform, the behaviour and this one. Its copy is
    // expected to have two, so one component that fails does not stop the rest of the tree from
    // being copied.
    child.AppendComponent(*uncreatable);
    LogCapture log;
    GameObject* copy = static_cast<GameObject*>(CloneObject(root));
    ASSERT_NE(copy, nullptr);
    owned.push_back(copy);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, message);
    // The error names the source component, as there is no copy it could name.
    EXPECT_EQ(log.entries()[0].instanceID, uncreatable->GetInstanceID());
    GameObject* childCopy = copy->GetTransform()->GetChildren()[0]->GetGameObjectPtr();
    ASSERT_EQ(childCopy->GetComponentCount(), 2);
    EXPECT_NE(childCopy->QueryComponent<TracingBehaviour>(), nullptr);

    log.Clear();
    UncreatableComponent* detached = UncreatableComponent::Make();
    EXPECT_EQ(CloneObject(*detached), nullptr) << "no copy, and never the source";
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, message);
    Object::DestroyAndUnregister(detached);
}

TEST_F(CloneObjectTest, ParentedClonesGoUnderTheParentUnlessItIsPersistent)
{
    // This copy is not put into owned: it hangs under root and is destroyed with it.
    GameObject* copy = static_cast<GameObject*>(CloneObjectWithParent(child, *root.GetTransform(), false));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTransform()->GetParent(), root.GetTransform());
    EXPECT_EQ(root.GetTransform()->GetChildren().size(), 2u);

    GameObject& stored = MakeGameObject("stored");
    owned.push_back(&stored);
    // The mark is needed just for the clone call and is taken off again right after it, before
    // teardown destroys the object.
    Object::SetIsPersistent(*stored.GetTransform(), true);
    LogCapture log;
    GameObject* unparented = static_cast<GameObject*>(CloneObjectWithParent(child, *stored.GetTransform(), false));
    owned.push_back(unparented);
    Object::SetIsPersistent(*stored.GetTransform(), false);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Cannot instantiate objects with a parent which is persistent. New object will be created without a parent.");
    EXPECT_EQ(unparented->GetTransform()->GetParent(), nullptr);
}

// A script's destroy callback may make a copy under its own game object, which
// is going: either call makes the copy without a parent, so that it stays.
TEST_F(CloneObjectTest, ACopyMadeUnderAParentBeingDestroyedStaysWithoutAParent)
{
    // These are static so that the callback below, which captures nothing, can reach them.
    static const CloneUnderParentCase* s_Case;
    static GameObject* s_Source;
    static int32_t s_CopyID;
    for (const CloneUnderParentCase& c : kCloneUnderParentCases)
    {
        SCOPED_TRACE(c.how);
        s_Case = &c;
        s_Source = &child;
        s_CopyID = 0;
        GameObject& dying = MakeGameObject("dying");
        const int32_t dyingID = dying.GetInstanceID();
        // Runs inside the destroy call below, while the dying object can still be reached. It
        // keeps the copy's ID and not its pointer, so that a copy lost along with the parent shows
        // up as a failed lookup instead of a read of freed memory. An ID of 0 stands for no copy.
        AddTracing<TracingBehaviour>(dying, "spawner").onBeforeRemove = [](TracingBehaviour& self) {
            Object* copy = s_Case->clone(*s_Source, *self.GetGameObjectPtr()->GetTransform());
            s_CopyID = copy != nullptr ? copy->GetInstanceID() : 0;
        };
        dying.Activate();
        LogCapture log;
        DestroyObjectWithChecks(&dying, 0);

        EXPECT_EQ(Object::IDToPointer(dyingID), nullptr);
        Object* copy = Object::IDToPointer(s_CopyID);
        ASSERT_NE(copy, nullptr) << "the copy went with the parent";
        GameObject& copyObject = *static_cast<GameObject*>(copy);
        // The copy has outlived the object it was meant to go under, so nothing else will destroy
        // it.
        owned.push_back(&copyObject);
        EXPECT_EQ(copyObject.GetTransform()->GetParent(), nullptr);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "Cannot instantiate objects with a parent which is being destroyed. New object will be created without a parent.");
        EXPECT_EQ(log.entries()[0].instanceID, dyingID);
    }
}

// The copy's scripts wake before the parent hears of its new child, and may
// destroy that parent at once.
TEST_F(CloneObjectTest, ACopyWhoseAwakeDestroysTheParentLeavesNothingToTell)
{
    static int32_t s_ParentID;
    for (const CloneUnderParentCase& c : kCloneUnderParentCases)
    {
        GameObject& parent = MakeGameObject("parent");
        s_ParentID = parent.GetInstanceID();
        // The component goes on the source, so the copy gets one too and that one wakes during the
        // clone. It is appended before the callback is set, so appending it cannot set the
        // callback off.
        child.AppendComponent(*NewObject<CopyAwakeHook>());
        CopyAwakeHook::s_OnCopyAwake = [](CopyAwakeHook&) {
            // Cleared first, so that no other wake during the destroy runs the callback again.
            CopyAwakeHook::s_OnCopyAwake = nullptr;
            DestroyObjectWithChecks(Object::IDToPointer(s_ParentID), 0);
        };

        EXPECT_EQ(c.clone(child, *parent.GetTransform()), nullptr) << c.how << ": the copy went with the parent";
        EXPECT_EQ(Object::IDToPointer(s_ParentID), nullptr) << c.how;
        // Clears the callback for the case that it did not run, and the next line takes the
        // component off the source, so that the next round again starts with a single one.
        CopyAwakeHook::s_OnCopyAwake = nullptr;
        DestroyObjectWithChecks(child.QueryComponent<CopyAwakeHook>(), 0);
    }
}

// The parent's hierarchy-change systems hear of the new child before its
// scripts do, and may destroy the parent there.
TEST_F(CloneObjectTest, AChildrenChangeHandlerThatDestroysTheParentLeavesNothingToTell)
{
    static int32_t s_ParentID;
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeChildren, [](const TransformAccess*, uint32_t) {
        // The ID is swapped for 0 before the destroy begins, so a further notice, such as one the
        // destroy itself causes, no longer names the parent.
        DestroyObjectWithChecks(Object::IDToPointer(std::exchange(s_ParentID, 0)), 0);
    });
    for (const CloneUnderParentCase& c : kCloneUnderParentCases)
    {
        GameObject& parent = MakeGameObject("parent");
        // The local copy of the ID is for the checks below, because the handler sets the static
        // one to 0.
        const int32_t parentID = s_ParentID = parent.GetInstanceID();
        const TransformAccess access = parent.GetTransform()->GetTransformAccess();
        // Interest is set for this one Transform, so changes to the children of others do not
        // reach the handler.
        SetTransformHierarchySystemInterest(*access.hierarchy, access.index, destroyer, true);

        EXPECT_EQ(c.clone(child, *parent.GetTransform()), nullptr) << c.how << ": the copy went with the parent";
        EXPECT_EQ(Object::IDToPointer(parentID), nullptr) << c.how;
    }
    dispatch.UnregisterSystem(destroyer);
}

// The copy going under the parent shifts the nodes after the parent's subtree:
// their hierarchy-change systems hear of it and may destroy the parent, the
// copy with it.
TEST_F(CloneObjectTest, AnAccessHandlerThatDestroysTheParentAsTheCopyGoesUnderItLeavesNothingToTell)
{
    static int32_t s_ParentID;
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyer = dispatch.RegisterSystem("destroyer", kHierarchyChangeAccess, [](const TransformAccess*, uint32_t) {
        DestroyObjectWithChecks(Object::IDToPointer(std::exchange(s_ParentID, 0)), 0);
    });
    for (const CloneUnderParentCase& c : kCloneUnderParentCases)
    {
        GameObject& top = MakeGameObject("top");
        // With top, parent and later at places 0, 1 and 2, the copy of child, a single node, takes
        // place 2 and later moves to 3. That move is what the handler hears of, so the order in
        // which these two are made matters.
        GameObject& parent = MakeGameObject("parent", &top);
        GameObject& later = MakeGameObject("later", &top);
        const int32_t parentID = s_ParentID = parent.GetInstanceID();
        // The watched node is the one that moves, not the parent that is destroyed.
        const TransformAccess access = later.GetTransform()->GetTransformAccess();
        SetTransformHierarchySystemInterest(*access.hierarchy, access.index, destroyer, true);

        EXPECT_EQ(c.clone(child, *parent.GetTransform()), nullptr) << c.how << ": the copy went with the parent";
        EXPECT_EQ(Object::IDToPointer(parentID), nullptr) << c.how;
        // The hierarchy had three nodes and the copy made four; with the parent and the copy gone,
        // top and later are left.
        EXPECT_EQ(top.GetTransform()->GetHierarchyCount(), 2) << c.how;
        DestroyObjectWithChecks(&top, 0);
    }
    dispatch.UnregisterSystem(destroyer);
}

// A source's script may destroy the source, or the parent the copy is going
// under, while the copy's data is taken: the clone goes on from the copies
// still there and never reads either again.
TEST_F(CloneObjectTest, ASourceWhoseDataWriteDestroysTheSourceOrTheParentLeavesNothingFreedToRead)
{
    // One way to make a copy. The calls with underParent false ignore the parent they are given,
    // so destroying it would have no bearing on their answer.
    struct CloneCall
    {
        const char* how;
        bool underParent;
        Object* (*clone)(GameObject& source, Transform& parent);
    };
    const CloneCall calls[] = {
        { "cloned", false, [](GameObject& source, Transform&) { return CloneObject(source); } },
        { "instantiated", false,
          [](GameObject& source, Transform&) { return InstantiateObject(source, Vector3f(1, 2, 3), Quaternionf::Identity()); } },
        { kCloneUnderParentCases[0].how, true, kCloneUnderParentCases[0].clone },
        { kCloneUnderParentCases[1].how, true, kCloneUnderParentCases[1].clone },
    };
    static int32_t s_DoomedID;
    for (const CloneCall& call : calls)
    {
        for (const bool destroyParent : { false, true })
        {
            // Four calls with two victims each, less the two calls that use no parent, make six
            // rounds.
            if (destroyParent && !call.underParent)
                continue;
            const std::string what = std::string(call.how) + (destroyParent ? ", parent destroyed" : ", source destroyed");
            GameObject& parent = MakeGameObject("parent");
            parent.Activate();
            GameObject& source = MakeGameObject("doomed", &root);
            source.Activate();
            AddTracing<TracingBehaviour>(source, "doomed");
            source.AppendComponent(*NewObject<SourceWriteHook>());
            const int32_t parentID = parent.GetInstanceID();
            const int32_t sourceID = source.GetInstanceID();
            // The victim is picked by ID, so one callback serves both kinds of round.
            s_DoomedID = destroyParent ? parentID : sourceID;
            SourceWriteHook::s_OnWrite = [](SourceWriteHook&) { DestroyObjectWithChecks(Object::IDToPointer(s_DoomedID), 0); };

            Object* copy = call.clone(source, *parent.GetTransform());
            // Normally empty by now, since the write takes it out before running it. Clearing it
            // keeps a callback that did not run from going off in a later round.
            SourceWriteHook::s_OnWrite = nullptr;
            EXPECT_EQ(Object::IDToPointer(s_DoomedID), nullptr) << what;
            if (destroyParent)
                EXPECT_EQ(copy, nullptr) << what << ": the copy went with the parent";
            else
            {
                ASSERT_NE(copy, nullptr) << what;
                GameObject& copyObject = *static_cast<GameObject*>(copy);
                EXPECT_STREQ(copyObject.GetName(), "doomed(Clone)") << what;
                // Transform, tracing behaviour and write hook: the copy is complete although its
                // source went away while its data was being taken.
                EXPECT_EQ(copyObject.GetComponentCount(), 3) << what;
                EXPECT_TRUE(copyObject.QueryComponent<TracingBehaviour>()->IsRegisteredWithManager()) << what << ": the copy is awake";
                EXPECT_EQ(copyObject.GetTransform()->GetParent(), call.underParent ? parent.GetTransform() : nullptr) << what;
                // A copy under the parent goes with the parent below; a loose one has to be
                // destroyed here.
                if (!call.underParent)
                    DestroyObjectWithChecks(copy, 0);
            }
            // Both are looked up by ID because one of them is already gone, and the reference made
            // for it above must not be used any more.
            DestroyObjectWithChecks(Object::IDToPointer(sourceID), 0);
            DestroyObjectWithChecks(Object::IDToPointer(parentID), 0);
        }
    }
}

TEST(RemapTableTest, SourcesMapToCopiesAndEverythingElseToItself)
{
    RemapFunctorTempRemapTable table;
    // Pairs may be added in any order, but the table has to be sorted after the last one and
    // before the first lookup.
    table.Add(-20, -120);
    table.Add(-40, -140);
    table.Add(6, -160);
    table.Sort();
    // The last three are not in the table. Among its sorted keys -40, -20 and 6, the value -30
    // falls between the first two, 0 between the last two and 8 past the end, so a lookup that
    // took the nearest key would fail here.
    const int32_t cases[][2] = { { -20, -120 }, { -40, -140 }, { 6, -160 }, { -30, -30 }, { 0, 0 }, { 8, 8 } };
    for (const auto& c : cases)
        EXPECT_EQ(table.Remap(c[0]), c[1]) << c[0];
}

TEST_F(CloneObjectTest, CloningWithRemappedReferences)
{
    // Stands outside the cloned tree, so a link to it has no copy to turn to.
    GameObject& outside = MakeGameObject("outside");
    LinkingComponent& toChild = *NewObject<LinkingComponent>();
    toChild.number = 11;
    toChild.target = &child;
    root.AppendComponent(toChild);
    LinkingComponent& toBehaviour = *NewObject<LinkingComponent>();
    // This link leads to a component and not to a game object, to show that components in the tree
    // are remapped as well.
    toBehaviour.target = child.QueryComponent<TracingBehaviour>();
    root.AppendComponent(toBehaviour);
    LinkingComponent& toOutside = *NewObject<LinkingComponent>();
    toOutside.number = -3;
    toOutside.target = &outside;
    child.AppendComponent(toOutside);

    GameObject* copy = static_cast<GameObject*>(CloneObject(root));
    ASSERT_NE(copy, nullptr);
    owned.push_back(copy);
    GameObject* childCopy = copy->GetTransform()->GetChildren()[0]->GetGameObjectPtr();
    // The Transform at index 0 and the two linking components after it.
    ASSERT_EQ(copy->GetComponentCount(), 3);

    // Two components of the same class sit on this object, so they are told apart by their index,
    // which follows the order in which they were appended.
    auto* toChildCopy = static_cast<LinkingComponent*>(copy->ComponentAt(1));
    auto* toBehaviourCopy = static_cast<LinkingComponent*>(copy->ComponentAt(2));
    auto* toOutsideCopy = childCopy->QueryComponent<LinkingComponent>();
    ASSERT_NE(toOutsideCopy, nullptr);
    EXPECT_EQ(toChildCopy->number, 11) << "data travels through serialization";
    EXPECT_EQ(toChildCopy->target, childCopy) << "inside the subtree: the copy";
    EXPECT_EQ(toBehaviourCopy->target, childCopy->QueryComponent<TracingBehaviour>());
    EXPECT_EQ(toOutsideCopy->number, -3);
    EXPECT_EQ(toOutsideCopy->target, &outside) << "outside the subtree: the original";
    EXPECT_EQ(toChildCopy->GetGameObjectPtr(), copy) << "links come from the hierarchy copy";
    EXPECT_EQ(toOutsideCopy->GetGameObjectPtr(), childCopy);
    EXPECT_EQ(toChild.target, &child) << "the source is untouched";

    // A lone component is cloned with its whole GameObject tree.
    auto* behaviourClone = static_cast<Zeroza::Component*>(CloneObject(toOutside));
    ASSERT_NE(behaviourClone, nullptr);
    EXPECT_EQ(static_cast<LinkingComponent*>(behaviourClone)->target, &outside);
    GameObject* loneTree = behaviourClone->GetGameObjectPtr();
    owned.push_back(loneTree);
    // It belongs neither to the source tree nor to owned, so teardown would leave it behind.
    DestroyGameObjectTree(outside);
}

TEST_F(CloneObjectTest, DisabledBehaviourStaysDisabledInTheCopy)
{
    // Disabled before the clone, so the copy has to carry the flag over and must not join its
    // manager when it wakes.
    child.QueryComponent<TracingBehaviour>()->SetEnabled(false);
    GameObject* copy = static_cast<GameObject*>(CloneObject(child));
    ASSERT_NE(copy, nullptr);
    owned.push_back(copy);
    TracingBehaviour* behaviourCopy = copy->QueryComponent<TracingBehaviour>();
    ASSERT_NE(behaviourCopy, nullptr);
    EXPECT_FALSE(behaviourCopy->GetEnabled());
    EXPECT_FALSE(behaviourCopy->IsRegisteredWithManager());
}

// As a damaged file loads: a game object lists a second Transform, which its
// first holds as a child. The load drops it from the list, and that child is
// no game object's Transform: the copy leaves it out instead of copying the
// game object again below itself.
TEST_F(CloneObjectTest, AChildThatIsASecondTransformOfItsParentIsLeftOut)
{
    const std::string path = TempPath("second transform");
    {
        GameObject& holder = MakeGameObject("holder");
        Transform* second = NewObject<Transform>();
        // Puts the second Transform on the holder's component list without attaching it. Together
        // with the parent link set next, the same object is both a component and a child of the
        // holder.
        holder.AppendComponentPairUnattached(*second);
        second->SetParent(holder.GetTransform());
        WriteAndDestroy({ { &holder, path, 1, false }, { holder.GetTransform(), path, 2, false }, { second, path, 3, false } });
        // The child link is undone first, so that destroying the tree does not walk from the
        // holder into its own second Transform.
        second->SetParent(nullptr);
        DestroyGameObjectTree(holder);
    }
    // Brings the game object back through the ID of its stored form, so the clone below starts
    // from loaded data and not from the objects built above.
    auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetTransform()->GetChildren().size(), 1u);
    // Just the first Transform is left on the list, while the second is still a child of it.
    EXPECT_EQ(loaded->GetComponentCount(), 1);
    Transform* second = loaded->GetTransform()->GetChildren()[0];
    EXPECT_EQ(second->GetGameObjectPtr(), nullptr);

    auto* copy = static_cast<GameObject*>(CloneObject(*loaded));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->GetTransform()->GetChildren().empty());
    EXPECT_STREQ(copy->GetName(), "holder(Clone)");
    // Destroying goes past the damaged link as well; the dropped Transform
    // belongs to no game object and stays until destroyed on its own.
    DestroyObjectWithChecks(copy, 0);
    DestroyObjectWithChecks(loaded, 0);
    Object::DestroyAndUnregister(second);
}

// A stored scene can nest game objects deeper than the call stack has room
// for levels: the copy reaches the bottom, with the bottom's behaviour.
TEST(CloneDeepChainTest, TheCopyOfAVeryDeepChainReachesItsBottom)
{
    constexpr int kDepth = 30000;
    GameObject* bottom = nullptr;
    GameObject& root = MakeChain(kDepth, bottom);
    AddTracing<TracingBehaviour>(*bottom, "bottom");
    root.SetActiveRecursively(true);

    GameObject* copy = static_cast<GameObject*>(CloneObject(root));
    ASSERT_NE(copy, nullptr);
    // The root counts as 1, so a chain of 30000 game objects takes 29999 steps down. The walk is a
    // loop, so its own depth does not add to the call stack.
    int depth = 1;
    Transform* copyBottom = copy->GetTransform();
    while (copyBottom->GetChildCount() == 1)
    {
        copyBottom = copyBottom->GetChildren()[0];
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_TRUE(copyBottom->GetGameObjectPtr()->IsActiveInHierarchy());
    EXPECT_NE(copyBottom->GetGameObjectPtr()->QueryComponentByType(TracingBehaviour::GetTypeInfo()), nullptr);
    DestroyObjectWithChecks(copy, 0);
    DestroyObjectWithChecks(&root, 0);
}

// A Transform no game object holds (its file named one that does not list it)
// is copied alone: the copy takes its pose, as a tree's copies take theirs.
TEST(CloneLoneTransformTest, TheCopyTakesTheSourcesPose)
{
    // Run for both classes, since the copy has to be of the source's exact class: a RectTransform
    // copied as a plain Transform fails the type check below.
    for (const TypeInfo* type : { &Transform::GetTypeInfo(), &UI::RectTransform::GetTypeInfo() })
    {
        SCOPED_TRACE(type->className);
        Transform& lone = *static_cast<Transform*>(Object::CreateOfType(*type, type, 0, MemLabelId::BaseObject, kCreateObjectDefault));
        lone.SetLocalPosition(Vector3f(1, 2, 3));
        // Has length 1, as 0.36 + 0.64 = 1, so it is a valid rotation as it stands.
        lone.SetLocalRotation(Quaternionf(0, 0.6f, 0, 0.8f));
        lone.SetLocalScale(Vector3f(2, 3, 4));
        Object* copy = CloneObject(lone);
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(&copy->GetRuntimeType(), type);
        Transform& copied = *static_cast<Transform*>(copy);
        EXPECT_EQ(copied.GetLocalPosition(), Vector3f(1, 2, 3));
        EXPECT_EQ(copied.GetLocalRotation(), lone.GetLocalRotation());
        EXPECT_EQ(copied.GetLocalScale(), Vector3f(2, 3, 4));
        // Neither has a game object, so each is destroyed directly.
        Object::DestroyAndUnregister(copy);
        Object::DestroyAndUnregister(&lone);
    }
}
