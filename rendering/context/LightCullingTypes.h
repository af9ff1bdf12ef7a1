#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/strings/DynamicArray.h"
#include "graphics/textures/TextureSettings.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/context/CullingPlanes.h"
#include "rendering/context/NodeCulling.h"

// Owned by the lighting code; culling holds references through LightCullingHooks.
class SharedLightData;

enum CulledLightType : int32_t
{
    kCulledLightSpot = 0,
    kCulledLightDirectional = 1,
    kCulledLightPoint = 2,
    kCulledLightRectangle = 3,
    kCulledLightDisc = 4,
};

// The light's "m_BakingOutput".
struct LightBakingRecord
{
    int32_t probeOcclusionLightIndex = -1;
    int32_t occlusionMaskChannel = -1;
    int32_t lightmapBakeType = 4;
    int32_t mixedLightingMode = 2;
    uint8_t isBaked = 0;
};

// What culling reads of one registered light, its world data up to date.
struct CullingLightRecord
{
    CullingLightRecord() { localToWorld.SetIdentity(); }

    SharedLightData* light = nullptr; // one reference, released by culling
    int32_t instanceID = 0;
    int32_t type = kCulledLightPoint;
    int32_t renderMode = 0;
    int32_t shadowType = 0;
    float shadowStrength = 1;
    float shadowNearPlane = 0.2f;
    uint32_t cullingMask = 0xFFFFFFFFu;
    float intensity = 1;
    ColorRGBA color{ 1, 1, 1, 1 };
    float range = 10;      // "m_Range"
    float areaRange = 0;   // the bounding range of area lights
    float spotAngle = 30;  // full cone, degrees
    float spotCotangent = 1;
    LightBakingRecord bakingOutput;
    int32_t bakeType = 4;  // the effective bake mode: (bake type, mixed lighting mode)
    int32_t mixedLightingMode = 2;
    uint64_t sceneCullingMask = ~0ull;
    bool useBoundingSphereOverride = false;
    Vector4f boundingSphereOverride;
    Matrix4x4f localToWorld; // rotation and position, no scale
    uint8_t hasCookie = 0;
    TextureShaderParams cookieParams;
};

// One chosen light of a cull.
struct ActiveLight
{
    ActiveLight() { localToWorld.SetIdentity(); }

    SharedLightData* light = nullptr; // holds one reference
    int32_t instanceID = 0;
    LightBakingRecord bakingOutput;
    int32_t shadowedLightIndex = -1;
    uint8_t shadowsVisible = 0;
    uint8_t visibleOnScreen = 0;
    int32_t bakeCategory = 0;
    int32_t cullingMask = 0;
    uint8_t intersectsNearPlane = 0;
    uint8_t intersectsFarPlane = 0;
    AABB worldBounds;
    Rectf screenRects[2];
    uint8_t stereo = 0;
    uint8_t hasCookie = 0;
    TextureShaderParams cookieParams;
    int32_t renderMode = 0;
    int32_t type = 0;
    BoundingSphere boundingSphere;
    Vector3f position;
    float range = 0;
    float luminance = 0;
    uint8_t offScreen = 0;
    float fade = 1;
    // What per-object light lists and the pipeline's visible lights read
    // without going back to the light.
    int32_t shadowType = 0;
    float shadowNearPlane = 0.2f;
    float spotAngle = 30;
    float spotCotangent = 1;
    ColorRGBA finalColor{ 1, 1, 1, 1 }; // colour times intensity
    Matrix4x4f localToWorld;           // rotation and position, no scale
};

constexpr int kMaxShadowCasterCullingPlanes = 10;

// A shadow-casting light's caster culling state, filled by the shadow-caster
// culling; read once `fence` is done.
struct ShadowedLightCullingRecord
{
    int32_t activeLightIndex = -1;
    MinMaxAABB casterBounds;
    int32_t casterCount = 0;
    uint32_t flags = 0;
    JobFence fence;
    uint64_t cullingSystemHandle = 0;
    // Per renderer list of the view, the indices of the light's casters in it.
    dynamic_array<int32_t> casters[kCullingOutputCount];
    // The planes casters were culled with: the view's frustum as the light sees it.
    Plane cullingPlanes[kMaxShadowCasterCullingPlanes];
    int32_t cullingPlaneCount = 0;
    // A spot light's own six planes; none for other lights.
    Plane lightPlanes[6];
    int32_t lightPlaneCount = 0;
};

// Active lights added by the light-culling hooks, per hook type (spot, point).
struct LightCullingHookData
{
    dynamic_array<ActiveLight> lights{ MemLabelId::TempJobAlloc };
    int32_t spotCount = 0;
    int32_t pointCount = 0;
};

enum ActiveLightCount
{
    kOnScreenDirectional,
    kOnScreenSpot,
    kOnScreenPoint,
    kOnScreenArea,
    kOffScreenSpot,
    kOffScreenPoint,
    kOffScreenArea,
    kActiveLightCountKinds
};

// The light part of a cull's results. Destroying it releases every reference
// its active lights hold.
struct LightCullingResults
{
    LightCullingResults() = default;
    ~LightCullingResults();
    LightCullingResults(const LightCullingResults&) = delete;
    LightCullingResults& operator=(const LightCullingResults&) = delete;

    dynamic_array<ActiveLight> activeLights{ MemLabelId::TempJobAlloc };
    uint8_t hasMainLight = 0;
    int64_t counts[kActiveLightCountKinds] = {};
    uint8_t anyDirectionalLightHasShadows = 0;
    uint8_t shadowMaskMixedDirectionalLight = 0;
    uint8_t shadowMaskMixedLocalLight = 0;
    dynamic_array<uint8_t> strongShadows{ MemLabelId::TempJobAlloc }; // per gathered light
    dynamic_array<int32_t> lightIndexMap{ MemLabelId::TempJobAlloc };
    dynamic_array<ShadowedLightCullingRecord> shadowedLights{ MemLabelId::TempJobAlloc };
};

// What light culling needs of the view.
struct LightCullingView
{
    LightCullingView()
    {
        worldToClip[0].SetIdentity();
        worldToClip[1].SetIdentity();
    }

    Plane planes[kMaxNodeCullingPlanes];
    int32_t planeCount = 0;
    Vector3f cameraPosition;
    Vector3f viewDirection{ 0, 0, 1 };
    float nearPlane = 0.3f;
    float farPlane = 1000;
    uint32_t cullingMask = 0xFFFFFFFFu;
    uint64_t sceneCullingMask = ~0ull;
    int32_t maximumVisibleLights = -1; // negative: no limit
    float shadowDistance = 0;
    bool shadowCasters = false;
    int32_t renderingPath = 1;
    bool obliqueProjection = false;
    int32_t eyeCount = 1; // 2 with stereo
    Matrix4x4f worldToClip[2];
    ShadowCullingData shadowCulling;
    // What shadow-caster culling reads. Planes 0-5 above, when there are six,
    // are the frustum (sides 0-3, near 4, far 5) casters are culled against.
    // The lists' nodes and bounds must stay unchanged until every shadowed
    // light's fence is done.
    RendererSource casterLists[kCullingOutputCount];
    int32_t casterListCount = 0;
    float layerShadowCullDistances[kNodeCullingLayerCount] = {}; // 0: unlimited
    // Lights that leave it to the scene keep lightmapped renderers out of their shadows.
    bool excludeLightmappedCastersByDefault = false;
};

// The slots through which culling reaches systems above it. Empty slots skip
// their step and say so once.
struct LightCullingHooks
{
    // Appends one record per light of the light manager, in its order, each
    // with one reference taken; nothing without a light manager.
    void (*gatherLights)(dynamic_array<CullingLightRecord>& lights) = nullptr;
    // The light manager's light count; 0 without a light manager.
    int32_t (*countLights)() = nullptr;
    void (*retainLight)(SharedLightData* light) = nullptr;
    void (*releaseLight)(SharedLightData* light) = nullptr;
    // Schedules shadow-caster culling of the view's caster lists for the
    // shadowed-light records [first, first + count), each finishing by its fence.
    void (*scheduleShadowCasterCulling)(const LightCullingView& view, LightCullingResults& results, int32_t first, int32_t count) = nullptr;
    // The real-time GI manager's look at the lights the hooks added.
    void (*passHookDataToRealtimeGI)(const LightCullingHookData& hookData) = nullptr;
};
LightCullingHooks& GetLightCullingHooks();
