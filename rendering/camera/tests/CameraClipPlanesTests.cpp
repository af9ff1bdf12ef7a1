// The world clip planes published to shaders describe the camera's frustum
// whatever depth range and orientation the device gives its projection.

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "rendering/camera/CameraClipPlanes.h"

namespace
{
    constexpr int32_t kBuiltinVectorCameraWorldClipPlanes = 90;

    // Inside where n.p + d >= 0, as the shaders test it.
    float SignedDistance(const Vector4f& plane, const Vector3f& p)
    {
        return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
    }
}

TEST(CameraClipPlanes, PlanesBoundTheFrustumForEveryDeviceDepthConvention)
{
    struct Case
    {
        const char* name;
        bool bottomOrigin;
        bool reversedZ;
        bool invertProjection;
    };
    const Case cases[] = {
        { "bottom origin", true, false, false },
        { "bottom origin, reversed depth", true, true, false },
        { "top origin (depth 0..1)", false, false, false },
        { "top origin, reversed depth", false, true, false },
        { "top origin, reversed depth, flipped into a texture", false, true, true },
    };

    // A camera 5 units along +x looking down -z: near 1, far 10, 90 degrees, square.
    Matrix4x4f projection;
    projection.SetPerspective(90, 1, 1, 10);
    Matrix4x4f view;
    view.SetIdentity();
    view.Get(0, 3) = -5;

    // A point of each plane's outside and one just inside it, in world space.
    struct Probe
    {
        int plane;
        Vector3f inside;
        Vector3f outside;
    };
    const Probe probes[] = {
        { 0, Vector3f(5 - 1.9f, 0, -2), Vector3f(5 - 2.1f, 0, -2) },   // left
        { 1, Vector3f(5 + 1.9f, 0, -2), Vector3f(5 + 2.1f, 0, -2) },   // right
        { 2, Vector3f(5, -1.9f, -2), Vector3f(5, -2.1f, -2) },         // bottom
        { 3, Vector3f(5, 1.9f, -2), Vector3f(5, 2.1f, -2) },           // top
        { 4, Vector3f(5, 0, -1.1f), Vector3f(5, 0, -0.9f) },           // near
        { 5, Vector3f(5, 0, -9.9f), Vector3f(5, 0, -10.1f) },          // far
    };

    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    for (const Case& c : cases)
    {
        caps.usesBottomOrigin = c.bottomOrigin;
        caps.usesReversedZ = c.reversedZ;
        StubGfxDevice device;
        device.SetInvertProjectionMatrix(c.invertProjection);
        device.SetProjectionMatrix(projection);
        device.SetViewMatrix(view);
        SetCameraWorldClipPlanes(device);
        const Vector4f* planes = &device.GetTransformState().builtins.vectors[kBuiltinVectorCameraWorldClipPlanes];
        for (const Probe& probe : probes)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", plane " << probe.plane);
            const Vector4f& plane = planes[probe.plane];
            EXPECT_NEAR(std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z), 1.0f, 1e-5f);
            EXPECT_GT(SignedDistance(plane, probe.inside), 0.0f);
            EXPECT_LT(SignedDistance(plane, probe.outside), 0.0f);
        }
    }
    caps = savedCaps;
}

// A projection with its far plane at infinity, as scripts set for unbounded views.
TEST(CameraClipPlanes, AnInfiniteFarPlaneReachesShadersAsAPlaneThatHoldsEverything)
{
    Matrix4x4f projection;
    projection.SetPerspective(90, 1, 1, 10);
    projection.Get(2, 2) = -1;
    projection.Get(2, 3) = -2;
    Matrix4x4f view;
    view.SetIdentity();
    StubGfxDevice device;
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(view);
    SetCameraWorldClipPlanes(device);
    const Vector4f* planes = &device.GetTransformState().builtins.vectors[kBuiltinVectorCameraWorldClipPlanes];
    const Vector3f farAway(0, 0, -1e6f);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(testing::Message() << "plane " << i);
        EXPECT_TRUE(std::isfinite(planes[i].x) && std::isfinite(planes[i].y) && std::isfinite(planes[i].z)
                    && std::isfinite(planes[i].w));
        EXPECT_GE(SignedDistance(planes[i], farAway), 0.0f);
    }
}
