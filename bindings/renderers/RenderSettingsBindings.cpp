// The internal calls of the managed RenderSettings class: reads of the active
// scene's render settings. Without render settings the answers are neutral.
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "core/math/ColorRGBA.h"
#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/shaders/Material.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// The scenes the sun is looked for in: bits 61 to 63 of the scene culling mask.
constexpr uint64_t kSunSceneCullingMask = 0xE000000000000000ull;

// Result is deduced from the neutral value, so that argument also fixes the return type. Read runs
// only when settings exist, and its lambda takes them by reference without a null check of its
// own.
template<typename Result, typename Read>
Result ReadSettings(Result neutral, Read read)
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? read(*settings) : neutral;
}

// The field arrives as a pointer to member, so one function serves all four colour getters.
// Without settings the answer is zero in all four channels, alpha included, and out is written on
// both paths.
void CopyColor(ColorRGBA* out, ColorRGBA RenderSettings::*field)
{
    *out = ReadSettings(ColorRGBA(0, 0, 0, 0), [&](const RenderSettings& s) { return s.*field; });
}

bool get_fog() { return ReadSettings(false, [](const RenderSettings& s) { return s.m_Fog; }); }
// The neutral value must be the float 0.0f: a plain 0 would make Result an int, and an intensity
// of 0.5 would come back as 0.
float get_reflectionIntensity() { return ReadSettings(0.0f, [](const RenderSettings& s) { return s.m_ReflectionIntensity; }); }
void get_ambientSkyColor_Injected(ColorRGBA* out) { CopyColor(out, &RenderSettings::m_AmbientSkyColor); }
void get_ambientEquatorColor_Injected(ColorRGBA* out) { CopyColor(out, &RenderSettings::m_AmbientEquatorColor); }
void get_ambientGroundColor_Injected(ColorRGBA* out) { CopyColor(out, &RenderSettings::m_AmbientGroundColor); }
void get_subtractiveShadowColor_Injected(ColorRGBA* out) { CopyColor(out, &RenderSettings::m_SubtractiveShadowColor); }
ScriptingObjectPtr get_skybox()
{
    // Result is spelled out because a bare nullptr would deduce std::nullptr_t, which cannot hold
    // the wrapper the lambda returns.
    return ReadSettings<ScriptingObjectPtr>(nullptr,
                                            [](const RenderSettings& s) { return WrapperForInstanceIDOrLoad(s.m_SkyboxMaterial, Material::GetTypeInfo()); });
}
ScriptingObjectPtr get_sun()
{
    return ReadSettings<ScriptingObjectPtr>(nullptr, [](const RenderSettings& s) { return GetOrCreateScriptingWrapper(s.GetSun(kSunSceneCullingMask)); });
}
void get_ambientProbe_Injected(SphericalHarmonicsL2* out)
{
    *out = ReadSettings(SphericalHarmonicsL2(), [](const RenderSettings& s) { return s.GetAmbientProbeInUse(); });
}

// The text after the colons is the function's own name, so renaming a function here also renames
// the call it is registered under.
#define RENDER_SETTINGS_CALL(name) {"ZerozaEngine.RenderSettings::" #name, Entry(&name)}
ScriptingInternalCall s_Calls[] = {
    RENDER_SETTINGS_CALL(get_fog),
    RENDER_SETTINGS_CALL(get_reflectionIntensity),
    RENDER_SETTINGS_CALL(get_ambientSkyColor_Injected),
    RENDER_SETTINGS_CALL(get_ambientEquatorColor_Injected),
    RENDER_SETTINGS_CALL(get_ambientGroundColor_Injected),
    RENDER_SETTINGS_CALL(get_subtractiveShadowColor_Injected),
    RENDER_SETTINGS_CALL(get_skybox),
    RENDER_SETTINGS_CALL(get_sun),
    RENDER_SETTINGS_CALL(get_ambientProbe_Injected),
};
#undef RENDER_SETTINGS_CALL
} // namespace
