// What graphics code asks of the camera rendering now: its viewport for
// target binding, its pixel size for camera-relative temporaries, and its
// view for grab passes; the blits command buffers run; and the cameras and
// render passes a released surface was the target of.

#include "graphics/device/GraphicsCaps.h"
#include "core/math/Vector3f.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/textures/RenderBufferManagerHooks.h"
#include "graphics/textures/RenderTargetCameraHooks.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraBlit.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/passes/NativeRenderPasses.h"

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

    // A material blit draws the material's passes; without one the textures choose the copy.
    void CommandBufferBlit(Texture* source, RenderTexture* target, Material* material, int32_t pass, const float scale[2], const float offset[2],
                           int32_t sourceSlice, int32_t destinationSlice, uint32_t flags)
    {
        GlobalShaderState* sheet = GetGlobalShaderState();
        if (sheet == nullptr)
            return;
        const Vector2f scaleValue(scale[0], scale[1]), offsetValue(offset[0], offset[1]);
        if (material != nullptr)
        {
            if (!BlitWithMaterialThroughDisplayToneMap(*sheet, source, target, destinationSlice, *material, pass, flags, scaleValue, offsetValue))
                BlitWithMaterial(*sheet, source, target, destinationSlice, *material, pass, flags, -1, scaleValue, offsetValue);
        }
        else
            BlitTextureToTarget(*sheet, source, target, sourceSlice, destinationSlice, scaleValue, offsetValue, flags);
    }
}

void InstallCameraGraphicsHooks()
{
    GetCommandBufferExecutionHooks().blit = &CommandBufferBlit;
    GetRenderTargetCameraHooks().getRenderingCamera = &DescribeRenderingCamera;
    GetRenderTargetCameraHooks().targetTextureReleased = &Camera::OnTargetTextureReleased;
    GetRenderBufferManagerHooks().getCurrentCameraPixelSize = &CurrentCameraPixelSize;
    GetGrabPassHooks().describeCurrentCamera = &DescribeGrabCamera;
    SetRenderSurfaceReleaseHook([](RenderSurfaceBase* surface) {
        Camera::OnRenderSurfaceReleased(surface, nullptr);
        ForgetReleasedPassSurface(surface);
    });
}
