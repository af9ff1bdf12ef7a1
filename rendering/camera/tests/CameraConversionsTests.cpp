// The camera's conversions between world, screen and viewport space, its rays,
// frustum corners and oblique projection.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/utilities/tests/LogCapture.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    // The tolerance applies to each component on its own, not to the distance between the points,
    // and a tolerance of 0 demands equal values. The label goes into the failure message, because
    // most callers run the same checks in a loop over several cases.
    void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance, const char* what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // A camera on a 200 x 100 screen drawing into the right half, at (1, 2, -3).
    Camera& HalfScreenCamera(bool orthographic)
    {
        // Needs the 200 x 100 screen size set beforehand. The rectangle then covers x 100 to 200
        // and y 0 to 100, so the view is square and its middle is pixel (150, 50). The caller must
        // hand the camera to DestroyCamera when done.
        Camera& camera = MakeSceneCamera(Vector3f(1, 2, -3));
        camera.SetNormalizedViewportRect(Rectf{ 0.5f, 0.0f, 0.5f, 1.0f });
        camera.SetOrthographic(orthographic);
        return camera;
    }
}

TEST(CameraConversions, WorldScreenAndViewportPointsConvertBothWays)
{
    ScreenSizeScope screen(200, 100);
    for (bool orthographic : { false, true })
    {
        Camera& camera = HalfScreenCamera(orthographic);
        const char* what = orthographic ? "orthographic" : "perspective";
        // The camera's axis meets the middle of its rectangle.
        ExpectNear(camera.WorldToScreenPoint(Vector3f(1, 2, 7)), Vector3f(150, 50, 10), 1e-3f, what);
        // The third component is not a depth buffer value but the distance ahead of the camera in
        // world units: world z 7 seen from z -3 gives 10, in screen and viewport space alike.
        ExpectNear(camera.WorldToViewportPoint(Vector3f(1, 2, 7)), Vector3f(0.5f, 0.5f, 10), 1e-4f, what);

        // The points lie 5, 23 and 3.5 units ahead of the camera and off its axis to different
        // sides, so a swapped sign or an ignored depth shows up.
        for (const Vector3f& world : { Vector3f(1.5f, 2.25f, 2), Vector3f(-0.5f, 3, 20), Vector3f(2, 1, 0.5f) })
        {
            const Vector3f screenPoint = camera.WorldToScreenPoint(world);
            const Vector3f viewport = camera.WorldToViewportPoint(world);
            ExpectNear(camera.ScreenToViewportPoint(screenPoint), viewport, 1e-4f, what);
            // Looser than the check before it because the result is in pixels: the rectangle is
            // 100 pixels wide, so a viewport error of 1e-4 grows to 1e-2.
            ExpectNear(camera.ViewportToScreenPoint(viewport), screenPoint, 1e-2f, what);
            ExpectNear(camera.ScreenToWorldPoint(screenPoint), world, 1e-3f, what);
            ExpectNear(camera.ViewportToWorldPoint(viewport), world, 1e-3f, what);
        }
        DestroyCamera(camera);
    }
}

TEST(CameraConversions, ScreenAndViewportPointsOfACameraOnPartPixelsComeBackToTheirWorldPoints)
{
    // Viewports whose edges fall inside pixels: the camera's screen is its rounded pixel rectangle.
    struct Case
    {
        const char* name;
        Rectf viewport;
        Vector3f axisPoint; // where the camera's axis lands: the rounded rectangle's centre
    };
    // The edges are rounded, not the width. For the right half on 101 pixels, the left edge 50.5
    // becomes 51 and the right edge stays 101, so the centre is 76; the unrounded rectangle would
    // give 75.75. For "inside", x runs from 30.3 to 80.8, rounded to 30 and 81, centre 55.5, and y
    // from 15.3 to 40.8, rounded to 15 and 41, centre 28.
    const Case cases[] = {
        { "right half", { 0.5f, 0.0f, 0.5f, 1.0f }, { 76.0f, 25.5f, 10.0f } },
        { "lower left quarter", { 0.0f, 0.25f, 0.5f, 0.5f }, { 25.5f, 25.5f, 10.0f } },
        { "inside", { 0.3f, 0.3f, 0.5f, 0.5f }, { 55.5f, 28.0f, 10.0f } },
    };
    ScreenSizeScope screen(101, 51);
    for (bool orthographic : { false, true })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (orthographic ? ", orthographic" : ", perspective"));
            Camera& camera = MakeSceneCamera(Vector3f(1, 2, -3));
            camera.SetNormalizedViewportRect(c.viewport);
            camera.SetOrthographic(orthographic);
            ExpectNear(camera.WorldToScreenPoint(Vector3f(1, 2, 7)), c.axisPoint, 1e-3f, "the axis");
            // The viewport's middle must land on the same pixel position as the axis point above,
            // which holds only if both conversions use the same rounded rectangle.
            ExpectNear(camera.ViewportToScreenPoint(Vector3f(0.5f, 0.5f, 10)), c.axisPoint, 1e-3f, "the viewport's middle");
            for (const Vector3f& world : { Vector3f(1.5f, 2.25f, 2), Vector3f(-0.5f, 3, 20), Vector3f(2, 1, 0.5f) })
            {
                const Vector3f screenPoint = camera.WorldToScreenPoint(world);
                ExpectNear(camera.ScreenToWorldPoint(screenPoint), world, 1e-3f, "back to the world");
                const CameraRay ray = camera.ScreenPointToRay(Vector2f(screenPoint.x, screenPoint.y));
                // The point of the ray nearest to the world point: the dot product is the distance
                // along the ray, which relies on the direction having unit length. It equals the
                // world point only when the ray passes through it.
                const Vector3f along = ray.origin + ray.direction * Dot(world - ray.origin, ray.direction);
                ExpectNear(along, world, 1e-3f, "the ray through it");

                const Vector3f viewport = camera.WorldToViewportPoint(world);
                ExpectNear(camera.ViewportToScreenPoint(viewport), screenPoint, 1e-3f, "viewport to screen");
                ExpectNear(camera.ScreenToViewportPoint(screenPoint), viewport, 1e-5f, "screen to viewport");
                ExpectNear(camera.ViewportToWorldPoint(viewport), world, 1e-3f, "viewport back to the world");
                const CameraRay viewportRay = camera.ViewportPointToRay(Vector2f(viewport.x, viewport.y));
                ExpectNear(viewportRay.origin + viewportRay.direction * Dot(world - viewportRay.origin, viewportRay.direction), world, 1e-3f,
                           "the viewport ray through it");
            }
            DestroyCamera(camera);
        }
    }
}

TEST(CameraConversions, APointInTheCameraPlaneIsNotInFront)
{
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeSceneCamera(Vector3f(0, 0, 0));
    // Starts as true so that the false expected below has to be written by the call itself.
    bool inFront = true;
    // The point has depth 0, where a perspective divide has no finite result. The conversion is
    // expected to give exactly the zero vector instead, so callers have to read the flag to tell
    // this from a real position.
    ExpectNear(camera.WorldToScreenPoint(Vector3f(3, 1, 0), 2, &inFront), Vector3f(0, 0, 0), 0.0f, "on the plane");
    EXPECT_FALSE(inFront);
    // The flag is still false from the call before, so this shows that it is also set for a point
    // in front, not just cleared.
    camera.WorldToScreenPoint(Vector3f(3, 1, 5), 2, &inFront);
    EXPECT_TRUE(inFront);
    DestroyCamera(camera);
}

TEST(CameraConversions, RaysStartAtTheNearPlaneAndPassThroughTheScreenPoint)
{
    ScreenSizeScope screen(200, 100);
    for (bool orthographic : { false, true })
    {
        Camera& camera = HalfScreenCamera(orthographic);
        const char* what = orthographic ? "orthographic" : "perspective";
        for (const Vector2f& point : { Vector2f(150, 50), Vector2f(110, 20), Vector2f(190, 95) })
        {
            const CameraRay ray = camera.ScreenPointToRay(point);
            EXPECT_NEAR(Magnitude(ray.direction), 1.0f, 1e-5f) << what;
            // The ray starts on the near plane, not at the camera's position: its origin is the
            // screen point taken back to the world at the near distance.
            ExpectNear(ray.origin, camera.ScreenToWorldPoint(Vector3f(point.x, point.y, camera.GetNear())), 1e-3f, what);
            const Vector3f far = camera.ScreenToWorldPoint(Vector3f(point.x, point.y, 50));
            const float along = Dot(far - ray.origin, ray.direction);
            // The tolerance is wider here because a small error in the direction grows with the
            // distance, and this point is 50 units deep.
            ExpectNear(ray.origin + ray.direction * along, far, 2e-2f, what);
            if (orthographic)
                ExpectNear(ray.direction, Vector3f(0, 0, 1), 1e-6f, "an orthographic ray looks ahead");

            // The depth of 0 is of no matter, as only x and y go on into the viewport ray, which
            // must match the screen ray.
            const Vector3f viewport = camera.ScreenToViewportPoint(Vector3f(point.x, point.y, 0));
            const CameraRay same = camera.ViewportPointToRay(Vector2f(viewport.x, viewport.y));
            ExpectNear(same.origin, ray.origin, 1e-3f, what);
            ExpectNear(same.direction, ray.direction, 1e-5f, what);
        }
        DestroyCamera(camera);
    }
}

TEST(CameraConversions, ARayOutsideEveryFrustumFallsBackToTheCamerasForwardRay)
{
    struct Case
    {
        int32_t screenSize;
        bool collapsed;
        bool logs;
    };
    // A projection that cannot be inverted reaches no screen point; a camera
    // without pixels has no frustum to be outside of, so it logs nothing.
    for (const Case& c : { Case{ 100, true, true }, Case{ 0, false, false } })
    {
        // Set up inside the loop because each case needs its own screen size, and before the
        // camera that is to use it.
        ScreenSizeScope screen(c.screenSize, c.screenSize);
        Camera& camera = MakeSceneCamera(Vector3f(4, 5, 6));
        if (c.collapsed)
        {
            // An all-zero matrix has no inverse, so no screen point can be taken back to the world
            // through it.
            Matrix4x4f collapsed;
            collapsed.SetZero();
            camera.SetProjectionMatrix(collapsed);
        }
        // Created after the camera is set up, right before the call whose message is checked.
        LogCapture log;
        const CameraRay ray = camera.ScreenPointToRay(Vector2f(10, 20));
        // The fallback ray starts at the camera's own position, not on the near plane, and is
        // compared exactly because nothing is projected to get it.
        ExpectNear(ray.origin, Vector3f(4, 5, 6), 0.0f, "from the camera");
        ExpectNear(ray.direction, Vector3f(0, 0, 1), 0.0f, "along z");
        EXPECT_EQ(log.Contains("Screen position out of view frustum (screen pos 10.000000, 20.000000) (Camera rect 0 0 100 100)"), c.logs);
        DestroyCamera(camera);
    }
}

TEST(CameraConversions, FrustumCornersLieOnTheViewportsEdgesAtTheDepth)
{
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeSceneCamera();
    camera.SetFieldOfView(90.0f);
    Vector3f corners[4];
    // The corners come in the order lower left, upper left, upper right, lower right, in a camera
    // space that looks down -z, so a depth of 10 gives z -10.
    camera.CalculateFrustumCorners(Rectf{ 0, 0, 1, 1 }, 10.0f, 2, corners);
    // Half height 10 at depth 10; aspect 2.
    const Vector3f expected[4] = { { -20, -10, -10 }, { -20, 10, -10 }, { 20, 10, -10 }, { 20, -10, -10 } };
    for (int i = 0; i < 4; ++i)
        ExpectNear(corners[i], expected[i], 1e-3f, "full viewport");
    // At depth 4 the view's half height is 4 and its half width 8. The rectangle runs from (0.5,
    // 0.5) to (0.75, 1), so its upper right corner has x = (2 * 0.75 - 1) * 8 = 4 and y = 4.
    camera.CalculateFrustumCorners(Rectf{ 0.5f, 0.5f, 0.25f, 0.5f }, 4.0f, 2, corners);
    ExpectNear(corners[0], Vector3f(0, 0, -4), 1e-4f, "middle of the view");
    ExpectNear(corners[2], Vector3f(4, 4, -4), 1e-4f, "quarter across, to the top");

    // An orthographic frustum is a box: its corners keep their place whatever the depth.
    camera.SetOrthographic(true);
    // The size is half the view's height, so with aspect 2 the box reaches 6 to each side and 3 up
    // and down.
    camera.SetOrthographicSize(3.0f);
    for (const float depth : { 0.5f, 10.0f, 900.0f })
    {
        camera.CalculateFrustumCorners(Rectf{ 0, 0, 1, 1 }, depth, 2, corners);
        const Vector3f box[4] = { { -6, -3, -depth }, { -6, 3, -depth }, { 6, 3, -depth }, { 6, -3, -depth } };
        for (int i = 0; i < 4; ++i)
            ExpectNear(corners[i], box[i], 1e-3f, "orthographic");
    }
    DestroyCamera(camera);
}

TEST(CameraConversions, TheObliquePlaneBecomesTheNearPlaneWhateverWasObliqueBefore)
{
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeSceneCamera();
    // Kept from before any oblique matrix is set, as the reference for the rows that must not
    // change.
    const Matrix4x4f plain = camera.GetProjectionMatrix();
    // Camera space looks down -z: the plane z = -5 tilted a little about x.
    const Vector4f plane(0.0f, 0.2f, -1.0f, -5.0f);
    const Matrix4x4f oblique = camera.CalculateObliqueMatrix(plane);
    // Points on the plane satisfy 0.2y - z - 5 = 0: y = 5 gives z = -4, and y = -10 gives z = -7.
    for (const Vector3f& onPlane : { Vector3f(0, 0, -5), Vector3f(1, 5, -4), Vector3f(-2, -10, -7) })
    {
        // Multiplies the matrix with the point by hand. Clip y stays 0 because the check needs
        // just z and w.
        const Vector4f clip(oblique.Get(0, 0) * onPlane.x + oblique.Get(0, 1) * onPlane.y + oblique.Get(0, 2) * onPlane.z + oblique.Get(0, 3),
                            0.0f,
                            oblique.Get(2, 0) * onPlane.x + oblique.Get(2, 1) * onPlane.y + oblique.Get(2, 2) * onPlane.z + oblique.Get(2, 3),
                            oblique.Get(3, 0) * onPlane.x + oblique.Get(3, 1) * onPlane.y + oblique.Get(3, 2) * onPlane.z + oblique.Get(3, 3));
        // In this projection the near plane is where z / w is -1, so points of the given plane
        // must land there.
        EXPECT_NEAR(clip.z / clip.w, -1.0f, 1e-4f) << "on the near plane";
    }
    // Only the depth row may differ. With x, y and w untouched, every point keeps its place on the
    // screen and just its depth changes.
    for (int row : { 0, 1, 3 })
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(oblique.Get(row, column), plain.Get(row, column));

    // Makes an oblique matrix the camera's own projection first. The next result must still equal
    // the one built from the plain projection, so one oblique plane does not pile up on another.
    camera.SetProjectionMatrix(camera.CalculateObliqueMatrix(Vector4f(0.3f, 0.0f, -1.0f, -2.0f)));
    const Matrix4x4f again = camera.CalculateObliqueMatrix(plane);
    for (int element = 0; element < 16; ++element)
        EXPECT_NEAR(again.m_Data[element], oblique.m_Data[element], 1e-5f) << element;
    DestroyCamera(camera);
}

TEST(CameraConversions, APlaneThatCannotBeTheNearPlaneLeavesThePlainProjection)
{
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeSceneCamera();
    const Matrix4x4f plain = camera.GetProjectionMatrix();
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case
    {
        const char* name;
        Vector4f plane;
    };
    const Case cases[] = {
        { "all zero", Vector4f(0, 0, 0, 0) },
        { "a NaN distance", Vector4f(0, 0, -1, nan) },
        { "an infinite normal", Vector4f(0, inf, -1, -5) },
    };
    for (const Case& c : cases)
    {
        const Matrix4x4f result = camera.CalculateObliqueMatrix(c.plane);
        // Exact comparison also catches a NaN that leaks into the result, since NaN equals
        // nothing, not even itself.
        for (int element = 0; element < 16; ++element)
            EXPECT_EQ(result.m_Data[element], plain.m_Data[element]) << c.name << ", element " << element;
    }
    DestroyCamera(camera);
}

TEST(CameraConversions, ViewportPointsInCameraSpaceKeepTheirDepth)
{
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeSceneCamera();
    // The depth comes back positive here, while the frustum corners carry it as a negative z.
    ExpectNear(camera.ViewportToCameraPoint(Vector3f(0.5f, 0.5f, 7)), Vector3f(0, 0, 7), 1e-5f, "the axis");
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(3.0f);
    // Viewport (1, 0) is the lower right corner: half height 3 and aspect 2 put it at x 6, y -3,
    // whatever the depth.
    ExpectNear(camera.ViewportToCameraPoint(Vector3f(1, 0, 7)), Vector3f(6, -3, 7), 1e-4f, "orthographic corner");
    DestroyCamera(camera);
}
