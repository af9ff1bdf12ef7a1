#pragma once
// The state objects the device client hands out: a copy of the description and,
// once the render thread has made it, the real device's object.

#include <memory>
#include <vector>

#include "graphics/device/GfxRenderStates.h"

struct ClientBlendState : DeviceBlendState
{
    const DeviceBlendState* real = nullptr;
};
struct ClientDepthState : DeviceDepthState
{
    const DeviceDepthState* real = nullptr;
};
struct ClientStencilState : DeviceStencilState
{
    const DeviceStencilState* real = nullptr;
};
struct ClientRasterState : DeviceRasterState
{
    const DeviceRasterState* real = nullptr;
};

// One record per distinct description, kept for the client's life.
struct GfxClientStateCaches
{
    std::vector<std::unique_ptr<ClientBlendState>> blend;
    std::vector<std::unique_ptr<ClientDepthState>> depth;
    std::vector<std::unique_ptr<ClientStencilState>> stencil;
    std::vector<std::unique_ptr<ClientRasterState>> raster;
};
