#pragma once
// Copies of texel data between textures without drawing: checks in a fixed
// order (each refusal logged), the CPU copies of readable textures kept in step,
// then the device's copy.

#include "graphics/textures/GraphicsFormat.h"

class Texture;

// The format a texture's texels are copied and read back in; 0 for textures without one.
GraphicsFormat GetCopyTextureGraphicsFormat(const Texture& texture);
