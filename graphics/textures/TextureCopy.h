#pragma once
// Copies of texel data between textures without drawing: checks in a fixed
// order (each refusal logged), the CPU copies of readable textures kept in step,
// then the device's copy.

#include "graphics/textures/GraphicsFormat.h"

class Texture;

// The format a texture's texels are copied and read back in; 0 for textures without one.
GraphicsFormat GetCopyTextureGraphicsFormat(const Texture& texture);

// Each refusal is logged and answers false; true when the device copy was issued.
bool CopyTexture(Texture* source, Texture* destination);
bool CopyTextureSliceAllMips(Texture* source, int32_t sourceElement, Texture* destination, int32_t destinationElement);
bool CopyTextureSlice(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination, int32_t destinationElement,
                      int32_t destinationMip);
bool CopyTextureRegion(Texture* source, int32_t sourceElement, int32_t sourceMip, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                       int32_t sourceHeight, Texture* destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
                       int32_t destinationY);

// The checks shared with texture conversion.
bool ValidateCopyTextureTextures(Texture* source, Texture* destination);
bool ValidateCopyTextureElementAndMip(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination,
                                      int32_t destinationElement, int32_t destinationMip);
