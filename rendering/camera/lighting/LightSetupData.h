#pragma once
// The light as the built-in loops' light set-up reads it. Lighting sits above
// rendering: it fills these records from its shared light data through
// LightSetupHooks, and keeps the shader record inside each light.

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"

class SharedLightData;

enum LightSetupType : int32_t
{
    kLightSetupSpot = 0,
    kLightSetupDirectional = 1,
    kLightSetupPoint = 2,
    kLightSetupRectangle = 3,
    kLightSetupDisc = 4,
};

// What a light keeps ready for the vertex-light set-up.
struct LightShaderRecord
{
    Vector4f position{ 0, 0, 0, 1 };
    Vector4f direction{ 0, 0, 1, 1 };
    // In the active colour space.
    Vector4f color{ 0, 0, 0, 1 };
    float range = 0;
    // 25 / range^2.
    float attenuation = 0;
    // Degrees; -1 for every type but spot.
    float spotAngle = 0;
    int32_t type = kLightSetupDirectional;
};

struct LightSetupData
{
    LightSetupData()
    {
        localToWorld.SetIdentity();
        worldToLocal.SetIdentity();
    }

    int32_t instanceID = 0; // the owning light
    int32_t type = kLightSetupPoint;
    // Intensity-scaled, linear.
    ColorRGBA finalColor{ 1, 1, 1, 1 };
    float range = 10;
    float areaRange = 0; // the bounding range of area lights
    float spotAngle = 30; // full cone, degrees
    float spotCotangent = 1;
    float cookieSize = 10;
    bool hasCookie = false;
    // Rotation and position only: column 2 is the forward axis, column 3 the position.
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLocal;
    LightShaderRecord shaderRecord;

    Vector3f GetPosition() const { return localToWorld.GetPosition(); }
    Vector3f GetForward() const { return localToWorld.GetAxis(2); }
    // The range attenuation uses: the bounding range of area lights.
    float GetAttenuationRange() const { return type == kLightSetupRectangle || type == kLightSetupDisc ? areaRange : range; }
};

// Slots the lighting code fills at start-up; the set-up functions log once and
// use a default record while it is empty.
struct LightSetupHooks
{
    void (*readLight)(const SharedLightData& light, LightSetupData& out) = nullptr;
};
LightSetupHooks& GetLightSetupHooks();
// The light's record through the slot.
void ReadLightSetupData(const SharedLightData& light, LightSetupData& out);

// Refreshes the light's shader record: position, direction, attenuation and
// spot angle by type, the colour (gamma-encoded when the player renders in
// gamma space) and the range.
void BuildLightShaderRecord(const LightSetupData& light, LightShaderRecord& record);

// The colour with every channel that is no number made 0: one such channel makes
// a light's final colour and render block NaN.
ColorRGBA LightColorWithoutNaN(const ColorRGBA& color);
