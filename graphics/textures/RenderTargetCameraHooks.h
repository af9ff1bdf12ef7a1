#pragma once
// What binding a render target needs of the camera rendering now, filled by
// the camera code. Empty, no camera renders: targets get viewports of their
// own size and the back buffer the display's.

#include "core/math/Rectf.h"

class RenderTexture;

struct RenderingCameraViewport
{
    // The camera's pixel rectangle, and its viewport rectangle normalized to `target`.
    Rectf pixelRect;
    Rectf normalizedRect;
};

struct RenderTargetCameraHooks
{
    // False when there is no current camera or it is not rendering at this moment.
    bool (*getRenderingCamera)(const RenderTexture* target, RenderingCameraViewport& out) = nullptr;
};
RenderTargetCameraHooks& GetRenderTargetCameraHooks();
