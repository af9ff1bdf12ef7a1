#pragma once

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/TextureFormat.h"

// Which mip levels of a texture reach the device: levels are dropped from the top
// for the master texture limit, but not so many that a side of the first kept
// level falls below 8 texels, and as many more as a side above the device's
// maximum texture size needs.

// The first uploaded level of Crunch data: `mipsToDrop` after the rule above.
int32_t ComputeCrunchMipsToDrop(int32_t mipsToDrop, int32_t mipCount, int32_t width, int32_t height);

// The kept levels of one face: width and height become the first kept level's,
// `mipsSkipped` the dropped count, `firstLevelOffset` where that level starts and
// `dataSize` the bytes of the kept levels. False when the first kept level is still
// larger than the device allows (the caller then uploads a placeholder).
bool ComputeTextureLevelLayout(int32_t dimension, int32_t mipsToDrop, TextureFormat format, int32_t mipCount, int32_t& width, int32_t& height,
                               int32_t& mipsSkipped, uint64_t& firstLevelOffset, uint64_t& dataSize, bool preProcessed,
                               const void* platformBlob);

// The format a block-compressed TextureFormat is decoded into on the processor:
// half floats for BC6H, shared exponent for the HDR ASTC formats, where the device
// samples them; RGBA bytes otherwise.
GraphicsFormat GetDecompressionTargetFormat(TextureFormat format);

// Fills the texture store's slots with the functions above (start-up).
void InstallTextureUploadLayoutHooks();
