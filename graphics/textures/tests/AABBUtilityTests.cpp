/*
 * Checks the box helpers in two ways: the transforms against a brute-force reference over random
 * boxes, the rest against small cases with results worked out by hand. The reference maps the
 * eight corners one by one and takes their bounds. The last test installs a fake bounds function
 * in the shared renderer hooks, counts its calls and empties the hooks again at the end.
 */
#include <gtest/gtest.h>

#include "core/math/Quaternionf.h"
#include "core/math/tests/MathTestUtilities.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/operations/AABBUtility.h"

namespace
{
// The reference: transform each corner and take the bounds.
AABB BruteForceTransform(const AABB& box, const Matrix4x4f& matrix)
{
    MinMaxAABB bounds;
    const Vector3f lo = box.GetMin(), hi = box.GetMax();
    for (float x : {lo.x, hi.x})
        for (float y : {lo.y, hi.y})
            for (float z : {lo.z, hi.z})
                bounds.Encapsulate(matrix.MultiplyPoint3(Vector3f(x, y, z)));
    return ToAABB(bounds);
}
} // namespace

TEST(AABBUtilityTest, TransformsMatchTheBoundsOfTheTransformedCorners)
{
    // The fixed seed gives the same 50 rounds on each run, so a failure can be repeated.
    RandomValues random(44);
    for (int i = 0; i < 50; ++i)
    {
        const AABB box(random.Vector(-10, 10), random.Vector(0, 5));
        const Vector3f position = random.Vector(-20, 20);
        const Quaternionf rotation = random.Rotation();
        Vector3f scale = random.Vector(0.2f, 3);
        // Every third round mirrors y, since a negative scale swaps minimum and maximum and must
        // not lead to negative extents.
        if (i % 3 == 0)
            scale.y = -scale.y;
        Matrix4x4f matrix;
        matrix.SetTRS(position, rotation, scale);
        const AABB expected = BruteForceTransform(box, matrix);

        AABB byMatrix, byCorners;
        TransformAABB(box, matrix, byMatrix);
        TransformAABBByCorners(box, matrix, byCorners);
        ExpectNear(expected.m_Center, byMatrix.m_Center, 1e-3f);
        ExpectNear(expected.m_Extent, byMatrix.m_Extent, 1e-3f);
        ExpectNear(expected.m_Center, byCorners.m_Center, 1e-3f);
        ExpectNear(expected.m_Extent, byCorners.m_Extent, 1e-3f);

        // Two opposite corners are enough to rebuild the box in min/max form.
        MinMaxAABB minMax;
        minMax.Encapsulate(box.GetMin());
        minMax.Encapsulate(box.GetMax());
        MinMaxAABB transformed;
        TransformMinMaxAABB(minMax, matrix, transformed);
        ExpectNear(expected.GetMin(), transformed.m_Min, 1e-3f);
        ExpectNear(expected.GetMax(), transformed.m_Max, 1e-3f);

        // TransformAABBRotationTranslation takes no scale, so its reference needs a matrix with
        // unit scale.
        Matrix4x4f rigid;
        rigid.SetTRS(position, rotation, Vector3f(1, 1, 1));
        const AABB expectedRigid = BruteForceTransform(box, rigid);
        AABB byRotation;
        TransformAABBRotationTranslation(box, position, rotation, byRotation);
        ExpectNear(expectedRigid.m_Center, byRotation.m_Center, 1e-3f);
        ExpectNear(expectedRigid.m_Extent, byRotation.m_Extent, 1e-3f);
    }
}

TEST(AABBUtilityTest, AxisSwapSwapsExtentsAndNegativeScaleKeepsThemPositive)
{
    // The matrix exchanges x and y, so centre (1, 2, 3) goes to (2, 1, 3) and extent (4, 5, 6) to
    // (5, 4, 6).
    Matrix4x4f swap;
    swap.SetIdentity();
    swap.Get(0, 0) = swap.Get(1, 1) = 0;
    swap.Get(0, 1) = swap.Get(1, 0) = 1;
    AABB result;
    TransformAABB(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)), swap, result);
    EXPECT_EQ(result.m_Center, Vector3f(2, 1, 3));
    EXPECT_EQ(result.m_Extent, Vector3f(5, 4, 6));

    Matrix4x4f mirror;
    // With x scaled by -2 the centre moves from 1 to -2, while the extent takes the absolute
    // value, 1 * 2 = 2.
    mirror.SetScale(Vector3f(-2, 1, 1));
    TransformAABB(AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)), mirror, result);
    EXPECT_EQ(result.m_Center, Vector3f(-2, 0, 0));
    EXPECT_EQ(result.m_Extent, Vector3f(2, 1, 1));
}

TEST(AABBUtilityTest, CornersRunXFastestThenYThenZ)
{
    Vector3f corners[8];
    GetAABBCorners(AABB(Vector3f(0, 0, 0), Vector3f(1, 2, 3)), corners);
    // The index bits select the signs: bit 0 for x, bit 1 for y, bit 2 for z. Index 5 (binary 101)
    // is +x, -y, +z, or (1, -2, 3).
    const Vector3f expected[8] = {{-1, -2, -3}, {1, -2, -3}, {-1, 2, -3}, {1, 2, -3}, {-1, -2, 3}, {1, -2, 3}, {-1, 2, 3}, {1, 2, 3}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(corners[i], expected[i]) << i;
}

TEST(AABBUtilityTest, SquaredDistanceIsZeroInsideAndOnTheSurface)
{
    // The box spans (0, -1, -2) to (2, 3, 4). Point (4, 1, 1) lies 2 past it in x, giving 4; (3,
    // 4, 5) lies 1 past it on each axis, giving 3.
    const AABB box(Vector3f(1, 1, 1), Vector3f(1, 2, 3));
    struct Case
    {
        Vector3f point;
        float expected;
    };
    for (const Case& c : {Case{{1, 1, 1}, 0}, Case{{2, 3, 4}, 0}, Case{{0, -1, -2}, 0}, Case{{4, 1, 1}, 4}, Case{{3, 4, 5}, 1 + 1 + 1},
                          Case{{-1, 1, 1}, 1}})
        EXPECT_FLOAT_EQ(SqrDistancePointAABB(c.point, box), c.expected) << c.point.x << " " << c.point.y << " " << c.point.z;
}

TEST(AABBUtilityTest, ContainmentCountsTouchingFaces)
{
    // The outer box spans -2 to 2 on each axis. A box from 0 to 2 in x touches the face and still
    // counts; centred at 1.5 it reaches 2.5 and does not. The last case fails on z alone, 2
    // against 1.9.
    const AABB outer(Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    EXPECT_TRUE(IsAABBContained(outer, outer));
    EXPECT_TRUE(IsAABBContained(AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)), outer));
    EXPECT_FALSE(IsAABBContained(AABB(Vector3f(1.5f, 0, 0), Vector3f(1, 1, 1)), outer));
    EXPECT_FALSE(IsAABBContained(outer, AABB(Vector3f(0, 0, 0), Vector3f(2, 2, 1.9f))));
}

namespace
{
// Renderers are opaque here: the slot's filler knows them.
int g_RendererStandIn = 0;
int g_BoundsAsked = 0;

void FakeWorldBounds(const Renderer& renderer, AABB& bounds)
{
    ++g_BoundsAsked;
    EXPECT_EQ(static_cast<const void*>(&renderer), static_cast<const void*>(&g_RendererStandIn));
    bounds = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
}
} // namespace

TEST(AABBUtilityTest, RendererWorldBoundsComeFromTheRendererSlot)
{
    // The pointer serves as an identity only: the fake compares its address and does not read
    // through it.
    const auto* renderer = reinterpret_cast<const Renderer*>(&g_RendererStandIn);
    LogCapture log;
    // An earlier test may have used up the one-time message, which would leave the log below
    // empty.
    ClearLogMessageOnce();
    for (int pass = 0; pass < 2; ++pass)
    {
        const AABB empty = GetRendererWorldAABB(renderer);
        EXPECT_EQ(empty.m_Center, Vector3f(0, 0, 0));
        EXPECT_EQ(empty.m_Extent, Vector3f(0, 0, 0));
    }
    EXPECT_EQ(log.entries().size(), 1u) << "an empty slot is reported once";

    g_BoundsAsked = 0;
    GetRendererBoundsHooks().getRendererWorldBounds = &FakeWorldBounds;
    const AABB bounds = GetRendererWorldAABB(renderer);
    EXPECT_EQ(bounds.m_Center, Vector3f(1, 2, 3));
    EXPECT_EQ(bounds.m_Extent, Vector3f(4, 5, 6));
    const AABB none = GetRendererWorldAABB(nullptr);
    EXPECT_EQ(none.m_Extent, Vector3f(0, 0, 0));
    EXPECT_EQ(g_BoundsAsked, 1) << "a null renderer is not asked for";
    // The hooks outlive the test, so the fake must be taken out again.
    GetRendererBoundsHooks() = RendererBoundsHooks{};
}
