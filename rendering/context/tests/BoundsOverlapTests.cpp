// Box, sphere and capsule overlap: touching cases by hand, random cases against
// interval and closest-point brute force, transformed boxes against the same
// test done in the box's own frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "rendering/context/BoundsOverlap.h"
#include "rendering/context/tests/GeometryTestRandom.h"

namespace
{
    MinMaxAABB ToMinMax(const AABB& box) { return MakeMinMax(box.GetMin(), box.GetMax()); }

    Quaternionf RandomRotation(GeometryRandom& random)
    {
        // w is drawn from 0.1 upwards, so the length stays at 0.1 or more whatever x, y and z are,
        // and the division below never meets zero.
        Quaternionf q(random.Range(-1, 1), random.Range(-1, 1), random.Range(-1, 1), random.Range(0.1f, 1));
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Quaternionf(q.x / length, q.y / length, q.z / length, q.w / length);
    }

    // The squared distance from a point to a box, from the clamped closest point.
    float ClosestPointSqrDistance(const MinMaxAABB& box, const Vector3f& p)
    {
        // Clamping each axis by itself gives the nearest point of an axis-aligned box. A point
        // inside the box is its own closest point, so its distance is 0. std::clamp needs min <=
        // max on each axis, so the box must not be inverted.
        Vector3f closest;
        for (int axis = 0; axis < 3; ++axis)
            closest[axis] = std::clamp(p[axis], box.m_Min[axis], box.m_Max[axis]);
        return SqrMagnitude(p - closest);
    }

    TEST(BoundsOverlap, TouchingBoxes)
    {
        const AABB a(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        const AABB touching(Vector3f(2, 0, 0), Vector3f(1, 1, 1));
        const AABB apart(Vector3f(2.01f, 0, 0), Vector3f(1, 1, 1));
        // The centres are 2 apart and the extents add up to 2, so the boxes share only the face x
        // = 1. The strict center-extent test refuses that, while the Touch form and the min-max
        // form accept it. The box at 2.01 leaves a gap of 0.01, which the Touch and min-max forms
        // must refuse.
        EXPECT_FALSE(CenterExtentBoxesOverlap(a, touching));
        EXPECT_TRUE(CenterExtentBoxesTouch(a, touching));
        EXPECT_FALSE(CenterExtentBoxesTouch(a, apart));
        EXPECT_TRUE(MinMaxBoxesOverlap(ToMinMax(a), ToMinMax(touching)));
        EXPECT_FALSE(MinMaxBoxesOverlap(ToMinMax(a), ToMinMax(apart)));

        // These values match neither input box, so finding them again after a false result shows
        // that the output was not written.
        MinMaxAABB out = MakeMinMax(Vector3f(7, 7, 7), Vector3f(8, 8, 8));
        EXPECT_FALSE(MinMaxBoxIntersection(ToMinMax(a), ToMinMax(apart), out));
        EXPECT_EQ(out.m_Min, Vector3f(7, 7, 7)); // untouched
        // The shared face counts as an intersection: the result is a box with no thickness in x,
        // running from x = 1 to x = 1.
        ASSERT_TRUE(MinMaxBoxIntersection(ToMinMax(a), ToMinMax(touching), out));
        EXPECT_EQ(out.m_Min, Vector3f(1, -1, -1));
        EXPECT_EQ(out.m_Max, Vector3f(1, 1, 1));
    }

    TEST(BoundsOverlap, RandomBoxesMatchIntervalOverlap)
    {
        GeometryRandom random(21);
        for (int trial = 0; trial < 3000; ++trial)
        {
            const AABB a = random.Box(5, 3), b = random.Box(5, 3);
            const MinMaxAABB ma = ToMinMax(a), mb = ToMinMax(b);
            bool expected = true;
            // Two intervals meet when the larger minimum is not above the smaller maximum. For [0,
            // 2] and [2, 5] that is 2 <= 2, so equality counts as overlap, and one failing axis
            // separates the boxes.
            for (int axis = 0; axis < 3; ++axis)
                expected &= std::max(ma.m_Min[axis], mb.m_Min[axis]) <= std::min(ma.m_Max[axis], mb.m_Max[axis]);
            EXPECT_EQ(MinMaxBoxesOverlap(ma, mb), expected);
            EXPECT_EQ(CenterExtentBoxesTouch(a, b), expected);
            MinMaxAABB out;
            // The output is compared only when an intersection is expected, since a false result
            // leaves it unset.
            ASSERT_EQ(MinMaxBoxIntersection(ma, mb, out), expected);
            if (expected)
                for (int axis = 0; axis < 3; ++axis)
                {
                    EXPECT_EQ(out.m_Min[axis], std::max(ma.m_Min[axis], mb.m_Min[axis]));
                    EXPECT_EQ(out.m_Max[axis], std::min(ma.m_Max[axis], mb.m_Max[axis]));
                }
        }
    }

    TEST(BoundsOverlap, SphereAgainstBoxMatchesClosestPoint)
    {
        const AABB unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        EXPECT_FALSE(SphereIntersectsBox(unit, BoundingSphere{ Vector3f(3, 0, 0), 2 })); // touching is not enough
        // This sphere reaches down to x = 0.99, just past the face at x = 1. The next one has its
        // centre in the box, where the distance is 0 and a positive radius is enough.
        EXPECT_TRUE(SphereIntersectsBox(unit, BoundingSphere{ Vector3f(2.99f, 0, 0), 2 }));
        EXPECT_TRUE(SphereIntersectsBox(unit, BoundingSphere{ Vector3f(0, 0, 0), 0.1f }));

        GeometryRandom random(22);
        for (int trial = 0; trial < 3000; ++trial)
        {
            const AABB box = random.Box(5, 3);
            const BoundingSphere sphere{ random.Point(8), random.Range(0, 4) };
            const float distance = ClosestPointSqrDistance(ToMinMax(box), sphere.center);
            const float r2 = sphere.radius * sphere.radius;
            // The two sides round differently, so cases where the squared radius and squared
            // distance nearly agree are left out. The exact tangent case is covered by hand above.
            if (std::fabs(distance - r2) > 1e-3f)
            {
                EXPECT_EQ(SphereIntersectsBox(box, sphere), r2 > distance);
            }
        }
    }

    // Sphere against a rotated, translated and scaled box: the reference moves the
    // sphere into the box's frame, where the box is axis-aligned.
    TEST(BoundsOverlap, TransformedBoxMatchesTheTestInItsOwnFrame)
    {
        GeometryRandom random(23);
        struct Kind { int flags; bool uniform; bool scaled; };
        // The unscaled kind is marked uniform as well: its scale is 1 on each axis, so dividing
        // the radius by scale.x leaves it unchanged.
        for (const Kind kind : { Kind{ 0, true, false }, Kind{ kTransformUniformScale, true, true }, Kind{ kTransformNonUniformScale, false, true } })
            for (int trial = 0; trial < 1500; ++trial)
            {
                const float s = random.Range(0.3f, 3);
                const Vector3f scale = !kind.scaled ? Vector3f(1, 1, 1)
                                       : kind.uniform ? Vector3f(s, s, s)
                                                      : Vector3f(random.Range(0.3f, 3), random.Range(0.3f, 3), random.Range(0.3f, 3));
                Matrix4x4f transform;
                transform.SetTRS(random.Point(5), RandomRotation(random), scale);
                const AABB local = random.Box(2, 2);
                const BoundingSphere sphere{ random.Point(10), random.Range(0.1f, 4) };

                // In the box frame the sphere is an ellipsoid; for uniform scale a sphere of radius r / s.
                Matrix4x4f inverse;
                InvertMatrixAffine(transform, inverse);
                const Vector3f localCenter = inverse.MultiplyPoint3(sphere.center);
                bool expected;
                float margin;
                if (kind.uniform)
                {
                    // A uniform scale shrinks the sphere by the same factor in each direction:
                    // radius 3 under scale 2 becomes 1.5 in the box's frame. The distances
                    // compared here are therefore in local units.
                    const float r = sphere.radius / scale.x;
                    const float d2 = ClosestPointSqrDistance(ToMinMax(local), localCenter);
                    expected = r * r > d2;
                    margin = std::fabs(r * r - d2);
                }
                else
                {
                    // Orthogonal axes: distance in world units along each scaled axis.
                    float d2 = 0;
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        // How far the centre lies past the box's face on this axis, or 0 while it
                        // is between the two faces. The scale then turns it into world units: with
                        // extent 1, offset 3 and scale 2 it is 2 locally and 4 in the world,
                        // adding 16 to the squared distance.
                        const float outside = std::max(std::fabs(localCenter[axis] - local.m_Center[axis]) - local.m_Extent[axis], 0.0f);
                        d2 += outside * scale[axis] * outside * scale[axis];
                    }
                    expected = d2 < sphere.radius * sphere.radius;
                    margin = std::fabs(d2 - sphere.radius * sphere.radius);
                }
                // The margin is wider than in the axis-aligned test because the centre has also
                // passed through the matrix inverse, which adds rounding of its own.
                if (margin > 1e-2f)
                {
                    EXPECT_EQ(SphereIntersectsTransformedBox(local, transform, kind.flags, sphere), expected) << kind.flags << " " << trial;
                }
            }
    }

    TEST(BoundsOverlap, SkewedBoxIsConservative)
    {
        // Columns not orthogonal: a parallelepiped; a sphere around any of its
        // points intersects it, a sphere far beyond its corners does not.
        Matrix4x4f transform;
        // The second axis leans 0.8 along x and the third 0.5 along y, so scaling along orthogonal
        // axes, as the test above uses for its reference, does not give true distances here.
        transform.SetPositionAndAxes(Vector3f(1, 2, 3), Vector3f(1, 0, 0), Vector3f(0.8f, 1, 0), Vector3f(0, 0.5f, 2));
        const AABB local(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        GeometryRandom random(24);
        for (int trial = 0; trial < 500; ++trial)
        {
            const Vector3f inside = transform.MultiplyPoint3(random.Point(1));
            EXPECT_TRUE(SphereIntersectsTransformedBox(local, transform, kTransformNonUniformScale, BoundingSphere{ inside, 0.05f }));
            // The farthest corners lie at offset (1.8, 1.5, 2), about 3.08 from the position. A
            // sphere of radius 1 centred 20 away stays clear of them with a wide gap, so even a
            // conservative test has to refuse it.
            const Vector3f far = transform.GetPosition() + random.Direction() * 20;
            EXPECT_FALSE(SphereIntersectsTransformedBox(local, transform, kTransformNonUniformScale, BoundingSphere{ far, 1 }));
        }
    }

    TEST(BoundsOverlap, CapsuleInsideSphere)
    {
        // A capsule lies inside when both end points are nearer to the centre than the sphere's
        // radius minus its own. For radius 1 that room is 4: 3.9 fits and 4 does not. For radius 5
        // no room is left, even for a capsule that is a single point at the centre.
        const BoundingSphere sphere{ Vector3f(0, 0, 0), 5 };
        struct Case { Capsule capsule; bool inside; };
        const Case cases[] = {
            { { Vector3f(-1, 0, 0), Vector3f(1, 0, 0), 1 }, true },
            { { Vector3f(-4, 0, 0), Vector3f(1, 0, 0), 1 }, false }, // end point exactly at the room: strict
            { { Vector3f(-3.9f, 0, 0), Vector3f(0, 3.9f, 0), 1 }, true },
            { { Vector3f(0, 0, 0), Vector3f(0, 0, 0), 5 }, false },  // radius not smaller
        };
        for (const Case& c : cases)
            EXPECT_EQ(CapsuleInsideSphere(c.capsule, sphere), c.inside);
    }
}
