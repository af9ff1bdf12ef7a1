#pragma once
// The small textures the engine makes at graphics start-up and keeps for the
// whole run: constant colours, lookup tables, noise, dither masks, black and
// default cubes and one default texture per dimension, plus the default
// texture bindings and the device's builtin texture properties.

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/TexEnv.h"

class Texture;
class Texture2D;

void CreateBuiltinTextures();
// Forgets the textures (the object system keeps them) and resets the dimension bindings.
void ResetBuiltinTextures();

Texture2D* GetWhiteTexture();
Texture2D* GetBlackTexture();
Texture2D* GetRedTexture();
Texture2D* GetGreyTexture();
Texture2D* GetLinearGreyTexture();
Texture2D* GetNormalMapTexture();
Texture2D* GetAttenuationTexture();
Texture2D* GetHaloTexture();
Texture* GetBlackCubeTexture();
Texture* GetDefaultTextureObjectForDimension(int32_t dimension);
TextureID GetDefaultTextureIDForDimension(int32_t dimension);
TextureID GetBlackTextureID();
TextureID GetBlackCubeTextureID();
const TexEnv& GetDefaultTextureForDimension(int32_t dimension, bool multisampled);
