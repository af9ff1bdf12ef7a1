// The camera's geometry: pixel rectangle and aspect, projection and view
// matrices with their caching, the physical lens, the shader values and
// unprojection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/CameraLens.h"
#include "rendering/camera/CameraShaderParams.h"
#include "rendering/camera/tests/CameraTestScene.h"

// GetPixelRect scales the viewport by the target size and clips its edges to the target, and an
// implicit aspect is the width over height of what is left. On the 100 by 50 screen the first case
// starts at 50, 25 and would end at 150, 75. It is cut at 100, 50, which leaves 50 by 25 and an
// aspect of 2.
TEST(CameraProjection, PixelRectAndAspectFollowTheViewportOnTheScreen)
{
    struct Case
    {
        Rectf viewport;
        // A viewport wholly off the target keeps its scaled origin but has no size. The viewport
        // at 2, 2 gives 200, 100 with width and height 0, and the aspect falls back to 1 instead
        // of dividing 0 by 0.
        Rectf expectedPixels;
        float expectedAspect;
    };
    // Clipping applies to edges, not to the size. The viewport from -0.5 to 0.5 spans pixels -50
    // to 50, so it becomes 0 to 50 and loses half its width. In the last two cases -1e38 times 100
    // is beyond a float's largest value of about 3.4e38, though the viewport's own edges, -1e38
    // and 2e38, still fit.
    const Case cases[] = {
        { { 0.5f, 0.5f, 1.0f, 1.0f }, { 50, 25, 50, 25 }, 2.0f },
        { { 0.0f, 0.0f, 1.0f, 1.0f }, { 0, 0, 100, 50 }, 2.0f },
        { { -0.5f, 0.0f, 1.0f, 0.5f }, { 0, 0, 50, 25 }, 2.0f },
        { { 2.0f, 2.0f, 1.0f, 1.0f }, { 200, 100, 0, 0 }, 1.0f },
        // No width but a height: width over height.
        { { 0.5f, 0.0f, 0.0f, 1.0f }, { 50, 0, 0, 50 }, 0.0f },
        // Edges each finite whose pixels overflow a float still cover the target.
        { { -1e38f, -1e38f, 3e38f, 3e38f }, { 0, 0, 100, 50 }, 2.0f },
        { { -1e38f, 0.0f, 3e38f, 1.0f }, { 0, 0, 100, 50 }, 2.0f },
    };
    ScreenSizeScope screen(100, 50);
    for (const Case& c : cases)
    {
        // A new camera for each case keeps the aspect implicit and lets nothing carry over from
        // the case before. MakeDetachedCamera is paired with DestroyCamera at the end of the loop
        // body.
        Camera& camera = MakeDetachedCamera();
        camera.SetNormalizedViewportRect(c.viewport);
        const Rectf pixels = camera.GetPixelRect(false);
        EXPECT_TRUE(pixels == c.expectedPixels) << pixels.x << " " << pixels.y << " " << pixels.width << " " << pixels.height;
        EXPECT_FLOAT_EQ(camera.GetAspect(), c.expectedAspect);
        DestroyCamera(camera);
    }
}

// SetPixelRect divides the rectangle by the target size, the inverse of what GetPixelRect does.
// With 200 by 100, the rectangle 20, 10, 100, 50 becomes 0.1, 0.1, 0.5, 0.5.
TEST(CameraProjection, SetPixelRectNormalisesAgainstTheTargetAndAnExplicitAspectStays)
{
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeDetachedCamera();
    camera.SetAspect(3.0f);
    camera.SetPixelRect(Rectf{ 20, 10, 100, 50 });
    EXPECT_TRUE(camera.GetNormalizedViewportRect() == (Rectf{ 0.1f, 0.1f, 0.5f, 0.5f }));
    // The new rectangle is 100 by 50, which would imply an aspect of 2. The explicit 3 wins until
    // ResetAspect makes the aspect implicit again.
    EXPECT_EQ(camera.GetAspect(), 3.0f);
    EXPECT_FALSE(camera.IsAspectImplicit());
    camera.ResetAspect();
    EXPECT_FLOAT_EQ(camera.GetAspect(), 2.0f);
    {
        // A target without size cannot normalise a rectangle, so the viewport becomes a default
        // Rectf instead of the result of a division by zero.
        ScreenSizeScope noScreen(0, 0);
        camera.SetPixelRect(Rectf{ 1, 1, 1, 1 });
        EXPECT_TRUE(camera.GetNormalizedViewportRect() == Rectf{});
    }
    // The inner scope's end gives the outer screen back.
    camera.SetPixelRect(Rectf{ 20, 10, 100, 50 });
    EXPECT_TRUE(camera.GetNormalizedViewportRect() == (Rectf{ 0.1f, 0.1f, 0.5f, 0.5f }));
    DestroyCamera(camera);
}

// A script reads back the aspect it set, even one without a frustum (zero,
// infinite or NaN); such a camera draws nothing rather than drawing through a
// projection of infinity or NaN.
TEST(CameraProjection, AnAspectWithoutAFrustumReadsBackAsGivenAndLeavesTheCameraUnableToDraw)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        // The cases differ in whether a projection can be built from the value, not in its sign.
        // An aspect of -2 has a finite projection and stays drawable, while zero of either sign,
        // infinity and NaN do not.
        float given;
        bool valid;
    };
    const Case cases[] = {
        { 0.0f, false }, { -0.0f, false }, { nan, false }, { inf, false }, { -inf, false },
        { 2.0f, true }, { -2.0f, true }, { 1e-5f, true },
    };
    for (const Case& c : cases)
    {
        // Mode 0 is the plain perspective camera, 1 the orthographic one and 2 the physical one.
        // The three build their matrices differently, so the verdict on an aspect has to hold for
        // each of them.
        for (int mode = 0; mode < 3; ++mode)
        {
            SCOPED_TRACE(testing::Message() << "aspect " << c.given << ", mode " << mode);
            Camera& camera = MakeDetachedCamera();
            camera.SetOrthographic(mode == 1);
            camera.SetUsePhysicalProperties(mode == 2);
            camera.SetAspect(c.given);
            const float read = camera.GetAspect();
            // NaN compares unequal even to itself, so a plain equality would fail for the NaN
            // case. The second half accepts a NaN read back for a NaN given.
            EXPECT_TRUE(read == c.given || (std::isnan(read) && std::isnan(c.given))) << read;
            // 0.0 and -0.0 compare equal, so only the sign bit shows that a negative zero came
            // back as it was set.
            EXPECT_EQ(std::signbit(read), std::signbit(c.given));
            EXPECT_FALSE(camera.IsAspectImplicit());
            EXPECT_EQ(camera.IsValidToRender(), c.valid);
            // The matrix is inspected only for a drawable camera. For the others the contract ends
            // at IsValidToRender returning false, and the elements are left unspecified here.
            if (c.valid)
            {
                for (float element : camera.GetProjectionMatrix().m_Data)
                    EXPECT_TRUE(std::isfinite(element));
            }
            DestroyCamera(camera);
        }
    }
}

// A finite aspect a script sets can still overflow what the projection builds from it.
TEST(CameraProjection, AnAspectTheProjectionCannotHoldLeavesTheCameraUnableToDraw)
{
    enum Mode { kPerspective, kOrthographic, kPhysical };
    struct Case
    {
        float aspect;
        Mode mode;
        bool valid;
    };
    // The default orthographic size is 5, so an aspect of 1e38 asks for a half width of 5e38, past
    // the float limit of about 3.4e38. An aspect of 1e30 gives 5e30 and still fits. At the other
    // end 1 / 1e-6 is an ordinary number, while 1 / 1e-45 overflows although 1e-45 itself is a
    // nonzero denormal.
    const Case cases[] = {
        { 2.0f, kPerspective, true }, { 2.0f, kOrthographic, true }, { 2.0f, kPhysical, true },
        { 1e-6f, kPerspective, true }, { 1e-6f, kOrthographic, true },
        { 1e30f, kOrthographic, true },
        // Size times aspect is infinite: the box's edges sum to NaN.
        { 1e38f, kOrthographic, false }, { -1e38f, kOrthographic, false },
        // Dividing by it is infinite.
        { 1e-45f, kPerspective, false }, { 1e-45f, kOrthographic, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "aspect " << c.aspect << ", mode " << c.mode);
        Camera& camera = MakeDetachedCamera();
        // In the perspective case both switches are given the value a fresh camera already has, so
        // they change nothing. One pair of calls therefore sets up all three modes.
        camera.SetOrthographic(c.mode == kOrthographic);
        camera.SetUsePhysicalProperties(c.mode == kPhysical);
        camera.SetAspect(c.aspect);
        EXPECT_EQ(camera.IsValidToRender(), c.valid);
        if (c.valid)
        {
            for (const float element : camera.GetProjectionMatrix().m_Data)
                EXPECT_TRUE(std::isfinite(element));
        }
        DestroyCamera(camera);
    }
}

// Clip planes a script sets, each finite, whose terms in the projection overflow.
TEST(CameraProjection, ClipPlanesTheProjectionCannotHoldLeaveTheCameraUnableToDraw)
{
    enum Mode { kPerspective, kOrthographic, kPhysical };
    struct Case
    {
        // Orthographic cases may use a negative near plane, because the box only needs a finite
        // depth and a finite sum of its planes. The case from -1e38 to 1e38 has depth 2e38 and sum
        // 0.
        float nearPlane;
        float farPlane;
        Mode mode;
        bool valid;
    };
    // The limits lie close together. 2 * 1e18 * 1e20 is 2e38 and fits in a float, while 2 * 1e19 *
    // 2e19 is 4e38 and does not. The sum 1e38 + 3e38 and the depth 3e38 + 3e38 overflow in the
    // same way.
    const Case cases[] = {
        { 1e18f, 1e20f, kPerspective, true }, { 1e18f, 1e20f, kPhysical, true },
        { -1e38f, 1e38f, kOrthographic, true },
        // 2 near far is infinite.
        { 1e19f, 2e19f, kPerspective, false }, { 1e19f, 2e19f, kPhysical, false },
        // near + far is infinite.
        { 1e38f, 3e38f, kOrthographic, false },
        // far - near is infinite: the depth scale is 0 and every point lands at one depth.
        { -3e38f, 3e38f, kOrthographic, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "near " << c.nearPlane << ", far " << c.farPlane << ", mode " << c.mode);
        Camera& camera = MakeDetachedCamera();
        camera.SetOrthographic(c.mode == kOrthographic);
        camera.SetUsePhysicalProperties(c.mode == kPhysical);
        // After this call alone, near can lie far beyond the default far plane of 1000. The
        // verdict is therefore asked for only once both planes are in place.
        camera.SetNear(c.nearPlane);
        camera.SetFar(c.farPlane);
        EXPECT_EQ(camera.IsValidToRender(), c.valid);
        if (c.valid)
        {
            for (const float element : camera.GetProjectionMatrix().m_Data)
                EXPECT_TRUE(std::isfinite(element));
            // Finite elements alone would not prove a usable depth, since dividing by an infinite
            // depth gives a finite 0. The widest accepted box still has a scale of 2 / 2e38, about
            // 1e-38 in size, which is tiny but not zero.
            EXPECT_NE(camera.GetProjectionMatrix().Get(2, 2), 0.0f) << "depth is not flat";
        }
        DestroyCamera(camera);
    }
}

// The projection is cached behind a dirty flag. A setter marks it, and the next
// GetProjectionMatrix builds the matrix from the current settings and clears the mark.
TEST(CameraProjection, ProjectionIsRebuiltOnlyAfterAChange)
{
    Camera& camera = MakeDetachedCamera();
    Matrix4x4f expected;
    // These are the defaults of a detached camera: 60 degrees, aspect 1, near 0.3 and far 1000.
    // Other tests here build their expected matrices from the same values.
    expected.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), expected, 1e-6f));
    // The read just above did the build, so the flag is already down before the next setter raises
    // it.
    EXPECT_FALSE(camera.IsProjectionDirty());

    camera.SetOrthographic(true);
    EXPECT_TRUE(camera.IsProjectionDirty());
    // The orthographic size is half the height of the box. The default 5 at aspect 1 spans -5 to 5
    // both ways.
    expected.SetOrtho(-5.0f, 5.0f, -5.0f, 5.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), expected, 1e-6f));

    // Two setters run before one read, and the single rebuild has to take in both. Half height 2
    // times aspect 2 gives a half width of 4.
    camera.SetOrthographicSize(2.0f);
    camera.SetAspect(2.0f);
    expected.SetOrtho(-4.0f, 4.0f, -2.0f, 2.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), expected, 1e-6f));
    DestroyCamera(camera);
}

// SetOrthographic compares the new value with the stored one. The same value is a no-op that
// leaves a custom projection alone, while a real change returns to the implicit matrix built from
// the camera's settings.
TEST(CameraProjection, OnlyAChangeOfOrthographicDropsACustomProjection)
{
    struct Case
    {
        bool startOrthographic;
        bool set;
        bool customKept;
    };
    const Case cases[] = {
        { false, false, true },
        { true, true, true },
        { true, false, false },
        { false, true, false },
    };
    Matrix4x4f custom;
    custom.SetPerspective(30.0f, 2.0f, 2.0f, 20.0f);
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        // The starting flag is set before the custom matrix. In the other order this call could
        // itself be the change that drops the matrix.
        camera.SetOrthographic(c.startOrthographic);
        camera.SetProjectionMatrix(custom);
        camera.SetOrthographic(c.set);
        const char* name = c.customKept ? "same value" : "changed value";
        EXPECT_EQ(camera.GetOrthographic(), c.set) << name;
        EXPECT_EQ(camera.GetProjectionMatrixMode(), c.customKept ? kProjectionExplicit : kProjectionImplicit) << name << " " << c.set;
        // When the custom matrix is gone, the camera falls back to its own defaults in the new
        // mode and takes nothing from the 30 degree matrix it held.
        Matrix4x4f built;
        if (c.set)
            built.SetOrtho(-5.0f, 5.0f, -5.0f, 5.0f, 0.3f, 1000.0f);
        else
            built.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
        EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), c.customKept ? custom : built, 1e-6f)) << name << " " << c.set;
        DestroyCamera(camera);
    }
}

// SetFieldOfView clamps to 0.00001 through 179 degrees. The vertical scale is 1 / tan(half the
// angle): at 0 it would be infinite, at 180 it would vanish, and at 200 the tangent of 100 degrees
// is negative and would flip the image.
TEST(CameraProjection, AFieldOfViewFromScriptStaysWithinAProjectableRange)
{
    struct Case
    {
        float set;
        float stored;
    };
    // At the lower clamp the scale is about 1.1e7 and at the upper one about 0.0087, both positive
    // and finite. The 90 degree case shows that a value inside the range is stored unchanged.
    const Case cases[] = { { 0.0f, 0.00001f }, { -5.0f, 0.00001f }, { 180.0f, 179.0f }, { 200.0f, 179.0f }, { 90.0f, 90.0f } };
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        camera.SetFieldOfView(c.set);
        EXPECT_FLOAT_EQ(camera.GetFieldOfView(), c.stored) << c.set;
        // The vertical scale is positive and finite: the image neither vanishes nor turns over.
        const float scale = camera.GetProjectionMatrix().m_Data[5];
        EXPECT_TRUE(std::isfinite(scale) && scale > 0.0f) << c.set << " gives " << scale;
        DestroyCamera(camera);
    }
}

// SetProjectionMatrix looks at the shape of the matrix it is given. An oblique one is used for
// drawing but leaves the non-jittered projection implicit, while a plain one replaces both.
TEST(CameraProjection, ObliqueScriptProjectionsKeepTheNonJitteredOne)
{
    Camera& camera = MakeDetachedCamera();
    // This is a copy taken before the change, so the comparison below does not depend on what the
    // camera holds later.
    const Matrix4x4f original = camera.GetNonJitteredProjectionMatrix();
    Matrix4x4f oblique = original;
    // This element belongs to the row that produces depth and multiplies x. Depth now varies
    // across the image, which a plain perspective matrix does not do, and that makes the matrix
    // oblique.
    oblique.m_Data[2] = 0.25f;
    camera.SetProjectionMatrix(oblique);
    EXPECT_EQ(camera.GetProjectionMatrixMode(), kProjectionExplicit);
    EXPECT_TRUE(ApproxEqual(camera.GetNonJitteredProjectionMatrix(), original, 0.0f));
    EXPECT_TRUE(camera.IsNonJitteredProjectionImplicit());

    Matrix4x4f plain;
    // The clip distances can be read back out of such a matrix. For near 1 and far 10 the depth
    // terms are 11 / 9 and 20 / 9 in size. Near is then (20 / 9) / (11 / 9 + 1) = 1 and far is (20
    // / 9) / (11 / 9 - 1) = 10.
    plain.SetPerspective(40.0f, 1.5f, 1.0f, 10.0f);
    camera.SetProjectionMatrix(plain);
    EXPECT_TRUE(ApproxEqual(camera.GetNonJitteredProjectionMatrix(), plain, 0.0f));
    EXPECT_FALSE(camera.IsNonJitteredProjectionImplicit());
    // An explicit plain projection gives its own clip distances.
    EXPECT_NEAR(camera.GetProjectionNear(), 1.0f, 1e-4f);
    // The tolerance is looser than for near, because the divisor for far is a small difference of
    // close numbers and magnifies rounding.
    EXPECT_NEAR(camera.GetProjectionFar(), 10.0f, 1e-3f);
    DestroyCamera(camera);
}

// The non-jittered projection is worked out lazily; an oblique one given while
// it waits must not become it, nor must a later change made under the oblique one.
TEST(CameraProjection, AnObliqueProjectionNeverBecomesTheNonJitteredOneItIsWorkedOutFrom)
{
    // The first three values say what happens before the oblique matrix is set. The last one
    // leaves the camera as it is and changes the field of view afterwards.
    enum Before { kFresh, kNewFieldOfView, kReset, kChangeUnderOblique };
    struct Case
    {
        const char* name;
        Before before;
        float expectedFieldOfView;
    };
    const Case cases[] = {
        { "a camera that never drew", kFresh, 60.0f },
        { "after a new field of view", kNewFieldOfView, 40.0f },
        { "after the projection was reset", kReset, 60.0f },
        { "a new field of view under the oblique projection", kChangeUnderOblique, 40.0f },
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        camera.SetAspect(1.5f);
        // Reading the non-jittered matrix here settles it, so that what waits later is the change
        // made just below. The fresh case skips the read to keep the matrix not yet worked out.
        if (c.before != kFresh)
            camera.GetNonJitteredProjectionMatrix();
        if (c.before == kNewFieldOfView)
            camera.SetFieldOfView(40.0f);
        else if (c.before == kReset)
            camera.ResetProjectionMatrix();
        // The oblique matrix starts from the camera's current projection and differs from it in
        // one element. If it leaked into the non-jittered one, that element would give it away.
        Matrix4x4f oblique = camera.GetProjectionMatrix();
        oblique.m_Data[2] = 0.25f;
        camera.SetProjectionMatrix(oblique);
        // This change cannot alter what is drawn, since the explicit oblique matrix stays in
        // force. It must still reach the non-jittered projection, which goes from 60 to 40
        // degrees.
        if (c.before == kChangeUnderOblique)
            camera.SetFieldOfView(40.0f);
        // The expected matrix is built from the camera's settings alone: aspect 1.5, the default
        // clip planes and the field of view in force at the end.
        Matrix4x4f expected;
        expected.SetPerspective(c.expectedFieldOfView, 1.5f, 0.3f, 1000.0f);
        EXPECT_TRUE(ApproxEqual(camera.GetNonJitteredProjectionMatrix(), expected, 1e-6f)) << c.name;
        EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), oblique, 0.0f)) << c.name << ": the oblique one draws";
        DestroyCamera(camera);
    }
}

// The view matrix comes from the Transform and the culling matrix from projection times view, each
// until an explicit one is set. Setting, resetting, saving and restoring are run on one camera in
// sequence, so the order of the steps matters.
TEST(CameraProjection, ViewFollowsTheTransformAndCullingFollowsViewProjectionUntilSet)
{
    ScreenSizeScope screen(100, 100);
    // The camera looks along its Transform's forward axis, which is -z in view space.
    Camera& camera = MakeSceneCamera(Vector3f(0, 0, -10));
    // The camera stands at z -10 and faces the origin, which is therefore 10 units ahead and lands
    // at -10 in view space.
    const Vector3f inView = camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(0, 0, 0));
    EXPECT_NEAR(inView.z, -10.0f, 1e-5f);
    // This -10 is the camera's world position. It equals the view-space depth above only because
    // the camera looks at the origin along the axis.
    EXPECT_NEAR(camera.GetMatrices().position.z, -10.0f, 1e-5f);

    // The product is projection times view, so a world point goes through the view first. Taking
    // it as a copy also keeps the 60 degree version for the comparison after the reset.
    Matrix4x4f viewProjection = camera.GetProjectionMatrix();
    viewProjection.MultiplyInPlace(camera.GetWorldToCameraMatrix());
    EXPECT_TRUE(ApproxEqual(camera.GetCullingMatrix(), viewProjection, 1e-6f));
    Matrix4x4f custom;
    custom.SetScale(Vector3f(2, 2, 2));
    camera.SetCullingMatrix(custom);
    // A new field of view would change an implicit culling matrix. The custom one has to stay
    // identical, hence the tolerance of 0.
    camera.SetFieldOfView(30.0f);
    EXPECT_TRUE(ApproxEqual(camera.GetCullingMatrix(), custom, 0.0f));
    // Once implicit again, the culling matrix is built from the 30 degree projection, so it must
    // differ from the product kept at 60 degrees.
    camera.ResetCullingMatrix();
    EXPECT_FALSE(ApproxEqual(camera.GetCullingMatrix(), viewProjection, 1e-3f));

    Matrix4x4f explicitView;
    explicitView.SetTranslate(Vector3f(5, 0, 0));
    camera.SetWorldToCameraMatrix(explicitView);
    EXPECT_TRUE(ApproxEqual(camera.GetWorldToCameraMatrix(), explicitView, 0.0f));
    // The saved state holds an explicit view and an implicit projection. Both are then turned the
    // other way, so the restore has to bring back the modes as well as the matrices.
    CameraMatrixState saved;
    camera.SaveMatrixState(saved);
    camera.ResetWorldToCameraMatrix();
    camera.SetProjectionMatrix(custom);
    camera.RestoreMatrixState(saved);
    EXPECT_TRUE(ApproxEqual(camera.GetWorldToCameraMatrix(), explicitView, 0.0f));
    EXPECT_EQ(camera.GetProjectionMatrixMode(), kProjectionImplicit);
    DestroyCamera(camera);
}

// Two inverses are checked: camera-to-world against the view, and the inverse projection handed to
// shaders against the projection. Multiplying each by its partner must give the identity, which
// fails if one of the pair is left over from an earlier step.
TEST(CameraProjection, InversesFollowEveryChangeOfTheViewAndTheProjection)
{
    RenderTargetDevice device;
    GlobalShaderState sheet(MemLabelId::Shader);
    ScreenSizeScope screen(100, 100);
    Camera& camera = MakeSceneCamera(Vector3f(0, 0, -10));
    Transform& transform = *camera.GetGameObjectPtr()->QueryComponent<Transform>();
    // The matrices are passed to the steps as arguments because lambdas that capture nothing
    // convert to the plain function pointer type Change, and capturing ones do not.
    Matrix4x4f explicitView, explicitProjection;
    explicitView.SetTranslate(Vector3f(0, 3, 0));
    explicitProjection.SetOrtho(-4, 4, -2, 2, 0.5f, 50);
    using Change = void (*)(Camera&, Transform&, const Matrix4x4f& view, const Matrix4x4f& projection);
    // The steps build on one another, so the camera stays at 2, 0, 0 when the field of view
    // widens. The second step changes nothing and checks a repeated read. In the last, a view that
    // translates by 0, 3, 0 belongs to a camera at 0, -3, 0, since the position comes from the
    // inverse of the view.
    const struct { const char* name; Change change; Vector3f position; } steps[] = {
        { "as made", [](Camera&, Transform&, const Matrix4x4f&, const Matrix4x4f&) {}, Vector3f(0, 0, -10) },
        { "asked again", [](Camera&, Transform&, const Matrix4x4f&, const Matrix4x4f&) {}, Vector3f(0, 0, -10) },
        { "moved", [](Camera&, Transform& t, const Matrix4x4f&, const Matrix4x4f&) { t.SetPosition(Vector3f(2, 0, 0)); },
          Vector3f(2, 0, 0) },
        { "wider view", [](Camera& c, Transform&, const Matrix4x4f&, const Matrix4x4f&) { c.SetFieldOfView(90.0f); },
          Vector3f(2, 0, 0) },
        { "explicit view and projection", [](Camera& c, Transform&, const Matrix4x4f& v, const Matrix4x4f& p) {
              c.SetWorldToCameraMatrix(v);
              c.SetProjectionMatrix(p);
          }, Vector3f(0, -3, 0) },
    };
    // This reference points into the device's state, so it shows the new values after each
    // SetCameraShaderParameters call without being fetched again.
    const BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    Matrix4x4f identity;
    identity.SetIdentity();
    for (const auto& step : steps)
    {
        step.change(camera, transform, explicitView, explicitProjection);
        Matrix4x4f round = camera.GetCameraToWorldMatrix();
        round.MultiplyInPlace(camera.GetWorldToCameraMatrix());
        EXPECT_TRUE(ApproxEqual(round, identity, 1e-5f)) << step.name;
        // The position is taken from GetMatrices and not from the Transform, because an explicit
        // view places the camera somewhere the Transform does not know of.
        const CameraRenderParams params = camera.GetMatrices();
        EXPECT_LT(Magnitude(params.position - step.position), 1e-5f) << step.name;
        camera.SetCameraShaderParameters(device, sheet, params);
        round = builtins.matrices[kCameraMatrixInvProjection];
        round.MultiplyInPlace(camera.GetProjectionMatrix());
        EXPECT_TRUE(ApproxEqual(round, identity, 1e-5f)) << step.name;
    }
    DestroyCamera(camera);
}

// A saved state with an implicit view records that the view is implicit, not a view to be kept.
// After a restore the matrix must be built again from where the Transform is now.
TEST(CameraProjection, AnImplicitViewIsRebuiltFromTheTransformAfterARestoredState)
{
    ScreenSizeScope screen(100, 100);
    Camera& camera = MakeSceneCamera(Vector3f(0, 0, -10));
    Transform& transform = *camera.GetGameObjectPtr()->QueryComponent<Transform>();
    CameraMatrixState saved;
    camera.SaveMatrixState(saved);
    transform.SetPosition(Vector3f(4, 0, 0));
    // This read builds the view at the new place, so the camera holds an up-to-date matrix before
    // the restore. With the matrix of the old place the point would lie 4 units off the axis
    // instead of on it.
    EXPECT_NEAR(camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(4, 0, 0)).x, 0.0f, 1e-5f);
    // The saved matrix was built at the old place; the view still follows the Transform.
    camera.RestoreMatrixState(saved);
    EXPECT_NEAR(camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(4, 0, 0)).x, 0.0f, 1e-5f);
    DestroyCamera(camera);
}

// The gate fit picks which side of the sensor sets the vertical field of view. The vertical fit
// uses the height 24 directly, and the horizontal fit uses the width divided by the aspect, 36 /
// 1.778 = 20.25.
TEST(CameraProjection, GateFitChoosesTheSensorSideByMode)
{
    // Sensor 36 x 24 at aspect 16/9: r = 1.185.
    const float horizontal = std::atan(0.5f * (36.0f / (16.0f / 9.0f)) / 50.0f) * 114.59156f;
    // The factor turns radians into degrees and doubles the half angle. It gives about 26.99
    // degrees here and about 22.90 for the horizontal fit, far enough apart for the tolerance to
    // tell them from each other.
    const float vertical = std::atan(0.5f * 24.0f / 50.0f) * 114.59156f;
    // The index is the gate fit mode. At this ratio, modes 0, 1 and 4 give the vertical result and
    // modes 2 and 3 the horizontal one.
    const float expected[5] = { vertical, vertical, horizontal, horizontal, vertical };
    for (int32_t mode = 0; mode < 5; ++mode)
    {
        Camera& camera = MakeDetachedCamera();
        // An explicit aspect keeps the ratio independent of the screen size, which this test does
        // not set.
        camera.SetAspect(16.0f / 9.0f);
        camera.SetGateFitMode(mode);
        camera.SetUsePhysicalProperties(true);
        EXPECT_NEAR(camera.GetGateFittedFieldOfView(), expected[mode], 1e-4f) << "mode " << mode;
        DestroyCamera(camera);
    }
}

// Switching the lens on selects the physical projection and clears orthographic. Switching it off
// only undoes a physical projection: a custom matrix, a built one and the orthographic flag stay
// as they were.
TEST(CameraProjection, ThePhysicalSwitchChangesOnlyWhatItNames)
{
    enum Start { kPerspective, kOrthographic, kCustom, kPhysical };
    struct Case
    {
        const char* name;
        Start start;
        bool physical;
        int32_t expectedMode;
        bool expectedOrthographic;
    };
    const Case cases[] = {
        { "lens on", kPerspective, true, kProjectionPhysical, false },
        { "lens on an orthographic camera", kOrthographic, true, kProjectionPhysical, false },
        { "lens off", kPhysical, false, kProjectionImplicit, false },
        { "lens off on a custom projection", kCustom, false, kProjectionExplicit, false },
        { "lens off on a built projection", kPerspective, false, kProjectionImplicit, false },
        { "lens off on an orthographic camera", kOrthographic, false, kProjectionImplicit, true },
    };
    Matrix4x4f custom;
    custom.SetPerspective(30.0f, 2.0f, 2.0f, 20.0f);
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        // There is no branch for kPerspective because a fresh camera is already in that state.
        if (c.start == kCustom)
            camera.SetProjectionMatrix(custom);
        else if (c.start == kPhysical)
            camera.SetUsePhysicalProperties(true);
        else if (c.start == kOrthographic)
            camera.SetOrthographic(true);
        camera.SetUsePhysicalProperties(c.physical);
        EXPECT_EQ(camera.GetProjectionMatrixMode(), c.expectedMode) << c.name;
        EXPECT_EQ(camera.GetOrthographic(), c.expectedOrthographic) << c.name;
        // The frustum grows with distance exactly when the camera projects in perspective.
        const bool grows = camera.GetFrustumPlaneSize(20.0f).y > camera.GetFrustumPlaneSize(10.0f).y;
        // A perspective frustum is twice as tall at 20 as at 10, while an orthographic one has the
        // same height at both. This checks that the plane size agrees with the flag, the custom
        // matrix included.
        EXPECT_EQ(grows, !c.expectedOrthographic) << c.name;
        if (c.expectedMode == kProjectionExplicit)
        {
            EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), custom, 0.0f)) << c.name;
        }
        DestroyCamera(camera);
    }
}

// GetFrustumPlaneSize must give the same answer whether the camera built its projection or was
// handed the equivalent matrix.
TEST(CameraProjection, FrustumPlaneSizesFollowTheProjectionWhetherBuiltOrGiven)
{
    enum Projection { kBuiltPerspective, kBuiltOrthographic, kGivenPerspective, kGivenOrthographic };
    struct Case
    {
        const char* name;
        Projection projection;
        bool perspective; // else a fixed width 12 and height 6 at every distance
    };
    const Case cases[] = {
        { "built perspective", kBuiltPerspective, true },
        { "built orthographic", kBuiltOrthographic, false },
        { "given perspective", kGivenPerspective, true },
        { "given orthographic", kGivenOrthographic, false },
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        camera.SetAspect(2.0f);
        camera.SetFieldOfView(90.0f);
        // The flag is set before a matrix is given. A change of it afterwards would drop the
        // custom projection, and the given cases would then measure a built one.
        camera.SetOrthographic(c.projection == kBuiltOrthographic || c.projection == kGivenOrthographic);
        camera.SetOrthographicSize(3.0f);
        Matrix4x4f given;
        // SetPerspective and SetOrtho return the matrix they fill, so the result can be passed on
        // directly.
        if (c.projection == kGivenPerspective)
            camera.SetProjectionMatrix(given.SetPerspective(90.0f, 2.0f, 0.3f, 100.0f));
        else if (c.projection == kGivenOrthographic)
            camera.SetProjectionMatrix(given.SetOrtho(-6.0f, 6.0f, -3.0f, 3.0f, 0.3f, 100.0f));
        // Two distances separate the kinds. In perspective, 10 gives 40 by 20 and 40 gives 160 by
        // 80, while the orthographic box stays 12 by 6.
        for (const float distance : { 10.0f, 40.0f })
        {
            const Vector2f size = camera.GetFrustumPlaneSize(distance);
            // 90 degrees: half height equals the distance.
            EXPECT_NEAR(size.x, c.perspective ? 4.0f * distance : 12.0f, 1e-3f) << c.name << " at " << distance;
            EXPECT_NEAR(size.y, c.perspective ? 2.0f * distance : 6.0f, 1e-3f) << c.name << " at " << distance;
        }
        DestroyCamera(camera);
    }
}

// In physical mode the field of view is tied to the lens, so setting it solves for the focal
// length: half the sensor height over the tangent of half the angle. With 12 and 20 degrees that
// is 12 / 0.364, about 32.97.
TEST(CameraProjection, AFieldOfViewSetOnAPhysicalCameraMovesItsLens)
{
    Camera& camera = MakeDetachedCamera();
    camera.SetAspect(1.5f); // the sensor's own shape: the projection is the plain one of the lens
    camera.SetUsePhysicalProperties(true);
    camera.SetFieldOfView(40.0f);
    const float tangent = std::tan(20.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(camera.GetParameters().m_FocalLength, 12.0f / tangent, 1e-3f);
    EXPECT_NEAR(camera.GetGateFittedFieldOfView(), 40.0f, 1e-3f);
    // The element is the vertical scale, the reciprocal of the same tangent, about 2.747. The
    // projection has therefore followed the new focal length and not just the stored angle.
    EXPECT_NEAR(camera.GetProjectionMatrix().m_Data[5], 1.0f / tangent, 1e-4f);
    DestroyCamera(camera);
}

// A focal length of 0 would mean a view of 180 degrees, which has no projection. The setter raises
// it to the length that gives 179 degrees.
TEST(CameraProjection, AZeroFocalLengthClampsToA179DegreeView)
{
    Camera& camera = MakeDetachedCamera();
    camera.SetUsePhysicalProperties(true);
    camera.SetFocalLength(0.0f);
    // The divisor is the tangent of 89.5 degrees and 12 is half the default sensor height, so the
    // stored focal length is about 0.1047.
    EXPECT_NEAR(camera.GetParameters().m_FocalLength, 12.0f / 114.58831f, 1e-6f);
    EXPECT_NEAR(camera.GetFieldOfView(), 179.0f, 1e-3f);
    DestroyCamera(camera);
}

// SetSensorSize raises each side to at least 0.1 separately, so 36 by 0 becomes 36 by 0.1 and the
// good side is kept. The lens then has a nonzero sensor to divide by.
TEST(CameraProjection, ASensorWithoutExtentFromScriptIsRaisedAndTheLensKeepsAView)
{
    struct Case
    {
        const char* name;
        Vector2f sensor;
        // The sensor can be set before or after the lens is switched on. Both orders must end with
        // a usable view, so the clamp may not depend on the mode at the time of the call.
        bool setWhilePhysical;
    };
    const Case cases[] = {
        { "zero", { 0, 0 }, true },
        { "zero height", { 36, 0 }, true },
        { "zero width", { 0, 24 }, true },
        { "negative", { -36, -24 }, true },
        { "zero, then the lens switched on", { 0, 0 }, false },
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        camera.SetAspect(16.0f / 9.0f);
        camera.SetUsePhysicalProperties(c.setWhilePhysical);
        camera.SetSensorSize(c.sensor);
        // For most cases the lens is already on and this repeats the setting. In the last case it
        // is the moment when the raised sensor is first used.
        camera.SetUsePhysicalProperties(true);
        const Vector2f& sensor = camera.GetParameters().m_SensorSize;
        EXPECT_EQ(sensor.x, std::max(c.sensor.x, 0.1f)) << c.name;
        EXPECT_EQ(sensor.y, std::max(c.sensor.y, 0.1f)) << c.name;
        EXPECT_EQ(camera.GetParameters().m_FocalLength, 50.0f) << c.name << ": the focal length stays";
        // A height of 0.1 at focal length 50 still leaves about 0.115 degrees, which is narrow but
        // above zero.
        EXPECT_GT(camera.GetFieldOfView(), 0.0f) << c.name;
        EXPECT_LE(camera.GetFieldOfView(), 179.0f) << c.name;
        EXPECT_TRUE(std::isfinite(camera.GetGateFittedFieldOfView())) << c.name;
        EXPECT_TRUE(camera.IsValidToRender()) << c.name;
        for (const float element : camera.GetProjectionMatrix().m_Data)
            EXPECT_TRUE(std::isfinite(element)) << c.name;
        DestroyCamera(camera);
    }
}

// The conversions rest on tan(half angle) = side / (2 * focal length), and on the aspect as the
// ratio of the two half-angle tangents. For 90 degrees across at aspect 2, the vertical half
// tangent is 0.5, which gives 53.13 degrees.
TEST(CameraProjection, LensConversionsGoBothWaysAndAZeroDivisorGivesZero)
{
    const float fieldOfView = FocalLengthToFieldOfView(50.0f, 24.0f);
    EXPECT_NEAR(fieldOfView, 26.9915f, 1e-3f);
    EXPECT_NEAR(FieldOfViewToFocalLength(fieldOfView, 24.0f), 50.0f, 1e-3f);
    EXPECT_NEAR(HorizontalToVerticalFieldOfView(90.0f, 2.0f), 53.1301f, 1e-3f);
    EXPECT_NEAR(VerticalToHorizontalFieldOfView(53.1301f, 2.0f), 90.0f, 1e-3f);
    // These free functions return 0 for a zero divisor, unlike SetFocalLength, which clamps a zero
    // to the 179 degree lens. A zero angle counts as a zero divisor as well, because its tangent
    // is 0. VerticalToHorizontalFieldOfView multiplies by the aspect and so has no such case here.
    EXPECT_EQ(FocalLengthToFieldOfView(0.0f, 24.0f), 0.0f);
    EXPECT_EQ(FieldOfViewToFocalLength(0.0f, 24.0f), 0.0f);
    EXPECT_EQ(HorizontalToVerticalFieldOfView(90.0f, 0.0f), 0.0f);
}

TEST(CameraProjection, PhysicalProjectionCarriesTheLensShift)
{
    Camera& camera = MakeDetachedCamera();
    // The default sensor is 36 by 24, which is also 1.5, so the gate fit has nothing to scale and
    // the shift arrives unaltered.
    camera.SetAspect(1.5f);
    camera.SetUsePhysicalProperties(true);
    camera.SetLensShift(Vector2f(0.1f, 0.2f));
    const Matrix4x4f& projection = camera.GetProjectionMatrix();
    // Sensor and viewport have one shape: the vertical formula at the sensor's aspect.
    Matrix4x4f expected;
    expected.SetPerspective(std::atan(12.0f / 50.0f) * 114.59156f, 1.5f, 0.3f, 1000.0f);
    EXPECT_NEAR(projection.m_Data[0], expected.m_Data[0], 1e-5f);
    EXPECT_NEAR(projection.m_Data[5], expected.m_Data[5], 1e-5f);
    EXPECT_FLOAT_EQ(projection.m_Data[8], 0.2f);
    EXPECT_FLOAT_EQ(projection.m_Data[9], 0.4f);
    // The shift moves the frustum sideways without resizing it. The height at distance 10 is that
    // of the unshifted lens, 2 * 10 * 12 / 50 = 4.8.
    const Vector2f size = camera.GetFrustumPlaneSize(10.0f);
    EXPECT_NEAR(size.y, 2.0f * 10.0f * 12.0f / 50.0f, 1e-3f);
    DestroyCamera(camera);
}

// A shift that is not finite goes straight into the matrix elements, so one bad component is
// enough to stop a physical camera from drawing.
TEST(CameraProjection, ALensShiftThatIsNotFiniteLeavesAPhysicalCameraUnableToDraw)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        Vector2f shift;
        bool physical;
        bool valid;
    };
    const Case cases[] = {
        { Vector2f(0.1f, 0.2f), true, true },
        { Vector2f(kNaN, 0.0f), true, false },
        { Vector2f(0.0f, kNaN), true, false },
        { Vector2f(-kInfinity, 0.0f), true, false },
        // Outside physical mode the projection never reads the shift.
        { Vector2f(kNaN, kNaN), false, true },
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        camera.SetUsePhysicalProperties(true);
        camera.SetLensShift(c.shift);
        // The mode is settled after the shift is stored. The last case thus keeps its NaN shift
        // while projecting without the lens, and must remain drawable with a finite matrix.
        camera.SetUsePhysicalProperties(c.physical);
        EXPECT_EQ(camera.IsValidToRender(), c.valid) << c.shift.x << ", " << c.shift.y << " physical " << c.physical;
        if (c.valid)
        {
            for (const float element : camera.GetProjectionMatrix().m_Data)
                EXPECT_TRUE(std::isfinite(element)) << c.shift.x << ", " << c.shift.y;
        }
        DestroyCamera(camera);
    }
}

// The projection carries twice the shift as its gate fit scales it: a finite shift can overflow there.
TEST(CameraProjection, ALensShiftTheFittedProjectionCannotHoldLeavesTheCameraUnableToDraw)
{
    // Mode 1 divides x by r before doubling: 1e37 becomes 1.5e38 and then 3e38, which just fits,
    // while 1e38 becomes 1.5e39 and overflows. Mode 2 multiplies y by r, so 2e38 shrinks to about
    // 1.3e37 and fits even when doubled. Mode 0 doubles the shift unscaled, and 4e38 is too large.
    struct Case
    {
        Vector2f shift;
        int32_t gateFitMode;
        bool valid;
    };
    // Sensor 36 x 24 at aspect 0.1: r = 0.0667.
    const Case cases[] = {
        { Vector2f(1e37f, 1e37f), 0, true },
        { Vector2f(2e38f, 0.0f), 0, false },       // doubled as given
        { Vector2f(1e37f, 0.0f), 1, true },
        { Vector2f(1e38f, 0.0f), 1, false },       // x / r
        { Vector2f(0.0f, 2e38f), 2, true },        // r y
        { Vector2f(2e38f, 0.0f), 2, false },       // doubled as given
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift.x << ", " << c.shift.y << ", gate " << c.gateFitMode);
        Camera& camera = MakeDetachedCamera();
        camera.SetUsePhysicalProperties(true);
        camera.SetGateFitMode(c.gateFitMode);
        // The ratio r is 24 * 0.1 / 36. Such a narrow aspect makes the scaling strong enough for
        // the same shift to fit in one mode and overflow in another.
        camera.SetAspect(0.1f);
        camera.SetLensShift(c.shift);
        EXPECT_EQ(camera.IsValidToRender(), c.valid);
        if (c.valid)
        {
            for (const float element : camera.GetProjectionMatrix().m_Data)
                EXPECT_TRUE(std::isfinite(element));
        }
        DestroyCamera(camera);
    }
}

// PhysicalProjection is called directly, without a camera, and its field of view and shift must be
// scaled together for each gate. Scaling one without the other would move the image centre by the
// wrong share of the frame.
TEST(CameraProjection, PhysicalProjectionFitsTheGateLikeTheLens)
{
    // Sensor 36 x 24, focal 50, shift (0.1, 0.2) at aspect 2: r = 1.333.
    const Vector2f sensor(36.0f, 24.0f);
    const Vector2f shift(0.1f, 0.2f);
    // This is the width the target shows at full sensor height, 24 * 2 = 48, over the sensor's own
    // width of 36.
    const float r = 24.0f * 2.0f / 36.0f;
    const float vertical = std::atan(12.0f / 50.0f) * 114.59156f;
    // At aspect 2 the full width of 36 leaves a visible height of 18, so the horizontal fit takes
    // its vertical angle from 18 and not 24.
    const float horizontal = std::atan(0.5f * 18.0f / 50.0f) * 114.59156f;
    struct Case
    {
        int32_t gate;
        float fieldOfView, aspect, shiftX, shiftY;
    };
    // A shift is a fraction of the sensor, so it is rescaled to the visible frame. With the height
    // kept, 0.1 of 36 is 3.6, or 0.075 of 48, which is x / r. With the width kept, 0.2 of 24 is
    // 4.8, or 0.267 of 18, which is y times r. Gate 0 ignores the target aspect and uses the
    // sensor's 1.5 with the shift unscaled.
    const Case cases[] = {
        { 0, vertical, 1.5f, 0.1f, 0.2f },
        { 1, vertical, 2.0f, 0.1f / r, 0.2f },
        { 2, horizontal, 2.0f, 0.1f, 0.2f * r },
        { 3, horizontal, 2.0f, 0.1f, 0.2f * r },
        { 4, vertical, 2.0f, 0.1f / r, 0.2f },
    };
    for (const Case& c : cases)
    {
        const Matrix4x4f projection = PhysicalProjection(50.0f, sensor, shift, 0.3f, 100.0f, c.gate, 2.0f);
        Matrix4x4f expected;
        expected.SetPerspective(c.fieldOfView, c.aspect, 0.3f, 100.0f);
        EXPECT_NEAR(projection.m_Data[0], expected.m_Data[0], 1e-5f) << "gate " << c.gate;
        EXPECT_NEAR(projection.m_Data[5], expected.m_Data[5], 1e-5f) << "gate " << c.gate;
        EXPECT_NEAR(projection.m_Data[8], 2.0f * c.shiftX, 1e-6f) << "gate " << c.gate;
        EXPECT_NEAR(projection.m_Data[9], 2.0f * c.shiftY, 1e-6f) << "gate " << c.gate;
    }
}

// Several shader values hold reciprocals of the clip planes. A plane at 0 uses 1 as its
// reciprocal, which keeps infinity and NaN out of the shader constants.
TEST(CameraProjection, ShaderParametersUseReciprocalOneForZeroClipPlanes)
{
    // The name tables are filled by this call, so it comes before the lookups.
    CreateBuiltinParamNames();
    EXPECT_STREQ(GetBuiltinVectorName(kCameraVectorZBufferParams), "_ZBufferParams");
    EXPECT_STREQ(GetBuiltinVectorName(kCameraVectorProjectionParams), "_ProjectionParams");
    EXPECT_STREQ(GetBuiltinVectorName(kCameraVectorOrthoParams), "zeroza_OrthoParams");
    EXPECT_STREQ(GetBuiltinVectorName(kCameraVectorHalfStereoSeparation), "zeroza_HalfStereoSeparation");
    EXPECT_STREQ(GetBuiltinMatrixName(kCameraMatrixInvProjection), "zeroza_CameraInvProjection");

    RenderTargetDevice device;
    GlobalShaderState sheet(MemLabelId::Shader);
    ScreenSizeScope screen(100, 50);
    Camera& camera = MakeDetachedCamera();
    camera.SetOrthographic(true);
    camera.SetNear(0.0f);
    camera.SetFar(0.0f);
    const BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    camera.SetCameraShaderParameters(device, sheet, camera.GetMatrices());
    const Vector4f& projectionParams = builtins.vectors[kCameraVectorProjectionParams];
    // The w component is the reciprocal of the far plane. With far at 0 it is the substitute 1.
    EXPECT_EQ(projectionParams.w, 1.0f);
    const Vector4f& zbuffer = builtins.vectors[kCameraVectorZBufferParams];
    EXPECT_TRUE(std::isfinite(zbuffer.x) && std::isfinite(zbuffer.y) && std::isfinite(zbuffer.z) && std::isfinite(zbuffer.w));
    // The w component tells shaders the kind of projection: 1 here for the orthographic camera,
    // and 0 at the end of the test once it is perspective.
    EXPECT_EQ(builtins.vectors[kCameraVectorOrthoParams].w, 1.0f);
    // Writing the values also raises the flag that marks the built-in parameters as changed.
    EXPECT_TRUE(builtins.paramsDirty);

    camera.SetOrthographic(false);
    camera.SetNear(0.3f);
    camera.SetFar(1000.0f);
    // The capability is global state shared with other tests, so its value is kept here and put
    // back after the loop. The checks between are EXPECT ones, which do not return early, so the
    // restore is reached even if one fails.
    const bool reversed = GetGraphicsCaps().usesReversedZ;
    for (bool reversedZ : { false, true })
    {
        // The flag is set before the parameters are written, because the depth values are computed
        // for whichever depth direction is in force at that moment.
        GetGraphicsCaps().usesReversedZ = reversedZ;
        camera.SetCameraShaderParameters(device, sheet, camera.GetMatrices());
        const Vector4f& z = builtins.vectors[kCameraVectorZBufferParams];
        const float q = 1000.0f / 0.3f;
        // With conventional depth, y is far over near, about 3333.3. With reversed depth it is 1.
        // The tolerance follows the size of the number, as a float near 3333 carries a larger
        // rounding error.
        EXPECT_NEAR(z.y, reversedZ ? 1.0f : q, reversedZ ? 1e-3f : 1e-1f);
        EXPECT_EQ(builtins.vectors[kCameraVectorScreenParams].x, 100.0f);
    }
    GetGraphicsCaps().usesReversedZ = reversed;
    EXPECT_EQ(builtins.vectors[kCameraVectorOrthoParams].w, 0.0f);
    DestroyCamera(camera);
}

// The screen parameters are width, height, 1 + 1 / width and 1 + 1 / height. For 100 by 50 the
// last two are 1.01 and 1.02, and a side of 0 gives 1 + 1 = 2. The two sides are handled
// separately, as the mixed cases show.
TEST(CameraProjection, ScreenParametersStayFiniteForACameraWithoutPixels)
{
    CreateBuiltinParamNames();
    struct Case
    {
        int32_t width;
        int32_t height;
        Vector4f expected;
    };
    // A side without pixels takes the reciprocal 1, as a zero clip plane does.
    const Case cases[] = {
        { 100, 50, Vector4f(100.0f, 50.0f, 1.01f, 1.02f) },
        { 0, 0, Vector4f(0.0f, 0.0f, 2.0f, 2.0f) },
        { 0, 50, Vector4f(0.0f, 50.0f, 2.0f, 1.02f) },
        { 100, 0, Vector4f(100.0f, 0.0f, 1.01f, 2.0f) },
    };
    for (const Case& c : cases)
    {
        // A new device and sheet for each case ensure that the values read below were written by
        // this case's camera.
        RenderTargetDevice device;
        GlobalShaderState sheet(MemLabelId::Shader);
        ScreenSizeScope screen(c.width, c.height);
        Camera& camera = MakeDetachedCamera();
        camera.SetCameraShaderParameters(device, sheet, camera.GetMatrices());
        const Vector4f& screenParams = device.GetTransformState().builtins.vectors[kCameraVectorScreenParams];
        EXPECT_EQ(screenParams.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(screenParams.y, c.expected.y) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(screenParams.z, c.expected.z) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(screenParams.w, c.expected.w) << c.width << "x" << c.height;
        DestroyCamera(camera);
    }
}

// ScreenToWorldPoint has to invert the projection. If it cannot, it reports the screen position
// and the camera's rectangle in the log and returns the origin, so callers get a finite point.
TEST(CameraProjection, AnUnreachableScreenPointLogsAndGivesTheOrigin)
{
    ScreenSizeScope screen(100, 100);
    Camera& camera = MakeDetachedCamera();
    // The third component is the distance in front of the camera. The centre of the screen at
    // distance 10 lies straight ahead, at z 10, which shows that the call works before the
    // projection is collapsed.
    const Vector3f reachable = camera.ScreenToWorldPoint(Vector3f(50, 50, 10));
    EXPECT_NEAR(reachable.z, 10.0f, 1e-3f);

    // A collapsed projection cannot be inverted: no screen point is reachable.
    Matrix4x4f collapsed;
    collapsed.SetZero();
    camera.SetProjectionMatrix(collapsed);
    // The capture starts after the successful call, so the message found below comes from the
    // collapsed projection.
    LogCapture log;
    const Vector3f origin = camera.ScreenToWorldPoint(Vector3f(50, 50, 0));
    EXPECT_EQ(origin.x, 0.0f);
    EXPECT_EQ(origin.y, 0.0f);
    EXPECT_EQ(origin.z, 0.0f);
    EXPECT_TRUE(log.Contains("Screen position out of view frustum (screen pos 50.000000, 50.000000, 0.000000) (Camera rect 0 0 100 100)"));
    DestroyCamera(camera);
}

// The target eye setting alone does not make a camera stereo. For the values 0 to 3 the stereo
// queries all give their mono answer, false or 0.
TEST(CameraStereo, WithoutAnXRDeviceEveryCameraIsMono)
{
    Camera& camera = MakeDetachedCamera();
    for (int32_t eyes : { 0, 1, 2, 3 })
    {
        camera.SetTargetEye(eyes);
        EXPECT_FALSE(camera.GetStereoEnabled());
        EXPECT_FALSE(camera.GetStereoSingleCullEnabled());
        EXPECT_EQ(camera.GetStereoSinglePass(), 0);
        EXPECT_EQ(camera.GetStereoRenderingMode(), 0);
        EXPECT_FALSE(camera.GetStereoViewMatricesWithinSingleCullTolerance());
    }
    // The per-eye matrices can still be asked for and come back as exact identities, so a caller
    // that multiplies by them changes nothing.
    EXPECT_TRUE(camera.GetStereoViewMatrix(1).IsIdentity(0.0f));
    EXPECT_TRUE(camera.GetStereoProjectionMatrix(0).IsIdentity(0.0f));
    DestroyCamera(camera);
}
