// How the active render settings reach the shaders: global textures, keywords
// and the ambient probe in the global shader state, fog and ambient colours in
// the device's built-in values. Every reference is resolved at push time and
// falls back when it names nothing usable.
#include <cmath>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/CubeFaceSphericalHarmonics.h"
#include "graphics/textures/image/ImageReference.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/camera/settings/RenderSettingsHooks.h"

namespace
{
// ApplyDefaultReflection compares a custom reflection's dimension with this value and drops a
// texture of another shape.
constexpr int32_t kTextureDimensionCube = 4;
// Four floats a texel, alpha first, 16 bytes together; ComputeTrilightProbe fills its texels in
// that order.
constexpr GraphicsFormat kFormatARGBFloat = 89;
// Far past any real ambient light, yet low enough that the shader constants and
// the lights later added to the probe stay finite.
constexpr float kLargestUsableCoefficient = 1e30f;

// Written so that NaN fails it too.
bool IsUsableValue(float v)
{
    // Infinity fails as well, and so does a finite value past the limit such as 3e38.
    return std::fabs(v) <= kLargestUsableCoefficient;
}

// One bad coefficient rejects the whole probe, since the shader constants mix several
// coefficients.
bool IsUsableProbe(const SphericalHarmonicsL2& probe)
{
    for (float v : probe.sh)
    {
        if (!IsUsableValue(v))
            return false;
    }
    return true;
}

// Id 0 means no reference and skips the lookup. Callers take a null result as the cue to fall
// back.
template<class T>
T* Resolve(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_instanceID_cast<T>(instanceID) : nullptr;
}

// Alpha is carried over as it is; only the three colour channels go through the gamma curve.
ColorRGBA ToLinear(const ColorRGBA& c)
{
    return ColorRGBA(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a);
}

// Colours reach the device linear only while the project renders in linear space.
ColorRGBA ToActiveSpace(const ColorRGBA& c)
{
    return IsLinearColorSpaceActive() ? ToLinear(c) : c;
}

Vector4f AsVector(const ColorRGBA& c)
{
    return Vector4f(c.r, c.g, c.b, c.a);
}

// A stored colour as the device gets it; one that is no number or huge from a
// damaged file would draw everything using it with no-number colours: black instead.
Vector4f DeviceColor(const ColorRGBA& stored)
{
    // The check below has to follow the conversion: a gamma value under the limit can exceed it,
    // or overflow, once made linear.
    const ColorRGBA c = ToActiveSpace(stored);
    if (IsUsableValue(c.r) && IsUsableValue(c.g) && IsUsableValue(c.b) && IsUsableValue(c.a))
        return AsVector(c);
    LogMessageOnce("Render settings: an ambient, shadow or fog colour is not a usable number; it is drawn black.", kLogError, 0);
    // One bad channel discards the whole colour, so no half-damaged tint is drawn.
    return Vector4f(0, 0, 0, 1);
}

void SetGlobalTexture(GlobalShaderState& state, const char* name, Texture* texture)
{
    // Only the texture itself is named; the other three entries stay empty property names.
    TextureNameSet names{ FastPropertyName(name), FastPropertyName(), FastPropertyName(), FastPropertyName() };
    state.SetTexture(names, texture);
}

void SetGlobalVector(GlobalShaderState& state, FastPropertyName name, const Vector4f& value)
{
    state.SetVector(name, &value.x, 0);
}

void SetDeviceVector(BuiltinShaderParamValues& builtins, const char* name, const Vector4f& value)
{
    const FastPropertyName property(name);
    // BuiltinIndex is used directly as an array position below, so a name that is not a built-in
    // vector has to be dropped first.
    if (!property.IsBuiltinVector())
        return;
    builtins.vectors[property.BuiltinIndex()] = value;
    builtins.paramsDirty = true;
}

// Gives the per-light shader inputs neutral values, so that a draw without a light reads something
// defined: white cookie and shadow textures change nothing when multiplied in, and a zero light
// colour adds nothing.
void ApplyLightDefaults(GlobalShaderState& state)
{
    SetGlobalTexture(state, "_LightTextureB0", GetAttenuationTexture());
    SetGlobalTexture(state, "_LightTexture0", GetWhiteTexture());
    SetGlobalTexture(state, "_ShadowMapTexture", GetWhiteTexture());
    state.SetFloat(FastPropertyName("_LightAsQuad"), 0, 0.0f);
    // By the usual homogeneous convention w is 1 for a position and 0 for a direction, as in the
    // next line.
    SetGlobalVector(state, FastPropertyName("_LightPos"), Vector4f(0, 0, 0, 1));
    SetGlobalVector(state, FastPropertyName("_LightDir"), Vector4f(0, 0, 1, 0));
    SetGlobalVector(state, FastPropertyName("_LightColor"), Vector4f());
    SetGlobalVector(state, FastPropertyName("zeroza_Lightmap_HDR"), Vector4f());
    SetGlobalVector(state, FastPropertyName("zeroza_DynamicLightmap_HDR"), Vector4f());
}

// The seven probe vectors under their built-in names; readers take them with GetSHConstantsFromProperties.
void PushAmbientProbe(GlobalShaderState& state, const SphericalHarmonicsL2& probe)
{
    Vector4f constants[SphericalHarmonicsL2::kShaderVectorCount];
    SphericalHarmonicsL2::GetShaderConstants(probe, constants);
    // Names and constants are paired by index, so this order has to match the one
    // GetShaderConstants writes: entry 0 is zeroza_SHAr, entry 6 zeroza_SHC.
    static const char* const kNames[SphericalHarmonicsL2::kShaderVectorCount] = {
        "zeroza_SHAr", "zeroza_SHAg", "zeroza_SHAb", "zeroza_SHBr", "zeroza_SHBg", "zeroza_SHBb", "zeroza_SHC",
    };
    for (int32_t i = 0; i < SphericalHarmonicsL2::kShaderVectorCount; ++i)
        SetGlobalVector(state, FastPropertyName(kNames[i]), constants[i]);
}

// The orientation of one cube face as three perpendicular unit vectors. In all six rows below,
// centre equals v cross h; a row that broke this would mirror its face.
struct CubeFaceFrame
{
    Vector3f h, v, centre;
};
// +X, -X, +Y, -Y, +Z, -Z.
const CubeFaceFrame kCubeFaces[6] = {
    { { 0, 0, -1 }, { 0, -1, 0 }, { 1, 0, 0 } }, { { 0, 0, 1 }, { 0, -1, 0 }, { -1, 0, 0 } },
    { { 1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } },   { { 1, 0, 0 }, { 0, 0, -1 }, { 0, -1, 0 } },
    { { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },  { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } },
};
}

// Pushes the complete state and can be repeated after a change. The check at the top covers the
// steps below, which do not repeat it.
void RenderSettings::ApplySettings()
{
    if (!IsActiveRenderSettings())
        return;
    if (GlobalShaderState* state = GetGlobalShaderState())
        ApplyLightDefaults(*state);
    // The stored id itself is replaced, so later readers of m_SpotCookie see the fallback too; it
    // becomes 0 when the built-in cookie is missing.
    if (GetDefaultSpotCookie() == nullptr)
        m_SpotCookie = BuiltinSpotCookieID();
    UpdateAmbientProbe();
    ApplyFog();
    ApplyHaloTexture();
    // Comes after the halo texture is set. While the light layer has not filled the hook, the rest
    // of the push still runs.
    if (auto refresh = GetRenderSettingsHooks().refreshLightHalosAndFlares)
        refresh();
    else
        LogMessageOnce("Render settings did not refresh light halos and flares: lights have no halos here yet.", kLogMessage, 0);
    ApplyDefaultReflection();
    // This only stores m_IndirectSpecularColor; the device gets it when SetupAmbient next runs.
    UpdateIndirectSpecularColor();
}

// Treats the three colours as a small cube map, with sky on top, ground below and equator on the
// four sides, and projects it face by face. The faces add to m_AmbientProbeInUse, so the caller
// clears it first. The colours must already be linear.
void RenderSettings::ComputeTrilightProbe(const ColorRGBA& sky, const ColorRGBA& equator, const ColorRGBA& ground)
{
    // Same face order as kCubeFaces: index 2 is +Y and takes the sky, index 3 is -Y and takes the
    // ground.
    const ColorRGBA* faceColours[6] = { &equator, &equator, &sky, &ground, &equator, &equator };
    for (int32_t face = 0; face < 6; ++face)
    {
        const ColorRGBA& c = *faceColours[face];
        // A face has a single colour, so 2 by 2 equal texels are enough.
        float texels[4][4];
        for (float* texel : texels)
        {
            texel[0] = c.a;
            texel[1] = c.r;
            texel[2] = c.g;
            texel[3] = c.b;
        }
        // The row stride is 2 texels of 16 bytes, 32 in all.
        ImageReference image(kFormatARGBFloat, 2, 2, 2 * 16, texels);
        const CubeFaceFrame& frame = kCubeFaces[face];
        AddCubeFaceToSphericalHarmonics(m_AmbientProbeInUse, image, frame.h, frame.v, frame.centre, false);
    }
}

// Rebuilds m_AmbientProbeInUse from the fields the mode selects and leaves the stored
// m_AmbientProbe alone. A changed ambient field has no effect on the shaders until this runs
// again.
void RenderSettings::UpdateAmbientProbe()
{
    // Skybox mode without a resolvable material goes on to the last branch, where it is lit like
    // flat mode by the sky colour.
    if (m_AmbientMode == kAmbientSkybox && GetSkyboxMaterial() != nullptr)
    {
        m_AmbientProbeInUse.Clear();
        // The intensity is stored in gamma space and has to be linear to weight light. Only this
        // mode applies it; the custom probe and the colours are used as stored.
        m_AmbientProbeInUse.AddWeighted(m_AmbientProbe, GammaToLinearSpace(m_AmbientIntensity));
    }
    else if (m_AmbientMode == kAmbientCustom)
        m_AmbientProbeInUse = m_AmbientProbe;
    else
    {
        // Always linear, whatever the colour space.
        const ColorRGBA sky = ToLinear(m_AmbientSkyColor);
        const ColorRGBA equator = ToLinear(m_AmbientEquatorColor);
        const ColorRGBA ground = ToLinear(m_AmbientGroundColor);
        m_AmbientProbeInUse.Clear();
        if (m_AmbientMode == kAmbientFlat || m_AmbientMode == kAmbientSkybox)
            m_AmbientProbeInUse.AddAmbientLight(sky);
        else if (m_UseRadianceAmbientProbe)
        {
            // The equator colour is the base from all directions, and sky and ground add only
            // their difference from it. With linear values of sky 0.5, equator 0.2 and ground 0.1,
            // up is 0.3 and down is -0.1; three equal colours leave just the base.
            m_AmbientProbeInUse.AddAmbientLight(equator);
            const ColorRGBA up(sky.r - equator.r, sky.g - equator.g, sky.b - equator.b, sky.a - equator.a);
            const ColorRGBA down(ground.r - equator.r, ground.g - equator.g, ground.b - equator.b, ground.a - equator.a);
            m_AmbientProbeInUse.AddDirectionalLight(Vector3f(0, 1, 0), up);
            m_AmbientProbeInUse.AddDirectionalLight(Vector3f(0, -1, 0), down);
        }
        else
            ComputeTrilightProbe(sky, equator, ground);
    }
    // Damaged settings (a colour, intensity or probe value that is no number or
    // huge) would light every object with no-number colours: no ambient light instead.
    if (!IsUsableProbe(m_AmbientProbeInUse))
    {
        LogFormat(kLogError, "Render settings: the ambient light is not a usable number; the scene gets no ambient light.");
        // The zeroed probe is still pushed below, so the shaders do not keep the ambient light of
        // an earlier push.
        m_AmbientProbeInUse.Clear();
    }
    if (GlobalShaderState* state = GetGlobalShaderState())
        PushAmbientProbe(*state, m_AmbientProbeInUse);
}

// Derives one parameter set and at most one keyword. The off state is pushed as well, since
// otherwise the values and keyword of an earlier fog would stay in force.
void RenderSettings::ApplyFog()
{
    // Fog needs both the flag and a mode. The number check that follows covers start, end and
    // density whatever the mode, because all three are sent to the device.
    bool on = m_Fog && m_FogMode != kFogNone;
    // A damaged file's fog distance or density of no number, or huge, would fog every pixel to no number.
    if (on && !(IsUsableValue(m_LinearFogStart) && IsUsableValue(m_LinearFogEnd) && IsUsableValue(m_FogDensity)))
    {
        LogFormat(kLogError, "Render settings: the fog start, end or density is not a usable number; fog is off.");
        on = false;
    }
    int32_t mode = kFogNone;
    // What the device gets while fog is off: zero density and a distant range, with params left at
    // zero.
    float start = 10000.0f, end = 20000.0f, density = 0.0f;
    Vector4f params;
    if (on)
    {
        mode = m_FogMode;
        start = m_LinearFogStart;
        end = m_LinearFogEnd;
        density = m_FogDensity;
        params = Vector4f(density * 1.2011224f, density * 1.442695f, 0.0f, 0.0f);
        if (mode == kFogLinear)
        {
            // z * distance + w gives the unfogged share. For start 10 and end 30 the scale is
            // 0.05, so z is -0.05 and w is 1.5: 1 at distance 10, 0 at distance 30.
            const float range = end - start;
            // Start and end that nearly meet would divide by zero; a scale of 0 leaves z and w at
            // 0 instead.
            const float scale = std::fabs(range) > 0.0001f ? 1.0f / range : 0.0f;
            params.z = -scale;
            params.w = end * scale;
        }
    }
    if (GfxDevice* device = GetGfxDevice())
    {
        BuiltinShaderParamValues& builtins = device->GetTransformState().builtins;
        SetDeviceVector(builtins, "zeroza_FogStart", Vector4f(start, start, start, start));
        SetDeviceVector(builtins, "zeroza_FogEnd", Vector4f(end, end, end, end));
        SetDeviceVector(builtins, "zeroza_FogDensity", Vector4f(density, density, density, density));
        SetDeviceVector(builtins, "zeroza_FogParams", params);
        SetDeviceVector(builtins, "zeroza_FogColor", DeviceColor(m_FogColor));
    }
    if (GlobalShaderState* state = GetGlobalShaderState())
    {
        ShaderKeywordSet& keywords = state->GetKeywords();
        // All three are cleared first so that a change of mode cannot leave two enabled. A mode
        // outside the enum leaves none enabled.
        keywords.Disable(kKeywordFogLinear);
        keywords.Disable(kKeywordFogExp);
        keywords.Disable(kKeywordFogExp2);
        if (mode == kFogLinear)
            keywords.Enable(kKeywordFogLinear);
        else if (mode == kFogExponential)
            keywords.Enable(kKeywordFogExp);
        else if (mode == kFogExponentialSquared)
            keywords.Enable(kKeywordFogExp2);
    }
}

void RenderSettings::ApplyHaloTexture()
{
    GlobalShaderState* state = GetGlobalShaderState();
    if (state == nullptr)
        return;
    Texture* halo = Resolve<Texture>(m_HaloTexture);
    SetGlobalTexture(*state, "_HaloFalloff", halo != nullptr ? halo : GetHaloTexture());
}

// Mode 1 uses the custom texture, other values the generated skybox reflection. A null result is
// passed on too, which clears a reflection set earlier.
void RenderSettings::ApplyDefaultReflection()
{
    Texture* reflection = nullptr;
    if (m_DefaultReflectionMode == 1)
    {
        Texture* custom = Resolve<Texture>(m_CustomReflection);
        reflection = custom != nullptr && custom->GetDimension() == kTextureDimensionCube ? custom : nullptr;
    }
    else
        reflection = Resolve<Texture>(m_GeneratedSkyboxReflection);
    if (auto set = GetRenderSettingsHooks().setDefaultReflection)
        set(reflection, m_ReflectionIntensity);
    else
        LogMessageOnce("Render settings did not set the default reflection: there is no reflection-probe manager yet.", kLogMessage, 0);
}

// Takes the constant term of the stored probe, not of the one in use, and scales it by the
// reflection intensity, which also becomes the alpha. Without a skybox material the result is
// opaque black.
void RenderSettings::UpdateIndirectSpecularColor()
{
    if (GetSkyboxMaterial() == nullptr)
    {
        m_IndirectSpecularColor = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    ColorRGBA c(m_AmbientProbe.Get(0, 0) * m_ReflectionIntensity, m_AmbientProbe.Get(1, 0) * m_ReflectionIntensity,
                m_AmbientProbe.Get(2, 0) * m_ReflectionIntensity, m_ReflectionIntensity);
    // Probe values are linear, so a gamma-space project needs them converted; alpha is left as the
    // plain intensity.
    if (!IsLinearColorSpaceActive())
        c = ColorRGBA(LinearToGammaSpace(c.r), LinearToGammaSpace(c.g), LinearToGammaSpace(c.b), c.a);
    // A damaged probe or intensity would give every reflective surface a no-number colour.
    if (!IsUsableValue(c.r) || !IsUsableValue(c.g) || !IsUsableValue(c.b) || !IsUsableValue(c.a))
    {
        LogFormat(kLogError, "Render settings: the reflection intensity or ambient probe is not a usable number; there is no indirect specular light.");
        c = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
    }
    m_IndirectSpecularColor = c;
}

// Writes to the device it is given, not the current one. The indirect specular colour is whatever
// UpdateIndirectSpecularColor last stored, so that has to run first.
void RenderSettings::SetupAmbient(GfxDevice& device) const
{
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    const Vector4f sky = DeviceColor(m_AmbientSkyColor);
    // Half the sky colour, alpha included: an alpha of 1 arrives as 0.5, also for the black
    // fallback.
    SetDeviceVector(builtins, "glstate_lightmodel_ambient", Vector4f(sky.x * 0.5f, sky.y * 0.5f, sky.z * 0.5f, sky.w * 0.5f));
    SetDeviceVector(builtins, "zeroza_AmbientSky", sky);
    SetDeviceVector(builtins, "zeroza_AmbientEquator", DeviceColor(m_AmbientEquatorColor));
    SetDeviceVector(builtins, "zeroza_AmbientGround", DeviceColor(m_AmbientGroundColor));
    SetDeviceVector(builtins, "zeroza_IndirectSpecColor", DeviceColor(m_IndirectSpecularColor));
    SetDeviceVector(builtins, "zeroza_ShadowColor", DeviceColor(m_SubtractiveShadowColor));
}
