#include <gtest/gtest.h>

#include "core/math/Rectf.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "lighting/rendernodes/DeviceMatrixScopes.h"
#include "lighting/rendernodes/RenderStateHooks.h"
#include "rendering/camera/CameraClipPlanes.h"

namespace
{
    constexpr int32_t kBuiltinVectorCameraWorldClipPlanes = 90;

    // The base device keeps the transform state, with the rule that setting
    // the view resets the world matrix.
    class MatrixDevice : public StubGfxDevice
    {
    public:
        RectInt viewport{ -1, -1, -1, -1 };

        const Matrix4x4f& World() const { return *GetWorldMatrix(); }
        const Matrix4x4f& View() const { return *GetViewMatrix(); }
        const Matrix4x4f& Projection() const { return *GetProjectionMatrix(); }
        void SetViewport(const RectInt& rect) override { viewport = rect; }
        RectInt GetViewport() const override { return viewport; }
        const Vector4f* ClipPlanes() { return &GetTransformState().builtins.vectors[kBuiltinVectorCameraWorldClipPlanes]; }
    };

    Matrix4x4f Translation(float x)
    {
        Matrix4x4f matrix;
        matrix.SetTranslate(Vector3f(x, 0, 0));
        return matrix;
    }
}

TEST(DeviceMatrixScopes, RestoreTheExactMatricesOnExit)
{
    MatrixDevice device;
    device.SetViewMatrix(Translation(2));
    device.SetWorldMatrix(Translation(1));
    device.SetProjectionMatrix(Translation(3));
    {
        DeviceMatrixScope scope(device);
        LoadPixelOrthoMatrices(device, -1, 1);
        device.SetWorldMatrix(Translation(9));
        EXPECT_TRUE(device.View().IsIdentity(0));
    }
    EXPECT_EQ(device.World().GetPosition().x, 1.0f); // although restoring the view reset it
    EXPECT_EQ(device.View().GetPosition().x, 2.0f);
    EXPECT_EQ(device.Projection().GetPosition().x, 3.0f);

    {
        DeviceViewProjectionMatrixScope scope(device);
        LoadPixelMatrix(Rectf{ 0, 0, 640, 480 }, device, true);
        EXPECT_NEAR(device.Projection().Get(0, 0), 2.0f / 640.0f, 1e-7f);
        EXPECT_NEAR(device.Projection().Get(1, 3), -1.0f, 1e-7f);
    }
    EXPECT_EQ(device.View().GetPosition().x, 2.0f);
    EXPECT_EQ(device.Projection().GetPosition().x, 3.0f);
    EXPECT_TRUE(device.World().IsIdentity(0));
}

TEST(DeviceMatrixScopes, PixelMatricesMapTheirRectangleToClipSpace)
{
    MatrixDevice device;
    device.SetViewMatrix(Translation(5));
    LoadPixelMatrix(Rectf{ 10, 20, 100, 50 }, device, false);
    EXPECT_EQ(device.View().GetPosition().x, 5.0f); // view kept without the flag
    const Vector3f corner = device.Projection().MultiplyPoint3(Vector3f(110, 70, 0));
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);

    LoadPixelOrthoMatrices(device, 0.5f, 10.5f);
    EXPECT_TRUE(device.View().IsIdentity(0));
    const Vector3f origin = device.Projection().MultiplyPoint3(Vector3f(0, 0, -0.5f));
    EXPECT_NEAR(origin.x, -1.0f, 1e-6f);
    EXPECT_NEAR(origin.z, -1.0f, 1e-6f); // the near plane
}

TEST(DeviceMatrixScopes, PublishWorldClipPlanesOfTheCurrentViewAndOnExit)
{
    CreateBuiltinParamNames();
    EXPECT_STREQ(GetBuiltinVectorName(kBuiltinVectorCameraWorldClipPlanes), "zeroza_CameraWorldClipPlanes0");
    EXPECT_STREQ(GetBuiltinVectorName(kBuiltinVectorCameraWorldClipPlanes + 5), "zeroza_CameraWorldClipPlanes5");

    // A bottom-origin device leaves the projection as given.
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.usesBottomOrigin = true;
    caps.usesReversedZ = false;

    MatrixDevice device;
    Matrix4x4f box;
    box.SetOrtho(-1, 1, -1, 1, 1, 10); // looking down -z
    device.SetProjectionMatrix(box);
    device.SetViewMatrix(Translation(2)); // world x = -3 .. -1 is inside
    device.GetTransformState().builtins.paramsDirty = false;
    SetCameraWorldClipPlanes(device);
    EXPECT_TRUE(device.GetTransformState().builtins.paramsDirty);

    struct Case
    {
        int plane;
        Vector4f expected;
    };
    const Case cases[] = {
        { 0, Vector4f(1, 0, 0, 3) },   // left: x >= -3
        { 1, Vector4f(-1, 0, 0, -1) }, // right: x <= -1
        { 2, Vector4f(0, 1, 0, 1) },   // bottom: y >= -1
        { 4, Vector4f(0, 0, -1, -1) }, // near: z <= -1
        { 5, Vector4f(0, 0, 1, 10) },  // far: z >= -10
    };
    auto expectPlanes = [&](const char* when) {
        for (const Case& c : cases)
        {
            const Vector4f& plane = device.ClipPlanes()[c.plane];
            SCOPED_TRACE(testing::Message() << when << " plane " << c.plane);
            EXPECT_NEAR(plane.x, c.expected.x, 1e-5f);
            EXPECT_NEAR(plane.y, c.expected.y, 1e-5f);
            EXPECT_NEAR(plane.z, c.expected.z, 1e-5f);
            EXPECT_NEAR(plane.w, c.expected.w, 1e-5f);
        }
    };
    expectPlanes("set");

    {
        DeviceMatrixScope scope(device);
        LoadPixelOrthoMatrices(device, -1, 1);
        SetCameraWorldClipPlanes(device);
    }
    expectPlanes("after the matrix scope");
    {
        DeviceViewProjectionMatrixScope scope(device);
        LoadPixelMatrix(Rectf{ 0, 0, 640, 480 }, device, true);
        SetCameraWorldClipPlanes(device);
    }
    expectPlanes("after the view-projection scope");
    caps = savedCaps;
}

TEST(DeviceMatrixScopes, DisplayPixelMatrixAndViewportGoToTheCurrentDevice)
{
    const RenderStateHooks savedHooks = GetRenderStateHooks();
    GetRenderStateHooks().getDisplayRect = [](int32_t display, Rectf& rect) {
        rect = Rectf{ 0.5f, 0.0f, 639.6f, 480.0f };
        return display == 0;
    };
    MatrixDevice device;
    device.SetViewMatrix(Translation(2));

    LoadDisplayPixelMatrix(0); // no current device: nothing happens
    SetViewportFromRect(Rectf{ 1, 1, 2, 2 });
    EXPECT_EQ(device.viewport, (RectInt{ -1, -1, -1, -1 }));

    SetGfxDevice(&device);
    LoadDisplayPixelMatrix(1); // unknown display
    EXPECT_EQ(device.viewport, (RectInt{ -1, -1, -1, -1 }));
    EXPECT_EQ(device.View().GetPosition().x, 2.0f);

    LoadDisplayPixelMatrix(0);
    EXPECT_EQ(device.viewport, (RectInt{ 1, 0, 639, 480 }));
    EXPECT_TRUE(device.View().IsIdentity(0));
    const Vector3f corner = device.Projection().MultiplyPoint3(Vector3f(640.1f, 480, 0));
    EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-5f);

    SetViewportFromRect(Rectf{ -2.6f, 0, 1, 1 });
    EXPECT_EQ(device.viewport, (RectInt{ -3, 0, 3, 1 }));

    GetRenderStateHooks().getDisplayRect = nullptr;
    LoadDisplayPixelMatrix(0);
    EXPECT_EQ(device.viewport, (RectInt{ -3, 0, 3, 1 })) << "an empty slot knows no display";
    SetGfxDevice(nullptr);
    GetRenderStateHooks() = savedHooks;
}
