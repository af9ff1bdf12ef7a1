#pragma once

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

// Rebuilds levels 1 .. mipCount - 1 of one uncompressed image (a 2D image, one
// face or element, or a volume) from level 0; the levels lie back to back from
// `data`. Each level is filtered from the one above it.
void GenerateMipMaps(uint8_t* data, int32_t width, int32_t height, int32_t depth, int32_t mipCount, GraphicsFormat format);
