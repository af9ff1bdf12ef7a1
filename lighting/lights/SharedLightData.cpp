/*
 * Holds one light's settings and keeps the values computed from them, such as spot terms, area
 * range, final colour and shader block, in step. Changes flow one way: loaded settings are first
 * brought into range by CheckConsistency, then Precalc derives the spot and area values, then the
 * final colour, and last the shader block that packs them all. Cookie parameters and matrices are
 * set by their own calls, which do not rebuild the shader block. The layer cull distances are the
 * one separately allocated part, owned by each instance and copied in full with it.
 */
#include "lighting/lights/SharedLightData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/ClampWithNaN.h"
#include "core/math/ColorUtility.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/textures/Texture.h"
#include "rendering/camera/lighting/LightClassification.h"
#include "rendering/context/LightCullingTypes.h"
#include "objects/settings/QualitySettings.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/GraphicsSettings.h"

namespace
{
    constexpr int32_t kTextureDimension3D = 3;
    constexpr int32_t kTextureDimensionCube = 4;
    constexpr int32_t kTextureDimension2DArray = 5;
    constexpr int32_t kTextureDimensionCubeArray = 6;
    constexpr float kPi = 3.1415927f;

    // Takes the full cone angle in degrees: 30 gives 15 degrees, about 0.2618 radians.
    float HalfAngleRadians(float fullAngleDegrees)
    {
        return fullAngleDegrees * 0.5f / 360.0f * 2.0f * kPi;
    }

    // Negative and NaN values become 0; std::max would keep NaN.
    float AtLeastZero(float value)
    {
        return value >= 0.0f ? value : 0.0f;
    }

    bool CookieKindFitsType(int32_t type, int32_t dimension)
    {
        const bool isCube = dimension == kTextureDimensionCube;
        // The other types sample their cookie as a flat texture: a volume or an array
        // would be bound where the loops expect a 2D one.
        const bool isFlat = !isCube && dimension != kTextureDimension3D && dimension != kTextureDimension2DArray &&
                            dimension != kTextureDimensionCubeArray;
        // Point lights sample by direction and so need a cube.
        return type == kLightPoint ? isCube : isFlat;
    }

    void LogLightError(const char* message, int32_t instanceID)
    {
        LogEntry entry;
        entry.message = message;
        entry.mode = kLogError;
        entry.instanceID = instanceID;
        LogMessage(entry);
    }
}

bool GetLightsUseLinearIntensity()
{
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    return settings != nullptr && settings->GetLightsUseLinearIntensity();
}

// Only the matrices need work here; the other settings start from their member initializers.
SharedLightData::SharedLightData(MemLabelId label)
    : ThreadSharedObject<SharedLightData>(label)
    , commandBuffers(label, CameraEventCommandBuffers::kLightEventCount)
{
    localToWorldNoScale.SetIdentity();
    worldToLocalNoScale.SetIdentity();
}

// Each member is listed by hand, so a field added to the class must be added here too, or a copied
// light silently falls back to its default. The layer distances are left out of the list on
// purpose: copying the pointer would have both objects free the same block.
SharedLightData::SharedLightData(MemLabelId label, const SharedLightData& source)
    : ThreadSharedObject<SharedLightData>(label)
    , ownerInstanceID(source.ownerInstanceID)
    , m_Color(source.m_Color)
    , m_CullingMask(source.m_CullingMask)
    , m_RenderingLayerMask(source.m_RenderingLayerMask)
    , m_Type(source.m_Type)
    , m_Shape(source.m_Shape)
    , m_Intensity(source.m_Intensity)
    , m_Range(source.m_Range)
    , m_AreaSize(source.m_AreaSize)
    , m_SpotAngle(source.m_SpotAngle)
    , m_InnerSpotAngle(source.m_InnerSpotAngle)
    , m_CookieSize(source.m_CookieSize)
    , spotCotangent(source.spotCotangent)
    , spotInverseCosine(source.spotInverseCosine)
    , m_RenderMode(source.m_RenderMode)
    , m_BakingOutput(source.m_BakingOutput)
    , m_Lightmapping(source.m_Lightmapping)
    , m_LightShadowCasterMode(source.m_LightShadowCasterMode)
    , hasCookie(source.hasCookie)
    , m_DrawHalo(source.m_DrawHalo)
    , m_Cookie(source.m_Cookie)
    , cookieParams(source.cookieParams)
    , m_ColorTemperature(source.m_ColorTemperature)
    , m_UseColorTemperature(source.m_UseColorTemperature)
    , m_Shadows(source.m_Shadows)
    , renderData(source.renderData)
    , finalColor(source.finalColor)
    , areaBoundingRange(source.areaBoundingRange)
    , localToWorldNoScale(source.localToWorldNoScale)
    , worldToLocalNoScale(source.worldToLocalNoScale)
    , m_UseBoundingSphereOverride(source.m_UseBoundingSphereOverride)
    , m_BoundingSphereOverride(source.m_BoundingSphereOverride)
    , m_UseViewFrustumForShadowCasterCull(source.m_UseViewFrustumForShadowCasterCull)
    , m_BounceIntensity(source.m_BounceIntensity)
    , commandBuffers(source.commandBuffers)
{
    // The pointer starts as null in the new object, so this call allocates a block of its own and
    // copies the values.
    if (source.layerShadowCullDistances != nullptr)
        SetLayerShadowCullDistances(source.layerShadowCullDistances);
}

SharedLightData::~SharedLightData()
{
    FreeLayerShadowCullDistances();
}

void SharedLightData::FreeLayerShadowCullDistances()
{
    if (layerShadowCullDistances == nullptr)
        return;
    // The label must be the one used for the allocation, which is the object's own.
    VISTREL_FREE(GetMemoryLabel(), layerShadowCullDistances);
    // Null marks "no distances", so a second call returns early and a later set allocates again.
    layerShadowCullDistances = nullptr;
}

void SharedLightData::SetLayerShadowCullDistances(const float* distances)
{
    if (distances == nullptr)
    {
        FreeLayerShadowCullDistances();
        return;
    }
    // An existing block is reused, since its size is fixed; pointers handed out earlier then see
    // the new values.
    if (layerShadowCullDistances == nullptr)
        layerShadowCullDistances = static_cast<float*>(VISTREL_MALLOC_ALIGNED(GetMemoryLabel(), kLayerCount * sizeof(float), 4));
    // The caller must supply kLayerCount floats, as no length is passed.
    std::memcpy(layerShadowCullDistances, distances, kLayerCount * sizeof(float));
}

void SharedLightData::Reset()
{
    m_Shadows.SetDefaults();
    FreeLayerShadowCullDistances();
    m_Color = ColorRGBA(1, 1, 1, 1);
    m_Type = kLightPoint;
    m_Shape = 0;
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_AreaSize = Vector2f(1, 1);
    m_SpotAngle = 30.0f;
    // The inner angle that ComputeInnerSpotAngleFromSpotAngle gives for the 30 degree cone above.
    m_InnerSpotAngle = 21.80208f;
    m_CookieSize = 10.0f;
    // This and the next value are the cotangent and inverse cosine of 15 degrees, half the default
    // cone. They must change together with the default angle, as Reset does not call Precalc.
    spotCotangent = 3.7320509f;
    spotInverseCosine = 1.0352762f;
    m_RenderMode = 0;
    m_Lightmapping = kLightmapBakeRealtime;
    m_LightShadowCasterMode = 0;
    hasCookie = 0;
    m_DrawHalo = false;
    m_CullingMask = 0xFFFFFFFFu;
    m_ColorTemperature = 6570.0f;
    m_UseColorTemperature = false;
    finalColor = ColorRGBA(1, 1, 1, 1);
    // Only the parameter block is emptied. The cookie id survives, so UpdateCookieParams has to
    // run before the block describes that cookie again.
    cookieParams.texture = 0;
    m_UseBoundingSphereOverride = false;
    m_BoundingSphereOverride = Vector4f(0, 0, 0, 0);
    m_UseViewFrustumForShadowCasterCull = true;
    m_RenderingLayerMask = 1;
    m_BounceIntensity = 1.0f;
}

void SharedLightData::DropCookieTheTypeCannotUse()
{
    const Texture* cookie = m_Cookie != 0 ? dynamic_instanceID_cast<Texture>(m_Cookie) : nullptr;
    // An id that does not resolve to a texture is kept, because its kind cannot be judged.
    if (cookie == nullptr)
        return;
    // A wrong kind is dropped without a message, while a spot cookie that is merely not square is
    // reported. Either way cookieParams is left alone and needs UpdateCookieParams afterwards.
    if (!CookieKindFitsType(m_Type, cookie->GetDimension()))
        m_Cookie = 0;
    else if (m_Type == kLightSpot && cookie->GetImageWidth() != cookie->GetImageHeight())
    {
        LogLightError("Spotlight cookies must be square (width and height must be equal)", ownerInstanceID);
        m_Cookie = 0;
    }
}

const Texture* SharedLightData::GetUsableCookie() const
{
    const Texture* cookie = m_Cookie != 0 ? dynamic_instanceID_cast<Texture>(m_Cookie) : nullptr;
    // A render texture not yet created may change its dimension after it was assigned.
    return cookie != nullptr && CookieKindFitsType(m_Type, cookie->GetDimension()) ? cookie : nullptr;
}

float SharedLightData::ClampShadowNearPlane(float nearPlane) const
{
    // Written so that a NaN range gives 0.1: a NaN bound would let any near plane through.
    const float rangeNearPlane = m_Range * 0.01f;
    // A range of 5 gives a minimum of 0.05, while a range of 100 would give 1 and is held to 0.1.
    const float nearPlaneMinimum = rangeNearPlane < 0.1f ? rangeNearPlane : 0.1f;
    return ClampWithNaN(nearPlane, nearPlaneMinimum, 10.0f, nearPlaneMinimum);
}

void SharedLightData::CheckConsistency()
{
    // The cookie is judged by the type the light keeps.
    m_Type = std::clamp(m_Type, 0, 4);
    DropCookieTheTypeCannotUse();

    if (m_Lightmapping != kLightmapBakeMixed && m_Lightmapping != kLightmapBakeBaked && m_Lightmapping != kLightmapBakeRealtime)
        m_Lightmapping = kLightmapBakeRealtime;
    // Disc lights are baked whatever mode was stored, so this follows the check that replaces
    // unknown modes.
    if (m_Type == kLightDisc)
        m_Lightmapping = kLightmapBakeBaked;

    // A NaN range or spot angle stays: culling drops such a light.
    m_Range = std::max(m_Range, 0.0f);
    // NaN fails these as it fails the intensity setter.
    m_Intensity = AtLeastZero(m_Intensity);
    m_Color = LightColorWithoutNaN(m_Color);
    m_AreaSize.x = AtLeastZero(m_AreaSize.x);
    m_AreaSize.y = AtLeastZero(m_AreaSize.y);
    // The limits keep the half angle between 0.5 and 89.5 degrees, so neither the sine nor the
    // cosine that Precalc divides by reaches 0. The argument order matters: with the stored angle
    // first, both calls return it when it is NaN.
    m_SpotAngle = std::max(std::min(m_SpotAngle, 179.0f), 1.0f);
    // A NaN inner angle becomes 0 too: pipelines make the cone's falloff from it.
    m_InnerSpotAngle = AtLeastZero(std::min(m_InnerSpotAngle, m_SpotAngle));
    m_CookieSize = AtLeastZero(m_CookieSize);

    // std::clamp passes NaN through: the biases and the near plane take their lowest value, the strength what its setter gives.
    m_Shadows.m_Bias = ClampWithNaN(m_Shadows.m_Bias, 0.0f, 10.0f, 0.0f);
    m_Shadows.m_NormalBias = ClampWithNaN(m_Shadows.m_NormalBias, 0.0f, 10.0f, 0.0f);
    // Depends on m_Range, so it has to come after the range has been clamped.
    m_Shadows.m_NearPlane = ClampShadowNearPlane(m_Shadows.m_NearPlane);
    m_Shadows.m_Strength = ClampWithNaN(m_Shadows.m_Strength, 0.0f, 1.0f, 1.0f);
    m_BounceIntensity = AtLeastZero(m_BounceIntensity);
}

void SharedLightData::SetTransform(Transform& transform)
{
    // Only the matrices are stored; renderData is built from them and stays at the old pose until
    // UpdateLightRenderData runs.
    localToWorldNoScale = transform.GetLocalToWorldMatrixNoScale();
    worldToLocalNoScale = transform.GetWorldToLocalMatrixNoScale();
}

void SharedLightData::SetCookie(Texture* texture)
{
    // Keeps the instance id and not the pointer, so the texture is looked up again at each use.
    // The kind is not checked here.
    m_Cookie = texture != nullptr ? texture->GetInstanceID() : 0;
    UpdateCookieParams();
}

void SharedLightData::UpdateCookieParams()
{
    const Texture* cookie = m_Cookie != 0 ? dynamic_instanceID_cast<Texture>(m_Cookie) : nullptr;
    // A texture that no longer resolves is treated like no cookie: the id in the block becomes 0
    // and the remaining fields keep their old contents, so readers must test the id first.
    if (cookie != nullptr)
        FillTextureShaderParams(cookieParams, cookie);
    else
        cookieParams.texture = 0;
}

void SharedLightData::UpdateFinalColor(bool lightsUseLinearIntensity)
{
    const float intensity = m_Intensity;
    if (lightsUseLinearIntensity)
    {
        const ColorRGBA tint = m_UseColorTemperature ? CorrelatedColorTemperatureToRGB(m_ColorTemperature) : ColorRGBA(1, 1, 1, 1);
        // The colour is made linear first and then scaled, so doubling the intensity doubles the
        // result. A channel of 0.5 at intensity 2 gives about 0.43 here, but 1 in the other
        // branch, where the product is converted.
        finalColor = ColorRGBA(tint.r * GammaToLinearSpace(m_Color.r) * intensity,
                               tint.g * GammaToLinearSpace(m_Color.g) * intensity,
                               tint.b * GammaToLinearSpace(m_Color.b) * intensity,
                               tint.a * m_Color.a * intensity);
    }
    else
    {
        // The colour temperature plays no part in this branch, and alpha is scaled without being
        // converted.
        finalColor = ColorRGBA(GammaToLinearSpace(intensity * m_Color.r), GammaToLinearSpace(intensity * m_Color.g),
                               GammaToLinearSpace(intensity * m_Color.b), intensity * m_Color.a);
    }
    // An infinite intensity times a channel of 0 is NaN: that channel has no light to scale.
    finalColor = LightColorWithoutNaN(finalColor);
    // The shader block contains the final colour, so it is rebuilt only once the NaN channels are
    // gone.
    UpdateLightRenderData(*this);
}

void SharedLightData::Precalc()
{
    const float half = HalfAngleRadians(m_SpotAngle);
    // For the default 30 degree cone this gives 3.732, and the inverse cosine below 1.035.
    spotCotangent = std::cos(half) / std::sin(half);
    spotInverseCosine = 1.0f / std::cos(half);
    // The emitting surface reaches beyond its centre, so the range grows by half the disc's size
    // or half the rectangle's diagonal. A 3 by 4 rectangle with range 10 gives 10 + 2.5 = 12.5.
    // Other types leave the old value, which GetRange does not read for them.
    if (m_Type == kLightDisc)
        areaBoundingRange = m_Range + 0.5f * m_AreaSize.x;
    else if (m_Type == kLightRectangle)
        areaBoundingRange = m_Range + 0.5f * std::sqrt(m_AreaSize.x * m_AreaSize.x + m_AreaSize.y * m_AreaSize.y);
    // Last, so that the render block carries this change's range.
    UpdateFinalColor(GetLightsUseLinearIntensity());
}

float SharedLightData::ComputeInnerSpotAngleFromSpotAngle() const
{
    // The ratio applies to the tangents of the half angles and not to the angles: a 30 degree cone
    // gives about 21.8 degrees, not 21.6.
    const float inner = 2.0f * std::atan(0.71875f * std::tan(HalfAngleRadians(m_SpotAngle)));
    // Back from radians to degrees, the full angle this time.
    return inner * 0.5f / kPi * 360.0f;
}

int32_t SharedLightData::GetResolvedShadowResolution() const
{
    // Shadow maps are sized by a shift of 3 minus the level: a stored level outside 0..3 would make it undefined.
    if (m_Shadows.m_Resolution != -1)
        return std::clamp(m_Shadows.m_Resolution, 0, 3);
    const QualitySettings* quality = GetQualitySettingsPtr();
    // Without quality settings, the level of a default-constructed QualityLevel is used.
    return std::clamp(quality != nullptr ? quality->GetCurrent().shadowResolution : QualityLevel().shadowResolution, 0, 3);
}

LightBakingRecord SharedLightData::GetBakingRecord() const
{
    const LightBakingOutput& baking = m_BakingOutput;
    return { baking.probeOcclusionLightIndex, baking.occlusionMaskChannel, baking.lightmapBakeMode.lightmapBakeType,
             baking.lightmapBakeMode.mixedLightingMode, static_cast<uint8_t>(baking.isBaked ? 1 : 0) };
}

std::pair<int32_t, int32_t> SharedLightData::GetEffectiveBakeMode() const
{
    // The bake type is worked out from the light type and the baking output, not from
    // m_Lightmapping; the mixed mode is passed on as stored.
    return { GetEffectiveLightBakeType(m_Type, GetBakingRecord()), m_BakingOutput.lightmapBakeMode.mixedLightingMode };
}

void FillLightSetupData(const SharedLightData& light, LightSetupData& out)
{
    out.instanceID = light.ownerInstanceID;
    out.type = light.m_Type;
    out.finalColor = light.finalColor;
    // Both ranges are handed over as stored, without the choice by type that GetRange makes.
    out.range = light.m_Range;
    out.areaRange = light.areaBoundingRange;
    out.spotAngle = light.m_SpotAngle;
    out.spotCotangent = light.spotCotangent;
    out.cookieSize = light.m_CookieSize;
    out.hasCookie = light.hasCookie != 0;
    out.localToWorld = light.localToWorldNoScale;
    out.worldToLocal = light.worldToLocalNoScale;
    // This is the block as last built, so it matches the fields above only if
    // UpdateLightRenderData ran after the latest change.
    out.shaderRecord = light.renderData;
}

void UpdateLightRenderData(SharedLightData& light)
{
    // The builder reads from this separate copy, so it can write into the light's own block
    // without overwriting its input. Derived values and matrices must be current before the call,
    // as nothing is recomputed here.
    LightSetupData setup;
    FillLightSetupData(light, setup);
    BuildLightShaderRecord(setup, light.renderData);
}
