#pragma once

#include <cstdint>

// Decodes a first-generation PVRTC image (opaque or translucent) into RGBA bytes,
// rows of destinationWidth pixels. Width and height are powers of two; the source
// holds at least 2x2 words (the dispatcher checks its length).
void DecodePVRTC(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth, bool twoBitsPerPixel);
