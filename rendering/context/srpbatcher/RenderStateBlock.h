#pragma once
// Render state a draw loop puts in place of a pass's own: the parts named by
// the mask, created as device state objects once per draw-loop call.

#include <cstdint>

#include "graphics/device/GfxRenderStates.h"

class GfxDevice;
struct DeviceRenderStateOverride;

struct RenderStateBlock
{
    enum Mask : int32_t
    {
        kBlend = 1,
        kRaster = 2,
        kDepth = 4,
        kStencil = 8,
    };
    GfxBlendState blend;
    GfxRasterState raster;
    GfxDepthState depth;
    GfxStencilState stencil;
    int32_t stencilReference = 0;
    int32_t mask = 0;
};

// The device state objects of the masked parts, with the stencil reference.
DeviceRenderStateOverride CreateRenderStateObjects(GfxDevice& device, const RenderStateBlock& block);
