#pragma once
// Maps the older format descriptions (render-texture format numbers, depth bit
// counts) onto graphics formats with the help of the device capabilities.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

// Number 7 and 9 come from the capabilities' defaults; the others from a fixed table.
GraphicsFormat GetGraphicsFormatForRenderTextureFormat(int32_t number, bool srgb);
// Mode 2 is sRGB, mode 0 follows the active colour space, other modes are linear.
GraphicsFormat GetGraphicsFormatForRenderTextureFormatMode(int32_t number, int32_t readWriteMode);
GraphicsFormat GetDepthFormatForBits(int32_t bits);
// A supported depth format of the same stencil kind, larger (search-up flag in
// bit 0) or smaller; 0 when there is none.
GraphicsFormat GetCompatibleDepthFormat(GraphicsFormat format, uint32_t flags);
