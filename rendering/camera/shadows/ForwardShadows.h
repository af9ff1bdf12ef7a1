#pragma once
// The forward loop's shadows: receivers per shadow-casting light, the cache
// lookup or caster culling after preparation, the shadow maps and screen-space
// masks of the render phase, and the shadow values each shadowed draw sets.

#include <cstdint>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/shaders/TexEnv.h"
#include "rendering/context/NodeCulling.h"

class Camera;
class GfxDevice;
class GlobalShaderState;
class RenderTexture;
class ShaderKeywordSet;
struct ActiveLight;
struct BuiltinShaderParamValues;
struct CachedShadowMap;
struct CullResults;
struct ForwardLightList;
struct RenderLoopContext;
struct RenderNode;
struct ShadowSettings;

struct ShadowedLightEntry
{
    ShadowedLightEntry() { worldToShadow.SetIdentity(); }

    const ActiveLight* light = nullptr;
    TextureBinding shadowTexture{}; // texture 0: none
    RenderTexture* releasedTexture = nullptr;
    Matrix4x4f worldToShadow;
    MinMaxAABB receiverBounds;
    CachedShadowMap* cached = nullptr;
    void* casterCulling = nullptr;
    uint8_t release = 0;
};

enum ForwardShadowFlags : uint8_t
{
    kForwardShadowsToDraw = 1 << 0,
    kForwardShadowsSoft = 1 << 3,
};

// What the shadows read of the camera and its cull.
struct ForwardShadowView
{
    ForwardShadowView() { worldToCamera.SetIdentity(); }

    Camera* camera = nullptr;
    CullResults* cullResults = nullptr;
    void* shadowMapCache = nullptr;
    Matrix4x4f worldToCamera;
    ShadowCullingData culling;
    float shadowDistance = 0;
    float farPlane = 1000;
    int32_t qualityShadows = 2;
    int32_t shadowProjection = 1;
    bool collectAdditionalLights = false;
};

struct ForwardShadowSection
{
    ForwardShadowView view;
    ShadowedLightEntry main; // its light is the main shadowed light, or null
    dynamic_array<ShadowedLightEntry> others{ MemLabelId::TempJobAlloc };
    float shadowDistance = 0;
    float fadeDistance = 0;
    uint8_t flags = 0;

    // The entry of a light other than the main shadowed light; null when it has none.
    const ShadowedLightEntry* EntryOf(const ActiveLight* light) const;
};

// Null unless this call draws shadows: the opaque part of a path that is not
// vertex-lit, with shadows enabled by the build, the device and the quality level.
ForwardShadowSection* CreateForwardShadows(const RenderLoopContext& context, bool opaque);
void DestroyForwardShadows(ForwardShadowSection* shadows);

// One prepared object; only nodes that receive shadows within the shadow range count.
void CollectShadowReceiver(ForwardShadowSection& shadows, const RenderNode& node, const ForwardLightList& lights, bool additivePassShadows);
void AddShadowReceiverBounds(ForwardShadowSection& shadows, const AABB& bounds, const ActiveLight& light);
// After the object loop: each light's map from the camera's cache, or its casters culled.
void PrepareForwardShadows(ForwardShadowSection& shadows);
// First step of the render phase; the device's view and projection are kept.
void RenderForwardShadowMaps(ForwardShadowSection& shadows, GfxDevice& device, GlobalShaderState& passContext, uint32_t targetSetupFlags);
// Last step of the render phase.
void ReleaseForwardShadows(ForwardShadowSection& shadows);

// For a shadowed node's passes without a light of their own: binds the main
// shadowed light's map when it is a directional light's, which they sample as
// screen shadows; false, binding nothing, when there is none.
bool SetupMainScreenShadows(const ForwardShadowSection& shadows, BuiltinShaderParamValues& builtins, GlobalShaderState& passContext);
// Whether a draw of the node takes shadows at all.
bool NodeTakesForwardShadows(const ForwardShadowSection& shadows, const RenderNode& node);
// A shadowed draw's values for one of its lights, with the shadow keywords on
// success; false (keywords off) when the light has no map.
bool SetupDrawShadows(const ForwardShadowSection& shadows, const ActiveLight& light, BuiltinShaderParamValues& builtins,
                      GlobalShaderState& passContext);

// What one light's shadow values are made of.
struct ShadowMapParamsInput
{
    int32_t lightType = 1;
    Vector3f lightPosition;
    float range = 10;
    float strength = 1;
    float bias = 0.05f;
    float nearPlane = 0.2f;
    float cameraFar = 1000;
    float shadowDistance = 50;
    float fadeDistance = 50;
};
// False, writing nothing, when the binding holds no texture.
bool SetupShadowMapParams(const ShadowMapParamsInput& input, const TextureBinding& binding, const Matrix4x4f& worldToShadow,
                          BuiltinShaderParamValues& builtins, GlobalShaderState& passContext);

// Where shadows end: the radius of the cull's sphere, else the shadow distance.
float ShadowFadeDistance(const ShadowCullingData& culling, float shadowDistance);
// (1 - strength, far / shadow distance, z, w): w + z * distance rises from 0 to 1
// over the last fifth of the shadow distance before the fade distance; z = 0
// and w = 1 (no fade) without a positive fade distance.
Vector4f MakeShadowFadeVector(float strength, float cameraFar, float shadowDistance, float fadeDistance);

void SetShadowKeywords(ShaderKeywordSet& keywords, int32_t lightType, bool screenSpace, bool soft, bool splitSpheres);
void ClearShadowKeywords(ShaderKeywordSet& keywords);
