// Frustum corners, cascade slices, spot pyramids and enclosing spheres: corners
// projected back onto the clip cube, slices that tile the frustum, and spheres
// checked to hold every point they must.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "rendering/context/FrustumGeometry.h"
#include "rendering/context/tests/GeometryTestRandom.h"

namespace
{
    void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance);
        EXPECT_NEAR(actual.y, expected.y, tolerance);
        EXPECT_NEAR(actual.z, expected.z, tolerance);
    }

    // Treats the point as a column vector with w = 1 and returns clip space undivided; the caller
    // divides by w.
    Vector4f Project(const Matrix4x4f& m, const Vector3f& p)
    {
        Vector4f out;
        for (int r = 0; r < 4; ++r)
            out[r] = m.Get(r, 0) * p.x + m.Get(r, 1) * p.y + m.Get(r, 2) * p.z + m.Get(r, 3);
        return out;
    }

    // A world-to-clip matrix of a random camera (perspective or orthographic).
    Matrix4x4f RandomViewProjection(GeometryRandom& random, bool perspective)
    {
        Matrix4x4f projection, view;
        // The near plane is drawn from 0.1 to 1 and the far plane from 5 to 50, so the two can't
        // meet. The orthographic sides lie at least 1 from the axis, which keeps that box from
        // being empty.
        if (perspective)
            projection.SetPerspective(random.Range(20, 100), random.Range(0.5f, 2), random.Range(0.1f, 1), random.Range(5, 50));
        else
            projection.SetOrtho(-random.Range(1, 5), random.Range(1, 5), -random.Range(1, 5), random.Range(1, 5), 0.5f, 30);
        const float angle = random.Range(-3, 3);
        // A unit axis times sin(angle / 2), with cos(angle / 2) as w, is a unit quaternion, so the
        // view holds a pure rotation and translation.
        const Vector3f axis = random.Direction() * std::sin(angle / 2);
        view.SetTRInverse(random.Point(10), Quaternionf(axis.x, axis.y, axis.z, std::cos(angle / 2)));
        // The product is projection times view: a point goes through the view first, as Project
        // multiplies from the left.
        Matrix4x4f viewProjection = projection;
        viewProjection.MultiplyInPlace(view);
        return viewProjection;
    }

    // Inverts the projection alone, without a view, so the corners are in camera space. Corners 0
    // to 3 are on the near plane and 4 to 7 on the far plane.
    void SymmetricFrustumCorners(float fov, float zNear, float zFar, Vector3f corners[8])
    {
        Matrix4x4f projection, inverse;
        projection.SetPerspective(fov, 1.5f, zNear, zFar);
        InvertMatrixGeneral(projection, inverse);
        FrustumCornersFromMatrix(inverse, corners);
    }

    TEST(FrustumGeometry, CornersProjectBackOntoTheClipCube)
    {
        // This is the corner order the other tests rely on: the near face, then the far face in
        // the same x, y order, so corners k and k + 4 are the ends of one edge.
        const float cube[8][3] = { { -1, -1, -1 }, { 1, -1, -1 }, { 1, 1, -1 }, { -1, 1, -1 },
                                   { -1, -1, 1 },  { 1, -1, 1 },  { 1, 1, 1 },  { -1, 1, 1 } };
        GeometryRandom random(41);
        for (int trial = 0; trial < 40; ++trial)
        {
            // Even trials are perspective and odd ones orthographic.
            const Matrix4x4f viewProjection = RandomViewProjection(random, trial % 2 == 0);
            Matrix4x4f inverse;
            ASSERT_TRUE(InvertMatrixGeneral(viewProjection, inverse));
            Vector3f corners[8];
            FrustumCornersFromMatrix(inverse, corners);
            for (int k = 0; k < 8; ++k)
            {
                const Vector4f clip = Project(viewProjection, corners[k]);
                // The perspective divide brings the corner onto the cube; for an orthographic
                // matrix w is 1 and the divide changes nothing.
                ExpectNear(Vector3f(clip.x / clip.w, clip.y / clip.w, clip.z / clip.w), Vector3f(cube[k][0], cube[k][1], cube[k][2]), 2e-3f);
            }
        }
    }

    TEST(FrustumGeometry, SingularMatrixGivesZeroCorners)
    {
        Matrix4x4f singular;
        singular.SetZero();
        // One nonzero element is not enough for an inverse, but it makes the matrix differ from
        // plain zero.
        singular.Get(0, 0) = 2;
        Vector3f corners[8];
        // The corners start at 5 so that the test can tell written zeros from an output left
        // untouched.
        for (Vector3f& c : corners)
            c = Vector3f(5, 5, 5);
        FrustumCornersFromMatrix(singular, corners);
        for (const Vector3f& c : corners)
            EXPECT_EQ(c, Vector3f(0, 0, 0));
    }

    TEST(FrustumGeometry, CascadeSlicesTileTheFrustum)
    {
        Vector3f corners[8];
        SymmetricFrustumCorners(60, 0.3f, 100, corners);
        Vector3f whole[8];
        // The fractions 0 and 1 select the full depth, so the slice must give the input corners
        // back.
        FrustumSliceCorners(corners, 0, 1, whole);
        for (int k = 0; k < 8; ++k)
            ExpectNear(whole[k], corners[k], 1e-4f);

        // Five bounds make four slices; slice c runs from splits[c] to splits[c + 1] as fractions
        // along the near-to-far edges.
        const float splits[] = { 0, 0.067f, 0.2f, 0.467f, 1 };
        Vector3f previous[8];
        for (int cascade = 0; cascade < 4; ++cascade)
        {
            Vector3f slice[8];
            FrustumSliceCorners(corners, splits[cascade], splits[cascade + 1], slice);
            for (int i = 0; i < 4; ++i)
            {
                // Corners stay on the frustum's edges, and each slice starts where the last ended.
                ExpectNear(slice[i], corners[i] + (corners[i + 4] - corners[i]) * splits[cascade], 1e-3f);
                // The far corners of a slice are checked through the near corners of the next one.
                // Slice 0 has no predecessor, and previous is still unset then.
                if (cascade > 0)
                    ExpectNear(slice[i], previous[i + 4], 1e-3f);
            }
            std::copy(slice, slice + 8, previous);
        }
    }

    TEST(FrustumGeometry, SliceSpheresHoldTheWholeSlice)
    {
        // a and b are the slice's start and end as fractions of the frustum's depth.
        struct Case { float fov, zNear, zFar, a, b; };
        const Case cases[] = {
            { 60, 0.3f, 100, 0, 0.05f },    // thin near slice: the four-point sphere
            { 60, 0.3f, 100, 0.5f, 1 },     // deep slice: the far diagonal's sphere
            { 120, 0.1f, 50, 0.1f, 0.3f },
            { 20, 1, 500, 0, 1 },
        };
        for (const Case& c : cases)
        {
            Vector3f corners[8], slice[8];
            SymmetricFrustumCorners(c.fov, c.zNear, c.zFar, corners);
            FrustumSliceCorners(corners, c.a, c.b, slice);
            Vector3f center;
            float radius;
            FrustumSliceBoundingSphere(slice, center, radius);
            // An infinite radius would pass each containment check below, so it has to be ruled
            // out first.
            ASSERT_TRUE(std::isfinite(radius));
            // The slack is relative plus absolute: for a radius of 100 it allows about 0.1, while
            // a very small sphere still gets 1e-4.
            for (const Vector3f& p : slice)
                EXPECT_LE(Magnitude(p - center), radius * 1.001f + 1e-4f) << c.fov << " " << c.a;

            Vector3f refinedCenter;
            float refined;
            // The refined sphere is only asked to hold the corners; its size is not compared with
            // the first one here.
            RefineBoundingSphere8(slice, 64, refinedCenter, refined);
            for (const Vector3f& p : slice)
                EXPECT_LE(Magnitude(p - refinedCenter), refined * 1.001f + 1e-4f);
        }
    }

    TEST(FrustumGeometry, SphereThroughFourPointsIsEquidistant)
    {
        GeometryRandom random(42);
        for (int trial = 0; trial < 200; ++trial)
        {
            const Vector3f truth = random.Point(5);
            const float r = random.Range(1, 5);
            Vector3f p[4];
            for (Vector3f& q : p)
                q = truth + random.Direction() * r;
            // The triple product is six times the volume of the tetrahedron. Near zero the four
            // points fix no stable sphere, and rounding would move the centre beyond the
            // tolerance.
            if (std::fabs(Dot(Cross(p[1] - p[0], p[2] - p[0]), p[3] - p[0])) < 1) // nearly coplanar: no particular answer
                continue;
            Vector3f center;
            float radius;
            SphereThroughFourPoints(p[0], p[1], p[2], p[3], center, radius);
            ExpectNear(center, truth, 2e-2f);
            EXPECT_NEAR(radius, r, 2e-2f);
        }
    }

    TEST(FrustumGeometry, RefinedSphereNeverGrowsAndHoldsEveryPoint)
    {
        GeometryRandom random(43);
        // -1 and 0 both ask for no refinement, and must give the sphere around the mean.
        for (int iterations : { -1, 0, 1, 2, 64 })
            for (int trial = 0; trial < 100; ++trial)
            {
                Vector3f points[8], mean(0, 0, 0);
                for (Vector3f& p : points)
                {
                    p = random.Point(10);
                    mean += p / 8.0f;
                }
                float meanRadius = 0;
                // The farthest point from the mean sets the radius of the starting sphere, the
                // upper limit for the refined one.
                for (const Vector3f& p : points)
                    meanRadius = std::fmax(meanRadius, Magnitude(p - mean));
                Vector3f center;
                float radius;
                RefineBoundingSphere8(points, iterations, center, radius);
                // There is no tolerance here: a refinement that ends even slightly larger than the
                // starting sphere fails.
                EXPECT_LE(radius, meanRadius);
                if (iterations <= 0)
                {
                    ExpectNear(center, mean, 1e-5f);
                    EXPECT_FLOAT_EQ(radius, meanRadius);
                }
                for (const Vector3f& p : points)
                    EXPECT_LE(Magnitude(p - center), radius * 1.0001f + 1e-4f) << iterations;
            }
    }

    TEST(FrustumGeometry, SpotPyramidCornersLieOnTheCone)
    {
        // A spot light at (1, 2, 3) looking along +z, half angle 30 degrees.
        Matrix4x4f matrix;
        matrix.SetTranslate(Vector3f(1, 2, 3));
        const float range = 10, cotangent = 1.0f / std::tan(30 * 3.14159265f / 180);
        Vector3f points[5];
        SpotPyramidPoints(matrix, range, cotangent, points);
        EXPECT_EQ(points[0], Vector3f(1, 2, 3));
        // s = 10 · tan 30° ≈ 5.77 is the cone's radius at full range. The base is the square
        // around that circle, at z = 3 + 10 = 13, so its corners lie s · √2 ≈ 8.16 from the axis;
        // the first is about (-4.77, -3.77, 13).
        const float s = range / cotangent;
        const Vector3f expected[4] = { Vector3f(1 - s, 2 - s, 13), Vector3f(1 + s, 2 - s, 13), Vector3f(1 + s, 2 + s, 13),
                                       Vector3f(1 - s, 2 + s, 13) };
        for (int i = 0; i < 4; ++i)
            ExpectNear(points[i + 1], expected[i], 1e-4f);
    }
}
