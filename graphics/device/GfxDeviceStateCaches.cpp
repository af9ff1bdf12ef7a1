#include "graphics/device/GfxDeviceStateCaches.h"

#include <cstring>
#include <type_traits>

namespace
{
// Descriptions are keys compared as bytes: a copy with every padding byte zero.
GfxRasterState RasterKey(const GfxRasterState& state)
{
    GfxRasterState key;
    std::memset(static_cast<void*>(&key), 0, sizeof(key));
    key.cullMode = state.cullMode;
    key.depthBias = state.depthBias;
    key.slopeScaledDepthBias = state.slopeScaledDepthBias;
    key.depthClip = state.depthClip;
    key.conservative = state.conservative;
    return key;
}

// These descriptions are bytes only: their copies have no padding to clear.
static_assert(std::has_unique_object_representations_v<GfxBlendState> && std::has_unique_object_representations_v<GfxDepthState> &&
              std::has_unique_object_representations_v<GfxStencilState>);
}  // namespace

const DeviceBlendState* GfxDeviceStateCaches::GetBlendState(const GfxBlendState& state)
{
    return &blend.GetOrCreate(state, [](const GfxBlendState& key) { return DeviceBlendState{key}; });
}

const DeviceDepthState* GfxDeviceStateCaches::GetDepthState(const GfxDepthState& state)
{
    return &depth.GetOrCreate(state, [](const GfxDepthState& key) { return DeviceDepthState{key}; });
}

const DeviceStencilState* GfxDeviceStateCaches::GetStencilState(const GfxStencilState& state)
{
    return &stencil.GetOrCreate(state, [](const GfxStencilState& key) { return DeviceStencilState{key}; });
}

const DeviceRasterState* GfxDeviceStateCaches::GetRasterState(const GfxRasterState& state)
{
    return &raster.GetOrCreate(RasterKey(state), [](const GfxRasterState& key) { return DeviceRasterState{key}; });
}
