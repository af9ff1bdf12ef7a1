#pragma once
// Depth-stencil states, keyed by the device's depth and stencil state handles
// and what the depth attachment has, made once and kept for the device's life.

#include <cstdint>
#include <memory>

#include "graphics/device/GfxDoubleCache.h"

class MTLDepthStencilState;
class MTLDevice;
struct DeviceDepthState;
struct DeviceStencilState;
struct MTLDepthStencilDescriptor;

// Compared as bytes: build it zeroed.
struct MetalDepthStencilKey
{
    const DeviceDepthState* depth;
    // Null: no stencil test.
    const DeviceStencilState* stencil;
    // Only separates entries; the state does not depend on it.
    uint8_t invertProjection;
    uint8_t depthPresent;
    uint8_t stencilPresent;
    uint8_t padding[5];
};
static_assert(sizeof(MetalDepthStencilKey) == 24);

MetalDepthStencilKey MakeDepthStencilKey(const DeviceDepthState* depth, const DeviceStencilState* stencil, bool invertProjection,
                                         bool depthPresent, bool stencilPresent);

// Depth is stored reversed, so the ordering comparisons of depth tests are mirrored.
uint32_t MapDepthCompareFunction(int32_t code);
uint32_t MapStencilCompareFunction(int32_t code);
MTLDepthStencilDescriptor BuildDepthStencilDescriptor(const MetalDepthStencilKey& key);

using MetalDepthStencilCache = GfxDoubleCache<MetalDepthStencilKey, std::shared_ptr<MTLDepthStencilState>>;
const std::shared_ptr<MTLDepthStencilState>& GetDepthStencilState(MetalDepthStencilCache& cache, MTLDevice& device,
                                                                 const MetalDepthStencilKey& key);
