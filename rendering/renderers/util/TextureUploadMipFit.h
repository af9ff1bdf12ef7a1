#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GraphicsFormat.h"

// The first level of a 2D upload: the requested skip, lowered while a side of that
// level would be 7 texels or less, kept within the chain, then raised while a side
// exceeds the device's maximum texture size.
uint32_t ChooseUploadMipLevel(int32_t requestedSkip, int32_t mipCount, int32_t width, int32_t height);

// Uploads the levels from the chosen first one (data holds the whole chain, level 0
// first) to the current device. Width and height become the uploaded top level's,
// `firstMip` the chosen level. True when that level fits the device's maximum size.
bool UploadTextureWithMipFit(TextureID texture, int32_t requestedSkip, GraphicsFormat format, int32_t mipCount, int32_t& width,
                             int32_t& height, int32_t& firstMip, uint32_t uploadFlags, const void* data);

// What an upload uses for a format the device may lack: BC6H data as half floats and
// HDR ASTC as shared-exponent where the device samples those, RGBA bytes otherwise.
GraphicsFormat GetUploadFallbackFormat(GraphicsFormat format);
