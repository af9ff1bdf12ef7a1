#pragma once
// The device's four render-state caches. Equal descriptions give the same
// state handle (the address of the cache's copy of the description), from any
// thread; handles stay valid until the caches are destroyed.

#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxStateCache.h"

struct GfxDeviceStateCaches
{
    const DeviceBlendState* GetBlendState(const GfxBlendState& state);
    const DeviceDepthState* GetDepthState(const GfxDepthState& state);
    const DeviceStencilState* GetStencilState(const GfxStencilState& state);
    const DeviceRasterState* GetRasterState(const GfxRasterState& state);

    GfxStateCache<GfxBlendState, DeviceBlendState> blend;
    GfxStateCache<GfxDepthState, DeviceDepthState> depth;
    GfxStateCache<GfxStencilState, DeviceStencilState> stencil;
    GfxStateCache<GfxRasterState, DeviceRasterState> raster;
};
