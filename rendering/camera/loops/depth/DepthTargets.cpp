/*
 * Picks a colour and a depth surface, possibly from different owners, and binds the pair through
 * RenderTexture. Textures whose surfaces are read here directly are created first, and a failed
 * creation in the binding functions returns false before the active targets change.
 */
#include "rendering/camera/loops/depth/DepthTargets.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"

namespace
{
    bool EnsureCreated(RenderTexture& texture)
    {
        return texture.IsCreated() || texture.Create();
    }
}

RenderSurfaceBase* CameraTargetDepthSurface(Camera& camera)
{
    // A target that cannot be created falls through to the sources below, but a created one ends
    // the search whatever its GetDepthSurface returns.
    if (RenderTexture* target = camera.GetCurrentTargetTexture(); target != nullptr && EnsureCreated(*target))
        return target->GetDepthSurface();
    if (RenderSurfaceBase* depth = camera.GetTargetDepthBuffer())
        return depth;
    GfxDevice* device = GetGfxDevice();
    return device != nullptr ? device->GetBackBufferDepthSurface() : nullptr;
}

bool BindWithCameraDepth(Camera& camera, RenderTexture& texture, bool wholeTexture)
{
    if (wholeTexture)
        return RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    if (!EnsureCreated(texture))
        return false;
    RenderSurfaceBase* color = texture.GetColorSurface();
    return RenderTexture::SetActiveMultiple(1, &color, CameraTargetDepthSurface(camera), &texture, 0, -1, 0, 0);
}

bool BindColorAndDepthTargets(RenderTexture* colorTarget, RenderTexture& depth)
{
    GfxDevice* device = GetGfxDevice();
    // The null test on colorTarget must precede the dereference; null is valid and selects the
    // back buffer's colour, which is why a device is required.
    if (device == nullptr || !EnsureCreated(depth) || (colorTarget != nullptr && !EnsureCreated(*colorTarget)))
        return false;
    RenderSurfaceBase* color = colorTarget != nullptr ? colorTarget->GetColorSurface() : device->GetBackBufferColorSurface();
    return RenderTexture::SetActiveMultiple(1, &color, depth.GetDepthSurface(), colorTarget, 0, -1, 0, 0);
}
