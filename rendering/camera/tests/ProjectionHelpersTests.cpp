// Rectangle rounding, point projection and unprojection, and plane extraction
// against hand-computed cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "rendering/camera/ProjectionHelpers.h"

namespace
{
    void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance);
        EXPECT_NEAR(actual.y, expected.y, tolerance);
        EXPECT_NEAR(actual.z, expected.z, tolerance);
    }

    void ExpectPlane(const Vector4f& actual, const Vector4f& expected)
    {
        EXPECT_NEAR(actual.x, expected.x, 1e-5f);
        EXPECT_NEAR(actual.y, expected.y, 1e-5f);
        EXPECT_NEAR(actual.z, expected.z, 1e-5f);
        EXPECT_NEAR(actual.w, expected.w, 1e-5f * std::max(1.0f, std::fabs(expected.w)) * 2); // single-precision distances
    }

    // A camera at the origin looking down -z (the view convention of the
    // projection matrices): camera-to-world is a mirror in z.
    Matrix4x4f CameraToWorld()
    {
        Matrix4x4f matrix;
        matrix.SetScale(Vector3f(1, 1, -1));
        return matrix;
    }

    // World to clip for that camera: projection times the view (also a z mirror).
    Matrix4x4f WorldToClip(const Matrix4x4f& projection)
    {
        Matrix4x4f view;
        view.SetScale(Vector3f(1, 1, -1));
        Matrix4x4f result = projection;
        result.MultiplyInPlace(view);
        return result;
    }
}

TEST(ProjectionHelpers, RoundsRectanglesToPixels)
{
    const struct
    {
        Rectf rect;
        RectInt expected;
    } cases[] = {
        { { 0.5f, -0.5f, 10.2f, 3.0f }, { 1, 0, 10, 3 } },
        { { -2.6f, 0, 1, 1 }, { -3, 0, 3, 1 } }, // the far edge -1.1 counts as 0
        { { 0, 0, 640, 480 }, { 0, 0, 640, 480 } },
        { { 1.49f, 2.5f, 0.2f, 0.4f }, { 1, 3, 1, 0 } },
    };
    for (const auto& c : cases)
    {
        const RectInt r = RoundRectfToRectInt(c.rect);
        EXPECT_EQ(r, c.expected) << c.rect.x << " " << c.rect.y << " " << c.rect.width << " " << c.rect.height;
    }
}

TEST(ProjectionHelpers, RoundsNaNAndHugeRectanglesToTheIntegerRange)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        Rectf rect;
        RectInt expected;
    } cases[] = {
        { "NaN position", { nan, nan, 10, 20 }, { 0, 0, 0, 0 } },
        { "NaN size", { 5, 6, nan, nan }, { 5, 6, -5, -6 } }, // NaN far edges count as 0, as negative ones do
        { "huge size", { 0, 0, 1e20f, 3e9f }, { 0, 0, kMax, kMax } },
        { "infinite size", { 1, 2, inf, inf }, { 1, 2, kMax - 1, kMax - 2 } },
        { "far negative position", { -1e20f, -inf, 10, 10 }, { kMin, kMin, kMax, kMax } }, // up to the far edge at 0
        { "width wider than the range", { -3e9f, -2e9f, 6e9f, 4e9f }, { kMin, -2000000000, kMax, kMax } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RoundRectfToRectInt(c.rect), c.expected);
    }
}

TEST(ProjectionHelpers, ProjectsPointsAndRefusesTheCameraPlane)
{
    Matrix4x4f projection;
    projection.SetPerspective(90, 1, 1, 100);
    const Matrix4x4f worldToClip = WorldToClip(projection);
    const Rectf viewport{ 10, 20, 200, 100 };

    Vector3f screen;
    ASSERT_TRUE(ProjectPointToScreen(Vector3f(0, 0, 5), CameraToWorld(), worldToClip, viewport, screen));
    ExpectNear(screen, Vector3f(110, 70, 5)); // centre of the viewport, 5 units ahead
    ASSERT_TRUE(ProjectPointToScreen(Vector3f(5, -5, 5), CameraToWorld(), worldToClip, viewport, screen));
    ExpectNear(screen, Vector3f(210, 20, 5)); // the frustum's edge at 45 degrees

    screen = Vector3f(1, 2, 3);
    EXPECT_FALSE(ProjectPointToScreen(Vector3f(3, 4, 0), CameraToWorld(), worldToClip, viewport, screen));
    ExpectNear(screen, Vector3f(0, 0, 0), 0);
}

TEST(ProjectionHelpers, UnprojectsAlongTheRayOrTheCameraAxis)
{
    const RectInt viewport{ 0, 0, 200, 100 };
    Matrix4x4f perspective;
    perspective.SetPerspective(90, 2, 1, 100);
    Matrix4x4f clipToWorld;
    ASSERT_TRUE(InvertMatrixGeneral(WorldToClip(perspective), clipToWorld));
    Vector3f world;
    ASSERT_TRUE(UnprojectScreenPoint(Vector3f(100, 50, 10), CameraToWorld(), clipToWorld, viewport, world));
    ExpectNear(world, Vector3f(0, 0, 10));
    ASSERT_TRUE(UnprojectScreenPoint(Vector3f(200, 100, 4), CameraToWorld(), clipToWorld, viewport, world));
    ExpectNear(world, Vector3f(8, 4, 4)); // corner ray of a 2:1, 90-degree frustum

    // Orthographic: every screen point moves straight along the camera axis.
    Matrix4x4f ortho;
    ortho.SetOrtho(-4, 4, -2, 2, 0.5f, 50);
    ASSERT_TRUE(InvertMatrixGeneral(WorldToClip(ortho), clipToWorld));
    ASSERT_TRUE(UnprojectScreenPoint(Vector3f(200, 100, 7), CameraToWorld(), clipToWorld, viewport, world));
    ExpectNear(world, Vector3f(4, 2, 7));
    ASSERT_TRUE(UnprojectScreenPoint(Vector3f(50, 25, 3), CameraToWorld(), clipToWorld, viewport, world));
    ExpectNear(world, Vector3f(-2, -1, 3));

    // w = 0 at the projected point: refused.
    Matrix4x4f degenerate;
    degenerate.SetZero();
    world = Vector3f(1, 1, 1);
    EXPECT_FALSE(UnprojectScreenPoint(Vector3f(10, 10, 1), CameraToWorld(), degenerate, viewport, world));
    ExpectNear(world, Vector3f(0, 0, 0), 0);
}

TEST(ProjectionHelpers, ExtractsPlanesInsideWhereTheFrustumIs)
{
    Matrix4x4f ortho;
    ortho.SetOrtho(-1, 3, -2, 2, 1, 11);
    Vector4f planes[6];
    ExtractProjectionPlanes(ortho, planes);
    ExpectPlane(planes[0], Vector4f(1, 0, 0, 1));   // x >= -1
    ExpectPlane(planes[1], Vector4f(-1, 0, 0, 3));  // x <= 3
    ExpectPlane(planes[2], Vector4f(0, 1, 0, 2));   // y >= -2
    ExpectPlane(planes[3], Vector4f(0, -1, 0, 2));  // y <= 2
    ExpectPlane(planes[4], Vector4f(0, 0, -1, -1)); // -z >= 1
    ExpectPlane(planes[5], Vector4f(0, 0, 1, 11));  // -z <= 11

    Matrix4x4f perspective;
    perspective.SetPerspective(90, 1, 1, 100);
    ExtractProjectionPlanes(perspective, planes);
    const float s = 0.70710678f;
    ExpectPlane(planes[0], Vector4f(s, 0, -s, 0));
    ExpectPlane(planes[3], Vector4f(0, -s, -s, 0));
    ExpectPlane(planes[4], Vector4f(0, 0, -1, -1));
    ExpectPlane(planes[5], Vector4f(0, 0, 1, 100));

    // A far plane at infinity has no normal: both forms leave it all zeros, so
    // that it neither culls nor reaches a shader as NaN.
    Matrix4x4f infinite = perspective;
    infinite.Get(2, 2) = -1;
    infinite.Get(2, 3) = -2;
    for (auto extract : { &ExtractProjectionPlanes, &ExtractProjectionPlanesSafe })
    {
        extract(infinite, planes);
        ExpectPlane(planes[0], Vector4f(s, 0, -s, 0));
        ExpectPlane(planes[4], Vector4f(0, 0, -1, -1));
        ExpectPlane(planes[5], Vector4f(0, 0, 0, 0));
    }
}
