/*
 * Checks where copies end up and who is told about it. Copies are made of a posed two-level tree,
 * loose or under a turned and scaled parent, and their local and world poses are compared with the
 * source's or with the pose that was asked for. A tracing component writes hierarchy messages into
 * the shared test trace, which is emptied before it is compared. Further tests cover parents that
 * are refused, a parent that destroys its new child, and a Transform replaced by one of another
 * class.
 */
#include <gtest/gtest.h>

#include "core/math/tests/MathTestUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/tests/CloneUnderParentCases.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/tests/PoseTestMath.h"
#include "objects/types/MessageHandlerRegistry.h"

// Traces the children-changed and parent-changed messages its GameObject gets.
class HierarchyMessageTracer : public Zeroza::Component
{
    VISTREL_CLASS(HierarchyMessageTracer, Zeroza::Component)
public:
    explicit HierarchyMessageTracer(MemLabelId label) : Zeroza::Component(label) {}
    void OnChildren(const MessageData&)
    {
        // The name is that of the game object, so an entry reads "parent children changed" for the
        // one called parent.
        TestTrace().push_back(std::string(GetName()) + " children changed");
        if (s_OnChildren != nullptr)
            s_OnChildren(*this);
    }
    void OnParent(const MessageData&) { TestTrace().push_back(std::string(GetName()) + " parent changed"); }
    // Run after tracing a children-changed message, as a script's handler runs.
    static inline void (*s_OnChildren)(HierarchyMessageTracer& self) = nullptr;
};

namespace
{
    // Passed to the class below as its initialize step, so the handlers are tied to the type and
    // serve every tracer, the copied ones included.
    void RegisterHierarchyMessageTracerHandlers()
    {
        MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
        const TypeInfo& type = HierarchyMessageTracer::GetTypeInfo();
        registry.RegisterMessageCallback(type, kOnTransformChildrenChanged, VISTREL_MESSAGE_HANDLER(HierarchyMessageTracer, OnChildren), nullptr);
        registry.RegisterMessageCallback(type, kOnTransformParentChanged, VISTREL_MESSAGE_HANDLER(HierarchyMessageTracer, OnParent), nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(HierarchyMessageTracer, 900111, { .initialize = &RegisterHierarchyMessageTracerHandlers });

namespace
{
    // A posed source tree (root "source" with child "hand") and a parent scaled
    // by 2 to place copies under; each copy is destroyed with its root.
    class ClonePoseTest : public ::testing::Test
    {
    protected:
        ClonePoseTest()
            : source(MakeGameObject("source"))
            , hand(MakeGameObject("hand", &source))
            , parent(MakeGameObject("parent"))
        {
            source.GetTransform()->SetLocalPosition(Vector3f(1, 2, 3));
            source.GetTransform()->SetLocalRotation(Euler(0.3f, 1.1f, -0.4f));
            hand.GetTransform()->SetLocalPosition(Vector3f(0, 1, 0));
            hand.GetTransform()->SetLocalRotation(Euler(0, 0.5f, 0));
            parent.GetTransform()->SetLocalPosition(Vector3f(10, 0, 0));
            parent.GetTransform()->SetLocalRotation(Euler(0, 0, 0.7f));
            parent.GetTransform()->SetLocalScale(Vector3f(2, 2, 2));
            for (GameObject* gameObject : { &source, &hand, &parent })
                gameObject->Activate();
            TestTrace().clear();
        }
        ~ClonePoseTest() override
        {
            // Has to run before the parent is destroyed: copies that hang under it go with it, and
            // asking them for their parent afterwards would read freed memory. Loose copies are
            // destroyed here.
            for (GameObject* gameObject : copies)
            {
                if (gameObject->GetTransform()->GetParent() == nullptr)
                    DestroyGameObjectTree(*gameObject);
            }
            DestroyGameObjectTree(parent);
            DestroyGameObjectTree(source);
        }
        // Records a copy for teardown and answers its game object, whichever of the two kinds the
        // clone call answered. The copy must not be null, and a component must belong to a game
        // object.
        GameObject& Keep(Object* copy)
        {
            copies.push_back(copy->Is<GameObject>() ? static_cast<GameObject*>(copy)
                                                    : static_cast<Zeroza::Component*>(copy)->GetGameObjectPtr());
            return *copies.back();
        }
        // Relies on the hand being the first child, as it is the one child the source has; at()
        // throws if the copy has none.
        static Transform& HandOf(GameObject& copy) { return *copy.GetTransform()->GetChildren().at(0); }

        GameObject& source;
        GameObject& hand;
        GameObject& parent;
        std::vector<GameObject*> copies;
    };
}

TEST_F(ClonePoseTest, CopiesKeepEveryLocalPoseAndAPlainCloneJoinsTheSourcesScene)
{
    Scene scene{ 7, 0x1 };
    source.GetTransform()->SetSceneHandle(&scene);
    GameObject& copy = Keep(CloneObject(source));

    Transform& copyRoot = *copy.GetTransform();
    ExpectNear(Vector3f(1, 2, 3), copyRoot.GetLocalPosition(), 1e-6f);
    ExpectSameRotation(source.GetTransform()->GetLocalRotation(), copyRoot.GetLocalRotation(), 1e-6f);
    ExpectNear(hand.GetTransform()->GetPosition(), HandOf(copy).GetPosition(), 1e-5f); // the child follows
    EXPECT_EQ(copyRoot.GetSceneHandle(), &scene);
    // The scene lives on this test's stack while the objects are destroyed later by the fixture,
    // so both have to let go of it first.
    source.GetTransform()->SetSceneHandle(nullptr);
    copyRoot.SetSceneHandle(nullptr);
}

TEST_F(ClonePoseTest, UnderAParentTheCopyKeepsTheWorldPoseOnlyWhenAsked)
{
    Transform& parentTransform = *parent.GetTransform();
    GameObject& local = Keep(CloneObjectWithParent(source, parentTransform, false));
    ExpectNear(Vector3f(1, 2, 3), local.GetTransform()->GetLocalPosition(), 1e-6f);
    // The source has no parent, so its world matrix is also its local one. Keeping the local pose
    // therefore puts the copy at the parent's matrix times the source's.
    ExpectMatrixNear(Multiply(parentTransform.GetLocalToWorldMatrix(), source.GetTransform()->GetLocalToWorldMatrix()),
                     local.GetTransform()->GetLocalToWorldMatrix(), 1e-4f);

    GameObject& world = Keep(CloneObjectWithParent(source, parentTransform, true));
    Transform& copyRoot = *world.GetTransform();
    EXPECT_EQ(copyRoot.GetParent(), &parentTransform);
    // Here the world pose is kept, so the local pose has to differ from the source's to make up
    // for the parent's move, turn and scale.
    ExpectNear(source.GetTransform()->GetPosition(), copyRoot.GetPosition(), 1e-4f);
    ExpectSameRotation(source.GetTransform()->GetRotation(), copyRoot.GetRotation(), 1e-5f);
    // World scale 1 under a parent scaled by 2.
    ExpectNear(Vector3f(0.5f, 0.5f, 0.5f), copyRoot.GetLocalScale(), 1e-5f);
    ExpectNear(hand.GetTransform()->GetPosition(), HandOf(world).GetPosition(), 1e-4f);
}

TEST_F(ClonePoseTest, InstantiatedCopiesStandAtTheGivenWorldPose)
{
    const Vector3f position(-4, 5, 6);
    const Quaternionf rotation = Euler(0.2f, -0.6f, 0.1f);
    GameObject& loose = Keep(InstantiateObject(source, position, rotation));
    EXPECT_EQ(loose.GetTransform()->GetParent(), nullptr);
    ExpectNear(position, loose.GetTransform()->GetPosition(), 1e-5f);
    ExpectSameRotation(rotation, loose.GetTransform()->GetRotation(), 1e-5f);

    // The source is the hand's Transform, which has a parent and a pose of its own. Neither
    // carries over: the copy goes under the new parent, and the given pose is met in world space
    // despite that parent's scale.
    Object* placedTransform = InstantiateObjectWithParent(*hand.GetTransform(), *parent.GetTransform(), position, rotation);
    GameObject& placed = Keep(placedTransform);
    EXPECT_EQ(placedTransform, placed.GetTransform()) << "a component's clone answers the copy of that component";
    EXPECT_STREQ(placed.GetName(), "hand(Clone)");
    EXPECT_EQ(placed.GetTransform()->GetParent(), parent.GetTransform());
    ExpectNear(position, placed.GetTransform()->GetPosition(), 1e-4f);
    ExpectSameRotation(rotation, placed.GetTransform()->GetRotation(), 1e-5f);
}

TEST_F(ClonePoseTest, RefusedParentsLeaveTheInstantiatedCopyWithoutOne)
{
    const Vector3f position(3, 3, 3);
    const Quaternionf rotation = Euler(0, 0, 0);
    LogCapture log;
    Object::SetIsPersistent(*parent.GetTransform(), true);
    GameObject& fromPersistent = Keep(InstantiateObjectWithParent(source, *parent.GetTransform(), position, rotation));
    Object::SetIsPersistent(*parent.GetTransform(), false);

    GameObject& dying = MakeGameObject("dying");
    // Just marks the object and leaves it whole, so it can still be offered as a parent and has to
    // be destroyed at the end of the test.
    dying.MarkBeingDestroyed();
    GameObject& fromDying = Keep(InstantiateObjectWithParent(source, *dying.GetTransform(), position, rotation));

    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "Cannot instantiate objects with a parent which is persistent. New object will be created without a parent.");
    EXPECT_EQ(log.entries()[1].message, "Cannot instantiate objects with a parent which is being destroyed. New object will be created without a parent.");
    EXPECT_EQ(log.entries()[1].instanceID, dying.GetInstanceID());
    for (GameObject* copy : { &fromPersistent, &fromDying })
    {
        EXPECT_EQ(copy->GetTransform()->GetParent(), nullptr);
        // Losing the parent does not lose the pose: the copy still stands at the position that was
        // asked for.
        ExpectNear(position, copy->GetTransform()->GetPosition(), 1e-5f);
    }
    DestroyGameObjectTree(dying);
}

TEST_F(ClonePoseTest, TheParentHearsOfItsNewChildOnceAndTheCopiesHearNothingOfTheirLinking)
{
    parent.AppendComponent(*NewObject<HierarchyMessageTracer>());
    // The source and the hand get tracers so that their copies have them too; a message sent to a
    // copy while it is linked would then show up in the trace.
    source.AppendComponent(*NewObject<HierarchyMessageTracer>());
    hand.AppendComponent(*NewObject<HierarchyMessageTracer>());
    TestTrace().clear();

    Keep(CloneObjectWithParent(source, *parent.GetTransform(), false));
    // One entry in all: a second notice to the parent, or a parent-changed message to a copy,
    // would make the lists differ.
    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ "parent children changed" }));
}

// The parent's handler of its new child may destroy that child: the caller is
// answered null, not the freed copy.
TEST_F(ClonePoseTest, ACopyThatTheParentDestroysOnHearingOfItIsAnsweredNull)
{
    parent.AppendComponent(*NewObject<HierarchyMessageTracer>());
    HierarchyMessageTracer::s_OnChildren = [](HierarchyMessageTracer& self) {
        // The new child is the last in the list, and here also the only one, since the copy of the
        // round before is gone.
        DestroyObjectWithChecks(self.GetGameObjectPtr()->GetTransform()->GetChildren().back()->GetGameObjectPtr(), 0);
    };
    for (const CloneUnderParentCase& c : kCloneUnderParentCases)
    {
        EXPECT_EQ(c.clone(source, *parent.GetTransform()), nullptr) << c.how;
        EXPECT_TRUE(parent.GetTransform()->GetChildren().empty()) << c.how;
    }
    // The callback is static and would otherwise act on the tracers of later tests.
    HierarchyMessageTracer::s_OnChildren = nullptr;
}

TEST_F(ClonePoseTest, ATransformOfAnotherClassTakesTheOldOnesPlaceAndASecondOfTheSameClassIsRefused)
{
    Transform* old = source.GetTransform();
    // ID and world position are taken now, because the old Transform is freed when the new one
    // takes its place.
    const int32_t oldID = old->GetInstanceID();
    const Vector3f world = old->GetPosition();
    LogCapture log;
    EXPECT_EQ(AddComponentByName(source, "Transform"), nullptr);
    EXPECT_EQ(log.entries().at(0).message, "Can't add component because the GameObject already has a 'Transform'.");

    Zeroza::Component* added = AddComponentByName(source, "RectTransform");
    ASSERT_NE(added, nullptr);
    UI::RectTransform& rect = static_cast<UI::RectTransform&>(*added);
    EXPECT_EQ(source.GetTransform(), &rect);
    // The new Transform takes over index 0 and is not appended at the end.
    EXPECT_EQ(source.ComponentAt(0), &rect);
    EXPECT_EQ(Object::IDToPointer(oldID), nullptr) << "the old Transform is destroyed";
    EXPECT_EQ(hand.GetTransform()->GetParent(), &rect);
    ASSERT_EQ(rect.GetChildren().size(), 1u);
    // The source has no parent, so its world position is its local one, (1, 2, 3), and has to
    // survive the exchange.
    ExpectNear(world, rect.GetPosition(), 1e-5f);
    // The anchored position comes out as the x and y of the old local position, 1 and 2; the z of
    // 3 is covered by the world position above.
    EXPECT_EQ(rect.GetAnchoredPosition().x, 1.0f);
    EXPECT_EQ(rect.GetAnchoredPosition().y, 2.0f);
    EXPECT_EQ(rect.GetGameObjectPtr(), &source);
}
