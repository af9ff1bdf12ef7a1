#pragma once
// Converting a cube render texture into an equirectangular image: the left
// eye fills the upper half of the target, the right eye the lower half,
// anything else the whole target.

#include <cstdint>

#include "core/math/Rectf.h"

class RenderTexture;

enum EquirectResult : int32_t
{
    kEquirectDone = 0,
    kEquirectSourceNotCube,
    kEquirectTargetMissing,
    kEquirectTargetNot2D,
};

struct RenderTextureEquirectHooks
{
    // Blits `source` into `destination` (normalized target coordinates) with
    // pass 0 of the cached "Hidden/Internal-CubemapToEquirect" material; false
    // when that shader cannot be found. Empty until shaders, materials and
    // blits exist: the shader counts as missing.
    bool (*blitCubemapToEquirect)(RenderTexture& source, RenderTexture& target, const Rectf& destination) = nullptr;
};
RenderTextureEquirectHooks& GetRenderTextureEquirectHooks();

// The argument results are raised as exceptions by the managed call.
EquirectResult ConvertRenderTextureToEquirect(RenderTexture& source, RenderTexture* target, int32_t eye);
// The part of the target an eye fills (0 left, 1 right, others mono).
Rectf EquirectDestinationForEye(int32_t eye);
