#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "rendering/camera/RendererLightingSelection.h"

struct ActiveLight;
struct BuiltinShaderParamValues;
class GfxDevice;
class Matrix4x4f;
class ShaderKeywordSet;
class ShaderPropertySheet;
struct Vector2f;
struct Vector4f;

// One baked or realtime lightmap of the lightmap settings' snapshot.
struct LightmapEntry
{
    TextureID color = 0;
    TextureID directional = 0;
    TextureID shadowMask = 0;
};

// The lightmaps a draw reads; not the stored lightmap record of the lighting code.
struct LightmapSnapshot
{
    int32_t directionalMode = 0; // 1: combined directional
    const LightmapEntry* baked = nullptr;
    int32_t bakedCount = 0;
    const LightmapEntry* realtime = nullptr;
    int32_t realtimeCount = 0;

    // An index past the count reads an all-zero entry.
    LightmapEntry Baked(uint32_t index) const;
    LightmapEntry Realtime(uint32_t index) const;
};

// An object's {baked, realtime} lightmap indices; 0xFFFE and 0xFFFF are none.
struct ObjectLightmapIndices
{
    uint16_t baked = 0xFFFF;
    uint16_t realtime = 0xFFFF;
};

// Per-object lightmap and shadow-mask set-up shared by every loop; textures go
// into the builtin values of `builtins`.
// Binds the default 2D texture in every lightmap slot, so a draw job starts from
// no lightmap whatever an earlier job left bound.
void SetDefaultLightmapTextures(BuiltinShaderParamValues& builtins);
void SetupLightmapKeywords(BuiltinShaderParamValues& builtins, const LightmapSnapshot& data, ObjectLightmapIndices indices,
                           ShaderKeywordSet& keywords, bool keywordsOnly);
void SetupOcclusionMaskSelector(BuiltinShaderParamValues& builtins, bool shadowMaskMixing, const ActiveLight& light, ShaderKeywordSet& keywords);
void SetupShadowMaskTexture(BuiltinShaderParamValues& builtins, bool use, const LightmapSnapshot& data, ObjectLightmapIndices indices,
                            ShaderKeywordSet& keywords, bool setKeyword);
void SetupLightShadowMask(BuiltinShaderParamValues& builtins, bool shadowMaskMixing, const ActiveLight& light, const LightmapSnapshot& data,
                          ObjectLightmapIndices indices, ShaderKeywordSet& keywords);

void SetLightmapDecodeValues(const Vector4f& baked, const Vector4f& realtime, ShaderPropertySheet& sheet);
void SetDeviceWorldMatrix(GfxDevice& device, const Matrix4x4f& matrix, uint8_t transformType);
// (1 - exp(-(a b)^2), 1).
Vector2f FlareFadeFactor(float a, float b);
