/*
 * Connects the camera code to the iOS screen and display layer through two tables of function
 * pointers, so cameras can ask for sizes, HDR output and display availability. The size callbacks
 * report through references and return false, leaving those untouched, when there is no screen
 * manager or display. A separate entry point detaches cameras from render buffers.
 */
#include "platform/ios/CameraPlatformHooks.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/ScreenManager.h"
#include "platform/ios/SurfaceBridge.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraScreenHooks.h"

namespace
{
    bool GetScreenSizeForCameras(int32_t& width, int32_t& height)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        if (screen == nullptr)
            return false;
        width = screen->GetWidth();
        height = screen->GetHeight();
        return true;
    }

    bool GetDisplaySizeForCameras(int32_t index, int32_t& width, int32_t& height)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        if (screen == nullptr || GetDisplayByIndex(index) == 0)
            return false;
        float displayWidth = 0.0f;
        float displayHeight = 0.0f;
        // The size arrives as floats and the casts drop the fraction, so 1125.9 becomes 1125.
        screen->GetDisplaySize(index, displayWidth, displayHeight);
        width = static_cast<int32_t>(displayWidth);
        height = static_cast<int32_t>(displayHeight);
        return true;
    }

    // The screen manager keeps the main display's HDR output only, so other displays report none.
    const HDROutputSettings* GetDisplayHDROutputForCameras(const RenderSurfaceBase& surface)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        GfxDevice* device = GetGfxDevice();
        // The main display is recognised by identity: the surface must be the very object the
        // device uses as its back buffer colour surface.
        if (screen == nullptr || device == nullptr || &surface != device->GetBackBufferColorSurface())
            return nullptr;
        return &screen->GetHDROutputSettings();
    }

    // A null argument stands for no surface: it must not match the cameras
    // that draw to the back buffer.
    bool IsSurface(const RenderSurfaceBase* target, const RenderSurfaceBase* surface)
    {
        return surface != nullptr && target == surface;
    }
}

// Assigns both tables outright, so calling it again only stores the same pointers.
void InstallCameraPlatformHooks()
{
    CameraScreenHooks& hooks = GetCameraScreenHooks();
    hooks.getScreenSize = &GetScreenSizeForCameras;
    hooks.getDisplaySize = &GetDisplaySizeForCameras;
    hooks.displayHDROutput = &GetDisplayHDROutputForCameras;
    CameraRenderHooks& render = GetCameraRenderHooks();
    render.displayCount = &GetDisplayCount;
    render.isDisplayAvailable = &IsDisplayAvailableByIndex;
}

void ZerozaDisableRenderBuffers(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    for (int32_t i = 0; i < Camera::GetAllCamerasCount(); ++i)
    {
        Camera& camera = *Camera::GetAllCamerasAt(i);
        // One match is enough: a camera sharing only the depth buffer loses its target texture as
        // well. With both arguments null no camera changes.
        if (IsSurface(camera.GetTargetColorBuffer(), color) || IsSurface(camera.GetTargetDepthBuffer(), depth))
            camera.SetTargetTexture(nullptr);
    }
}
