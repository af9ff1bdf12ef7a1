/*
 * Reads lights through a hook that the lighting code installs, and turns the result into the
 * compact record used for vertex lights. The hook table is one static object shared by all
 * callers, so it has to be filled before the first light is read.
 */
#include "rendering/camera/lighting/LightSetupData.h"

#include <cmath>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "objects/settings/PlayerSettings.h"
#include "rendering/camera/lighting/LightAttenuation.h"

namespace
{
    constexpr int32_t kGammaColorSpace = 0;

    LightSetupHooks s_Hooks;

    
}

LightSetupHooks& GetLightSetupHooks() { return s_Hooks; }

// With no hook, `out` is reset in full, so nothing from an earlier light stays in a reused struct.
void ReadLightSetupData(const SharedLightData& light, LightSetupData& out)
{
    if (s_Hooks.readLight == nullptr)
    {
        LogMessageOnce("Light set-up has no light source: lights render with default values", kLogError, 0);
        out = LightSetupData();
        return;
    }
    s_Hooks.readLight(light, out);
}

// Updates the record in place: the types that skip position, direction or attenuation leave what
// it held before.
void BuildLightShaderRecord(const LightSetupData& light, LightShaderRecord& record)
{
    record.type = light.type;
    const Vector3f position = light.GetPosition();
    const Vector3f forward = light.GetForward();
    switch (light.type)
    {
    case kLightSetupSpot:
        record.position = Vector4f(position.x, position.y, position.z, 1);
        record.direction = Vector4f(forward.x, forward.y, forward.z, 0);
        record.spotAngle = light.spotAngle;
        record.attenuation = ComputeLightAttenuationConstant(light.range);
        break;
    case kLightSetupDirectional:
        // The forward axis goes into the position with w = 0, which SetupVertexLights relies on;
        // the direction is only a filler.
        record.position = Vector4f(forward.x, forward.y, forward.z, 0);
        record.direction = Vector4f(1, 0, 0, 0);
        record.attenuation = 0;
        record.spotAngle = -1;
        break;
    case kLightSetupPoint:
        record.position = Vector4f(position.x, position.y, position.z, 1);
        record.direction = Vector4f(1, 0, 0, 0);
        record.spotAngle = -1;
        record.attenuation = ComputeLightAttenuationConstant(light.range);
        break;
    case kLightSetupRectangle:
    case kLightSetupDisc:
        record.spotAngle = -1;
        break;
    default:
    {
        LogEntry entry;
        entry.message = "Unsupported light type";
        entry.mode = kLogError;
        entry.instanceID = light.instanceID;
        LogMessage(entry);
        break;
    }
    }

    const ColorRGBA& color = light.finalColor;
    // finalColor is linear, so gamma rendering encodes the three colour channels; alpha is never
    // converted.
    if (GetActiveColorSpace() == kGammaColorSpace)
        record.color = Vector4f(LinearToGammaSpace(color.r), LinearToGammaSpace(color.g), LinearToGammaSpace(color.b), color.a);
    else
        record.color = Vector4f(color.r, color.g, color.b, color.a);
    record.range = light.GetAttenuationRange();
}

// Only NaN is replaced. Infinite channels pass through, and Scaled in the pass set-up copes with
// those when the factor is 0.
ColorRGBA LightColorWithoutNaN(const ColorRGBA& color)
{
    const auto channel = [](float value) { return std::isnan(value) ? 0.0f : value; };
    return ColorRGBA(channel(color.r), channel(color.g), channel(color.b), channel(color.a));
}
