// What graphics code asks of the camera rendering now: its viewport for
// target binding, its pixel size for camera-relative temporaries, and its
// view for grab passes.

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/textures/RenderBufferManagerHooks.h"
#include "graphics/textures/RenderTargetCameraHooks.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"

namespace
{
    // The default colour format slot in the active colour space.
    constexpr int32_t kActiveColorSpace = 3;

    // The manager's current camera while it renders; null otherwise.
    Camera* RenderingCamera()
    {
        const CameraManager* manager = GetCameraManagerPtr();
        Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
        return camera != nullptr && camera->IsRendering() ? camera : nullptr;
    }

    bool DescribeRenderingCamera(const RenderTexture* target, RenderingCameraViewport& out)
    {
        Camera* camera = RenderingCamera();
        if (camera == nullptr)
            return false;
        out.pixelRect = camera->GetPixelRect(true);
        out.normalizedRect = camera->GetNormalizedViewportRect(target, 2);
        return true;
    }

    bool CurrentCameraPixelSize(int32_t& width, int32_t& height)
    {
        Camera* camera = RenderingCamera();
        if (camera == nullptr)
            return false;
        const Rectf pixels = camera->GetPixelRect(true);
        width = static_cast<int32_t>(pixels.width + 0.5f);
        height = static_cast<int32_t>(pixels.height + 0.5f);
        return true;
    }

    bool DescribeGrabCamera(GrabCameraView& out)
    {
        Camera* camera = RenderingCamera();
        if (camera == nullptr)
            return false;
        out.pixelRect = camera->GetPixelRect(true);
        out.viewportPixels = camera->GetCameraTargetRect();
        out.defaultTargetFormat = GetGraphicsCaps().GetDefaultFormat(kDefaultFormatLDR, kActiveColorSpace);
        out.dynamicallyScalable = camera->IsDynamicallyScaled();
        // No camera renders both eyes into one target without an XR device.
        out.stereoForVR = false;
        if (const RenderTexture* target = camera->GetTargetTexture())
        {
            out.targetWidth = target->GetDescriptor().width;
            out.targetHeight = target->GetDescriptor().height;
        }
        return true;
    }
}

void InstallCameraGraphicsHooks()
{
    GetRenderTargetCameraHooks().getRenderingCamera = &DescribeRenderingCamera;
    GetRenderBufferManagerHooks().getCurrentCameraPixelSize = &CurrentCameraPixelSize;
    GetGrabPassHooks().describeCurrentCamera = &DescribeGrabCamera;
    SetRenderSurfaceReleaseHook([](RenderSurfaceBase* surface) { Camera::OnRenderSurfaceReleased(surface, nullptr); });
}
