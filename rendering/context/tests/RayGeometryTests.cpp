// Rays, segments and triangles: the boundary cases by hand, and random rays
// against a barycentric brute force.

#include <gtest/gtest.h>

#include <cmath>

#include "rendering/context/RayGeometry.h"
#include "rendering/context/tests/GeometryTestRandom.h"

namespace
{
    TEST(RayGeometry, RayAgainstPlane)
    {
        // The plane y = 0 with its front side up.
        const Plane floor(0, 1, 0, 0);
        struct Case { const char* name; Ray ray; bool hit; float t; };
        // t counts lengths of the direction vector, not units: from y = 4 with a direction of -2
        // the plane is met at t = 2. Only rays running against the normal hit. The one leaving
        // through the back would meet the plane at t = 4 but runs along the normal, and the last
        // one would need t = -4.
        const Case cases[] = {
            { "straight down", { Vector3f(0, 4, 0), Vector3f(0, -2, 0) }, true, 2 },
            { "along the plane", { Vector3f(0, 4, 0), Vector3f(1, 0, 0) }, false, 0 },
            { "nearly along", { Vector3f(0, 4, 0), Vector3f(1, -1e-7f, 0) }, false, 0 },
            { "leaving through the back", { Vector3f(0, -4, 0), Vector3f(0, 1, 0) }, false, 0 },
            { "plane behind the origin", { Vector3f(0, -4, 0), Vector3f(0, -1, 0) }, false, 0 },
        };
        for (const Case& c : cases)
        {
            // The value of t is checked on a hit only, so this test sets no rule for what a miss
            // leaves in it.
            float t = -99;
            EXPECT_EQ(RayPlaneHit(c.ray, floor, t), c.hit) << c.name;
            if (c.hit)
            {
                EXPECT_FLOAT_EQ(t, c.t) << c.name;
            }
        }
    }

    TEST(RayGeometry, NearestPlaneKeepsTheFirstOfEqualDistances)
    {
        const Ray ray{ Vector3f(0, 0, 0), Vector3f(0, 0, 1) };
        // The planes needn't be normalized: for the last one, 4 / 2 gives t = 2, a tie with the
        // plane before it.
        const Plane planes[] = {
            Plane(0, 0, 1, 5),   // faces along the ray: never hit
            Plane(0, 0, -1, 3),  // t = 3
            Plane(0, 0, -1, 2),  // t = 2
            Plane(0, 0, -2, 4),  // t = 2 again
        };
        // Starts at a value that is no valid index here, so the call has to write it.
        int index = 7;
        EXPECT_FLOAT_EQ(NearestRayPlaneHit(ray, planes, 4, index), 2);
        EXPECT_EQ(index, 2);
        // With only the first plane passed there is no hit, which is reported as -1 for both the
        // distance and the index.
        EXPECT_EQ(NearestRayPlaneHit(ray, planes, 1, index), -1.0f);
        EXPECT_EQ(index, -1);
        EXPECT_EQ(NearestRayPlaneHit(ray, planes, 0, index), -1.0f);
        EXPECT_EQ(index, -1);
    }

    TEST(RayGeometry, SegmentAgainstPlane)
    {
        const Plane wall(1, 0, 0, -2); // x = 2
        struct Case { Vector3f a, b; bool hit; Vector3f point; };
        // The signed distances of the two ends decide. In the first case they are -2 and 2, so the
        // cut lies halfway, at x = 2; in the third they are -2 and -1, with no change of side. An
        // end at distance 0 counts as a hit.
        const Case cases[] = {
            { Vector3f(0, 1, 0), Vector3f(4, 1, 0), true, Vector3f(2, 1, 0) },
            { Vector3f(4, 1, 0), Vector3f(0, 1, 0), true, Vector3f(2, 1, 0) },
            { Vector3f(0, 0, 0), Vector3f(1, 0, 0), false, {} },   // stops short
            { Vector3f(0, 0, 0), Vector3f(2, 0, 0), true, Vector3f(2, 0, 0) }, // ends on it
            { Vector3f(0, 0, 0), Vector3f(0, 5, 0), false, {} },   // parallel
            { Vector3f(std::nanf(""), 0, 0), Vector3f(4, 0, 0), false, {} }, // a NaN corner cuts no plane
        };
        for (const Case& c : cases)
        {
            Vector3f point(-9, -9, -9);
            ASSERT_EQ(SegmentPlaneHit(c.a, c.b, wall, point), c.hit);
            if (c.hit)
            {
                EXPECT_EQ(point, c.point);
            }
        }
    }

    TEST(RayGeometry, TriangleHitsFromBothSidesAndOnEdges)
    {
        const Vector3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
        struct Case { const char* name; Ray ray; bool hit; float t; };
        // Edges, corners and t = 0 are inclusive. The outside case has u + v = 1.2. NaN compares
        // false with everything, so a rejection written as "t < 0" would let it through; the
        // conditions have to be ones that a NaN fails.
        const Case cases[] = {
            { "from the front", { Vector3f(0.25f, 0.25f, 2), Vector3f(0, 0, -1) }, true, 2 },
            { "from the back", { Vector3f(0.25f, 0.25f, -3), Vector3f(0, 0, 1) }, true, 3 },
            { "vertex a (u = v = 0)", { Vector3f(0, 0, 1), Vector3f(0, 0, -1) }, true, 1 },
            { "hypotenuse (u + v = 1)", { Vector3f(0.5f, 0.5f, 1), Vector3f(0, 0, -1) }, true, 1 },
            { "origin on the triangle (t = 0)", { Vector3f(0.2f, 0.2f, 0), Vector3f(0, 0, 1) }, true, 0 },
            { "outside", { Vector3f(0.6f, 0.6f, 1), Vector3f(0, 0, -1) }, false, 0 },
            { "pointing away", { Vector3f(0.2f, 0.2f, 1), Vector3f(0, 0, 1) }, false, 0 },
            { "in the triangle's plane", { Vector3f(-1, 0.2f, 0), Vector3f(1, 0, 0) }, false, 0 },
            // A ray from a singular camera matrix: no quad under it is hit.
            { "NaN direction", { Vector3f(0.25f, 0.25f, 2), Vector3f(0, 0, std::nanf("")) }, false, 0 },
            { "NaN origin", { Vector3f(std::nanf(""), 0.25f, 2), Vector3f(0, 0, -1) }, false, 0 },
            { "NaN distance only", { Vector3f(0.25f, 0.25f, std::nanf("")), Vector3f(0, 0, -1) }, false, 0 },
        };
        for (const Case& tc : cases)
        {
            float t = -1;
            EXPECT_EQ(RayTriangleHit(tc.ray, a, b, c, t), tc.hit) << tc.name;
            // The overload without a distance has to agree with the other one in every case.
            EXPECT_EQ(RayTriangleHit(tc.ray, a, b, c), tc.hit) << tc.name;
            if (tc.hit)
            {
                EXPECT_NEAR(t, tc.t, 1e-6f) << tc.name;
            }
        }
    }

    TEST(RayGeometry, RandomRaysMatchBarycentricBruteForce)
    {
        GeometryRandom random(31);
        int hits = 0;
        for (int trial = 0; trial < 4000; ++trial)
        {
            const Vector3f a = random.Point(3), b = random.Point(3), c = random.Point(3);
            // Aimed near the triangle so that about half the rays hit it.
            const float w1 = random.Range(-0.3f, 1), w2 = random.Range(-0.3f, 1);
            // The weights of a, b and c are 1 - w1 - w2, w1 and w2. With 0.5 and 0.7 the first is
            // -0.2, so the target lies outside although both drawn weights are positive.
            const Vector3f target = a + (b - a) * w1 + (c - a) * w2;
            const Vector3f origin = random.Point(6);
            const float sign = random.Int(0, 3) == 0 ? -1.0f : 1.0f; // some rays point away
            // The direction isn't normalized, so t varies: a scale of 2 reaches the target at t =
            // 0.5, and a scale of -2 puts it at t = -0.5, a miss.
            const Ray ray{ origin, (target - origin) * (sign * random.Range(0.5f, 2)) };
            const Vector3f normal = Cross(b - a, c - a);
            const float facing = Dot(normal, ray.direction);
            // Skips rays almost parallel to the plane and triangles with almost no area. Both
            // divisions below depend on this, since a zero normal would also make facing zero.
            if (std::fabs(facing) < 1e-2f)
                continue;
            // Brute force: meet the triangle's plane, then test barycentric weights.
            const float t = Dot(normal, a - ray.origin) / facing;
            const Vector3f p = ray.origin + ray.direction * t;
            // This is the squared length of the normal, not the area itself. The products below
            // carry the same factor, so it cancels: at p = a, wa is 1.
            const float area = SqrMagnitude(normal);
            const float wa = Dot(Cross(b - p, c - p), normal) / area;
            const float wb = Dot(Cross(c - p, a - p), normal) / area;
            const float wc = 1 - wa - wb;
            // The ray hits exactly when all three weights and t are positive, so the smallest of
            // the four decides. Values within 0.001 of zero are skipped, because rounding could
            // settle them either way.
            const float closest = std::fmin(std::fmin(wa, wb), std::fmin(wc, t));
            if (std::fabs(closest) < 1e-3f)
                continue;
            float hitT = -1;
            const bool hit = RayTriangleHit(ray, a, b, c, hitT);
            EXPECT_EQ(hit, closest > 0) << trial;
            if (hit && closest > 0)
            {
                // The tolerance grows with the distance: at t = 5 it is 0.005.
                EXPECT_NEAR(hitT, t, 1e-3f * std::fmax(1.0f, t));
                ++hits;
            }
        }
        // Guards against a run in which nearly all rays miss or are skipped, which would leave the
        // distances untested.
        EXPECT_GT(hits, 500);
    }

    TEST(RayGeometry, TriangleArea)
    {
        EXPECT_FLOAT_EQ(TriangleArea(Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(0, 3, 0)), 6);
        // The edges (0, 0, 4) and (0, 3, 0) give 6 again, away from the origin and in another
        // plane.
        EXPECT_FLOAT_EQ(TriangleArea(Vector3f(1, 1, 1), Vector3f(1, 1, 5), Vector3f(1, 4, 1)), 6);
        // Points on one line: the cross product of the edges is exactly zero, so no tolerance is
        // needed.
        EXPECT_EQ(TriangleArea(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(2, 2, 2)), 0);
    }
}
