#pragma once

#include <cstdint>
#include <utility>

#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "core/utilities/ThreadSharedObject.h"
#include "graphics/textures/TextureSettings.h"
#include "lighting/lights/LightTypes.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/camera/lighting/ShadowSettings.h"

class Texture;
struct LightBakingRecord;
class Transform;

struct LightmapBakeMode
{
    static const char* GetTypeString() { return "LightmapBakeMode"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t lightmapBakeType = kLightmapBakeRealtime;
    int32_t mixedLightingMode = 2;
};

struct LightBakingOutput
{
    static const char* GetTypeString() { return "LightBakingOutput"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t probeOcclusionLightIndex = -1;
    int32_t occlusionMaskChannel = -1;
    LightmapBakeMode lightmapBakeMode;
    bool isBaked = false;
};

// Everything the render side needs of one light: its settings, the values
// derived from them and its world matrices. Render and job threads hold their
// own references and read without locks, so the record is never written while
// shared: the owning Light copies it first (copy on write). Settings keep the
// names they are serialized under.
class SharedLightData : public ThreadSharedObject<SharedLightData>
{
public:
    explicit SharedLightData(MemLabelId label);
    // A private copy for copy on write: reference count 1, own layer distances.
    SharedLightData(MemLabelId label, const SharedLightData& source);
    ~SharedLightData();
    SharedLightData& operator=(const SharedLightData&) = delete;

    static constexpr int32_t kLayerCount = 32;

    int32_t GetOwnerInstanceID() const { return ownerInstanceID; }

    // The authoring defaults; baking output, cookie, render block and matrices keep their values.
    void Reset();
    // Clamps loaded settings into range and drops cookies the light type cannot use.
    void CheckConsistency();
    // A shadow near plane kept to what the stored range allows: a hundredth of the range up to 0.1 at least, 10 at most.
    float ClampShadowNearPlane(float nearPlane) const;
    // Point lights take only cube cookies, the others only flat ones (no cube, volume or array); spot cookies must be square.
    void DropCookieTheTypeCannotUse();
    // The cookie texture when it resolves and is of the kind the type samples, else null.
    const Texture* GetUsableCookie() const;
    // World rotation and position of the owner, scale ignored.
    void SetTransform(Transform& transform);
    void SetCookie(Texture* texture);
    void UpdateCookieParams();
    void UpdateFinalColor(bool lightsUseLinearIntensity);
    // Recomputes every derived value after a settings change.
    void Precalc();
    // 32 distances, or null to drop them.
    void SetLayerShadowCullDistances(const float* distances);
    const float* GetLayerShadowCullDistances() const { return layerShadowCullDistances; }
    // The inner angle that data written before it existed implies.
    float ComputeInnerSpotAngleFromSpotAngle() const;
    // The level in 0..3: the stored one, or the quality level's for -1; out-of-range stored levels take the nearest.
    int32_t GetResolvedShadowResolution() const;
    // (bake type, mixed lighting mode).
    std::pair<int32_t, int32_t> GetEffectiveBakeMode() const;
    LightBakingRecord GetBakingRecord() const;
    // The range lights are culled and attenuated with: the bounding range of area lights.
    float GetRange() const { return IsAreaLight(m_Type) ? areaBoundingRange : m_Range; }

    int32_t ownerInstanceID = 0;
    ColorRGBA m_Color{ 1, 1, 1, 1 };
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    uint32_t m_RenderingLayerMask = 1;
    int32_t m_Type = kLightPoint;
    int32_t m_Shape = 0;
    float m_Intensity = 1.0f;
    float m_Range = 10.0f;
    Vector2f m_AreaSize{ 1, 1 };
    float m_SpotAngle = 30.0f;
    float m_InnerSpotAngle = 21.80208f;
    float m_CookieSize = 10.0f;
    float spotCotangent = 3.7320509f;
    float spotInverseCosine = 1.0352762f;
    int32_t m_RenderMode = 0;
    LightBakingOutput m_BakingOutput;
    int32_t m_Lightmapping = kLightmapBakeRealtime;
    int32_t m_LightShadowCasterMode = 0;
    uint8_t hasCookie = 0;
    bool m_DrawHalo = false;
    // Instance id of the cookie texture, 0 for none.
    int32_t m_Cookie = 0;
    // A texture id of 0 marks the block empty.
    TextureShaderParams cookieParams;
    float m_ColorTemperature = 6570.0f;
    bool m_UseColorTemperature = false;
    ShadowSettings m_Shadows;
    // Refreshed with the final colour (UpdateLightRenderData).
    LightShaderRecord renderData;
    ColorRGBA finalColor{ 1, 1, 1, 1 };
    // Read only for area lights.
    float areaBoundingRange = 0;
    // Column 2 is the forward axis, column 3 the position.
    Matrix4x4f localToWorldNoScale;
    Matrix4x4f worldToLocalNoScale;
    bool m_UseBoundingSphereOverride = false;
    Vector4f m_BoundingSphereOverride;
    bool m_UseViewFrustumForShadowCasterCull = true;
    float m_BounceIntensity = 1.0f;
    // The light events' command buffers; a copy of the record copies the buffers too.
    CameraEventCommandBuffers commandBuffers;

private:
    void FreeLayerShadowCullDistances();

    float* layerShadowCullDistances = nullptr;
};

// Writes renderData from the settings, derived values and matrices.
void UpdateLightRenderData(SharedLightData& light);
// The light as the render loops' light set-up reads it.
void FillLightSetupData(const SharedLightData& light, LightSetupData& out);

// The graphics settings' choice of scaling a linear colour by the intensity
// (else the intensity multiplies the gamma colour); off without settings.
bool GetLightsUseLinearIntensity();
