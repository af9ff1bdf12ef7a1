/*
 * Holds one set of fog, ambient, skybox, reflection, flare and sun settings, supplies their
 * defaults and pulls out-of-range values back into bounds. The set that counts is whichever one
 * the manager context currently holds, and it is applied again when the active scene changes or
 * when that set finishes loading with mode 0. References to other objects are kept as instance
 * IDs, with 0 meaning none, and are resolved at each lookup. Finding the sun is delegated to
 * hooks, which may be unset.
 */
#include "rendering/camera/settings/RenderSettings.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/ClampWithNaN.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "files/serialization/FieldRenames.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/Material.h"
#include "graphics/textures/Texture2D.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/settings/RenderSettingsHooks.h"

namespace
{
// Both callback arguments are ignored; the settings are looked up when the event fires, and
// nothing happens if the context holds none.
void ApplyActiveRenderSettings(int32_t, int32_t)
{
    if (RenderSettings* settings = GetRenderSettings())
        settings->ApplySettings();
}

void InitializeRenderSettingsClass()
{
    RegisterRenderSettingsFieldRenames();
    GetGlobalCallbacks().activeSceneChanged.Register(&ApplyActiveRenderSettings);
}

void CleanupRenderSettingsClass()
{
    // Must name the same function that was registered at class initialization, so the two calls
    // stay paired.
    GetGlobalCallbacks().activeSceneChanged.Unregister(&ApplyActiveRenderSettings);
}

const char* TextureDimensionName(int32_t dimension)
{
    // Indexed directly by the dimension value, so the order matters: entry 4 has to stay the cube
    // name to agree with kTextureDimensionCube.
    static const char* const kNames[] = { "any", "any", "2D", "3D", "CUBE", "2DArray", "CubeArray" };
    return dimension >= 0 && dimension <= 6 ? kNames[dimension] : "any";
}

constexpr int32_t kTextureDimensionCube = 4;

// The nearer power of two, the upper one on a tie.
int32_t RoundToNearestPowerOfTwo(int32_t value)
{
    if (value <= 1)
        return 1;
    // Finds the first power of two at or above the value, then compares distances: 90 lies between
    // 64 and 128, 26 from the lower and 38 from the upper, so it gives 64, while 96 is a tie and
    // gives 128. The 1 << 30 cap keeps the shift from overflowing int32_t; larger values return
    // that cap.
    int32_t upper = 1;
    while (upper < value && upper < (1 << 30))
        upper <<= 1;
    const int32_t lower = upper >> 1;
    return value - lower < upper - value ? lower : upper;
}
}

VISTREL_IMPLEMENT_CLASS(RenderSettings, 104, { .initialize = &InitializeRenderSettingsClass, .cleanup = &CleanupRenderSettingsClass });

void RegisterRenderSettingsFieldRenames()
{
    RegisterFieldRename("RenderSettings", "m_Ambient", "m_AmbientLight");
    RegisterFieldRename("RenderSettings", "m_AmbientSkyboxAmount", "m_AmbientIntensity");
}

RenderSettings::RenderSettings(MemLabelId label) : Super(label)
{
    // The factory leaves every reference empty, the cookie included.
    ResetValues();
    // Cleared only here, since ResetValues leaves this probe alone and a later Reset therefore
    // keeps it.
    m_AmbientProbeInUse.Clear();
}

RenderSettings::~RenderSettings() = default;

void RenderSettings::Reset()
{
    ResetValues();
    // Has to follow ResetValues, which sets the cookie to 0.
    m_SpotCookie = BuiltinSpotCookieID();
}

int32_t RenderSettings::BuiltinSpotCookieID()
{
    Object* cookie = FindBuiltinResourceForGraphics(Texture2D::GetTypeInfo(), "Soft.psd");
    return cookie != nullptr ? cookie->GetInstanceID() : 0;
}

// Shared by the constructor and Reset, so it sticks to plain values and empty references and does
// no resource lookup.
void RenderSettings::ResetValues()
{
    m_Fog = false;
    m_FogColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    m_FogMode = kFogExponentialSquared;
    m_FogDensity = 0.01f;
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_AmbientSkyColor = ColorRGBA(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBA(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBA(0.047f, 0.043f, 0.035f, 1.0f);
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_SubtractiveShadowColor = ColorRGBA(0.42f, 0.478f, 0.627f, 1.0f);
    m_SkyboxMaterial = 0;
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
    m_HaloTexture = 0;
    m_SpotCookie = 0;
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    m_ReflectionIntensity = 1.0f;
    m_CustomReflection = 0;
    m_AmbientProbe.Clear();
    m_GeneratedSkyboxReflection = 0;
    m_Sun = 0;
    m_IndirectSpecularColor = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
    m_UseRadianceAmbientProbe = false;
}

void RenderSettings::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // The identity check keeps a loaded but inactive set from being applied over the active one.
    if (mode == 0 && IsActiveRenderSettings())
        ApplySettings();
}

// Repairs values in place. The fog end is kept at least 0.01 past the start, so a start of 50 with
// an end of 20 gives an end of 50.01.
void RenderSettings::CheckConsistency()
{
    // std::clamp passes NaN through; here it counts as the lowest value.
    m_FogDensity = ClampWithNaN(m_FogDensity, 0.0f, 1.0f, 0.0f);
    m_HaloStrength = ClampWithNaN(m_HaloStrength, 0.0f, 1.0f, 0.0f);
    // Rounding comes before clamping; as both limits are powers of two, the result stays one. 100
    // becomes 128, 5000 rounds to 4096 and is cut to 2048, and 0 rounds to 1 and is raised to 16.
    m_DefaultReflectionResolution = std::clamp(RoundToNearestPowerOfTwo(m_DefaultReflectionResolution), 16, 2048);
    // A NaN end is raised too; a NaN start leaves the end as it is.
    if (std::isnan(m_LinearFogEnd) || m_LinearFogEnd < m_LinearFogStart + 0.01f)
        m_LinearFogEnd = m_LinearFogStart + 0.01f;
    m_ReflectionBounces = std::clamp(m_ReflectionBounces, 1, 5);
    // An empty reference, or one that yields no texture, skips the dimension check.
    Texture* custom = m_CustomReflection != 0 ? dynamic_instanceID_cast<Texture>(m_CustomReflection) : nullptr;
    if (custom != nullptr && custom->GetDimension() != kTextureDimensionCube)
    {
        LogFormat(kLogError,
                  "RenderSettings customReflection texture has invalid type, %s given while only %s is supported. Custom reflection texture will not be used",
                  TextureDimensionName(custom->GetDimension()), TextureDimensionName(kTextureDimensionCube));
    }
}

bool RenderSettings::IsActiveRenderSettings() const
{
    return GetRenderSettings() == this;
}

Material* RenderSettings::GetSkyboxMaterial() const
{
    return m_SkyboxMaterial != 0 ? dynamic_instanceID_cast<Material>(m_SkyboxMaterial) : nullptr;
}

bool RenderSettings::HasSkyboxMaterial() const
{
    // A material alone is not enough: in any other ambient mode this is false even when one is
    // assigned.
    return m_AmbientMode == kAmbientSkybox && GetSkyboxMaterial() != nullptr;
}

Texture2D* RenderSettings::GetDefaultSpotCookie() const
{
    return m_SpotCookie != 0 ? dynamic_instanceID_cast<Texture2D>(m_SpotCookie) : nullptr;
}

void RenderSettings::SetFogEnabled(bool enabled)
{
    m_Fog = enabled;
    ApplyFog();
}

Object* RenderSettings::GetSun(uint64_t sceneCullingMask) const
{
    const RenderSettingsHooks& hooks = GetRenderSettingsHooks();
    if (m_Sun != 0 && hooks.resolveLight != nullptr)
    {
        // An assigned sun that no longer resolves falls through to the brightest-light search
        // instead of returning null.
        if (Object* sun = hooks.resolveLight(m_Sun))
            return sun;
    }
    if (hooks.findBrightestDirectionalLight == nullptr)
    {
        LogMessageOnce("Render settings found no sun: there are no lights to choose from.", kLogMessage, 0);
        return nullptr;
    }
    return hooks.findBrightestDirectionalLight(sceneCullingMask);
}

RenderSettings* GetRenderSettings()
{
    // The cast is unchecked, so this context slot must only ever hold a RenderSettings; an empty
    // slot gives null, which callers have to test for.
    return static_cast<RenderSettings*>(GetManagerPtrFromContext(ManagerContext::kRenderSettings));
}
