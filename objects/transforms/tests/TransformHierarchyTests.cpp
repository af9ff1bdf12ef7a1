/*
 * Builds small trees of nodes and checks that a transform hierarchy keeps their order, poses and
 * change bits. The pose tests share a fixture of three nodes and compare the hierarchy's answers
 * with matrices the test maths composes from the local poses. The change tests set interests or
 * pending bits first, then read the masks per node and the combined one. A node is named by its
 * index, so adding or removing other nodes can move it.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "core/math/EulerAngles.h"
#include "core/math/tests/MathTestUtilities.h"
#include "objects/transforms/tests/PoseTestMath.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
    // root -> arm -> hand, with turns and a non-uniform scale on the way.
    class PoseTest : public ::testing::Test
    {
    protected:
        // Parents are added before their children and each node lands at the end, so the indices
        // are 0, 1 and 2 and stay valid through the test. The hand's rotation is left as AddNode
        // made it; the world rotation test counts on it being the identity.
        PoseTest()
        {
            root = hierarchy->AddNode(-1);
            arm = hierarchy->AddNode(root);
            hand = hierarchy->AddNode(arm);
            hierarchy->SetLocalPosition(root, Vector3f(1, 2, 3));
            hierarchy->SetLocalRotation(root, Euler(0.3f, 1.1f, -0.4f));
            hierarchy->SetLocalScale(root, Vector3f(2, 1, 0.5f));
            hierarchy->SetLocalPosition(arm, Vector3f(0, 4, -1));
            hierarchy->SetLocalRotation(arm, Euler(-0.7f, 0.2f, 0.9f));
            hierarchy->SetLocalPosition(hand, Vector3f(0.5f, 0, 2));
        }
        ~PoseTest() override { TransformHierarchy::Destroy(hierarchy); }

        // Reads the local poses anew on each call, so after a setter it gives the matrix that the
        // new poses should lead to. The product runs root, arm, hand from left to right, which
        // applies the hand's pose to a point first.
        Matrix4x4f ExpectedHandMatrix() const
        {
            const TransformPose& r = hierarchy->GetLocalPose(root);
            const TransformPose& a = hierarchy->GetLocalPose(arm);
            const TransformPose& h = hierarchy->GetLocalPose(hand);
            return Multiply(TRS(r.position, r.rotation, r.scale),
                            Multiply(TRS(a.position, a.rotation, a.scale), TRS(h.position, h.rotation, h.scale)));
        }

        // The member initialiser runs before the constructor's body, which needs the hierarchy to
        // add nodes to. The room of 8 is also where the test that changes the room starts from.
        TransformHierarchy* hierarchy = TransformHierarchy::Create(8, MemLabelIdentifier::Transform);
        int32_t root, arm, hand;
    };
}

TEST(TransformHierarchy, NodesAreKeptInDepthFirstOrder)
{
    // Room for exactly the five nodes below, so that the sixth AddNode is refused.
    TransformHierarchy* hierarchy = TransformHierarchy::Create(5, MemLabelIdentifier::Transform);
    const int32_t root = hierarchy->AddNode(-1);
    const int32_t a = hierarchy->AddNode(root);
    // b is given index 2 here, but a1 and then a2 are inserted before it and push it to 3 and then
    // 4. The value kept in this variable therefore no longer names that node.
    const int32_t b = hierarchy->AddNode(root);
    const int32_t a1 = hierarchy->AddNode(a); // goes between a and b
    const int32_t a2 = hierarchy->AddNode(a);
    EXPECT_EQ(root, 0);
    EXPECT_EQ(a1, 2);
    EXPECT_EQ(a2, 3);
    // Both tables are in index order: root, a, a1, a2, b. Deep counts take in the whole subtree,
    // so the root has 4 although only two nodes are its direct children.
    const int32_t parents[] = { -1, 0, 1, 1, 0 };
    const uint32_t deepCounts[] = { 4, 2, 0, 0, 0 };
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(hierarchy->GetParentIndex(i), parents[i]) << i;
        EXPECT_EQ(hierarchy->GetDeepChildCount(i), deepCounts[i]) << i;
    }
    (void)b;

    EXPECT_EQ(hierarchy->AddNode(0), -1); // full
    TransformHierarchy::Destroy(hierarchy);
}

TEST(TransformHierarchy, RefusesParentsThatAreNotNodes)
{
    TransformHierarchy* hierarchy = TransformHierarchy::Create(4, MemLabelIdentifier::Transform);
    EXPECT_EQ(hierarchy->AddNode(0), -1); // empty: only a root may come first
    EXPECT_EQ(hierarchy->AddNode(-1), 0);
    EXPECT_EQ(hierarchy->AddNode(-1), -1); // one root per hierarchy
    // Index 3 lies within the room of 4, but only node 0 exists: a parent is judged by the count
    // and not by the capacity.
    EXPECT_EQ(hierarchy->AddNode(3), -1);
    EXPECT_EQ(hierarchy->GetCount(), 1u);
    TransformHierarchy::Destroy(hierarchy);
}

TEST_F(PoseTest, WorldPoseComposesTheLocalPosesDownFromTheRoot)
{
    const Matrix4x4f expected = ExpectedHandMatrix();
    ExpectMatrixNear(expected, hierarchy->GetLocalToWorldMatrix(hand), 1e-5f);
    ExpectNear(expected.GetPosition(), hierarchy->GetWorldPosition(hand), 1e-5f);
    // The world rotation is the product of the local rotations alone. It is not taken from the
    // matrix, because the root's non-uniform scale above the arm's turn skews the axes there.
    const Quaternionf rotation = hierarchy->GetLocalPose(root).rotation * hierarchy->GetLocalPose(arm).rotation;
    ExpectSameRotation(rotation, hierarchy->GetWorldRotation(hand), 1e-5f);
    ExpectMatrixNear(TRS(Vector3f(1, 2, 3), hierarchy->GetLocalPose(root).rotation, Vector3f(2, 1, 0.5f)),
                     hierarchy->GetLocalToWorldMatrix(root), 1e-6f);

    Matrix4x4f roundTrip;
    // Going out to world space and back must cancel. The tolerance is wider than above because the
    // errors of both matrices add up in the product.
    MultiplyAffineMatrices(hierarchy->GetWorldToLocalMatrix(hand), hierarchy->GetLocalToWorldMatrix(hand), roundTrip);
    EXPECT_TRUE(roundTrip.IsIdentity(1e-4f));
}

TEST_F(PoseTest, SettingTheWorldPoseSolvesForTheLocalPose)
{
    const Vector3f target(-3, 7, 0.25f);
    // The setter takes a world point and has to store a local one, so reading the world position
    // back tests the solving through the arm and the root in both directions.
    hierarchy->SetWorldPosition(hand, target);
    ExpectNear(target, hierarchy->GetWorldPosition(hand), 1e-4f);
    ExpectNear(Vector3f(0, 4, -1), hierarchy->GetLocalPose(arm).position, 0); // the parent stays put

    const Quaternionf turn = Euler(0.1f, -0.5f, 1.3f);
    hierarchy->SetWorldRotation(arm, turn);
    ExpectSameRotation(turn, hierarchy->GetWorldRotation(arm), 1e-5f);

    hierarchy->SetWorldPosition(root, target); // a root's world pose is its local pose
    ExpectNear(target, hierarchy->GetLocalPose(root).position, 0);
}

TEST_F(PoseTest, WorldPointsMapBackLikeTheInverseWorldMatrix)
{
    const Vector3f points[] = { Vector3f(0, 0, 0), Vector3f(-3, 7, 0.25f), Vector3f(100, -40, 12) };
    for (const Vector3f& point : points)
    {
        // Two routes to the same answer: the inverse matrix and the direct mapping of a point. The
        // arm's own mapping goes through the root's uneven scale of 2, 1 and 0.5, the hand's
        // through one more turn.
        ExpectNear(hierarchy->GetWorldToLocalMatrix(hand).MultiplyPoint3(point), hierarchy->WorldToLocalPoint(hand, point), 1e-4f);
        ExpectNear(hierarchy->GetWorldToLocalMatrix(arm).MultiplyPoint3(point), hierarchy->WorldToLocalPoint(arm, point), 1e-4f);
    }

    hierarchy->SetLocalScale(arm, Vector3f(-1, 3, 0.25f)); // a mirror on the way
    hierarchy->SetWorldPosition(hand, Vector3f(5, 6, 7));
    ExpectNear(Vector3f(5, 6, 7), hierarchy->GetWorldPosition(hand), 1e-4f);

    // Only the flattened axis is lost: the others map back as through a unit scale.
    hierarchy->SetLocalScale(arm, Vector3f(1, 1, 1));
    // Taken while the arm's scale is one, as the reference for the flattened case below. It has to
    // be read before the scale is set to 0 on y.
    const Vector3f unflattened = hierarchy->WorldToLocalPoint(arm, Vector3f(5, 6, 7));
    hierarchy->SetLocalScale(arm, Vector3f(1, 0, 1));
    // The inverse of a scale of 0 does not exist, so y comes out as 0 instead of an infinity or
    // NaN, while x and z keep the values they had without the flattening.
    hierarchy->SetWorldPosition(hand, Vector3f(5, 6, 7));
    ExpectNear(Vector3f(unflattened.x, 0, unflattened.z), hierarchy->GetLocalPose(hand).position, 1e-5f);
    // The world-to-local matrix must treat the lost axis the same way as the solving setter does.
    ExpectNear(Vector3f(unflattened.x, 0, unflattened.z), hierarchy->GetWorldToLocalMatrix(arm).MultiplyPoint3(Vector3f(5, 6, 7)), 1e-5f);
}

// root -> a -> b -> leaf, scaled only: a world point maps back to the point
// divided by the product of the scales, an axis of scale 0 to 0.
TEST(TransformHierarchy, WorldPointsMapBackThroughSmallAndZeroScales)
{
    // The scales belong to root, a and b in that order. For the ordinary case their product is (2
    // * 0.5 * 1, 2 * 4 * 1, 2 * -1 * 2) = (1, 8, -4), so the world point (3, -8, 6) maps back to
    // (3, -1, -1.5). Three scales of 0.01 multiply to 1e-6, which is small but not 0, so the point
    // must grow by a million and not be dropped as a flattened axis.
    struct Case
    {
        const char* name;
        Vector3f scales[3];
        Vector3f world;
        Vector3f local;
    } cases[] = {
        { "ordinary scales", { Vector3f(2, 2, 2), Vector3f(0.5f, 4, -1), Vector3f(1, 1, 2) }, Vector3f(3, -8, 6), Vector3f(3, -1, -1.5f) },
        { "three nested centimetre scales", { Vector3f(0.01f, 0.01f, 0.01f), Vector3f(0.01f, 0.01f, 0.01f), Vector3f(0.01f, 0.01f, 0.01f) },
          Vector3f(1, 2, -3), Vector3f(1e6f, 2e6f, -3e6f) },
        { "one tiny uniform scale", { Vector3f(4e-5f, 4e-5f, 4e-5f), Vector3f(1, 1, 1), Vector3f(1, 1, 1) }, Vector3f(1, -2, 0.5f),
          Vector3f(25000, -50000, 12500) },
        { "a flattened axis", { Vector3f(1, 0, 1), Vector3f(2, 2, 2), Vector3f(1, 1, 1) }, Vector3f(5, 6, 7), Vector3f(2.5f, 0, 3.5f) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TransformHierarchy* hierarchy = TransformHierarchy::Create(4, MemLabelIdentifier::Transform);
        int32_t node = hierarchy->AddNode(-1);
        // Each pass scales the current node and hangs a new one below it. After three passes node
        // is the unscaled leaf, the fourth and last the room allows, and its parent is b.
        for (const Vector3f& scale : c.scales)
        {
            hierarchy->SetLocalScale(node, scale);
            node = hierarchy->AddNode(node);
        }
        const uint32_t parent = static_cast<uint32_t>(hierarchy->GetParentIndex(node));
        // The tolerance grows with the largest expected coordinate, since a float's error does:
        // for 3e6 it is about 30. The floor of 1 keeps it at 1e-5 for small results.
        const float tolerance = 1e-5f * std::max({ 1.0f, std::fabs(c.local.x), std::fabs(c.local.y), std::fabs(c.local.z) });
        ExpectNear(c.local, hierarchy->WorldToLocalPoint(parent, c.world), tolerance);
        ExpectNear(c.local, hierarchy->GetWorldToLocalMatrix(parent).MultiplyPoint3(c.world), tolerance);
        // The third route: the leaf's stored local position has to agree with the two mappings
        // through its parent.
        hierarchy->SetWorldPosition(node, c.world);
        ExpectNear(c.local, hierarchy->GetLocalPose(node).position, tolerance);
        TransformHierarchy::Destroy(hierarchy);
    }
}

TEST_F(PoseTest, MovingAParentMovesItsSubtree)
{
    const Vector3f before = hierarchy->GetWorldPosition(hand);
    const Vector3f shift(10, 0, -5);
    // The root has no parent, so its local position is in world space and the shift reaches the
    // hand as it is, neither turned nor scaled by the root's own rotation and scale.
    hierarchy->SetLocalPosition(root, hierarchy->GetLocalPose(root).position + shift);
    ExpectNear(before + shift, hierarchy->GetWorldPosition(hand), 1e-4f);
    ExpectMatrixNear(ExpectedHandMatrix(), hierarchy->GetLocalToWorldMatrix(hand), 1e-5f);
}

TEST_F(PoseTest, ChangesReachOnlyInterestedSystemsOfTheirKind)
{
    constexpr uint32_t kPositionSystem = 0, kRotationSystem = 1, kScaleSystem = 5;
    // Each kind of change is routed to a single system, and a system's number is its bit in the
    // masks: 0, 1 and 5 give 0b1, 0b10 and 0b100000.
    hierarchy->SetSystemsForChangeKind(kTransformChangePosition, 1u << kPositionSystem);
    hierarchy->SetSystemsForChangeKind(kTransformChangeRotation, 1u << kRotationSystem);
    hierarchy->SetSystemsForChangeKind(kTransformChangeScale, 1u << kScaleSystem);
    for (int32_t node : { root, arm, hand })
        for (uint32_t system : { kPositionSystem, kRotationSystem, kScaleSystem })
            hierarchy->SetSystemInterest(node, system, true);
    hierarchy->SetSystemInterest(hand, kRotationSystem, false);
    // Starts the cases from empty masks, so that the bits read later come from the change under
    // test.
    for (uint32_t system : { kPositionSystem, kRotationSystem, kScaleSystem })
        hierarchy->ClearSystemChanges(system);
    EXPECT_EQ(hierarchy->GetCombinedChangedMask(), 0u);

    struct Case
    {
        // The changed node gets the bit of that kind alone. A node below it is also moved by a
        // turn or a scale above it, so the hand gets the position bit in every case, and with a
        // scale the scale bit too: 0b100000 | 0b1.
        const char* change;
        void (*apply)(TransformHierarchy&, int32_t);
        uint64_t armBits, handBits;
    } cases[] = {
        // arm changes; hand lies below it and is not interested in rotations
        { "position", [](TransformHierarchy& h, int32_t i) { h.SetLocalPosition(i, Vector3f(1, 1, 1)); }, 0b1, 0b1 },
        { "rotation", [](TransformHierarchy& h, int32_t i) { h.SetLocalRotation(i, Euler(1, 0, 0)); }, 0b10, 0b1 },
        { "scale", [](TransformHierarchy& h, int32_t i) { h.SetLocalScale(i, Vector3f(3, 3, 3)); }, 0b100000, 0b100001 },
    };
    for (const Case& c : cases)
    {
        c.apply(*hierarchy, arm);
        // Changes spread downwards only, so the root above the arm stays unmarked.
        EXPECT_EQ(hierarchy->GetChangedMask(root), 0u) << c.change;
        EXPECT_EQ(hierarchy->GetChangedMask(arm), c.armBits) << c.change;
        EXPECT_EQ(hierarchy->GetChangedMask(hand), c.handBits) << c.change;
        EXPECT_EQ(hierarchy->GetCombinedChangedMask(), c.armBits | c.handBits) << c.change;
        // Without this the bits of one case would still be pending in the next.
        for (uint32_t system : { kPositionSystem, kRotationSystem, kScaleSystem })
            hierarchy->ClearSystemChanges(system);
    }

    hierarchy->SetLocalPosition(hand, Vector3f());
    EXPECT_TRUE(hierarchy->IsSystemInterested(hand, kPositionSystem));
    hierarchy->SetSystemInterest(hand, kPositionSystem, false); // drops the pending change too
    EXPECT_EQ(hierarchy->GetChangedMask(hand), 0u);
    EXPECT_FALSE(hierarchy->IsSystemInterested(hand, kPositionSystem));
}

// root -> arm -> hand, and root -> leg after them; the arm's subtree is removed.
TEST(TransformHierarchy, RemovingASubtreeLeavesTheCombinedMaskTheChangesOfTheNodesLeft)
{
    constexpr uint32_t kArmSystem = 2, kLegSystem = 4;
    struct Case
    {
        const char* name;
        bool armChanged, handChanged, legChanged;
        uint64_t combinedAfter;
    } cases[] = {
        { "nothing pending", false, false, false, 0 },
        { "only the removed nodes", true, true, false, 0 },
        { "only the node left", false, false, true, 1u << kLegSystem },
        { "both", false, true, true, 1u << kLegSystem },
    };
    for (const Case& c : cases)
    {
        TransformHierarchy* h = TransformHierarchy::Create(4, MemLabelIdentifier::Transform);
        const int32_t r = h->AddNode(-1);
        const int32_t a = h->AddNode(r);
        const int32_t hd = h->AddNode(a);
        const int32_t l = h->AddNode(r);
        // The bits are set directly, without any interest or change kind set up, so what is
        // pending is exactly what the case says.
        h->SetSystemChanged(a, kArmSystem, c.armChanged);
        h->SetSystemChanged(hd, kArmSystem, c.handChanged);
        h->SetSystemChanged(l, kLegSystem, c.legChanged);
        // The nodes are at 0, 1, 2 and 3. Removing the arm takes the hand with it, and the leg
        // moves from index 3 to 1, where its mask is read below.
        h->RemoveSubtree(static_cast<uint32_t>(a));
        ASSERT_EQ(h->GetCount(), 2u) << c.name;
        EXPECT_EQ(h->GetDeepChildCount(0), 1u) << c.name;
        EXPECT_EQ(h->GetChangedMask(1), c.legChanged ? 1u << kLegSystem : 0u) << c.name;
        // The combined mask has to lose the arm system's bit once no node left holds it, and keep
        // the leg system's.
        EXPECT_EQ(h->GetCombinedChangedMask(), c.combinedAfter) << c.name;
        TransformHierarchy::Destroy(h);
    }
}

TEST_F(PoseTest, ChangingTheRoomKeepsEveryNodesDataAndGivesTheRoomAsked)
{
    constexpr uint32_t kSystem = 3;
    hierarchy->SetSystemsForChangeKind(kTransformChangePosition, 1u << kSystem);
    hierarchy->SetSystemInterest(arm, kSystem, true);
    hierarchy->SetSystemChanged(arm, kSystem, true);
    // The hierarchy interest is a mask of its own beside the system interest, so it gets a
    // different bit and node to show that both are carried over.
    hierarchy->SetHierarchySystemInterest(hand, 7, true);
    const Matrix4x4f handMatrix = ExpectedHandMatrix();
    const uint8_t rootScaleKind = hierarchy->GetScaleKind(root);

    // From the block that came with the header, between separate blocks, and down to the count.
    const uint32_t capacities[] = { 9, 20, 3, 4 };
    // Each pass starts from the room the last one left, so the data goes through four moves in a
    // row: 8 to 9, 20, 3 and 4. A loss in one of them shows in that pass and the later ones.
    for (uint32_t capacity : capacities)
    {
        hierarchy->SetCapacity(capacity);
        EXPECT_EQ(hierarchy->GetCapacity(), capacity);
        ASSERT_EQ(hierarchy->GetCount(), 3u) << capacity;
        EXPECT_EQ(hierarchy->GetParentIndex(hand), arm) << capacity;
        EXPECT_EQ(hierarchy->GetDeepChildCount(root), 2u) << capacity;
        EXPECT_EQ(hierarchy->GetScaleKind(root), rootScaleKind) << capacity;
        EXPECT_EQ(hierarchy->GetChangedMask(arm), uint64_t(1) << kSystem) << capacity;
        EXPECT_TRUE(hierarchy->IsSystemInterested(arm, kSystem)) << capacity;
        EXPECT_EQ(hierarchy->GetHierarchyInterestMask(hand), 1u << 7) << capacity;
        ExpectMatrixNear(handMatrix, hierarchy->GetLocalToWorldMatrix(hand), 1e-5f);
    }
    // The last room holds exactly one more node.
    EXPECT_EQ(hierarchy->AddNode(hand), 3);
    EXPECT_EQ(hierarchy->AddNode(hand), -1);
    // The node added above brought the count to 4, so a request for 1 leaves the room at 4.
    hierarchy->SetCapacity(1); // never below the count
    EXPECT_EQ(hierarchy->GetCapacity(), 4u);
}
