#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

// Decodes one compressed image (PVRTC, ETC, ETC2, unsigned EAC, ASTC) into
// uncompressed pixels; sRGB formats decode as their linear twins. The destination
// is destinationWidth x destinationHeight pixels, at least the source's size, in
// the destination format, which must be one the path writes: PVRTC writes RGBA
// bytes (8); ETC writes 5-6-5 (69, ETC and ETC2 RGB), 4-4-4-4 (66, ETC2 with
// alpha) or RGBA bytes (8); EAC R writes one byte (5) or RGBA bytes (R, 0, 0, 255);
// EAC RG two bytes (6) or RGBA bytes (R, G, 0, 255); ASTC writes destination
// formats 8, 48, 52 and 73.
//
// False when the source is null, shorter than the image's blocks, the destination
// is smaller than the source or not a format of the path, a PVRTC size is not a
// power of two, the ASTC library fails (a destination that needs more blocks than
// the source holds among its reasons), or the source format is not one of those
// families (DXT/BC formats, signed EAC and uncompressed formats among them).
// Whether an image of the size can be decoded from one format into the other at
// all: the checks above that do not look at the data.
bool CanDecompressCompressedImage(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, int32_t width, int32_t height);
bool DecompressCompressedImage(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, int32_t width, int32_t height,
                               const void* source, size_t sourceSize, int32_t destinationWidth, int32_t destinationHeight,
                               void* destination);
// The same; the caller has already addressed the level, so the mip is not used.
bool DecompressCompressedMipImage(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, int32_t width, int32_t height,
                                  int32_t mip, const void* source, size_t sourceSize, int32_t destinationWidth,
                                  int32_t destinationHeight, void* destination);
