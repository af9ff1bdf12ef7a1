// Polygon clipping, projected bounds of clipped polygons, and the hull clipped
// to a box and extruded: hand cases at the edges, random cases against brute
// force (every kept point on the kept side, bounds of the visible vertices).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/FrustumGeometry.h"
#include "rendering/context/PolygonClipping.h"
#include "rendering/context/tests/GeometryTestRandom.h"

namespace
{
    bool InBox(const MinMaxAABB& box, const Vector3f& p, float tolerance)
    {
        for (int axis = 0; axis < 3; ++axis)
            if (p[axis] < box.m_Min[axis] - tolerance || p[axis] > box.m_Max[axis] + tolerance)
                return false;
        return true;
    }

    bool HasPoint(const dynamic_array<Vector3f>& points, const Vector3f& wanted)
    {
        for (const Vector3f& p : points)
            if (SqrMagnitude(p - wanted) < 1e-6f)
                return true;
        return false;
    }

    // A camera at the origin looking down -z.
    Matrix4x4f Perspective()
    {
        Matrix4x4f projection;
        projection.SetPerspective(90, 1, 1, 100);
        return projection;
    }

    TEST(PolygonClipping, SquareAgainstAPlane)
    {
        const Vector3f square[4] = { Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(2, 2, 0), Vector3f(0, 2, 0) };
        struct Case { const char* name; Plane plane; uint8_t count; uint8_t caps; };
        const Case cases[] = {
            { "all kept", Plane(1, 0, 0, 1), 4, 0 },
            { "all cut", Plane(1, 0, 0, -3), 0, 0 },
            { "halved", Plane(1, 0, 0, -1), 4, 2 },
            { "corner cut off", Plane(-1, -1, 0, 3), 5, 2 },
            { "corner kept", Plane(-1, -1, 0, 1), 3, 2 },
        };
        for (const Case& c : cases)
        {
            Vector3f out[5], caps[2];
            uint8_t count = 99, capCount = 0;
            EXPECT_EQ(ClipPolygonByPlane(square, 4, c.plane, out, count, caps, capCount), c.count > 0) << c.name;
            EXPECT_EQ(count, c.count) << c.name;
            EXPECT_EQ(capCount, c.caps) << c.name;
            for (int i = 0; i < count; ++i)
                EXPECT_GE(c.plane.x * out[i].x + c.plane.y * out[i].y + c.plane.w, -1e-5f) << c.name;
            for (int i = 0; i < capCount; ++i)
                EXPECT_NEAR(c.plane.x * caps[i].x + c.plane.y * caps[i].y + c.plane.w, 0, 1e-5f) << c.name;
        }
        Vector3f out[3], caps[2];
        uint8_t count = 9, capCount = 0;
        EXPECT_FALSE(ClipPolygonByPlane(square, 2, Plane(1, 0, 0, 1), out, count, caps, capCount)); // a segment is no polygon
        EXPECT_EQ(count, 0);
    }

    TEST(PolygonClipping, ProjectedBoundsOfPolygonsInView)
    {
        // Quads in front of the camera: the bounds are those of the projected vertices.
        GeometryRandom random(51);
        const Matrix4x4f projection = Perspective();
        for (int trial = 0; trial < 200; ++trial)
        {
            const int polygons = random.Int(1, kMaxProjectedPolygons);
            std::vector<Vector3f> vertices;
            std::vector<uint8_t> counts;
            MinMaxAABB expected;
            for (int p = 0; p < polygons; ++p)
            {
                const float z = -random.Range(2, 90);
                const Vector3f corner(random.Range(z / 2, -z / 2), random.Range(z / 2, -z / 2), z);
                const Vector3f quad[4] = { corner, corner + Vector3f(0.5f, 0, 0), corner + Vector3f(0.5f, 0.5f, 0), corner + Vector3f(0, 0.5f, 0) };
                for (const Vector3f& v : quad)
                {
                    vertices.push_back(v);
                    const Vector4f clip(projection.Get(0, 0) * v.x, projection.Get(1, 1) * v.y,
                                        projection.Get(2, 2) * v.z + projection.Get(2, 3), -v.z);
                    expected.Encapsulate(Vector3f(clip.x / clip.w, clip.y / clip.w, clip.z / clip.w));
                }
                counts.push_back(4);
            }
            MinMaxAABB bounds;
            ProjectedPolygonBounds(vertices.data(), counts.data(), polygons, projection, bounds);
            for (int axis = 0; axis < 3; ++axis)
            {
                EXPECT_NEAR(bounds.m_Min[axis], std::fmax(expected.m_Min[axis], -1.0f), 1e-4f);
                EXPECT_NEAR(bounds.m_Max[axis], std::fmin(expected.m_Max[axis], 1.0f), 1e-4f);
            }
        }
    }

    TEST(PolygonClipping, ProjectedBoundsBehindAndAcrossTheViewer)
    {
        const Matrix4x4f projection = Perspective();
        const uint8_t four[1] = { 4 };
        MinMaxAABB bounds;

        const Vector3f behind[4] = { Vector3f(-1, -1, 5), Vector3f(1, -1, 5), Vector3f(1, 1, 5), Vector3f(-1, 1, 5) };
        ProjectedPolygonBounds(behind, four, 1, projection, bounds);
        EXPECT_EQ(bounds.m_Min, Vector3f(INFINITY, INFINITY, INFINITY));
        EXPECT_EQ(bounds.m_Max, Vector3f(-INFINITY, -INFINITY, -INFINITY));

        const Vector3f aside[4] = { Vector3f(50, -1, -10), Vector3f(60, -1, -10), Vector3f(60, 1, -10), Vector3f(50, 1, -10) };
        ProjectedPolygonBounds(aside, four, 1, projection, bounds);
        EXPECT_FALSE(bounds.IsValid());

        // A floor running from behind the viewer to far ahead: cut at the near
        // plane, so it covers the lower half of the screen from the near plane on.
        const Vector3f floor[4] = { Vector3f(-1000, -1, 10), Vector3f(1000, -1, 10), Vector3f(1000, -1, -50), Vector3f(-1000, -1, -50) };
        ProjectedPolygonBounds(floor, four, 1, projection, bounds);
        EXPECT_EQ(bounds.m_Min.x, -1);
        EXPECT_EQ(bounds.m_Max.x, 1);
        EXPECT_EQ(bounds.m_Min.y, -1);
        EXPECT_NEAR(bounds.m_Max.y, -1.0f / 50, 1e-4f);
        EXPECT_NEAR(bounds.m_Min.z, -1, 1e-4f);
    }

    // A huge face (a big light volume's side) passing just beside the camera, from
    // behind it to far ahead: its edges cut the near plane close to the camera, so
    // the cut points are small values among ones of the face's size.
    TEST(PolygonClipping, ProjectedBoundsOfHugeFacesBesideTheViewer)
    {
        const Matrix4x4f projection = Perspective();
        const uint8_t four[1] = { 4 };
        struct Case { float size, offset; int axis; };
        const Case cases[] = {
            { 1e3f, -0.05f, 0 }, { 1e6f, -0.05f, 0 }, { 1e7f, -0.05f, 0 }, { 1e9f, -0.05f, 0 },
            { 1e6f, 0.25f, 0 }, { 1e8f, 0.25f, 0 }, { 1e13f, -0.05f, 0 }, { 1e15f, -0.05f, 0 }, { 1e6f, -0.5f, 1 }, { 1e8f, 0.125f, 1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset << " axis " << c.axis);
            // The plane axis = offset: the other axis across the view, z from behind to ahead.
            const int other = 1 - c.axis;
            Vector3f face[4];
            const float across[4] = { -c.size, c.size, c.size, -c.size }, along[4] = { c.size, c.size, -c.size, -c.size };
            for (int i = 0; i < 4; ++i)
            {
                face[i][c.axis] = c.offset;
                face[i][other] = across[i];
                face[i].z = along[i];
            }
            MinMaxAABB bounds;
            ProjectedPolygonBounds(face, four, 1, projection, bounds);
            ASSERT_TRUE(bounds.IsValid());
            // Seen from the near plane (z = -1) out to the far distance.
            EXPECT_NEAR(bounds.m_Min[c.axis], std::fmin(c.offset, 0), 1e-3f);
            EXPECT_NEAR(bounds.m_Max[c.axis], std::fmax(c.offset, 0), 1e-3f);
            EXPECT_EQ(bounds.m_Min[other], -1);
            EXPECT_EQ(bounds.m_Max[other], 1);
        }
    }

    TEST(PolygonClipping, HullInsideOutsideAndAcrossTheBox)
    {
        const MinMaxAABB box = MakeMinMax(Vector3f(-10, -10, -10), Vector3f(10, 10, 10));
        auto cube = [](const Vector3f& c, float h, Vector3f corners[8]) {
            for (int k = 0; k < 8; ++k)
                corners[k] = c + Vector3f(kClipCubeCorners[k][0], kClipCubeCorners[k][1], kClipCubeCorners[k][2]) * h;
        };
        Vector3f corners[8];
        const Vector3f down(0, -1, 0);

        dynamic_array<Vector3f> points(MemLabelId::TempAlloc);
        points.push_back(Vector3f(99, 99, 99)); // appended to, never cleared
        cube(Vector3f(50, 0, 0), 1, corners);
        ClipHullToBoxAndExtrude(corners, down, box, points);
        EXPECT_EQ(points.size(), 1u);

        // Wholly inside: six faces of four vertices, each with the point where
        // the ray against `down` (upwards) leaves the box at y = 10.
        cube(Vector3f(0, 0, 0), 1, corners);
        ClipHullToBoxAndExtrude(corners, down, box, points);
        ASSERT_EQ(points.size(), 1u + 48u);
        for (size_t i = 1; i < points.size(); i += 2)
        {
            EXPECT_TRUE(InBox(box, points[i], 0));
            EXPECT_EQ(points[i + 1], Vector3f(points[i].x, 10, points[i].z));
        }

        // Across a face: every point is inside the box, and the cut adds caps.
        cube(Vector3f(9, 0, 0), 3, corners);
        points.clear();
        ClipHullToBoxAndExtrude(corners, Vector3f(0.3f, -1, 0.2f), box, points);
        ASSERT_GT(points.size(), 0u);
        for (const Vector3f& p : points)
            EXPECT_TRUE(InBox(box, p, 1e-3f));
    }

    TEST(PolygonClipping, DirectionAlongAnAxisExtrudesWithinTheOtherSlabs)
    {
        // The direction runs along x: only the vertex itself is tested against the y and z slabs.
        const MinMaxAABB box = MakeMinMax(Vector3f(-10, -10, -1), Vector3f(10, 10, 1));
        Vector3f corners[8];
        for (int k = 0; k < 8; ++k)
            corners[k] = Vector3f(kClipCubeCorners[k][0], kClipCubeCorners[k][1], kClipCubeCorners[k][2] * 0.5f);
        dynamic_array<Vector3f> points(MemLabelId::TempAlloc);
        ClipHullToBoxAndExtrude(corners, Vector3f(1, 0, 0), box, points);
        ASSERT_EQ(points.size(), 48u);
        for (size_t i = 0; i < points.size(); i += 2)
            EXPECT_EQ(points[i + 1], Vector3f(-10, points[i].y, points[i].z));

        // With the z slab tightened below the hull's top, the clipped vertices on
        // its cap sit exactly on the slab (inclusive) and still extrude.
        const MinMaxAABB thin = MakeMinMax(Vector3f(-10, -10, -0.25f), Vector3f(10, 10, 0.25f));
        points.clear();
        ClipHullToBoxAndExtrude(corners, Vector3f(1, 0, 0), thin, points);
        ASSERT_GT(points.size(), 0u);
        ASSERT_EQ(points.size() % 2, 0u);
        for (size_t i = 0; i < points.size(); i += 2)
            EXPECT_EQ(points[i + 1], Vector3f(-10, points[i].y, points[i].z));
    }

    // Hulls that cut the box on several sides: the caps list their points in the
    // order found (each twice, once per face of a cut edge), so later planes cut
    // them at many edges and a pass finds more cap points than two per polygon.
    TEST(PolygonClipping, HullsCutOnManySidesKeepTheirCornersInsideTheBox)
    {
        struct Case
        {
            Vector3f origin, x, y, z;
            float nearScale;
            Vector3f boxMin, boxMax;
        };
        const Case cases[] = {
            { Vector3f(-1, 3, -8), Vector3f(-8, -6, -2), Vector3f(-6, 8, 5), Vector3f(-5, -7, 5), 0.7f, Vector3f(-3, -9, -10), Vector3f(8, 5, -6) },
            { Vector3f(-10, -5, 9), Vector3f(-3, 10, 9), Vector3f(-8, 10, -9), Vector3f(-4, -2, 5), 0.2f, Vector3f(-10, -5, 2), Vector3f(7, -4, 10) },
            { Vector3f(-4, 1, 4), Vector3f(2, 9, 7), Vector3f(9, 10, -9), Vector3f(8, -10, 5), 0.6f, Vector3f(-8, 1, -1), Vector3f(-3, 6, 6) },
        };
        for (const Case& c : cases)
        {
            // A frustum-like hull: the near rectangle scaled down towards the axis.
            Vector3f corners[8];
            for (int k = 0; k < 8; ++k)
            {
                const float* cube = kClipCubeCorners[k];
                const float scale = cube[2] < 0 ? c.nearScale : 1.0f;
                corners[k] = c.origin + c.x * (cube[0] * scale) + c.y * (cube[1] * scale) + c.z * cube[2];
            }
            const MinMaxAABB box = MakeMinMax(c.boxMin, c.boxMax);
            dynamic_array<Vector3f> points(MemLabelId::TempAlloc);
            ClipHullToBoxAndExtrude(corners, Vector3f(0, 0, 0), box, points);
            ASSERT_GT(points.size(), 0u) << c.origin.x;
            for (const Vector3f& p : points)
                EXPECT_TRUE(InBox(box, p, 1e-3f)) << c.origin.x;
            for (const Vector3f& corner : corners)
            {
                if (InBox(box, corner, -1e-2f))
                {
                    EXPECT_TRUE(HasPoint(points, corner)) << c.origin.x;
                }
            }
        }
    }

    // Random frustum hulls against random boxes, with no extrusion (a vertex then
    // comes twice, or once when rounding left it just outside a slab): every
    // point lies in both the box and the hull, and every hull corner inside the
    // box is kept.
    TEST(PolygonClipping, RandomHullsClipToTheirIntersectionWithTheBox)
    {
        GeometryRandom random(52);
        int keptCorners = 0;
        for (int trial = 0; trial < 300; ++trial)
        {
            Matrix4x4f projection, view, viewProjection, inverse;
            projection.SetPerspective(random.Range(30, 90), random.Range(0.5f, 2), random.Range(0.5f, 2), random.Range(5, 20));
            view.SetTranslate(random.Point(5));
            viewProjection = projection;
            viewProjection.MultiplyInPlace(view);
            ASSERT_TRUE(InvertMatrixGeneral(viewProjection, inverse));
            Vector3f corners[8];
            FrustumCornersFromMatrix(inverse, corners);
            Plane hullPlanes[6];
            ExtractProjectionPlanes(viewProjection, hullPlanes);
            const Vector3f center = random.Point(8), half(random.Range(1, 8), random.Range(1, 8), random.Range(1, 8));
            const MinMaxAABB box = MakeMinMax(center - half, center + half);

            dynamic_array<Vector3f> points(MemLabelId::TempAlloc);
            ClipHullToBoxAndExtrude(corners, Vector3f(0, 0, 0), box, points);
            for (size_t i = 0; i < points.size(); ++i)
            {
                EXPECT_TRUE(InBox(box, points[i], 1e-3f));
                for (const Plane& plane : hullPlanes)
                {
                    const float length = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
                    EXPECT_GE((plane.x * points[i].x + plane.y * points[i].y + plane.z * points[i].z + plane.w) / length, -1e-2f);
                }
            }
            for (const Vector3f& corner : corners)
            {
                if (!InBox(box, corner, -1e-2f))
                    continue;
                EXPECT_TRUE(HasPoint(points, corner)) << "trial " << trial;
                ++keptCorners;
            }
        }
        EXPECT_GT(keptCorners, 50);
    }
}
