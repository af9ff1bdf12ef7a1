/*
 * Turns an object's lightmap indices and a light's baking settings into shader keywords, builtin
 * textures and the occlusion channel selector. Lightmap textures come from a LightmapSnapshot,
 * whose lookups tolerate indices past the end. Keywords are set both on and off, so one object's
 * choice does not carry over to the next. For a shadow-masked light, the selector step runs before
 * the texture step, which has the last word on the shadow-mask keyword.
 */
#include "rendering/camera/drawing/LightmapKeywords.h"

#include <cmath>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/context/LightCullingTypes.h"

namespace
{
    constexpr int32_t kBakeTypeMixed = 1;
    constexpr int32_t kMixedLightingShadowmask = 2;

    void SetBuiltinTexture(BuiltinShaderParamValues& builtins, int32_t index, TextureID texture)
    {
        WriteBuiltinTexture(builtins, index, texture, kTexDim2D);
    }

    bool IsShadowMaskLight(const ActiveLight& light)
    {
        // Both conditions are needed: a mixed light in another mixing mode does not use the shadow
        // mask.
        return light.bakingOutput.lightmapBakeType == kBakeTypeMixed && light.bakingOutput.mixedLightingMode == kMixedLightingShadowmask;
    }

    TextureID WhiteTextureID()
    {
        const Texture2D* white = GetWhiteTexture();
        return white != nullptr ? white->GetTextureID() : 0;
    }
}

LightmapEntry LightmapSnapshot::Baked(uint32_t index) const
{
    // Counts default to 0, so an unfilled snapshot returns the zero entry without touching its
    // null pointer.
    return index < uint32_t(bakedCount) ? baked[index] : LightmapEntry{};
}

LightmapEntry LightmapSnapshot::Realtime(uint32_t index) const
{
    return index < uint32_t(realtimeCount) ? realtime[index] : LightmapEntry{};
}

void SetDefaultLightmapTextures(BuiltinShaderParamValues& builtins)
{
    const TextureID fallback = GetDefaultTextureIDForDimension(kTexDim2D);
    // The shadow-mask slot is not among these; SetupShadowMaskTexture binds it.
    for (int32_t slot : { kPerDrawLightmap, kPerDrawLightmapInd, kPerDrawDynamicLightmap, kPerDrawDynamicDirectionality })
        SetBuiltinTexture(builtins, slot, fallback);
}

void SetupLightmapKeywords(BuiltinShaderParamValues& builtins, const LightmapSnapshot& data, ObjectLightmapIndices indices,
                           ShaderKeywordSet& keywords, bool keywordsOnly)
{
    const bool baked = IsLightmapIndex(indices.baked);
    const bool realtime = IsLightmapIndex(indices.realtime);
    // Either kind of lightmap is enough. With no baked index, a valid realtime index and mode 1,
    // this keyword and the dynamic one go on while the baked one goes off.
    keywords.Set(kKeywordDirLightmapCombined, (baked || realtime) && data.directionalMode == 1);
    keywords.Set(kKeywordLightmapOn, baked);
    // With keywordsOnly the bound textures stay as they are, so the caller must not rely on them
    // matching this object.
    if (baked && !keywordsOnly)
    {
        const LightmapEntry entry = data.Baked(indices.baked);
        SetBuiltinTexture(builtins, kPerDrawLightmap, entry.color);
        SetBuiltinTexture(builtins, kPerDrawLightmapInd, entry.directional);
    }
    keywords.Set(kKeywordDynamicLightmapOn, realtime);
    if (realtime && !keywordsOnly)
    {
        const LightmapEntry entry = data.Realtime(indices.realtime);
        SetBuiltinTexture(builtins, kPerDrawDynamicLightmap, entry.color);
        if (data.directionalMode != 0)
            SetBuiltinTexture(builtins, kPerDrawDynamicDirectionality, entry.directional);
    }
}

void SetupOcclusionMaskSelector(BuiltinShaderParamValues& builtins, bool shadowMaskMixing, const ActiveLight& light, ShaderKeywordSet& keywords)
{
    const int32_t channel = light.bakingOutput.occlusionMaskChannel;
    Vector4f selector(0, 0, 0, 0);
    // Channel 2 gives (0, 0, 1, 0). A channel outside 0 to 3, such as -1, falls back to the first
    // component, so the selector always has exactly one 1.
    selector[channel >= 0 && channel < 4 ? channel : 0] = 1;
    WriteBuiltinVector(builtins, kPerDrawOcclusionMaskSelector, selector);
    if (IsShadowMaskLight(light))
    {
        keywords.Enable(kKeywordShadowsShadowmask);
        // For a shadow-mask light the caller decides on mixing; for other lights it follows from a
        // nonzero bakeCategory.
        keywords.Set(kKeywordLightmapShadowMixing, shadowMaskMixing);
    }
    else
    {
        keywords.Disable(kKeywordShadowsShadowmask);
        keywords.Set(kKeywordLightmapShadowMixing, light.bakeCategory != 0);
    }
}

void SetupShadowMaskTexture(BuiltinShaderParamValues& builtins, bool use, const LightmapSnapshot& data, ObjectLightmapIndices indices,
                            ShaderKeywordSet& keywords, bool setKeyword)
{
    // Zero stands for no mask, either because none is wanted or because the entry has none. Both
    // cases bind white, which reads as 1 in each channel, instead of leaving an earlier object's
    // mask in place.
    const TextureID mask = use ? data.Baked(indices.baked).shadowMask : 0;
    SetBuiltinTexture(builtins, kPerDrawShadowMask, mask != 0 ? mask : WhiteTextureID());
    // Follows the request, not the texture found: with use true and no mask in the entry, the
    // keyword is on and white is bound.
    if (setKeyword)
        keywords.Set(kKeywordShadowsShadowmask, use);
}

void SetupLightShadowMask(BuiltinShaderParamValues& builtins, bool shadowMaskMixing, const ActiveLight& light, const LightmapSnapshot& data,
                          ObjectLightmapIndices indices, ShaderKeywordSet& keywords)
{
    SetupOcclusionMaskSelector(builtins, shadowMaskMixing, light, keywords);
    // Must come second. The selector step enables the shadow-mask keyword from the light alone;
    // this call turns it off again when the object has no baked lightmap. The mixing keyword keeps
    // the selector step's value.
    SetupShadowMaskTexture(builtins, IsLightmapIndex(indices.baked) && IsShadowMaskLight(light), data, indices, keywords, true);
}

void SetLightmapDecodeValues(const Vector4f& baked, const Vector4f& realtime, ShaderPropertySheet& sheet)
{
    // Function statics, so the names are constructed once, on the first call.
    static const FastPropertyName bakedName("zeroza_Lightmap_HDR");
    static const FastPropertyName realtimeName("zeroza_DynamicLightmap_HDR");
    sheet.SetVector(bakedName, &baked.x, 0);
    sheet.SetVector(realtimeName, &realtime.x, 0);
}

void SetDeviceWorldMatrix(GfxDevice& device, const Matrix4x4f& matrix, uint8_t transformType)
{
    device.SetWorldMatrixAndType(matrix, transformType, nullptr);
}

Vector2f FlareFadeFactor(float a, float b)
{
    // Squaring makes the sign of either factor irrelevant. For a = 2 and b = 0.5, x is 1 and the
    // result is about (0.632, 1); a zero factor gives (0, 1).
    const float x = a * b;
    return Vector2f(1.0f - std::exp(-(x * x)), 1);
}
