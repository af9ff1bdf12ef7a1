// The renderer-type view from an explicit view and projection, and the
// callbacks of the types with visible renderers.

#include <gtest/gtest.h>

#include <limits>

#include "rendering/camera/culling/RendererTypeView.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"

// Checks how a renderer-type view is derived from a view and a projection matrix, and how that
// view reaches the callbacks registered per renderer type. The matrix tests build a projection
// from known planes and expect those planes back, including a far plane at infinity. The callback
// test registers into arrays that outlive it, so it has to unregister what it added.
TEST(RendererTypeView, AViewFromMatricesTakesNearAndFarFromThePerspectiveProjection)
{
    struct Case { float fov, aspect, nearPlane, farPlane; };
    const Case cases[] = { { 60, 1, 0.3f, 100 }, { 90, 1.8f, 0.1f, 1000 }, { 20, 0.5f, 2, 40 } };
    for (const Case& c : cases)
    {
        Matrix4x4f projection, view;
        projection.SetPerspective(c.fov, c.aspect, c.nearPlane, c.farPlane);
        view.SetTranslate(Vector3f(0, 0, -5));
        const RendererTypeView typeView = RendererTypeView::FromMatrix(view, projection);
        EXPECT_NEAR(typeView.nearClipPlane, c.nearPlane, c.nearPlane * 1e-3f) << c.fov;
        // The tolerance is relative because the far plane hangs on a tiny difference: for planes
        // 0.1 and 1000 the depth scale is about -1.0002, so rounding in its last digits already
        // shifts the recovered distance.
        EXPECT_NEAR(typeView.farClipPlane, c.farPlane, c.farPlane * 1e-3f) << c.fov;
        EXPECT_EQ(typeView.cameraType, 1);
        EXPECT_EQ(typeView.orthographic, 0);
        // The same value for far planes of 100, 1000 and 40, so it is not taken from the
        // projection.
        EXPECT_EQ(typeView.farPlaneLength, 100000.0f);
        // The origin is 5 ahead of the camera: its clip depth is that of a point at distance 5.
        const Vector3f origin(0, 0, 0);
        const Vector3f ahead = typeView.worldToClip.MultiplyPoint3(origin);
        const Vector3f direct = projection.MultiplyPoint3(view.MultiplyPoint3(origin));
        EXPECT_NEAR(ahead.z, direct.z, 1e-5f);
    }
}

TEST(RendererTypeView, AViewFromAnInfiniteProjectionHasItsFarPlaneAtPositiveInfinity)
{
    const float nearPlanes[] = { 0.3f, 0.01f, 5 };
    for (float nearPlane : nearPlanes)
    {
        Matrix4x4f projection, view;
        projection.SetPerspective(60, 1.5f, nearPlane, 100);
        // These two entries are the limits of -(f + n) / (f - n) and -2fn / (f - n) as f grows, so
        // the far plane of 100 above drops out. A near plane of 0.3 gives -1 and -0.6.
        projection.Get(2, 2) = -1;
        projection.Get(2, 3) = -2 * nearPlane;
        view.SetIdentity();
        const RendererTypeView typeView = RendererTypeView::FromMatrix(view, projection);
        EXPECT_NEAR(typeView.nearClipPlane, nearPlane, nearPlane * 1e-5f);
        // Solving for the far plane divides by (2,2) + 1, which is 0 here; -0.6 / 0 is negative
        // infinity in floats, so the sign needs care.
        EXPECT_EQ(typeView.farClipPlane, std::numeric_limits<float>::infinity()) << nearPlane;
    }
}

TEST(RendererTypeView, OnlyTypesWithVisibleRenderersHaveTheirCallbacksCalled)
{
    static int32_t s_Calls[kRendererTypeCount];
    static const void* s_View = nullptr;
    for (int32_t& calls : s_Calls)
        calls = 0;
    const auto meshCallback = [](BaseRenderer* const*, int32_t count, const void* view) {
        // Adds up renderers, not calls: one call with three renderers gives 3.
        s_Calls[kRendererMesh] += count;
        s_View = view;
    };
    const auto spriteCallback = [](BaseRenderer* const*, int32_t count, const void*) { s_Calls[kRendererSprite] += count; };
    GetRendererWillRenderCallbacks(kRendererMesh).Register(meshCallback);
    GetRendererWillRenderCallbacks(kRendererSprite).Register(spriteCallback);

    dynamic_array<BaseRenderer*> lists[kRendererTypeCount];
    int stand[3];
    // Only the addresses matter, as the callbacks never look into the list.
    for (int& renderer : stand)
        lists[kRendererMesh].push_back(reinterpret_cast<BaseRenderer*>(&renderer));
    const RendererTypeView view;
    InvokeRendererTypeCallbacks(lists, view);
    EXPECT_EQ(s_Calls[kRendererMesh], 3);
    EXPECT_EQ(s_View, &view);
    EXPECT_EQ(s_Calls[kRendererSprite], 0) << "no visible sprite renderer";

    GetRendererWillRenderCallbacks(kRendererMesh).Unregister(meshCallback);
    GetRendererWillRenderCallbacks(kRendererSprite).Unregister(spriteCallback);
}
