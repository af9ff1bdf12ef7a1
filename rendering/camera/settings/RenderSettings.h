#pragma once

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/math/SphericalHarmonicsL2.h"
#include "objects/managers/GameManager.h"

class GfxDevice;
class GlobalShaderState;
class Material;
class Texture;
class Texture2D;

// A scene's environment lighting: ambient light, fog, skybox, sun, halo and
// flare strengths, the default spot cookie and the default reflection. The
// active scene's settings (manager context slot 21) push their state into the
// global shader state and the device's built-in values.
class RenderSettings : public LevelGameManager
{
    VISTREL_CLASS(RenderSettings, LevelGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kVersion = 9;

    enum AmbientMode : int32_t
    {
        kAmbientSkybox = 0,
        kAmbientTrilight = 1,
        kAmbientFlat = 3,
        kAmbientCustom = 4,
    };
    enum FogMode : int32_t
    {
        kFogNone = 0,
        kFogLinear = 1,
        kFogExponential = 2,
        kFogExponentialSquared = 3,
    };

    explicit RenderSettings(MemLabelId label);
    ~RenderSettings() override;

    void AwakeFromLoad(int32_t mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // Everything below reaches the shaders only for the active render settings.
    void ApplySettings();
    void UpdateAmbientProbe();
    void ApplyFog();
    void ApplyHaloTexture();
    void ApplyDefaultReflection();
    void UpdateIndirectSpecularColor();
    void SetFogEnabled(bool enabled);
    // The ambient built-ins the forward loop reads, written into `device`.
    void SetupAmbient(GfxDevice& device) const;

    bool IsActiveRenderSettings() const;
    bool HasSkyboxMaterial() const;
    Material* GetSkyboxMaterial() const;
    Texture2D* GetDefaultSpotCookie() const;
    // The light named as the sun, else the brightest directional light seen by the mask; null when none.
    Object* GetSun(uint64_t sceneCullingMask) const;
    const ColorRGBA& GetAmbientSkyColor() const { return m_AmbientSkyColor; }
    const SphericalHarmonicsL2& GetAmbientProbeInUse() const { return m_AmbientProbeInUse; }

    // Serialized fields, in transfer order.
    bool m_Fog;
    ColorRGBA m_FogColor;
    int32_t m_FogMode;
    float m_FogDensity;
    float m_LinearFogStart;
    float m_LinearFogEnd;
    ColorRGBA m_AmbientSkyColor;
    ColorRGBA m_AmbientEquatorColor;
    ColorRGBA m_AmbientGroundColor;
    float m_AmbientIntensity;
    int32_t m_AmbientMode;
    ColorRGBA m_SubtractiveShadowColor;
    int32_t m_SkyboxMaterial;
    float m_HaloStrength;
    float m_FlareStrength;
    float m_FlareFadeSpeed;
    int32_t m_HaloTexture;
    int32_t m_SpotCookie;
    int32_t m_DefaultReflectionMode;
    int32_t m_DefaultReflectionResolution;
    int32_t m_ReflectionBounces;
    float m_ReflectionIntensity;
    int32_t m_CustomReflection;
    SphericalHarmonicsL2 m_AmbientProbe;
    int32_t m_GeneratedSkyboxReflection;
    int32_t m_Sun;
    ColorRGBA m_IndirectSpecularColor;
    bool m_UseRadianceAmbientProbe;

private:
    template<class TransferFunction>
    void ApplyReadRules(TransferFunction& transfer);
    void ResetValues();
    // The built-in "Soft.psd" cookie's instance id, 0 when it is missing.
    static int32_t BuiltinSpotCookieID();
    void ComputeTrilightProbe(const ColorRGBA& sky, const ColorRGBA& equator, const ColorRGBA& ground);

    SphericalHarmonicsL2 m_AmbientProbeInUse;
};

// The active scene's render settings; null before the scene's managers are loaded.
RenderSettings* GetRenderSettings();
// "m_Ambient" and "m_AmbientSkyboxAmount" read into the fields they became.
void RegisterRenderSettingsFieldRenames();
