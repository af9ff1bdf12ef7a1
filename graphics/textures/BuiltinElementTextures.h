#pragma once
// The builtin textures with more than one element or a depth: cubes, volumes and
// the array defaults. Each is 1 mip, hide flags 61, filled, uploaded and named;
// null (logged by the texture class) when the device refuses the format.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

class Texture;

// A 1 x 1 cube with `color` (bytes R, G, B, A) on all six faces, clamped.
Texture* MakeBuiltinCube(const char* name, const uint8_t color[4], GraphicsFormat format);
// `texels` holds width x height x depth texels of the format, slice after slice.
Texture* MakeBuiltinVolume(const char* name, int32_t width, int32_t height, int32_t depth, GraphicsFormat format, const uint8_t* texels);
// A 1 x 1 array of one slice, and a 1 x 1 array of one cube, all of `color`.
Texture* MakeBuiltin2DArray(const char* name, const uint8_t color[4], GraphicsFormat format);
Texture* MakeBuiltinCubeArray(const char* name, const uint8_t color[4], GraphicsFormat format);
