#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/math/EulerAngles.h"
#include "core/math/tests/MathTestUtilities.h"
#include "objects/transforms/tests/PoseTestMath.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/BatchDelete.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/MessageHandlerRegistry.h"

// Traces the re-parenting messages as "<GameObject name> <message>".
class ParentMessageTracer : public Zeroza::Component
{
    VISTREL_CLASS(ParentMessageTracer, Zeroza::Component)
public:
    explicit ParentMessageTracer(MemLabelId label) : Zeroza::Component(label) {}
    void Trace(const char* message)
    {
        TestTrace().push_back(std::string(GetGameObjectPtr()->GetName()) + " " + message);
        if (reaction != nullptr && std::strcmp(message, reactTo) == 0)
            reaction(*this);
    }
    void OnBefore(const MessageData&) { Trace("OnBeforeTransformParentChanged"); }
    void OnParent(const MessageData&) { Trace("OnTransformParentChanged"); }
    void OnChildren(const MessageData&) { Trace("OnTransformChildrenChanged"); }

    // Run after tracing the message named `reactTo`, as a script's handler runs.
    const char* reactTo = "";
    void (*reaction)(ParentMessageTracer& self) = nullptr;
    int32_t peerID = 0;
};

namespace
{
    void RegisterParentMessageTracerHandlers()
    {
        MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
        const TypeInfo& type = ParentMessageTracer::GetTypeInfo();
        registry.RegisterMessageCallback(type, kOnBeforeTransformParentChanged, VISTREL_MESSAGE_HANDLER(ParentMessageTracer, OnBefore), nullptr);
        registry.RegisterMessageCallback(type, kOnTransformParentChanged, VISTREL_MESSAGE_HANDLER(ParentMessageTracer, OnParent), nullptr);
        registry.RegisterMessageCallback(type, kOnTransformChildrenChanged, VISTREL_MESSAGE_HANDLER(ParentMessageTracer, OnChildren), nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(ParentMessageTracer, 900400, { .initialize = &RegisterParentMessageTracerHandlers });

// Asks for its transform's place at its own clean-up, as a renderer leaving
// the scene does: in a batch its transform may be cleaned up already.
class AccessAtCleanup : public Zeroza::Component
{
    VISTREL_CLASS(AccessAtCleanup, Zeroza::Component)
public:
    explicit AccessAtCleanup(MemLabelId label) : Zeroza::Component(label) {}
    void CleanupBeforeDestroy() override
    {
        GetGameObjectPtr()->GetTransform()->GetTransformAccess();
        Zeroza::Component::CleanupBeforeDestroy();
    }
};

VISTREL_IMPLEMENT_CLASS(AccessAtCleanup, 900402, {});

namespace
{

    std::vector<std::string> ChildNames(const Transform& parent)
    {
        std::vector<std::string> names;
        for (Transform* child : parent.GetChildren())
            names.push_back(child->GetGameObjectPtr()->GetName());
        return names;
    }

    // Every node's hierarchy record agrees with the tree: depth-first order,
    // parent indices, and each transform knows its index.
    void ExpectHierarchyMatchesTree(Transform& root)
    {
        const TransformAccess rootAccess = root.GetTransformAccess();
        ASSERT_EQ(rootAccess.index, 0u);
        TransformHierarchy& hierarchy = *rootAccess.hierarchy;
        std::vector<Transform*> order;
        std::vector<Transform*> pending{ &root };
        while (!pending.empty())
        {
            Transform* transform = pending.back();
            pending.pop_back();
            order.push_back(transform);
            pending.insert(pending.end(), transform->GetChildren().rbegin(), transform->GetChildren().rend());
        }
        ASSERT_EQ(hierarchy.GetCount(), order.size());
        for (uint32_t i = 0; i < order.size(); ++i)
        {
            EXPECT_EQ(hierarchy.GetTransform(i), order[i]) << i;
            const TransformAccess access = order[i]->GetTransformAccess();
            EXPECT_EQ(access.hierarchy, &hierarchy) << i;
            EXPECT_EQ(access.index, i);
            Transform* parent = order[i]->GetParent();
            EXPECT_EQ(hierarchy.GetParentIndex(i), parent != nullptr ? static_cast<int32_t>(parent->GetTransformAccess().index) : -1) << i;
        }
    }

    // root ─ arm ─ hand, plus a second root `other`, all with GameObjects;
    // the arm turns and scales non-uniformly.
    class TransformTest : public ::testing::Test
    {
    protected:
        TransformTest()
        {
            root.SetLocalPosition(Vector3f(1, 2, 3));
            root.SetLocalRotation(Euler(0.3f, 1.1f, -0.4f));
            root.SetLocalScale(Vector3f(2, 2, 2));
            arm.SetLocalPosition(Vector3f(0, 4, -1));
            arm.SetLocalRotation(Euler(-0.7f, 0.2f, 0.9f));
            arm.SetLocalScale(Vector3f(1, 3, 0.5f));
            hand.SetLocalPosition(Vector3f(0.5f, 0, 2));
            hand.SetLocalRotation(Euler(0.4f, 0, 0.1f));
            other.SetLocalPosition(Vector3f(-5, 0, 1));
            other.SetLocalRotation(Euler(0, -0.8f, 0));
        }
        ~TransformTest() override
        {
            DestroyGameObjectTree(rootObject);
            DestroyGameObjectTree(otherObject);
        }

        GameObject& rootObject = MakeGameObject("root");
        GameObject& armObject = MakeGameObject("arm", &rootObject);
        GameObject& handObject = MakeGameObject("hand", &armObject);
        GameObject& otherObject = MakeGameObject("other");
        Transform& root = *rootObject.GetTransform();
        Transform& arm = *armObject.GetTransform();
        Transform& hand = *handObject.GetTransform();
        Transform& other = *otherObject.GetTransform();
    };
}

TEST_F(TransformTest, WorldQueriesComposeTheLocalPoses)
{
    const Matrix4x4f expected = Multiply(TRS(Vector3f(1, 2, 3), root.GetLocalRotation(), Vector3f(2, 2, 2)),
                                         Multiply(TRS(arm.GetLocalPosition(), arm.GetLocalRotation(), arm.GetLocalScale()),
                                                  TRS(hand.GetLocalPosition(), hand.GetLocalRotation(), Vector3f(1, 1, 1))));
    ExpectMatrixNear(expected, hand.GetLocalToWorldMatrix(), 1e-5f);
    ExpectNear(expected.GetPosition(), hand.GetPosition(), 1e-5f);
    ExpectSameRotation(root.GetLocalRotation() * arm.GetLocalRotation() * hand.GetLocalRotation(), hand.GetRotation(), 1e-5f);

    const Vector3f point(0.3f, -2, 7);
    ExpectNear(expected.MultiplyPoint3(point), hand.TransformPoint(point), 1e-4f);
    ExpectNear(expected.MultiplyVector3(point), hand.TransformVector(point), 1e-4f);
    ExpectNear(RotateVectorByQuat(hand.GetRotation(), point), hand.TransformDirection(point), 1e-5f);
    ExpectNear(point, hand.InverseTransformPoint(hand.TransformPoint(point)), 1e-4f);
    ExpectNear(point, hand.InverseTransformVector(hand.TransformVector(point)), 1e-4f);
    ExpectNear(point, hand.InverseTransformDirection(hand.TransformDirection(point)), 1e-5f);

    Matrix4x4f identity;
    MultiplyAffineMatrices(hand.GetWorldToLocalMatrix(), hand.GetLocalToWorldMatrix(), identity);
    EXPECT_TRUE(identity.IsIdentity(1e-5f));
    MultiplyAffineMatrices(hand.GetWorldToLocalMatrixNoScale(), hand.GetLocalToWorldMatrixNoScale(), identity);
    EXPECT_TRUE(identity.IsIdentity(1e-5f));
    ExpectMatrixNear(TRS(hand.GetPosition(), hand.GetRotation(), Vector3f(1, 1, 1)), hand.GetLocalToWorldMatrixNoScale(), 1e-5f);

    ExpectNear(Vector3f(2, 6, 1), arm.GetLossyScale(), 1e-5f); // uniform parent scale times the arm's own
}

TEST_F(TransformTest, WorldSettersRoundTripUnderRotatedNonUniformScale)
{
    const Vector3f target(-3, 7, 0.25f);
    const Quaternionf turn = Euler(0.1f, -0.5f, 1.3f);
    hand.SetPositionAndRotation(target, turn);
    ExpectNear(target, hand.GetPosition(), 1e-5f);
    ExpectSameRotation(turn, hand.GetRotation(), 1e-5f);
    ExpectNear(Vector3f(0, 4, -1), arm.GetLocalPosition(), 0); // the parent stays put

    root.SetPosition(target); // a root's world pose is its local pose
    ExpectNear(target, root.GetLocalPosition(), 0);

    const Vector3f degrees(30, -45, 60);
    arm.SetLocalEulerAngles(degrees, kOrderXYZ);
    ExpectNear(degrees, arm.GetLocalEulerAngles(kOrderXYZ), 1e-3f);
    ExpectSameRotation(EulerToQuaternion(degrees * 0.017453292f, kOrderXYZ), arm.GetLocalRotation(), 1e-6f);

    hand.SetLocalRotation(Quaternionf(0, 0, 2, 0)); // stored normalised
    ExpectSameRotation(Quaternionf(0, 0, 1, 0), hand.GetLocalRotation(), 0);
}

TEST_F(TransformTest, RotationsWithoutDirectionStoreTheIdentity)
{
    // A zero, vanishing or NaN quaternion would otherwise store NaN and take
    // every world pose below it along.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        Quaternionf rotation;
        bool world;
    };
    const Case cases[] = {
        { "zero, local", Quaternionf(0, 0, 0, 0), false },
        { "zero, world", Quaternionf(0, 0, 0, 0), true },
        { "vanishing, local", Quaternionf(1e-16f, 0, 0, 1e-16f), false },
        { "NaN, local", Quaternionf(nan, 0, 0, 1), false },
        { "NaN, world", Quaternionf(0, nan, 0, 1), true },
        { "infinite, local", Quaternionf(inf, 0, 0, 1), false },
        { "infinite, world", Quaternionf(0, 0, -inf, 1), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        arm.SetLocalRotation(Euler(-0.7f, 0.2f, 0.9f));
        if (c.world)
            arm.SetRotation(c.rotation);
        else
            arm.SetLocalRotation(c.rotation);
        ExpectSameRotation(Quaternionf::Identity(), arm.GetLocalRotation(), 0);
        const Vector3f handWorld = hand.GetPosition();
        EXPECT_TRUE(std::isfinite(handWorld.x) && std::isfinite(handWorld.y) && std::isfinite(handWorld.z));
    }
    arm.SetLocalRotation(Quaternionf(1e-10f, 0, 0, 0)); // small but with a direction
    ExpectSameRotation(Quaternionf(1, 0, 0, 0), arm.GetLocalRotation(), 1e-6f);
}

TEST_F(TransformTest, HugeRotationsKeepTheirDirection)
{
    // Their squared length overflows: divided by it as it is, they would store
    // a zero or NaN quaternion and lose the turn.
    const float half = std::sqrt(0.5f);
    struct Case
    {
        const char* name;
        Quaternionf rotation;
        bool world;
        Quaternionf expected;
    };
    const Case cases[] = {
        { "local", Quaternionf(0, 0, 1e30f, 1e30f), false, Quaternionf(0, 0, half, half) },
        { "world", Quaternionf(-3e38f, 0, 0, 0), true, Quaternionf(1, 0, 0, 0) },
        { "local, just past the float range when squared", Quaternionf(2e19f, 0, 0, 0), false, Quaternionf(1, 0, 0, 0) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        arm.SetLocalRotation(Euler(-0.7f, 0.2f, 0.9f));
        if (c.world)
        {
            arm.SetRotation(c.rotation);
            ExpectSameRotation(c.expected, arm.GetRotation(), 1e-5f);
        }
        else
        {
            arm.SetLocalRotation(c.rotation);
            ExpectSameRotation(c.expected, arm.GetLocalRotation(), 1e-6f);
        }
    }
}

TEST_F(TransformTest, MirroringScalesKeepTheWorldPoseConsistentWithTheMatrix)
{
    // Under a mirror the world matrix is still the world position, rotation and
    // (signed) lossy scale put together, and world rotations round-trip.
    for (const Vector3f& mirror : { Vector3f(-2, 2, 2), Vector3f(2, -2, -2), Vector3f(-1, -1, -1) })
    {
        root.SetLocalScale(mirror);
        arm.SetLocalScale(Vector3f(1, 1, 1));
        ExpectMatrixNear(TRS(hand.GetPosition(), hand.GetRotation(), hand.GetLossyScale()), hand.GetLocalToWorldMatrix(), 1e-4f);

        const Quaternionf turn = Euler(0.6f, -0.2f, 0.9f);
        hand.SetRotation(turn);
        ExpectSameRotation(turn, hand.GetRotation(), 1e-5f);

        const Matrix4x4f handWorld = hand.GetLocalToWorldMatrix();
        ASSERT_TRUE(hand.SetParent(&other, Transform::kWorldPositionStays));
        ExpectMatrixNear(handWorld, hand.GetLocalToWorldMatrix(), 1e-4f);
        ASSERT_TRUE(hand.SetParent(&arm, Transform::kWorldPositionStays));
        ExpectMatrixNear(handWorld, hand.GetLocalToWorldMatrix(), 1e-4f);
    }
}

TEST_F(TransformTest, SettersDispatchOnlyChangedValues)
{
    for (Transform* transform : { &root, &arm, &hand })
        transform->SetHasChanged(false);
    arm.SetLocalPosition(arm.GetLocalPosition());
    arm.SetLocalRotation(arm.GetLocalRotation());
    arm.SetLocalScale(arm.GetLocalScale());
    EXPECT_FALSE(arm.GetHasChanged());
    EXPECT_FALSE(hand.GetHasChanged());

    arm.SetLocalScale(Vector3f(1, 1, 1));
    EXPECT_TRUE(arm.GetHasChanged());
    EXPECT_TRUE(hand.GetHasChanged()); // the subtree moves with it
    EXPECT_FALSE(root.GetHasChanged());
    EXPECT_NE(root.GetTransformAccess().hierarchy->GetCombinedChangedMask(), 0u);
}

// NaN equals nothing, itself included: a NaN already stored is set again
// unchanged, and nothing below moves.
TEST_F(TransformTest, SettingANaNAlreadyStoredIsNoChange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* setter;
        void (*set)(Transform& transform, float nan);
    } cases[] = {
        { "local position", [](Transform& t, float n) { t.SetLocalPosition(Vector3f(n, 1, 2)); } },
        { "local scale", [](Transform& t, float n) { t.SetLocalScale(Vector3f(1, n, 1)); } },
        { "world position", [](Transform& t, float n) { t.SetPosition(Vector3f(3, 0, n)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setter);
        c.set(arm, nan);
        for (Transform* transform : { &root, &arm, &hand })
            transform->SetHasChanged(false);

        c.set(arm, nan);
        EXPECT_FALSE(arm.GetHasChanged());
        EXPECT_FALSE(hand.GetHasChanged());
        arm.SetLocalPosition(Vector3f(0, 4, -1));
        arm.SetLocalScale(Vector3f(1, 3, 0.5f));
    }
}

TEST_F(TransformTest, ReparentingMarksTheMovedSubtreeChanged)
{
    // Keeping the local pose under another parent moves the world pose of the
    // whole subtree; keeping the world pose rewrites the local one.
    struct Case
    {
        const char* name;
        Transform* moved;
        Transform* newParent;
        int32_t options;
        Transform* below; // a transform under `moved`, or null
    };
    const Case cases[] = {
        { "local pose, into another hierarchy", &arm, &other, Transform::kLocalPositionStays, &hand },
        { "local pose, within the hierarchy", &hand, &root, Transform::kLocalPositionStays, nullptr },
        { "local pose, to a root of its own", &arm, nullptr, Transform::kLocalPositionStays, &hand },
        { "world pose, into another hierarchy", &arm, &other, Transform::kWorldPositionStays, &hand },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(arm.SetParent(&root));
        ASSERT_TRUE(hand.SetParent(&arm));
        for (Transform* transform : { &root, &arm, &hand, &other })
            transform->SetHasChanged(false);
        ASSERT_TRUE(c.moved->SetParent(c.newParent, c.options));
        EXPECT_TRUE(c.moved->GetHasChanged());
        if (c.below != nullptr)
        {
            EXPECT_TRUE(c.below->GetHasChanged());
        }
        EXPECT_FALSE(root.GetHasChanged());
    }
}

TEST_F(TransformTest, DestroyingATransformMarksItsChildrenChanged)
{
    // The children become roots: their local pose is now their world pose.
    hand.SetHasChanged(false);
    armObject.EraseComponentAt(0);
    Object::DestroyAndUnregister(&arm);
    EXPECT_TRUE(hand.GetHasChanged());
    DestroyGameObjectTree(handObject);
    DestroyGameObjectTree(armObject);
}

TEST_F(TransformTest, ReparentingKeepsTheWorldPoseOrTheLocalPose)
{
    other.SetLocalScale(Vector3f(1.5f, 1.5f, 1.5f));
    // The arm's world matrix has no skew, so it survives whole; the hand's,
    // under the arm's turned non-uniform scale, keeps position and rotation.
    const Matrix4x4f armWorld = arm.GetLocalToWorldMatrix();
    const Vector3f handPosition = hand.GetPosition();
    const Quaternionf handRotation = hand.GetRotation();

    ASSERT_TRUE(arm.SetParent(&other, Transform::kWorldPositionStays));
    EXPECT_EQ(arm.GetParent(), &other);
    ExpectMatrixNear(armWorld, arm.GetLocalToWorldMatrix(), 1e-5f);
    ExpectNear(handPosition, hand.GetPosition(), 1e-5f);

    ASSERT_TRUE(hand.SetParent(&root, Transform::kWorldPositionStays));
    ExpectNear(handPosition, hand.GetPosition(), 1e-5f);
    ExpectSameRotation(handRotation, hand.GetRotation(), 1e-5f);

    EXPECT_TRUE(hand.SetParentKeepingWorld(&other, false));
    const Vector3f keptLocal = hand.GetLocalPosition();
    ExpectNear(other.TransformPoint(keptLocal), hand.GetPosition(), 1e-5f);
    EXPECT_TRUE(hand.SetParentKeepingWorld(&arm, false));
    ExpectNear(keptLocal, hand.GetLocalPosition(), 0);

    ExpectHierarchyMatchesTree(root);
    ExpectHierarchyMatchesTree(other);
}

TEST_F(TransformTest, ReparentingUnderATinyScaleKeepsTheWorldPose)
{
    // A micrometre scale can be undone, though its matrix's determinant underflows.
    other.SetLocalScale(Vector3f(1e-6f, 1e-6f, 1e-6f));
    const Vector3f handPosition = hand.GetPosition();
    const Vector3f handScale = hand.GetLossyScale();

    ASSERT_TRUE(hand.SetParent(&other, Transform::kWorldPositionStays));
    ExpectNear(handPosition, hand.GetPosition(), 1e-4f);
    ExpectNear(handScale, hand.GetLossyScale(), 1e-4f);
    ExpectNear(hand.GetLocalPosition(), other.InverseTransformPoint(handPosition), 1.0f);

    hand.SetPosition(Vector3f(3, -2, 7));
    ExpectNear(Vector3f(3, -2, 7), hand.GetPosition(), 1e-4f);
}

TEST_F(TransformTest, ReparentingFarFromTheOriginKeepsTheOffsetFromTheNewParent)
{
    // Kilometres out a float keeps centimetres; the offset of a nearby child
    // from its new parent is small and must come out to its own precision,
    // as setting the world position gives it, not to the far coordinates'.
    const Vector3f far(1e5f, -2e5f, 3e5f);
    const Vector3f offset(0.25f, 0.5f, 0.125f);
    for (Transform* parent : { &other, &arm })
    {
        SCOPED_TRACE(parent == &other ? "under a root" : "under a child");
        root.SetLocalPosition(far);
        other.SetLocalPosition(far);
        ASSERT_TRUE(hand.SetParent(nullptr));
        hand.SetPosition(parent->GetPosition() + offset);
        ASSERT_TRUE(hand.SetParent(parent, Transform::kWorldPositionStays));
        const Vector3f kept = hand.GetLocalPosition();
        hand.SetPosition(parent->GetPosition() + offset);
        ExpectNear(hand.GetLocalPosition(), kept, 1e-5f);
    }
}

TEST_F(TransformTest, PointsNearAFarTransformComeIntoItsSpaceToTheirOwnPrecision)
{
    // A child set at the point answers the same local position.
    root.SetLocalPosition(Vector3f(1e5f, -2e5f, 3e5f));
    for (const Vector3f& offset : { Vector3f(0.25f, 0.5f, 0.125f), Vector3f(-0.01f, 0.03f, 0.02f) })
    {
        const Vector3f point = arm.GetPosition() + offset;
        hand.SetPosition(point);
        ExpectNear(hand.GetLocalPosition(), arm.InverseTransformPoint(point), 1e-5f);
    }
}

TEST_F(TransformTest, SubtreesMoveBetweenHierarchiesAndGrowThem)
{
    const Matrix4x4f handWorld = hand.GetLocalToWorldMatrix();
    GameObject& extraObject = MakeGameObject("extra", &handObject);
    Transform& extra = *extraObject.GetTransform();
    extra.SetLocalPosition(Vector3f(0, 0, 1));
    const Vector3f extraWorld = extra.GetPosition();
    const int32_t otherCapacity = other.GetHierarchyCapacity();

    ASSERT_TRUE(arm.SetParent(&other, Transform::kWorldPositionStays));
    EXPECT_EQ(root.GetHierarchyCount(), 1);
    EXPECT_EQ(other.GetHierarchyCount(), 4);
    EXPECT_GE(other.GetHierarchyCapacity(), 4);
    EXPECT_GT(other.GetHierarchyCapacity(), otherCapacity);
    EXPECT_EQ(&extra.GetRoot(), &other);
    ExpectNear(handWorld.GetPosition(), hand.GetPosition(), 1e-4f);
    ExpectNear(extraWorld, extra.GetPosition(), 1e-4f);
    ExpectHierarchyMatchesTree(other);

    ASSERT_TRUE(arm.SetParent(nullptr, Transform::kWorldPositionStays)); // a root of its own
    EXPECT_EQ(arm.GetTransformAccess().index, 0u);
    EXPECT_EQ(arm.GetHierarchyCount(), 3);
    EXPECT_EQ(other.GetHierarchyCount(), 1);
    ExpectNear(extraWorld, extra.GetPosition(), 1e-4f);
    ExpectHierarchyMatchesTree(arm);
    ASSERT_TRUE(arm.SetParent(&root, Transform::kWorldPositionStays));
    ExpectHierarchyMatchesTree(root);
}

TEST_F(TransformTest, RefusesParentsBelowItselfAndDuringDestruction)
{
    EXPECT_TRUE(arm.SetParent(&root)); // already its parent
    EXPECT_FALSE(arm.SetParent(&arm));
    EXPECT_FALSE(arm.SetParent(&hand));
    EXPECT_EQ(arm.GetParent(), &root);

    GameObject& doomed = MakeGameObject("doomed");
    doomed.MarkBeingDestroyed();
    struct Case
    {
        Transform* child;
        Transform* parent;
        const char* message;
    } cases[] = {
        { doomed.GetTransform(), &other, "Cannot set the parent of the GameObject 'doomed' while it is being destroyed." },
        { &hand, doomed.GetTransform(), "Cannot set the parent of the GameObject 'hand' while its new parent 'doomed' is being destroyed" },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Transform* before = c.child->GetParent();
        EXPECT_FALSE(c.child->SetParent(c.parent)) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_EQ(c.child->GetParent(), before);
    }
    DestroyGameObjectTree(doomed);
}

TEST_F(TransformTest, NoReparentingOrSiblingMovesWhileTheParentIsBeingDeactivated)
{
    static Transform* s_Other;
    s_Other = &other;
    MakeGameObject("sibling", &armObject).SetActive(true);
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(handObject, "hand");
    for (GameObject* gameObject : { &handObject, &armObject, &rootObject })
        gameObject->SetActive(true);
    behaviour.onDeactivate = [](TracingBehaviour& self) {
        Transform& moving = *self.GetGameObjectPtr()->GetTransform();
        EXPECT_FALSE(moving.SetParent(s_Other));
        moving.SetSiblingIndex(1);
    };

    LogCapture log;
    armObject.SetActive(false);
    EXPECT_TRUE(log.Contains("Cannot set the parent of the GameObject 'hand' while activating or deactivating the parent GameObject 'arm'."));
    EXPECT_TRUE(log.Contains("Cannot change the sibling position of GameObject 'hand' while activating or deactivating the parent GameObject arm"));
    EXPECT_EQ(hand.GetParent(), &arm);
    EXPECT_EQ(hand.GetSiblingIndex(), 0);
    ExpectHierarchyMatchesTree(root);
}

// The deactivation walks the children as they stand: a script that moved
// siblings round the one it disabled could have a child walked twice and
// another never, left active under an inactive parent.
TEST(TransformSiblingMoves, NoMoveAfterASiblingWhileTheParentIsBeingDeactivated)
{
    static Transform* s_First;
    static Transform* s_Last;
    GameObject& parent = MakeGameObject("parent");
    GameObject& first = MakeGameObject("first", &parent);
    GameObject& middle = MakeGameObject("middle", &parent);
    GameObject& last = MakeGameObject("last", &parent);
    s_First = first.GetTransform();
    s_Last = last.GetTransform();
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(middle, "middle");
    for (GameObject* gameObject : { &first, &middle, &last, &parent })
        gameObject->SetActive(true);
    behaviour.onDeactivate = [](TracingBehaviour& self) {
        s_Last->MoveAfterSibling(nullptr);
        s_First->MoveAfterSibling(self.GetGameObjectPtr()->GetTransform());
    };

    LogCapture log;
    parent.SetActive(false);
    EXPECT_TRUE(log.Contains("Cannot change the sibling position of GameObject 'last' while activating or deactivating the parent GameObject parent"));
    EXPECT_EQ(ChildNames(*parent.GetTransform()), (std::vector<std::string>{ "first", "middle", "last" }));
    for (GameObject* child : { &first, &middle, &last })
        EXPECT_FALSE(child->IsActiveInHierarchy()) << child->GetName();
    ExpectHierarchyMatchesTree(*parent.GetTransform());
    DestroyGameObjectTree(parent);
}

TEST_F(TransformTest, ReparentingSendsItsMessagesInOrder)
{
    for (GameObject* gameObject : { &armObject, &handObject, &otherObject, &rootObject })
        gameObject->AppendComponent(*NewObject<ParentMessageTracer>());
    TestTrace().clear();
    ASSERT_TRUE(arm.SetParent(&other));
    const std::vector<std::string> expected = {
        "arm OnBeforeTransformParentChanged", "hand OnBeforeTransformParentChanged", "arm OnTransformParentChanged",
        "hand OnTransformParentChanged",      "root OnTransformChildrenChanged",     "other OnTransformChildrenChanged",
    };
    EXPECT_EQ(TestTrace(), expected);

    TestTrace().clear();
    ASSERT_TRUE(arm.SetParent(&root, Transform::kDisableParentChangeNotification));
    ASSERT_FALSE(TestTrace().empty());
    EXPECT_EQ(TestTrace().front(), "arm OnTransformParentChanged");
}

// Scripts hear of re-parenting and may destroy game objects at once; the
// messages still to come go only to what is left.
TEST(TransformReparentingHandlers, DestroyingGameObjectsInAHandlerLeavesTheRestToTheOthers)
{
    enum Member { kRoot, kArm, kHand, kOther };
    struct Case
    {
        const char* name;
        Member reacting;
        const char* message;
        Member destroyed;
        bool reparented;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        { "the moved object, before", kArm, "OnBeforeTransformParentChanged", kArm, false, { "arm OnBeforeTransformParentChanged" } },
        { "the new parent, before", kArm, "OnBeforeTransformParentChanged", kOther, false,
          { "arm OnBeforeTransformParentChanged", "hand OnBeforeTransformParentChanged" } },
        { "a child, before", kArm, "OnBeforeTransformParentChanged", kHand, true,
          { "arm OnBeforeTransformParentChanged", "arm OnTransformParentChanged", "root OnTransformChildrenChanged",
            "other OnTransformChildrenChanged" } },
        { "the moved object, after", kArm, "OnTransformParentChanged", kArm, true,
          { "arm OnBeforeTransformParentChanged", "hand OnBeforeTransformParentChanged", "arm OnTransformParentChanged",
            "root OnTransformChildrenChanged", "other OnTransformChildrenChanged" } },
        { "the old parent, after", kHand, "OnTransformParentChanged", kRoot, true,
          { "arm OnBeforeTransformParentChanged", "hand OnBeforeTransformParentChanged", "arm OnTransformParentChanged",
            "hand OnTransformParentChanged", "other OnTransformChildrenChanged" } },
    };
    for (const Case& c : cases)
    {
        GameObject& root = MakeGameObject("root");
        GameObject& arm = MakeGameObject("arm", &root);
        GameObject& hand = MakeGameObject("hand", &arm);
        GameObject& other = MakeGameObject("other");
        GameObject* const objects[] = { &root, &arm, &hand, &other };
        int32_t ids[std::size(objects)];
        for (size_t i = 0; i < std::size(objects); ++i)
        {
            objects[i]->AppendComponent(*NewObject<ParentMessageTracer>());
            ids[i] = objects[i]->GetInstanceID();
        }
        ParentMessageTracer& reacting = *objects[c.reacting]->QueryComponent<ParentMessageTracer>();
        reacting.reactTo = c.message;
        reacting.peerID = ids[c.destroyed];
        reacting.reaction = [](ParentMessageTracer& self) {
            self.reaction = nullptr;
            DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
        };
        TestTrace().clear();

        EXPECT_EQ(arm.GetTransform()->SetParent(other.GetTransform()), c.reparented) << c.name;
        EXPECT_EQ(TestTrace(), c.trace) << c.name;
        EXPECT_EQ(Object::IDToPointer(ids[c.destroyed]), nullptr) << c.name;
        for (int32_t id : ids)
        {
            GameObject* left = dynamic_instanceID_cast<GameObject>(id);
            if (left != nullptr && left->GetTransform()->GetParent() == nullptr)
                DestroyObjectWithChecks(left, 0);
        }
    }
}

// A script told its transform has a new parent may give its game object a
// RectTransform, replacing the Transform being moved: the game object still
// takes the activation of its new place, its behaviours with it.
TEST(TransformReparentingHandlers, AGameObjectWhoseMovedTransformAHandlerReplacesTakesTheActivationOfItsNewPlace)
{
    struct Case
    {
        const char* move;
        bool fromActive;
        bool toActive;
    } cases[] = {
        { "out of an inactive parent", false, true },
        { "under an inactive parent", true, false },
    };
    for (const Case& c : cases)
    {
        GameObject& from = MakeGameObject("from");
        GameObject& to = MakeGameObject("to");
        from.SetActive(c.fromActive);
        to.SetActive(c.toActive);
        GameObject& moved = MakeGameObject("moved", &from);
        moved.Activate();
        TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(moved, "moved");
        ParentMessageTracer& tracer = *NewObject<ParentMessageTracer>();
        moved.AppendComponent(tracer);
        tracer.reactTo = "OnTransformParentChanged";
        tracer.reaction = [](ParentMessageTracer& self) {
            self.reaction = nullptr;
            self.GetGameObjectPtr()->SwapTransformComponent(*NewObject<UI::RectTransform>());
        };
        ASSERT_EQ(moved.IsActiveInHierarchy(), c.fromActive) << c.move;

        EXPECT_TRUE(moved.GetTransform()->SetParent(to.GetTransform())) << c.move;
        EXPECT_TRUE(moved.GetTransform()->Is<UI::RectTransform>()) << c.move;
        EXPECT_EQ(moved.GetTransform()->GetParent(), to.GetTransform()) << c.move;
        EXPECT_EQ(moved.IsActiveInHierarchy(), c.toActive) << c.move;
        EXPECT_EQ(behaviour.IsRegisteredWithManager(), c.toActive) << c.move;
        DestroyGameObjectTree(to);
        DestroyGameObjectTree(from);
    }
}

// A handler told of the coming move may place the new parent below the moving
// transform: the move would then close a loop in the tree.
TEST(TransformReparentingHandlers, ANewParentPlacedBelowTheTransformMeanwhileIsRefused)
{
    static Transform* s_NewParent;
    static Transform* s_Holder;
    enum Member { kArm, kHand };
    struct Case
    {
        const char* name;
        Member holder; // where the handler puts the new parent
    } cases[] = {
        { "under the moving transform", kArm },
        { "under its child", kHand },
    };
    for (const Case& c : cases)
    {
        GameObject& root = MakeGameObject("root");
        GameObject& arm = MakeGameObject("arm", &root);
        GameObject& hand = MakeGameObject("hand", &arm);
        GameObject& other = MakeGameObject("other");
        s_NewParent = other.GetTransform();
        s_Holder = (c.holder == kArm ? arm : hand).GetTransform();
        ParentMessageTracer& tracer = *NewObject<ParentMessageTracer>();
        arm.AppendComponent(tracer);
        tracer.reactTo = "OnBeforeTransformParentChanged";
        tracer.reaction = [](ParentMessageTracer& self) {
            self.reaction = nullptr;
            EXPECT_TRUE(s_NewParent->SetParent(s_Holder));
        };

        EXPECT_FALSE(arm.GetTransform()->SetParent(other.GetTransform())) << c.name;
        EXPECT_EQ(arm.GetTransform()->GetParent(), root.GetTransform()) << c.name;
        EXPECT_EQ(other.GetTransform()->GetParent(), s_Holder) << c.name;
        ExpectHierarchyMatchesTree(*root.GetTransform());
        DestroyGameObjectTree(root);
    }
}

// A handler told of the coming move may make that same move itself: it is
// made and heard of once, and the call that asked for it has nothing left to do.
TEST(TransformReparentingHandlers, AMoveAHandlerAlreadyMadeIsNotMadeOrHeardOfAgain)
{
    GameObject& root = MakeGameObject("root");
    GameObject& arm = MakeGameObject("arm", &root);
    GameObject& other = MakeGameObject("other");
    MakeGameObject("sibling", &other);
    for (GameObject* gameObject : { &root, &arm, &other })
        gameObject->AppendComponent(*NewObject<ParentMessageTracer>());
    ParentMessageTracer& tracer = *arm.QueryComponent<ParentMessageTracer>();
    tracer.reactTo = "OnBeforeTransformParentChanged";
    tracer.peerID = other.GetInstanceID();
    tracer.reaction = [](ParentMessageTracer& self) {
        self.reaction = nullptr;
        EXPECT_TRUE(self.GetGameObjectPtr()->GetTransform()->SetParent(dynamic_instanceID_cast<GameObject>(self.peerID)->GetTransform()));
    };
    TestTrace().clear();

    EXPECT_TRUE(arm.GetTransform()->SetParent(other.GetTransform()));
    const std::vector<std::string> expected = {
        "arm OnBeforeTransformParentChanged", "arm OnBeforeTransformParentChanged", "arm OnTransformParentChanged",
        "root OnTransformChildrenChanged",    "other OnTransformChildrenChanged",
    };
    EXPECT_EQ(TestTrace(), expected);
    EXPECT_EQ(ChildNames(*other.GetTransform()), (std::vector<std::string>{ "sibling", "arm" }));
    ExpectHierarchyMatchesTree(*other.GetTransform());
    DestroyGameObjectTree(other);
    DestroyGameObjectTree(root);
}

// A script that unloads the stored tree (deleted, still in its file) while it
// hears of the move ends the move without reading anything back from the file.
TEST(TransformReparentingHandlers, AHandlerThatUnloadsTheStoredTreeEndsTheMoveReadingNothingBack)
{
    static std::vector<int32_t> s_Unloaded;
    const std::string path = TempPath("stored tree");
    {
        GameObject& root = MakeGameObject("root");
        GameObject& arm = MakeGameObject("arm", &root);
        ParentMessageTracer& tracer = *NewObject<ParentMessageTracer>();
        arm.AppendComponent(tracer);
        WriteAndDestroy({ { &root, path, 1, false }, { root.GetTransform(), path, 2, false }, { &arm, path, 3, false },
                          { arm.GetTransform(), path, 4, false }, { &tracer, path, 5, false } });
        DestroyGameObjectTree(root);
    }
    auto* arm = dynamic_instanceID_cast<GameObject>(IDFor(path, 3));
    ASSERT_NE(arm, nullptr);
    ASSERT_NE(arm->GetTransform()->GetParent(), nullptr);
    auto& tracer = static_cast<ParentMessageTracer&>(*arm->ComponentAt(1));
    s_Unloaded.clear();
    for (int64_t localID : { 5, 4, 3, 2, 1 })
        s_Unloaded.push_back(IDFor(path, localID));
    tracer.reactTo = "OnBeforeTransformParentChanged";
    tracer.reaction = [](ParentMessageTracer&) {
        for (int32_t id : s_Unloaded)
            Object::DestroyByInstanceID(id);
    };

    EXPECT_FALSE(arm->GetTransform()->SetParent(nullptr));
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    for (int32_t id : s_Unloaded)
    {
        EXPECT_TRUE(map.find(id) == map.end()) << id;
        Object::DestroyByInstanceID(id);
    }
}

// The parent hears of each child that leaves and may destroy itself there.
// A handler may move a sibling that is still to hear the message below the
// one it heard there: the sibling hears it once, where it now is.
TEST(TransformReparentingHandlers, ASiblingMovedUnderTheOneThatHeardTheMessageHearsItOnce)
{
    for (const char* message : { "OnBeforeTransformParentChanged", "OnTransformParentChanged" })
    {
        SCOPED_TRACE(message);
        GameObject& moved = MakeGameObject("moved");
        GameObject& first = MakeGameObject("first", &moved);
        GameObject& second = MakeGameObject("second", &moved);
        GameObject& other = MakeGameObject("other");
        ParentMessageTracer& reacting = *NewObject<ParentMessageTracer>();
        first.AppendComponent(reacting);
        second.AppendComponent(*NewObject<ParentMessageTracer>());
        reacting.reactTo = message;
        reacting.peerID = second.GetInstanceID();
        reacting.reaction = [](ParentMessageTracer& self) {
            self.reaction = nullptr;
            dynamic_instanceID_cast<GameObject>(self.peerID)->GetTransform()->SetParent(self.GetGameObjectPtr()->GetTransform());
        };
        TestTrace().clear();

        ASSERT_TRUE(moved.GetTransform()->SetParent(other.GetTransform()));
        ASSERT_EQ(second.GetTransform()->GetParent(), first.GetTransform());
        // Each once for its own move and once for the move of the tree it is in.
        for (const char* heard : { "second OnBeforeTransformParentChanged", "second OnTransformParentChanged" })
            EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), heard), 2) << heard;
        DestroyGameObjectTree(other);
    }
}

TEST(TransformReparentingHandlers, DetachingChildrenStopsWhenTheParentIsDestroyed)
{
    GameObject& parent = MakeGameObject("parent");
    GameObject& first = MakeGameObject("first", &parent);
    MakeGameObject("second", &parent);
    ParentMessageTracer& tracer = *NewObject<ParentMessageTracer>();
    parent.AppendComponent(tracer);
    tracer.reactTo = "OnTransformChildrenChanged";
    tracer.reaction = [](ParentMessageTracer& self) {
        self.reaction = nullptr;
        DestroyObjectWithChecks(self.GetGameObjectPtr(), 0);
    };
    const int32_t parentID = parent.GetInstanceID();
    TestTrace().clear();

    parent.GetTransform()->DetachChildren();
    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ "parent OnTransformChildrenChanged" }));
    EXPECT_EQ(Object::IDToPointer(parentID), nullptr);
    EXPECT_EQ(first.GetTransform()->GetParent(), nullptr) << "the child that left first stays";
    DestroyObjectWithChecks(&first, 0);
}

// A child's script, told it is about to leave, may destroy that child: it is
// gone, not a refused move, and the others still leave.
TEST(TransformReparentingHandlers, DetachingChildrenGoesOnPastAChildThatDestroysItself)
{
    for (const int destroyed : { 0, 1, 2 })
    {
        GameObject& parent = MakeGameObject("parent");
        std::vector<int32_t> childIDs;
        for (const char* name : { "a", "b", "c" })
            childIDs.push_back(MakeGameObject(name, &parent).GetInstanceID());
        GameObject& doomed = *static_cast<GameObject*>(Object::IDToPointer(childIDs[destroyed]));
        ParentMessageTracer& tracer = *NewObject<ParentMessageTracer>();
        doomed.AppendComponent(tracer);
        tracer.reactTo = "OnBeforeTransformParentChanged";
        tracer.reaction = [](ParentMessageTracer& self) { DestroyObjectWithChecks(self.GetGameObjectPtr(), 0); };

        parent.GetTransform()->DetachChildren();
        EXPECT_EQ(parent.GetTransform()->GetChildCount(), 0) << "child " << destroyed << " destroyed";
        for (int i = 0; i < 3; ++i)
        {
            auto* child = static_cast<GameObject*>(Object::IDToPointer(childIDs[i]));
            EXPECT_EQ(child == nullptr, i == destroyed) << "child " << destroyed << " destroyed, child " << i;
            if (child == nullptr)
                continue;
            EXPECT_EQ(child->GetTransform()->GetParent(), nullptr) << "child " << destroyed << " destroyed, child " << i;
            DestroyObjectWithChecks(child, 0);
        }
        DestroyObjectWithChecks(&parent, 0);
    }
}

// A child's script may put it straight back, last or first among its
// siblings: each child leaves once, and one that came back stays, instead of
// the detach running forever or stopping before the others left.
TEST(TransformReparentingHandlers, DetachingChildrenLeavesAChildThatComesBack)
{
    static int s_Returns;
    static bool s_ReturnFirst;
    struct Case
    {
        const char* name;
        bool returnFirst;
    } cases[] = {
        { "back last", false },
        { "back first", true },
    };
    for (const Case& c : cases)
    {
        GameObject& parent = MakeGameObject("parent");
        GameObject& returning = MakeGameObject("returning", &parent);
        GameObject& leaving = MakeGameObject("leaving", &parent);
        GameObject& alsoLeaving = MakeGameObject("also leaving", &parent);
        ParentMessageTracer& tracer = *NewObject<ParentMessageTracer>();
        returning.AppendComponent(tracer);
        tracer.peerID = parent.GetInstanceID();
        tracer.reactTo = "OnTransformParentChanged";
        s_Returns = 0;
        s_ReturnFirst = c.returnFirst;
        tracer.reaction = [](ParentMessageTracer& self) {
            // Bounded, so that a detach that keeps going ends and fails.
            Transform* transform = self.GetGameObjectPtr()->GetTransform();
            if (transform->GetParent() == nullptr && ++s_Returns <= 100)
            {
                transform->SetParent(static_cast<GameObject*>(Object::IDToPointer(self.peerID))->GetTransform());
                if (s_ReturnFirst)
                {
                    transform->SetSiblingIndex(0);
                }
            }
        };

        parent.GetTransform()->DetachChildren();
        EXPECT_EQ(s_Returns, 1) << c.name;
        EXPECT_EQ(returning.GetTransform()->GetParent(), parent.GetTransform()) << c.name;
        EXPECT_EQ(leaving.GetTransform()->GetParent(), nullptr) << c.name;
        EXPECT_EQ(alsoLeaving.GetTransform()->GetParent(), nullptr) << c.name;
        for (GameObject* root : { &leaving, &alsoLeaving, &parent })
        {
            if (root->GetTransform()->GetParent() == nullptr)
            {
                DestroyGameObjectTree(*root);
            }
        }
    }
}

TEST_F(TransformTest, SiblingOrderFollowsTheMoves)
{
    for (const char* name : { "b", "c", "d" })
        MakeGameObject(name, &rootObject);
    Transform& b = *root.GetChildren()[1];
    Transform& d = *root.GetChildren()[3];
    using Names = std::vector<std::string>;
    struct Case
    {
        const char* move;
        void (*apply)(Transform& arm, Transform& b, Transform& d);
        Names order;
    } cases[] = {
        { "to index 2", [](Transform& a, Transform&, Transform&) { a.SetSiblingIndex(2); }, { "b", "c", "arm", "d" } },
        { "negative is last", [](Transform& a, Transform&, Transform&) { a.SetSiblingIndex(-1); }, { "b", "c", "d", "arm" } },
        { "past the end is last", [](Transform&, Transform& b, Transform&) { b.SetSiblingIndex(99); }, { "c", "d", "arm", "b" } },
        { "after d", [](Transform&, Transform& b, Transform& d) { b.MoveAfterSibling(&d); }, { "c", "d", "b", "arm" } },
        { "to the front", [](Transform& a, Transform&, Transform&) { a.MoveAfterSibling(nullptr); }, { "arm", "c", "d", "b" } },
        { "after itself: nothing", [](Transform& a, Transform&, Transform&) { a.MoveAfterSibling(&a); }, { "arm", "c", "d", "b" } },
        { "after a stranger: nothing", [](Transform& a, Transform&, Transform&) { a.MoveAfterSibling(a.GetChildren()[0]); },
          { "arm", "c", "d", "b" } },
    };
    for (const Case& c : cases)
    {
        c.apply(arm, b, d);
        EXPECT_EQ(ChildNames(root), c.order) << c.move;
        ExpectHierarchyMatchesTree(root);
    }
    EXPECT_EQ(d.GetSiblingIndex(), 2);
    EXPECT_EQ(root.GetSiblingIndex(), 0);
    EXPECT_EQ(*Transform::FindChildSlot(root, d), &d);
    EXPECT_EQ(Transform::FindChildSlot(root, hand), nullptr);
}

TEST_F(TransformTest, DetachingChildrenKeepsTheirWorldPose)
{
    MakeGameObject("second", &rootObject).GetTransform()->SetLocalPosition(Vector3f(1, 1, 1));
    Transform& second = *root.GetChildren()[1];
    const Vector3f armWorld = arm.GetPosition(), secondWorld = second.GetPosition();
    root.DetachChildren();
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_EQ(arm.GetParent(), nullptr);
    ExpectNear(armWorld, arm.GetPosition(), 1e-4f);
    ExpectNear(secondWorld, second.GetPosition(), 1e-4f);
    EXPECT_EQ(hand.GetParent(), &arm);
    ASSERT_TRUE(arm.SetParent(&root));
    DestroyGameObjectTree(*second.GetGameObjectPtr());
}

TEST_F(TransformTest, TreeQueries)
{
    EXPECT_EQ(&hand.GetRoot(), &root);
    EXPECT_TRUE(hand.IsChildOf(root));
    EXPECT_TRUE(hand.IsChildOf(hand));
    EXPECT_FALSE(root.IsChildOf(hand));
    EXPECT_FALSE(hand.IsChildOf(other));
}

// A root remembers its scene; once it is a child, its root's scene is its own.
TEST_F(TransformTest, ARootMovedUnderAnotherScenesTreeTakesThatScene)
{
    for (int32_t options : { Transform::kWorldPositionStays, Transform::kLocalPositionStays })
    {
        Scene first{ 1, 0x1 }, second{ 2, 0x2 };
        root.SetSceneHandle(&first);
        other.SetSceneHandle(&second);
        ASSERT_TRUE(root.SetParent(&other, options));
        EXPECT_EQ(root.GetSceneHandle(), &second) << options;
        EXPECT_EQ(hand.GetSceneHandle(), &second) << options;
        EXPECT_EQ(rootObject.GetSceneCullingMask(), 0x2u) << options;
        ASSERT_TRUE(root.SetParent(nullptr, options));
        root.SetSceneHandle(nullptr);
        other.SetSceneHandle(nullptr);
    }
}

// Detached, a child keeps the scene it was in; it does not fall out of every scene.
TEST_F(TransformTest, AChildMadeARootStaysInItsOldRootsScene)
{
    for (int32_t options : { Transform::kWorldPositionStays, Transform::kLocalPositionStays })
    {
        Scene scene{ 1, 0x4 };
        root.SetSceneHandle(&scene);
        ASSERT_TRUE(arm.SetParent(nullptr, options));
        EXPECT_EQ(arm.GetSceneHandle(), &scene) << options;
        EXPECT_EQ(hand.GetSceneHandle(), &scene) << options;
        EXPECT_EQ(armObject.GetSceneCullingMask(), 0x4u) << options;
        ASSERT_TRUE(arm.SetParent(&root, options));
        EXPECT_EQ(arm.GetSceneHandle(), &scene) << options;
        root.SetSceneHandle(nullptr);
    }
}

// A tree's scene is its root's, whether the tree has a hierarchy or not, after
// every kind of move: each node answers the scene of the root its parents lead to.
TEST_F(TransformTest, EveryNodeAnswersItsRootsSceneAfterAMove)
{
    struct Case
    {
        const char* name;
        bool hierarchies;
        void (*move)(Transform& root, Transform& arm, Transform& hand, Transform& other);
    } cases[] = {
        { "arm under other", true, [](Transform&, Transform& arm, Transform&, Transform& other) { ASSERT_TRUE(arm.SetParent(&other)); } },
        { "root under other", true, [](Transform& root, Transform&, Transform&, Transform& other) { ASSERT_TRUE(root.SetParent(&other)); } },
        { "hand made a root", true, [](Transform&, Transform&, Transform& hand, Transform&) { ASSERT_TRUE(hand.SetParent(nullptr)); } },
        { "hand under root", true, [](Transform& root, Transform&, Transform& hand, Transform&) { ASSERT_TRUE(hand.SetParent(&root)); } },
        { "children detached", true, [](Transform& root, Transform&, Transform&, Transform&) { root.DetachChildren(); } },
        { "other under hand", true, [](Transform&, Transform&, Transform& hand, Transform& other) { ASSERT_TRUE(other.SetParent(&hand)); } },
        { "arm under other, no hierarchy", false, [](Transform&, Transform& arm, Transform&, Transform& other) { ASSERT_TRUE(arm.SetParent(&other)); } },
        { "hand made a root, no hierarchy", false, [](Transform&, Transform&, Transform& hand, Transform&) { ASSERT_TRUE(hand.SetParent(nullptr)); } },
    };
    for (const Case& c : cases)
    {
        GameObject& aObject = MakeGameObject("a");
        GameObject& bObject = MakeGameObject("b", &aObject);
        GameObject& cObject = MakeGameObject("c", &bObject);
        GameObject& dObject = MakeGameObject("d");
        Transform* nodes[] = { aObject.GetTransform(), bObject.GetTransform(), cObject.GetTransform(), dObject.GetTransform() };
        Scene first{ 1, 0x1 }, second{ 2, 0x2 };
        nodes[0]->SetSceneHandle(&first);
        nodes[3]->SetSceneHandle(&second);
        if (c.hierarchies)
        {
            nodes[2]->GetTransformAccess();
            nodes[3]->GetTransformAccess();
        }
        c.move(*nodes[0], *nodes[1], *nodes[2], *nodes[3]);
        for (Transform* node : nodes)
        {
            const Transform* top = node;
            while (top->GetParent() != nullptr)
                top = top->GetParent();
            EXPECT_EQ(node->GetSceneHandle(), top->GetSceneHandle()) << c.name << ": " << node->GetGameObjectPtr()->GetName();
            EXPECT_NE(node->GetSceneHandle(), nullptr) << c.name << ": " << node->GetGameObjectPtr()->GetName();
            EXPECT_EQ(node->GetGameObjectPtr()->GetSceneCullingMask(), top->GetSceneHandle()->cullingMask) << c.name;
            if (c.hierarchies)
            {
                EXPECT_EQ(node->GetTransformAccess().hierarchy->GetTransform(0), top) << c.name;
            }
        }
        std::vector<GameObject*> roots;
        for (Transform* node : nodes)
        {
            if (node->GetParent() == nullptr)
                roots.push_back(node->GetGameObjectPtr());
        }
        for (GameObject* each : roots)
            DestroyGameObjectTree(*each);
    }
}

TEST_F(TransformTest, ScaleKindsCombineAlongTheParentChain)
{
    struct Case
    {
        Vector3f rootScale, armScale;
        uint8_t armFlags;
    } cases[] = {
        { { 1, 1, 1 }, { 1, 1, 1 }, 0 },
        { { 2, 2, 2 }, { 1, 1, 1 }, kUniformScale },
        { { 2, 2, 2 }, { 1, 3, 1 }, kNonUniformScale },
        { { -1, 1, 1 }, { 1, 1, 1 }, kOddNegativeScale }, // a mirror keeps its size
        { { -2, -2, -2 }, { 1, -1, 1 }, kUniformScale },                             // four negative axes in all
        { { -2, -2, -2 }, { 1, 1, 1 }, kUniformScale | kOddNegativeScale },
    };
    for (const Case& c : cases)
    {
        root.SetLocalScale(c.rootScale);
        arm.SetLocalScale(c.armScale);
        EXPECT_EQ(arm.GetTransformTypeFlags(), c.armFlags) << c.rootScale.x << " " << c.armScale.y;
    }
}

TEST_F(TransformTest, LookAtAndRotateAround)
{
    const Vector3f target(10, -3, 4);
    hand.LookAt(target, Vector3f(0, 1, 0));
    ExpectNear(Normalize(target - hand.GetPosition()), hand.TransformDirection(Vector3f(0, 0, 1)), 1e-5f);

    // Straight up with an up vector along it: falls back to the shortest turn.
    const Vector3f above = hand.GetPosition() + Vector3f(0, 5, 0);
    hand.LookAt(above, Vector3f(0, 1, 0));
    ExpectNear(Vector3f(0, 1, 0), hand.TransformDirection(Vector3f(0, 0, 1)), 1e-5f);
    const Quaternionf before = hand.GetRotation();
    hand.LookAt(hand.GetPosition(), Vector3f(0, 1, 0)); // on the spot: nothing
    ExpectSameRotation(before, hand.GetRotation(), 0);

    other.SetLocalRotation(Quaternionf::Identity());
    other.RotateAround(Vector3f(0, 2, 0), 1.5707963f);
    ExpectNear(Vector3f(1, 0, 0), other.TransformDirection(Vector3f(0, 0, 1)), 1e-5f);
    other.RotateAroundLocal(Vector3f(1, 0, 0), 1.5707963f); // about its own x, now world -z
    ExpectNear(Vector3f(0, -1, 0), other.TransformDirection(Vector3f(0, 0, 1)), 1e-5f);
    const Quaternionf turned = other.GetLocalRotation();
    other.RotateAroundLocal(Vector3f(0, 0.001f, 0), 1);
    other.RotateAround(Vector3f(), 1);
    ExpectSameRotation(turned, other.GetLocalRotation(), 0);
}

TEST_F(TransformTest, TurnsTakeHugeDirectionsAndIgnoreNonFiniteOnes)
{
    // A direction's squared length can overflow though the direction is sound;
    // a NaN or infinite axis or angle has no turn to give and changes nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float quarter = 1.5707963f;
    const Vector3f far = Vector3f(3e19f, 0, 0);
    struct Case
    {
        const char* name;
        void (*turn)(Transform& t, const Vector3f& v, float angle);
        Vector3f vector;
        float angle;
        bool turns; // from no rotation to forward along world +x, or not at all
    };
    const auto around = [](Transform& t, const Vector3f& axis, float angle) { t.RotateAround(axis, angle); };
    const auto aroundLocal = [](Transform& t, const Vector3f& axis, float angle) { t.RotateAroundLocal(axis, angle); };
    const auto lookAt = [](Transform& t, const Vector3f& target, float) { t.LookAt(t.GetPosition() + target, Vector3f(0, 1, 0)); };
    const Case cases[] = {
        { "about a huge axis", around, Vector3f(0, 1e30f, 0), quarter, true },
        { "about a huge local axis", aroundLocal, Vector3f(0, 2e19f, 0), quarter, true },
        { "at a far target", lookAt, far, 0, true },
        { "about a NaN axis", around, Vector3f(nan, 1, 0), quarter, false },
        { "about an infinite local axis", aroundLocal, Vector3f(0, inf, 0), quarter, false },
        { "by a NaN angle", around, Vector3f(0, 1, 0), nan, false },
        { "by an infinite local angle", aroundLocal, Vector3f(0, 1, 0), -inf, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Quaternionf start = c.turns ? Quaternionf::Identity() : Euler(0.3f, 0.5f, 0);
        other.SetLocalRotation(start);
        c.turn(other, c.vector, c.angle);
        if (c.turns)
            ExpectNear(Vector3f(1, 0, 0), other.TransformDirection(Vector3f(0, 0, 1)), 1e-5f);
        else
            ExpectSameRotation(start, other.GetLocalRotation(), 0);
    }
}

TEST_F(TransformTest, LookingAtATargetTakesTheRollOfTheUpVectorHoweverLong)
{
    // Down the x axis with up along -z, the transform's own up ends along -z.
    for (const float length : { 1.0f, 1e-3f, 1e20f, 3e38f })
    {
        SCOPED_TRACE(length);
        other.SetLocalRotation(Quaternionf::Identity());
        other.LookAt(other.GetPosition() + Vector3f(4, 0, 0), Vector3f(0, 0, -length));
        ExpectNear(Vector3f(1, 0, 0), other.TransformDirection(Vector3f(0, 0, 1)), 1e-5f);
        ExpectNear(Vector3f(0, 0, -1), other.TransformDirection(Vector3f(0, 1, 0)), 1e-5f);
    }
}

TEST_F(TransformTest, HierarchyCapacityNeverDropsBelowTheCount)
{
    root.SetHierarchyCapacity(10);
    EXPECT_EQ(root.GetHierarchyCapacity(), 10);
    LogCapture log;
    hand.SetHierarchyCapacity(1);
    EXPECT_TRUE(log.Contains("Changing desired transform hierarchy capacity (1) to the current transform count (3)"));
    EXPECT_EQ(root.GetHierarchyCapacity(), 3);
    ExpectHierarchyMatchesTree(root);

    // A script's wish for room is bounded: it must not take the memory of the process.
    hand.SetHierarchyCapacity(2147483647);
    EXPECT_TRUE(log.Contains("Changing desired transform hierarchy capacity (2147483647) to the largest one reserved at once"));
    EXPECT_EQ(root.GetHierarchyCapacity(), Transform::kMaxReservedHierarchyCapacity);
    ExpectHierarchyMatchesTree(root);
}

TEST_F(TransformTest, DestroyingATransformLeavesItsChildrenAsRootsAtTheirPlace)
{
    const Vector3f handLocal = hand.GetLocalPosition();
    hand.CopyPoseToCachedFields();
    armObject.EraseComponentAt(0); // arm's Transform goes; hand stays
    Object::DestroyAndUnregister(&arm);
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_EQ(root.GetHierarchyCount(), 1);
    EXPECT_EQ(hand.GetParent(), nullptr);
    ExpectNear(handLocal, hand.GetLocalPosition(), 0);
    ExpectHierarchyMatchesTree(hand);
    DestroyGameObjectTree(handObject);
    DestroyGameObjectTree(armObject);
}

// A child that outlives its parent's Transform is a root of the tree's scene,
// not of none: its scene's unload and culling mask still reach it.
TEST(TransformDestruction, ChildrenOutlivingTheirTransformStayInItsScene)
{
    for (const int dying : { 0, 1 }) // the root's Transform, the middle one's
    {
        Scene scene{ 1, 0x4 };
        GameObject& top = MakeGameObject("top");
        GameObject& middle = MakeGameObject("middle", &top);
        GameObject& leaf = MakeGameObject("leaf", &middle);
        top.GetTransform()->SetSceneHandle(&scene);
        GameObject& owner = dying == 0 ? top : middle;
        Transform& survivor = *(dying == 0 ? middle : leaf).GetTransform();
        Transform* transform = owner.GetTransform();
        owner.EraseComponentAt(0);
        Object::DestroyAndUnregister(transform);

        EXPECT_EQ(survivor.GetParent(), nullptr) << dying;
        EXPECT_EQ(survivor.GetSceneHandle(), &scene) << dying;
        EXPECT_EQ(survivor.GetGameObjectPtr()->GetSceneCullingMask(), 0x4u) << dying;
        survivor.SetSceneHandle(nullptr);
        DestroyGameObjectTree(*survivor.GetGameObjectPtr());
        DestroyGameObjectTree(owner);
        if (dying != 0)
            DestroyGameObjectTree(top);
    }
}

// A hierarchy-change system told that a child left its dying parent's node
// may destroy the child there, or move it under another root: the parent's
// clean-up then leaves the child alone rather than giving it the old scene.
TEST(TransformDestruction, AChildDestroyedOrMovedAsItLeavesItsDyingParentIsLeftAlone)
{
    static int32_t s_LeafID, s_OtherID;
    static bool s_Destroy;
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t system = dispatch.RegisterSystem("reacts to the move", kHierarchyChangeAccess, [](const TransformAccess*, uint32_t) {
        GameObject* leaf = FindLiveGameObject(s_LeafID);
        if (leaf == nullptr)
            return;
        if (s_Destroy)
            DestroyObjectWithChecks(leaf, 0);
        else
            leaf->GetTransform()->SetParent(FindLiveGameObject(s_OtherID)->GetTransform());
    });
    for (const bool destroy : { true, false })
    {
        SCOPED_TRACE(destroy ? "destroyed" : "moved");
        s_Destroy = destroy;
        Scene scene{ 1, 0x4 };
        Scene otherScene{ 2, 0x8 };
        GameObject& top = MakeGameObject("top");
        GameObject& leaf = MakeGameObject("leaf", &top);
        GameObject& other = MakeGameObject("other");
        top.GetTransform()->SetSceneHandle(&scene);
        other.GetTransform()->SetSceneHandle(&otherScene);
        const TransformAccess access = leaf.GetTransform()->GetTransformAccess();
        SetTransformHierarchySystemInterest(*access.hierarchy, access.index, system, true);
        s_LeafID = leaf.GetInstanceID();
        s_OtherID = other.GetInstanceID();
        Transform* transform = top.GetTransform();
        top.EraseComponentAt(0);

        Object::DestroyAndUnregister(transform);
        if (destroy)
        {
            EXPECT_EQ(FindLiveObject(s_LeafID), nullptr);
        }
        else
        {
            EXPECT_EQ(leaf.GetTransform()->GetParent(), other.GetTransform());
            EXPECT_EQ(leaf.GetTransform()->GetSceneHandle(), &otherScene);
        }
        s_LeafID = 0;
        other.GetTransform()->SetSceneHandle(nullptr);
        DestroyObjectWithChecks(&other, 0);
        DestroyGameObjectTree(top);
    }
    dispatch.UnregisterSystem(system);
}

// An asset's tree is deleted wholesale, its game objects maybe first: a
// transform going then leaves its hierarchy without reaching for any game
// object, its parent's among them.
TEST(TransformDestruction, ATreeWhoseGameObjectsWentFirstStillClosesUp)
{
    GameObject& top = MakeGameObject("top");
    GameObject& leaf = MakeGameObject("leaf", &top);
    Transform& topTransform = *top.GetTransform();
    Transform& leafTransform = *leaf.GetTransform();
    ASSERT_EQ(topTransform.GetHierarchyCount(), 2);
    Object::Delete(&top);
    Object::Delete(&leaf);
    Object::Delete(&leafTransform);
    EXPECT_EQ(topTransform.GetChildCount(), 0);
    EXPECT_EQ(topTransform.GetHierarchyCount(), 1);
    Object::Delete(&topTransform);
}

TEST(TransformWithoutHierarchy, TreesBuildTheirHierarchyOnFirstUse)
{
    GameObject& top = MakeGameObject("top");
    GameObject& middle = MakeGameObject("middle", &top);
    GameObject& leaf = MakeGameObject("leaf", &middle);
    EXPECT_FALSE(top.GetTransform()->HasHierarchy());
    EXPECT_FALSE(leaf.GetTransform()->HasHierarchy());
    leaf.GetTransform()->SetLocalPosition(Vector3f(0, 0, 1));
    EXPECT_TRUE(top.GetTransform()->HasHierarchy());
    EXPECT_EQ(top.GetTransform()->GetHierarchyCount(), 3);
    ExpectHierarchyMatchesTree(*top.GetTransform());
    DestroyGameObjectTree(top);
}

TEST(TransformWithoutHierarchy, ADeepChainKeepsItsWorldPose)
{
    constexpr int kDepth = 500;
    std::vector<GameObject*> chain{ &MakeGameObject("0") };
    for (int i = 1; i < kDepth; ++i)
    {
        chain.push_back(&MakeGameObject(std::to_string(i).c_str(), chain.back()));
        chain.back()->GetTransform()->SetLocalPosition(Vector3f(0, 1, 0));
        chain.back()->GetTransform()->SetLocalRotation(EulerToQuaternion(Vector3f(0, 0.01f, 0), kOrderDefault));
    }
    Transform& leaf = *chain.back()->GetTransform();
    Transform& middle = *chain[kDepth / 2]->GetTransform();
    const Vector3f before = leaf.GetPosition();
    ASSERT_TRUE(middle.SetParent(nullptr, Transform::kWorldPositionStays));
    ExpectNear(before, leaf.GetPosition(), 1e-3f);
    EXPECT_EQ(middle.GetHierarchyCount(), kDepth / 2);
    DestroyGameObjectTree(*chain.front());
    DestroyGameObjectTree(*chain[kDepth / 2]);
}

TEST(TransformWithoutHierarchy, ADeepChainFarFromTheOriginTakesPointsInToTheirOwnPrecision)
{
    // Below a far, turned root the links add nothing: every level answers what the root does.
    GameObject* bottom = nullptr;
    GameObject& top = MakeChain(100, bottom);
    Transform& root = *top.GetTransform();
    root.SetLocalPosition(Vector3f(1e5f, -2e5f, 3e5f));
    root.SetLocalRotation(EulerToQuaternion(Vector3f(0.3f, 1.1f, -0.4f), kOrderDefault));
    const Vector3f point = root.GetPosition() + Vector3f(0.25f, 0.5f, 0.125f);
    const Vector3f expected = root.InverseTransformPoint(point);
    ExpectNear(expected, bottom->GetTransform()->InverseTransformPoint(point), 1e-5f);
    bottom->GetTransform()->SetPosition(point);
    ExpectNear(expected, bottom->GetTransform()->GetLocalPosition(), 1e-5f);
    DestroyGameObjectTree(top);
}

namespace
{
    bool DispatchLists(const TransformHierarchy* hierarchy)
    {
        const dynamic_array<TransformHierarchy*>& listed = GetTransformChangeDispatch().GetHierarchies();
        return std::find(listed.begin(), listed.end(), hierarchy) != listed.end();
    }
}

// Unloading many roots, newest first, each with a hierarchy of its own and a
// pending change, takes each out of the dispatch's lists at once: looking
// through every hierarchy for each one would be quadratic in their number.
TEST(TransformDispatchLists, DestroyingManyRootsLooksNoHierarchyUp)
{
    constexpr int kRoots = 400;
    std::vector<GameObject*> kept, roots;
    for (int i = 0; i < 3; ++i)
        kept.push_back(&MakeGameObject("kept"));
    for (int i = 0; i < kRoots; ++i)
    {
        roots.push_back(&MakeGameObject("root"));
        roots.back()->GetTransform()->SetLocalPosition(Vector3f(1, 0, 0));
    }
    const size_t listedBefore = GetTransformChangeDispatch().GetHierarchies().size();
    const uint64_t before = TransformChangeDispatch::GetEntriesLookedAt();
    for (auto root = roots.rbegin(); root != roots.rend(); ++root)
        DestroyGameObjectTree(**root);
    EXPECT_LE(TransformChangeDispatch::GetEntriesLookedAt() - before, 2u * kRoots);
    EXPECT_EQ(GetTransformChangeDispatch().GetHierarchies().size(), listedBefore - kRoots);
    for (GameObject* gameObject : kept)
    {
        TransformHierarchy* hierarchy = gameObject->GetTransform()->GetTransformAccess().hierarchy;
        EXPECT_TRUE(DispatchLists(hierarchy));
        // Still taken out where it is listed.
        DestroyGameObjectTree(*gameObject);
        EXPECT_FALSE(DispatchLists(hierarchy));
    }
}

// A batch deletion cleans its objects up on the main thread and frees them on
// its own thread later: by then a transform must be out of its tree and its
// hierarchy out of the dispatch, which the main thread reads and changes.
TEST(TransformBatchDeletion, ACleanedUpTransformHasLeftItsTreeAndTheDispatch)
{
    for (const int dying : { 0, 1 }) // the root's Transform, the middle one's
    {
        SCOPED_TRACE(dying);
        GameObject& top = MakeGameObject("top");
        GameObject& middle = MakeGameObject("middle", &top);
        GameObject& leaf = MakeGameObject("leaf", &middle);
        GameObject& owner = dying == 0 ? top : middle;
        Transform& transform = *owner.GetTransform();
        Transform& survivor = *(dying == 0 ? middle : leaf).GetTransform();
        TransformHierarchy* hierarchy = top.GetTransform()->GetTransformAccess().hierarchy;
        owner.EraseComponentAt(0);
        Object::UnregisterAndCleanup(transform);

        EXPECT_EQ(survivor.GetParent(), nullptr);
        EXPECT_TRUE(DispatchLists(survivor.GetTransformAccess().hierarchy));
        EXPECT_EQ(survivor.GetHierarchyCount(), dying == 0 ? 2 : 1);
        if (dying == 0)
        {
            EXPECT_FALSE(DispatchLists(hierarchy));
        }
        else
        {
            EXPECT_EQ(top.GetTransform()->GetChildCount(), 0);
            EXPECT_EQ(top.GetTransform()->GetHierarchyCount(), 1);
        }
        EXPECT_EQ(transform.GetParent(), nullptr);
        EXPECT_FALSE(transform.HasHierarchy());
        // Asked for after its clean-up, its place is in a hierarchy of its own
        // that no dispatch lists: the destructor frees it on any thread.
        EXPECT_FALSE(DispatchLists(transform.GetTransformAccess().hierarchy));
        Object::DeleteUnregistered(&transform);
        DestroyGameObjectTree(*survivor.GetGameObjectPtr());
        DestroyGameObjectTree(owner);
        if (dying != 0)
            DestroyGameObjectTree(top);
    }
}

// The same with the threads at work: the batch-delete thread frees transforms
// while the main thread gives other trees hierarchies and changes them
// (ThreadSanitizer reports the dispatch's lists written by both otherwise).
TEST(TransformBatchDeletion, FreeingOnTheBatchThreadLeavesTheHierarchiesToTheMainThread)
{
    struct Case
    {
        const char* what;
        bool withChild;       // the child becomes a root at its parent's clean-up
        bool accessAtCleanup; // a later clean-up asks for the transform's place
    };
    const Case cases[] = {
        { "roots", false, false },
        { "parents of children", true, false },
        { "asked for after the clean-up", false, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t listedBefore = GetTransformChangeDispatch().GetHierarchies().size();
        StartBatchDeleteThread();
        for (int i = 0; i < 500; ++i)
        {
            GameObject& gameObject = MakeGameObject("Unloaded");
            if (c.accessAtCleanup)
                gameObject.AppendComponent(*NewObject<AccessAtCleanup>());
            std::vector<GameObject*> objects{ &gameObject };
            if (c.withChild)
                objects.push_back(&MakeGameObject("Child", &gameObject));
            gameObject.GetTransform()->GetTransformAccess();
            // One batch per tree: the transform's clean-up comes before the component's.
            std::vector<int32_t> freed;
            for (GameObject* object : objects)
            {
                freed.push_back(object->GetInstanceID());
                for (int32_t k = 0; k < object->GetComponentCount(); ++k)
                    freed.push_back(object->ComponentAt(k)->GetInstanceID());
            }
            DeleteObjectsInBatches(freed.data(), freed.size());
        }
        std::vector<GameObject*> made;
        for (int i = 0; i < 300; ++i)
        {
            made.push_back(&MakeGameObject("Made"));
            made.back()->GetTransform()->SetLocalPosition(Vector3f(1, 0, 0));
        }
        StopBatchDeleteThread();
        for (GameObject* gameObject : made)
        {
            EXPECT_TRUE(DispatchLists(gameObject->GetTransform()->GetTransformAccess().hierarchy));
            DestroyGameObjectTree(*gameObject);
        }
        EXPECT_EQ(GetTransformChangeDispatch().GetHierarchies().size(), listedBefore);
    }
}

// A stored scene can nest transforms deeper than the call stack has room for
// levels: re-parenting the root of such a chain tells every level and moves it whole.
TEST(TransformDeepChainTest, ReparentingTheRootOfAVeryDeepChainMovesItWhole)
{
    GameObject* bottom = nullptr;
    GameObject& root = MakeChain(100000, bottom);
    GameObject& holder = MakeGameObject("holder");
    ASSERT_TRUE(root.GetTransform()->SetParent(holder.GetTransform()));
    EXPECT_EQ(&bottom->GetTransform()->GetRoot(), holder.GetTransform());
    DestroyObjectWithChecks(&holder, 0);
}

// Destroying the root game object of a stored scene's deep chain, or of a
// fan of many children, tells every node below it deepest and last first, each
// at its own index, and what follows the subtree in the hierarchy closes up
// behind it once, for the whole subtree: taken out node by node, the tail
// would move (and be told) once per node. The fan costs about what the chain
// of as many nodes costs: a child leaving its parent does not scan the
// siblings still to go.
TEST(TransformDeepChainTest, DestroyingAVeryDeepOrWideSubtreeInAHierarchyTellsEveryNodeAndClosesUp)
{
    constexpr uint32_t kNodes = 20000;
    static std::vector<uint32_t> destroyed;
    static std::vector<uint32_t> moved;
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t destroyedSystem = dispatch.RegisterSystem("destroyed", kHierarchyChangeDestroyed, [](const TransformAccess* transforms, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            destroyed.push_back(transforms[i].index);
    });
    int32_t movedSystem = dispatch.RegisterSystem("moved", kHierarchyChangeAccess, [](const TransformAccess* transforms, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            moved.push_back(transforms[i].index);
    });
    const auto subscribe = [](Transform& transform, int32_t system) {
        const TransformAccess access = transform.GetTransformAccess();
        SetTransformHierarchySystemInterest(*access.hierarchy, access.index, system, true);
    };
    const auto threadSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const struct
    {
        const char* shape;
        GameObject& (*make)();
    } cases[] = {
        { "a chain", [] () -> GameObject& {
              GameObject* bottom = nullptr;
              return MakeChain(static_cast<int>(kNodes), bottom);
          } },
        { "a fan", [] () -> GameObject& {
              GameObject& top = MakeGameObject("top");
              for (uint32_t i = 1; i < kNodes; ++i)
                  MakeGameObject("leaf").GetTransform()->AttachClonedSubtree(top.GetTransform());
              return top;
          } },
    };
    double destroySeconds[std::size(cases)] = {};
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const auto& c = cases[k];
        destroyed.clear();
        moved.clear();
        GameObject& keeper = MakeGameObject("keeper");
        GameObject& subtree = c.make();
        subtree.GetTransform()->AttachClonedSubtree(keeper.GetTransform());
        GameObject& tail = MakeGameObject("tail", &keeper);
        const TransformAccess keeperAccess = keeper.GetTransform()->GetTransformAccess();
        for (uint32_t i = 1; i <= kNodes; ++i)
            subscribe(*keeperAccess.hierarchy->GetTransform(i), destroyedSystem);
        subscribe(*tail.GetTransform(), movedSystem);
        ASSERT_EQ(tail.GetTransform()->GetTransformAccess().index, kNodes + 1) << c.shape;

        const double before = threadSeconds();
        DestroyObjectWithChecks(&subtree, 0);
        destroySeconds[k] = threadSeconds() - before;
        ASSERT_EQ(destroyed.size(), kNodes) << c.shape;
        for (uint32_t i = 0; i < kNodes; ++i)
            ASSERT_EQ(destroyed[i], kNodes - i) << c.shape << ' ' << i;
        EXPECT_EQ(moved, std::vector<uint32_t>{ 1u }) << c.shape;
        EXPECT_EQ(keeperAccess.hierarchy->GetDeepChildCount(0), 1u) << c.shape;
        ExpectHierarchyMatchesTree(*keeper.GetTransform());
        DestroyObjectWithChecks(&keeper, 0);
    }
    dispatch.UnregisterSystem(destroyedSystem);
    dispatch.UnregisterSystem(movedSystem);
    // Scanning the siblings from the front makes the fan some ten times the chain.
    EXPECT_LT(destroySeconds[1], 3 * destroySeconds[0]) << "the fan against the chain";
}

namespace
{
    // Fills every change bit before the first transform asks for its own, then
    // checks that the transforms leave the last filler's pending changes alone.
    int MoveTransformsWithEveryChangeBitTaken()
    {
        TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
        int32_t last = -1;
        for (int32_t system; (system = dispatch.RegisterSystem("filler", kTransformChangePosition)) >= 0;)
            last = system;
        if (last != TransformChangeDispatch::kMaxSystems - 1)
            return 1;
        const auto pendingForLast = [&] {
            dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
            dispatch.GetChangedTransforms(last, changed);
            return changed.size();
        };

        GameObject& plain = MakeGameObject("plain");
        GameObject* framed = NewObject<GameObject>();
        framed->Reset();
        framed->SetName("framed");
        UI::RectTransform* rect = NewObject<UI::RectTransform>();
        framed->InsertTransformFirst(*rect);
        for (Transform* transform : { plain.GetTransform(), static_cast<Transform*>(rect) })
        {
            const TransformAccess access = transform->GetTransformAccess();
            SetTransformSystemInterest(*access.hierarchy, access.index, last, true);
        }
        int result = 0;
        plain.GetTransform()->SetLocalPosition(Vector3f(1, 2, 3));
        plain.GetTransform()->SetHasChanged(false);
        if (plain.GetTransform()->GetHasChanged())
            result = 2;
        else if (pendingForLast() != 1)
            result = 3;
        rect->SetLocalPosition(Vector3f(4, 5, 6));
        (void)rect->GetRect();
        UI::RectTransform::UpdateAllRectTransforms();
        if (result == 0 && pendingForLast() != 1)
            result = 4;
        DestroyGameObjectTree(plain);
        DestroyGameObjectTree(*framed);
        return result;
    }
}

// The change systems are handed out on first use, so a process whose other
// systems took all 64 bits first must start fresh.
TEST(TransformChangeSystemsTest, TransformsWorkWithoutTheirOwnChangeBit)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(MoveTransformsWithEveryChangeBitTaken()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Unused assets are deleted in batches in the order of their ids, which puts
// a stored tree's root before its levels: each level that went on its own
// would take every level below it out into a hierarchy of their own first,
// quadratic in the depth. Levels deleted together go with their parent; a
// child that is not deleted still becomes a root of its own, and levels above
// the deleted ones keep a hierarchy that matches their tree.
TEST(TransformDeepChainTest, DeletingAChainInBatchesRootFirstMovesNoLevelBelowOut)
{
    constexpr int kDepth = 300;
    static size_t s_Moved;
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t movedSystem = dispatch.RegisterSystem("moved", kHierarchyChangeAccess, [](const TransformAccess*, uint32_t count) { s_Moved += count; });
    const struct
    {
        const char* what;
        int keptLevels; // the top levels, not deleted
        bool survivor;  // a child below the bottom level that is not deleted
    } cases[] = {
        { "the whole chain", 0, false },
        { "the chain above a child that stays", 0, true },
        { "the lower levels below levels that stay", kDepth / 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        s_Moved = 0;
        GameObject* bottom = nullptr;
        GameObject& root = MakeChain(kDepth, bottom);
        GameObject* survivor = c.survivor ? &MakeGameObject("survivor", bottom) : nullptr;
        std::vector<int32_t> ids;
        int level = kDepth;
        for (Transform* transform = bottom->GetTransform(); transform != nullptr; transform = transform->GetParent(), --level)
        {
            const TransformAccess access = transform->GetTransformAccess();
            SetTransformHierarchySystemInterest(*access.hierarchy, access.index, movedSystem, true);
            if (level > c.keptLevels)
                ids.insert(ids.begin(), { transform->GetGameObjectPtr()->GetInstanceID(), transform->GetInstanceID() });
        }

        DeleteObjectsInBatches(ids.data(), ids.size());
        EXPECT_EQ(s_Moved, 0u) << "levels moved out before they went";
        for (int32_t id : ids)
            EXPECT_EQ(FindLiveObject(id), nullptr);
        if (c.keptLevels > 0)
        {
            EXPECT_EQ(root.GetTransform()->GetHierarchyCount(), c.keptLevels);
            ExpectHierarchyMatchesTree(*root.GetTransform());
            DestroyObjectWithChecks(&root, 0);
        }
        if (survivor != nullptr)
        {
            Transform& stays = *survivor->GetTransform();
            EXPECT_EQ(stays.GetParent(), nullptr);
            EXPECT_EQ(stays.GetHierarchyCount(), 1);
            ExpectHierarchyMatchesTree(stays);
            DestroyGameObjectTree(*survivor);
        }
    }
    dispatch.UnregisterSystem(movedSystem);
}
