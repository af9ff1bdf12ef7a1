#pragma once
// What the forward loop's shadows ask of the lighting code: the camera's
// shadow-map cache, a light's shadow settings, whether shadows are drawn at
// all, and the shadow renderer (caster culling, shadow maps, screen-space
// masks, cascade values). An empty slot is said once where it is needed.

#include <cstdint>

class Camera;
class GlobalShaderState;
class RenderTexture;
class SharedLightData;
struct ActiveLight;
struct CachedShadowMap;
struct CullResults;
struct MinMaxAABB;
struct ShadowSettings;

struct ForwardShadowHooks
{
    CachedShadowMap* (*findShadowMap)(void* cache, int32_t lightID) = nullptr;
    void (*storeShadowMap)(void* cache, const CachedShadowMap& map, int32_t lightID) = nullptr;
    void (*readLightShadows)(const SharedLightData& light, ShadowSettings& out) = nullptr;
    // The build, the device and the quality level draw shadows (and with a shadow distance).
    bool (*shadowsEnabled)() = nullptr;
    bool (*softShadowsEnabled)(int32_t qualityShadows, float shadowDistance) = nullptr;

    // The light's casters for these receivers (one reference, with its own
    // fence), or null when nothing casts.
    void* (*prepareShadowCasters)(CullResults& results, const ActiveLight& light, const MinMaxAABB& receivers) = nullptr;
    void (*releaseShadowCasters)(void* casters) = nullptr;
    // Renders the light's map from its casters; false when none was made.
    bool (*renderShadowMap)(void* casters, GlobalShaderState& passContext, CachedShadowMap& out) = nullptr;
    // Draws the map into a screen-space mask (a temporary texture), or null when
    // none is made; either way the map goes back to the pool.
    RenderTexture* (*renderScreenSpaceShadows)(Camera& camera, const ActiveLight& light, const CachedShadowMap& map, int32_t shadowType,
                                               int32_t shadowProjection, GlobalShaderState& passContext) = nullptr;
    void (*setCascadeShadowParams)(const CachedShadowMap& map, int32_t shadowProjection, GlobalShaderState& passContext) = nullptr;
};
ForwardShadowHooks& GetForwardShadowHooks();
