#include <gtest/gtest.h>

#include "core/math/Rectf.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "lighting/rendernodes/DeviceMatrixScopes.h"

namespace
{
    // Keeps the three transform matrices, with the device rule that setting
    // the view resets the world matrix.
    class MatrixDevice : public StubGfxDevice
    {
    public:
        MatrixDevice()
        {
            world.SetIdentity();
            view.SetIdentity();
            projection.SetIdentity();
        }
        void SetWorldMatrix(const Matrix4x4f& matrix) override { world = matrix; }
        void SetViewMatrix(const Matrix4x4f& matrix) override
        {
            view = matrix;
            world.SetIdentity();
        }
        void SetProjectionMatrix(const Matrix4x4f& matrix) override { projection = matrix; }
        const Matrix4x4f* GetWorldMatrix() const override { return &world; }
        const Matrix4x4f* GetViewMatrix() const override { return &view; }
        const Matrix4x4f* GetProjectionMatrix() const override { return &projection; }

        Matrix4x4f world, view, projection;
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
        EXPECT_TRUE(device.view.IsIdentity(0));
    }
    EXPECT_EQ(device.world.GetPosition().x, 1.0f); // although restoring the view reset it
    EXPECT_EQ(device.view.GetPosition().x, 2.0f);
    EXPECT_EQ(device.projection.GetPosition().x, 3.0f);

    {
        DeviceViewProjectionMatrixScope scope(device);
        LoadPixelMatrix(Rectf{ 0, 0, 640, 480 }, device, true);
        EXPECT_NEAR(device.projection.Get(0, 0), 2.0f / 640.0f, 1e-7f);
        EXPECT_NEAR(device.projection.Get(1, 3), -1.0f, 1e-7f);
    }
    EXPECT_EQ(device.view.GetPosition().x, 2.0f);
    EXPECT_EQ(device.projection.GetPosition().x, 3.0f);
    EXPECT_TRUE(device.world.IsIdentity(0));
}

TEST(DeviceMatrixScopes, PixelMatricesMapTheirRectangleToClipSpace)
{
    MatrixDevice device;
    device.SetViewMatrix(Translation(5));
    LoadPixelMatrix(Rectf{ 10, 20, 100, 50 }, device, false);
    EXPECT_EQ(device.view.GetPosition().x, 5.0f); // view kept without the flag
    const Vector3f corner = device.projection.MultiplyPoint3(Vector3f(110, 70, 0));
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);

    LoadPixelOrthoMatrices(device, 0.5f, 10.5f);
    EXPECT_TRUE(device.view.IsIdentity(0));
    const Vector3f origin = device.projection.MultiplyPoint3(Vector3f(0, 0, -0.5f));
    EXPECT_NEAR(origin.x, -1.0f, 1e-6f);
    EXPECT_NEAR(origin.z, -1.0f, 1e-6f); // the near plane
}
