#pragma once

#include <cstdint>

class Object;
class Texture;

// What render settings need of lights and reflection probes, which live in
// higher layers; each slot is filled by the layer that owns the thing.
struct RenderSettingsHooks
{
    // The light with this instance id, null when the id names none.
    Object* (*resolveLight)(int32_t instanceID) = nullptr;
    // Among the light manager's lights: the directional light (render mode not
    // 2) whose game object the mask sees, with the greatest luminance (times 16
    // with shadows); the first of equals; null when none.
    Object* (*findBrightestDirectionalLight)(uint64_t sceneCullingMask) = nullptr;
    // Every light refreshes its halo and flare from the current strengths.
    void (*refreshLightHalosAndFlares)() = nullptr;
    // The reflection-probe manager's default reflection (null clears it) and intensity.
    void (*setDefaultReflection)(Texture* texture, float intensity) = nullptr;
};

RenderSettingsHooks& GetRenderSettingsHooks();
