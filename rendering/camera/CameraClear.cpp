// A camera's clear of its target and its sky.

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/PlayerSettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/ProjectionHelpers.h"

namespace
{
    ProfilerMarker s_ClearMarker(kProfilerCategoryRender, "Clear");

    enum CameraClearFlags : uint32_t
    {
        kClearSkybox = 1,
        kClearSolidColor = 2,
        kClearDepthOnly = 3,
        kClearNothing = 4,
    };

    // The background is authored in gamma space; a linear target stores it converted.
    bool TargetIsLinear(GfxDevice& device)
    {
        const GfxDeviceType type = device.GetRenderer();
        if (type == kGfxRendererMetal || type == kGfxRendererOpenGLES3x)
            return GetActiveColorSpace() == 1;
        return device.GetSRGBWrite();
    }

    // Whether exactly this set is bound: a set sharing only its first colour
    // (another camera's second buffer or its own depth) is another target, and
    // so are its surfaces bound at another level, face or slice than the camera's.
    bool IsBound(GfxDevice& device, int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth)
    {
        if (device.GetActiveRenderTargetCount() != count || device.GetActiveRenderDepthSurface() != depth)
            return false;
        if (device.GetActiveMipLevel() != 0 || device.GetActiveCubeFace() != -1 || device.GetActiveDepthSlice() != 0)
            return false;
        for (int32_t i = 0; i < count; ++i)
        {
            if (device.GetActiveRenderColorSurface(i) != colors[i])
                return false;
        }
        return true;
    }
}

Material* Camera::GetSkyboxMaterial() const
{
    const auto material = GetCameraRenderHooks().skyboxMaterial;
    return material != nullptr ? material(*this) : nullptr;
}

uint32_t Camera::GetClearMode(bool colorOnly) const
{
    uint32_t mode = 0;
    switch (m_ClearFlags)
    {
        case kClearSkybox:
            // No device asks for a colour clear under the sky: the sky covers every pixel.
            mode = GetSkyboxMaterial() != nullptr ? kGfxClearDepth | kGfxClearStencil : kGfxClearAll;
            break;
        case kClearSolidColor:
            mode = kGfxClearAll;
            break;
        case kClearDepthOnly:
            mode = kGfxClearDepth | kGfxClearStencil;
            break;
        default:
            break;
    }
    return colorOnly ? mode & kGfxClearColor : mode;
}

ColorRGBA Camera::GetClearColor() const
{
    if (m_ClearFlags == kClearSkybox && GetSkyboxMaterial() != nullptr)
        return ColorRGBA(0, 0, 0, 0);
    ColorRGBA color = m_BackGroundColor;
    GfxDevice* device = GetGfxDevice();
    if (device != nullptr && TargetIsLinear(*device))
        color = ColorRGBA(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
    return color;
}

void Camera::ClearRenderTarget(const ColorRGBA& color, bool colorOnly)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    // The camera draws into what its clear binds, so a camera that clears
    // nothing binds its target too rather than draw into the last one bound.
    // Binding the bound target again would end the device's pass and turn a
    // later camera's clear into a whole-target load clear.
    if (m_CurrentTargetTexture == nullptr && m_ExplicitTargetBuffers && m_TargetColorBuffers[0] != nullptr)
    {
        // Buffers from script go as one set, with the screen's depth when none was given.
        RenderSurfaceBase* depth = m_TargetDepthBuffer != nullptr ? m_TargetDepthBuffer : device->GetBackBufferDepthSurface();
        if (!IsBound(*device, m_TargetColorBufferCount, m_TargetColorBuffers, depth))
            RenderTexture::SetActiveMultiple(m_TargetColorBufferCount, m_TargetColorBuffers, depth, m_TargetBufferTextures[0], 0, -1, 0, 0);
    }
    else
    {
        RenderTexture* texture = m_CurrentTargetTexture;
        RenderSurfaceBase* surface = texture != nullptr ? texture->GetColorSurface() : device->GetBackBufferColorSurface();
        RenderSurfaceBase* depth = texture != nullptr ? texture->GetDepthSurface() : nullptr;
        if (depth == nullptr)
            depth = device->GetBackBufferDepthSurface();
        if (surface == nullptr || !IsBound(*device, 1, &surface, depth))
            RenderTexture::SetActive(texture, 0, -1, 0, 0);
    }
    // Stereo eye rectangles are never needed: no camera renders in stereo without an XR device.
    const RectInt pixels = RoundRectfToRectInt(GetCameraTargetRect());
    device->SetViewport(pixels);
    if (m_ClearFlags == kClearNothing)
        return;
    CameraRenderMarkerScope marker(s_ClearMarker);
    device->SetScissorRect(pixels);
    device->Clear(GetClearMode(colorOnly), color, 1.0f, 0);
    device->DisableScissor();
}

void Camera::RenderSkybox()
{
    if (m_ClearFlags != kClearSkybox)
        return;
    Material* material = GetSkyboxMaterial();
    const CameraRenderHooks& hooks = GetCameraRenderHooks();
    ExecuteCameraEvent(kCameraEventBeforeSkybox);
    if (material != nullptr && hooks.drawSkybox != nullptr)
        hooks.drawSkybox(*material, *this);
    ExecuteCameraEvent(kCameraEventAfterSkybox);
}
