/*
 * The guard copies three device matrices on construction and writes them back on destruction, so
 * callers can load the unit-square matrices below inside its scope and leave the device's mono
 * matrices as they were.
 */
#include "graphics/device/SavedDeviceMatrices.h"

#include <cstdint>

#include "graphics/device/GfxDevice.h"

// Copies the matrices the device's pointers lead to, so later changes don't reach them; the device
// must outlive this object.
SavedDeviceMatrices::SavedDeviceMatrices(GfxDevice& device)
    : m_Device(device)
    , m_World(*device.GetWorldMatrix())
    , m_View(*device.GetViewMatrix())
    , m_Projection(*device.GetProjectionMatrix())
{
}

SavedDeviceMatrices::~SavedDeviceMatrices()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
    m_Device.SetWorldMatrix(m_World);
}

Matrix4x4f UnitSquareOrtho(float zNear, float zFar)
{
    Matrix4x4f ortho;
    ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, zNear, zFar);
    return ortho;
}

void LoadPixelOrthoMatrices(GfxDevice& device, float zNear, float zFar)
{
    device.SetProjectionMatrix(UnitSquareOrtho(zNear, zFar));
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetViewMatrix(identity);
}

void LoadPixelOrthoMatricesStereo(GfxDevice& device, float zNear, float zFar)
{
    Matrix4x4f identity;
    identity.SetIdentity();
    const Matrix4x4f projection = UnitSquareOrtho(zNear, zFar);
    device.SetWorldMatrix(identity);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        // Projection goes first because setting an eye's view computes its view-projection from
        // the projection already stored.
        device.SetStereoMatrix(eye, kStereoMatrixProjection, projection);
        device.SetStereoMatrix(eye, kStereoMatrixView, identity);
    }
}
