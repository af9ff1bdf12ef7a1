// Box and sphere tests against planes: hand cases at the boundaries, and random
// boxes, spheres and frusta (degenerate ones too) against a corner-by-corner
// brute force; the vector forms against their scalar references.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/CullingPlanes.h"
#include "rendering/context/tests/BruteForceBox.h"
#include "rendering/context/tests/GeometryTestRandom.h"

namespace
{
    std::vector<Plane> RandomPlanes(GeometryRandom& random, int count)
    {
        std::vector<Plane> planes;
        for (int i = 0; i < count; ++i)
            planes.push_back(random.Plane(5));
        return planes;
    }

    // Frusta from random perspective and orthographic cameras, plus degenerate
    // ones: a zero-width orthographic box and a far plane out of float range.
    std::vector<std::vector<Plane>> RandomFrusta(GeometryRandom& random)
    {
        std::vector<std::vector<Plane>> frusta;
        for (int i = 0; i < 40; ++i)
        {
            Matrix4x4f projection;
            // Ten frusta of each kind: perspective, orthographic, nearly without width, and with a
            // far plane at 1e38.
            const int kind = i % 4;
            if (kind == 0)
                projection.SetPerspective(random.Range(10, 120), random.Range(0.5f, 2), random.Range(0.01f, 1), random.Range(2, 50));
            else if (kind == 1)
                projection.SetOrtho(-random.Range(0.1f, 5), random.Range(0.1f, 5), -random.Range(0.1f, 5), random.Range(0.1f, 5), 0.1f, 20);
            else if (kind == 2)
                projection.SetOrtho(-1, -1 + 1e-7f, -2, 2, 0.1f, 20);
            else
                projection.SetPerspective(60, 1, 0.3f, 1e38f);
            Vector4f planes[6];
            ExtractProjectionPlanesSafe(projection, planes);
            frusta.emplace_back(planes, planes + 6);
        }
        return frusta;
    }

    TEST(CullingPlanes, BoundaryCases)
    {
        const Plane floor(0, 1, 0, 0); // keeps y >= 0
        struct Case { const char* name; AABB box; bool inside; };
        const Case cases[] = {
            { "face on the plane", AABB(Vector3f(0, -1, 0), Vector3f(1, 1, 1)), true },
            { "just below", AABB(Vector3f(0, -1.001f, 0), Vector3f(1, 1, 1)), false },
            { "flat box on the plane", AABB(Vector3f(3, 0, 3), Vector3f(0, 0, 0)), true },
            { "straddling", AABB(Vector3f(0, 0.5f, 0), Vector3f(1, 1, 1)), true },
        };
        // The highest corner decides. At centre y = -1 with extent 1 it lies at 0, exactly on the
        // plane, which counts as inside; at -1.001 it lies at -0.001 and the box is outside.
        for (const Case& c : cases)
            EXPECT_EQ(BoxInsidePlanes(c.box, &floor, 1), c.inside) << c.name;

        TransposedPlaneGroup group;
        TransposePlanes(&floor, 1, &group);
        // The centre is 2 below the plane and the radius is 2, so the sphere just touches it and
        // is kept. At 2.001 below, it no longer reaches the plane.
        const BoundingSphere tangent{ Vector3f(0, -2, 0), 2 };
        const BoundingSphere beyond{ Vector3f(0, -2.001f, 0), 2 };
        EXPECT_TRUE(SphereInsideTransposedPlanes(tangent, &group, 1));
        EXPECT_FALSE(SphereInsideTransposedPlanes(beyond, &group, 1));
    }

    TEST(CullingPlanes, EmptyPlaneSetsAndMasks)
    {
        const Plane reject(0, 0, 0, -1); // nothing is inside
        const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        // A count of zero or less tests no plane, so the box is accepted even though the array
        // holds one that rejects everything. With such a count the pointer may also be null.
        EXPECT_TRUE(BoxInsidePlanes(box, &reject, 0));
        EXPECT_TRUE(BoxInsidePlanes(box, &reject, -3));
        EXPECT_TRUE(BoxInsideFirstPlanes(&reject, 0, box));
        EXPECT_TRUE(BoxInsideFirstPlanes(nullptr, -1, box));
        EXPECT_TRUE(BoxInsideFirstPlanes(nullptr, 0, box));
        EXPECT_FALSE(BoxInsideFirstPlanes(&reject, 1, box));
        EXPECT_TRUE(BoxInsidePlaneMask(box, &reject, 0));

        // Plane i rejects; only the masked ones are tested, and bit 31 is the last one.
        std::vector<Plane> planes(40, Plane(0, 0, 0, 1));
        // The filler planes accept every point, as they evaluate to 1 everywhere, so the result
        // depends only on whether the rejecting plane is tested. The places cover the lowest bit,
        // a middle one and the highest.
        for (int rejecting : { 0, 5, 31 })
        {
            std::vector<Plane> set = planes;
            set[rejecting] = reject;
            EXPECT_FALSE(BoxInsidePlaneMask(box, set.data(), 1u << rejecting)) << rejecting;
            EXPECT_TRUE(BoxInsidePlaneMask(box, set.data(), ~(1u << rejecting))) << rejecting;
            // A count of rejecting + 1 just includes the plane, and a count of rejecting stops
            // right before it. For place 31 the first is 32 planes, the full width of the mask;
            // for place 0 the second tests nothing.
            EXPECT_FALSE(BoxInsideFirstPlanes(set.data(), rejecting + 1, box)) << rejecting;
            EXPECT_TRUE(BoxInsideFirstPlanes(set.data(), rejecting, box)) << rejecting;
        }
        // More than 32 planes: planes past the 32nd are never tested.
        planes[35] = reject;
        // Callers with more than 32 planes get no rejection from the later ones: the plane at
        // place 35 would refuse the box, yet it passes.
        EXPECT_TRUE(BoxInsideFirstPlanes(planes.data(), 40, box));
        EXPECT_TRUE(BoxInsidePlaneMask(box, planes.data(), 0xFFFFFFFFu));
    }

    TEST(CullingPlanes, TransposeFillsSpareLanesWithTheLastPlane)
    {
        // Slots are the plane count rounded up to whole groups of four, so 5 planes take 8 slots.
        // Counts of zero or less give none.
        struct Case { int count; int slots; };
        for (const Case c : { Case{ -1, 0 }, Case{ 0, 0 }, Case{ 1, 4 }, Case{ 4, 4 }, Case{ 5, 8 }, Case{ 6, 8 }, Case{ 12, 12 } })
        {
            std::vector<Plane> planes;
            // At least one plane is made, so the array is not empty for counts 0 and -1. The
            // components of a plane lie ten apart, which makes swapped components show up.
            for (int i = 0; i < std::max(c.count, 1); ++i)
                planes.emplace_back(float(i), float(10 + i), float(20 + i), float(30 + i));
            TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
            ASSERT_EQ(TransposePlanes(planes.data(), c.count, groups), c.slots) << c.count;
            for (int slot = 0; slot < c.slots; ++slot)
            {
                // For 5 planes, slots 5, 6 and 7 must repeat plane 4. A repeated plane cannot
                // change a result, because it only asks the same question again. Slot 6 is lane 2
                // of the second group.
                const Plane& expected = planes[std::min(slot, c.count - 1)];
                const TransposedPlaneGroup& g = groups[slot / 4];
                EXPECT_EQ(Plane(g.x[slot % 4], g.y[slot % 4], g.z[slot % 4], g.d[slot % 4]), expected) << c.count << " " << slot;
            }
        }
    }

    TEST(CullingPlanes, RandomBoxesMatchBruteForceForOneToTwelvePlanes)
    {
        GeometryRandom random(11);
        int decided = 0;
        for (int count = 1; count <= 12; ++count)
            for (int trial = 0; trial < 400; ++trial)
            {
                const std::vector<Plane> planes = RandomPlanes(random, count);
                const AABB box = random.Box(6, 3);
                TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
                TransposePlanes(planes.data(), count, groups);

                // The plain form is the yardstick for the others: transposed, scalar, first-planes
                // and six-planes forms must agree with it in each trial, close calls included.
                // Only the comparison with the corner-by-corner answer leaves those out.
                const bool inside = BoxInsidePlanes(box, planes.data(), count);
                EXPECT_EQ(BoxInsideTransposedPlanes(box, groups, count), inside);
                EXPECT_EQ(BoxInsideTransposedPlanesScalar(box, groups, count), inside);
                EXPECT_EQ(BoxInsideFirstPlanes(planes.data(), count, box), inside);
                if (count == 6)
                {
                    EXPECT_EQ(BoxInsideSixPlanes(box, planes.data()), inside);
                }
                const int expected = BruteForceBoxInside(box, planes.data(), count);
                if (expected != 0)
                {
                    EXPECT_EQ(inside, expected > 0) << count << " planes, trial " << trial;
                    ++decided;
                }
            }
        // There are 12 * 400 = 4800 trials. Without this check, a margin that swallowed most of
        // them would let the comparison pass while testing little.
        EXPECT_GT(decided, 4000); // the margin leaves most cases decided
    }

    TEST(CullingPlanes, RandomSpheresMatchBruteForce)
    {
        GeometryRandom random(12);
        for (int count = 1; count <= 12; ++count)
            for (int trial = 0; trial < 300; ++trial)
            {
                const std::vector<Plane> planes = RandomPlanes(random, count);
                const BoundingSphere sphere{ random.Point(6), random.Range(0, 3) };
                TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
                TransposePlanes(planes.data(), count, groups);

                bool outside = false;
                // A sphere is outside as soon as its centre is more than the radius behind one
                // plane. The comparison is strict, so touching counts as inside, and unlike the
                // box test each trial is compared without a margin.
                for (const Plane& p : planes)
                    outside |= p.x * sphere.center.x + p.y * sphere.center.y + p.z * sphere.center.z + p.w < -sphere.radius;
                EXPECT_EQ(SphereInsideTransposedPlanes(sphere, groups, count), !outside);
                EXPECT_EQ(SphereInsideTransposedPlanesScalar(sphere, groups, count), !outside);
            }
    }

    TEST(CullingPlanes, FrustaIncludingDegenerateOnesMatchBruteForce)
    {
        GeometryRandom random(13);
        // The frusta are all built before the loop starts; the same generator then goes on to
        // supply the boxes, 200 for each frustum.
        for (const std::vector<Plane>& frustum : RandomFrusta(random))
        {
            TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
            TransposePlanes(frustum.data(), 6, groups);
            for (int trial = 0; trial < 200; ++trial)
            {
                const AABB box = random.Box(30, 4);
                const bool inside = BoxInsidePlanes(box, frustum.data(), 6);
                EXPECT_EQ(BoxInsideTransposedPlanes(box, groups, 6), inside);
                // Being inside means only that no single plane has the whole box behind it. A box
                // beyond a frustum's edge that still crosses each plane counts as inside in both
                // answers, so this is not an exact overlap test.
                const int expected = BruteForceBoxInside(box, frustum.data(), 6);
                if (expected != 0)
                {
                    EXPECT_EQ(inside, expected > 0);
                }
            }
        }
    }
}
