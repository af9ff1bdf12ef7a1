#include "lighting/rendernodes/DeviceMatrixScopes.h"

#include "core/math/Rectf.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "lighting/rendernodes/RenderStateHooks.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/ProjectionHelpers.h"

namespace
{
    // A device that keeps no transform state reads as identity.
    Matrix4x4f CopyOrIdentity(const Matrix4x4f* matrix)
    {
        if (matrix != nullptr)
            return *matrix;
        Matrix4x4f identity;
        identity.SetIdentity();
        return identity;
    }
}

void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setView)
{
    Matrix4x4f projection;
    projection.SetOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    device.SetProjectionMatrix(projection);
    if (setView)
    {
        Matrix4x4f identity;
        identity.SetIdentity();
        device.SetViewMatrix(identity);
    }
}

void LoadDisplayPixelMatrix(int32_t displayIndex)
{
    GfxDevice* device = GetGfxDevice();
    bool (*const getDisplayRect)(int32_t, Rectf&) = GetRenderStateHooks().getDisplayRect;
    Rectf rect{};
    if (device == nullptr || getDisplayRect == nullptr || !getDisplayRect(displayIndex, rect))
        return;
    device->SetViewport(RoundRectfToRectInt(rect));
    LoadPixelMatrix(rect, *device, true);
}

void SetViewportFromRect(const Rectf& rect)
{
    if (GfxDevice* device = GetGfxDevice())
        device->SetViewport(RoundRectfToRectInt(rect));
}

DeviceMatrixScope::DeviceMatrixScope(GfxDevice& device) : m_ClipPlanes{device}, m_Matrices(device) {}

DeviceMatrixScope::ClipPlanesOnExit::~ClipPlanesOnExit() { SetCameraWorldClipPlanes(device); }

DeviceViewProjectionMatrixScope::DeviceViewProjectionMatrixScope(GfxDevice& device)
    : m_Device(device)
    , m_View(CopyOrIdentity(device.GetViewMatrix()))
    , m_Projection(CopyOrIdentity(device.GetProjectionMatrix()))
{
}

DeviceViewProjectionMatrixScope::~DeviceViewProjectionMatrixScope()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
    SetCameraWorldClipPlanes(m_Device);
}
