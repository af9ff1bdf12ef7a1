#pragma once
// What render targets need of the camera code, which fills these slots: the
// camera rendering now, for binding, and the notice that a texture goes. Empty,
// no camera renders: targets get viewports of their own size and the back
// buffer the display's.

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
    // Before a texture's surfaces go: the cameras drawing into it go back to the screen.
    void (*targetTextureReleased)(RenderTexture& texture) = nullptr;
};
RenderTargetCameraHooks& GetRenderTargetCameraHooks();
