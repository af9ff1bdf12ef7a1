/*
 * Checks the source and target of a cube-to-equirectangular conversion and hands the work to an
 * installable blit hook.
 */
#include "graphics/textures/RenderTextureEquirect.h"

#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureLog.h"

RenderTextureEquirectHooks& GetRenderTextureEquirectHooks()
{
    static RenderTextureEquirectHooks hooks;
    return hooks;
}

// Rectangles are x, y, width, height: on a target 1024 high, eye 0 covers rows 512 to 1023 and eye
// 1 rows 0 to 511.
Rectf EquirectDestinationForEye(int32_t eye)
{
    if (eye == 0)
        return Rectf{0.0f, 0.5f, 1.0f, 0.5f};
    if (eye == 1)
        return Rectf{0.0f, 0.0f, 1.0f, 0.5f};
    return Rectf{0.0f, 0.0f, 1.0f, 1.0f};
}

EquirectResult ConvertRenderTextureToEquirect(RenderTexture& source, RenderTexture* target, int32_t eye)
{
    if (source.GetDimension() != kTexDimCube)
        return kEquirectSourceNotCube;
    if (target == nullptr)
        return kEquirectTargetMissing;
    if (target->GetDimension() != kTexDim2D)
        return kEquirectTargetNot2D;
    // Result codes report bad arguments only; a missing hook or shader is logged.
    const auto blit = GetRenderTextureEquirectHooks().blitCubemapToEquirect;
    if (blit == nullptr || !blit(source, *target, EquirectDestinationForEye(eye)))
        LogRenderTextureError(0, "Unable to find shader used for Internal-CubemapToEquirect.");
    return kEquirectDone;
}
