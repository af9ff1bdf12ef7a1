#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/FastPropertyName.h"

// The value of a texture property as the sheet stores it (36 bytes, read raw by
// pass application). Companion indices count from the first vector property of
// the sheet, so inserting properties of other types never invalidates them.
struct TexEnv
{
    TextureID texture;
    // Dimension of the bound texture: 0 or 1 any, 2 2D, 3 3D, 4 cube, 5 2D array,
    // 6 cube array; -1 = not set.
    int32_t dimension;
    // Dimension the shader declares; 1 accepts any texture.
    int32_t declaredDimension;
    int32_t vrUsage;
    int32_t multisampled;
    // Builtin texture bound while none is set ("white", "black", ...); -1 = none.
    FastPropertyName defaultTextureName;
    // -1 until the companion vector has been looked up.
    int32_t scaleOffsetIndex;
    int32_t texelSizeIndex;
    int32_t hdrDecodeIndex;

    // Binds a texture; a dimension the property does not accept is logged and kept.
    void SetTexture(TextureID id, int32_t textureDimension, int32_t textureVRUsage, int32_t multisampledFlag, FastPropertyName propertyName);
};
static_assert(sizeof(TexEnv) == 36, "pass application reads texture values raw");

// The names a texture operation works with. A companion name of -1 is formed on
// demand from the texture's name and the suffix "_ST", "_TexelSize" or "_HDR".
struct TextureNameSet
{
    FastPropertyName name;
    FastPropertyName scaleOffsetName;
    FastPropertyName texelSizeName;
    FastPropertyName hdrDecodeName;
};

// What a shader declares for a texture property: the dimension it accepts and
// the builtin texture bound while none is set.
struct DeclaredTextureDefault
{
    int32_t dimension;
    FastPropertyName defaultTextureName;
};

// A complete binding handed over by callers that already know the texture's
// companion values.
struct TextureBinding
{
    TextureID texture;
    int32_t dimension;
    int32_t vrUsage;
    // 1 binds the multisampled surface.
    uint8_t multisampled;
    float texelSize[4];
    float hdrDecode[4];
};
