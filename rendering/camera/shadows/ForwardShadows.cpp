/*
 * Gives the forward render loop its realtime shadows, from choosing the lights to binding their
 * maps for each draw. CreateForwardShadows makes a section, CollectShadowReceiver grows a box of
 * receivers for each shadowed light, and PrepareForwardShadows turns each box into a cached map or
 * a set of culled casters. RenderForwardShadowMaps then renders what was culled, and the setup
 * functions bind the results while the loop draws. The steps share state through the section's
 * entries, so they must run in that order, with ReleaseForwardShadows after the last draw that
 * samples a map. The actual culling and rendering go through the function slots of
 * ForwardShadowHooks, and an empty slot leads to fewer shadows rather than an error.
 */
#include "rendering/camera/shadows/ForwardShadows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/LightPassSetup.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/lighting/ShadowSettings.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/shadows/CachedShadowMap.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/NodeVisibilityFilters.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    // Slots in the device's built-in vector and matrix arrays. The shadow offsets take four slots
    // in a row from their first, 48 to 51, so the shadow data at 52 follows directly.
    constexpr int32_t kVectorLightPositionRange = 42;
    constexpr int32_t kVectorLightProjectionParams = 43;
    constexpr int32_t kVectorLightmapFade = 45;
    constexpr int32_t kVectorShadowOffsets0 = 48;
    constexpr int32_t kVectorLightShadowData = 52;
    constexpr int32_t kVectorShadowFadeCenterAndType = 62;
    constexpr int32_t kMatrixWorldToShadow0 = 6;
    constexpr uint32_t kTargetSetupBindCameraTarget = 4;

    FastPropertyName s_ShadowMapTexture("_ShadowMapTexture");

    bool IsAreaLight(int32_t type) { return type == kCulledLightRectangle || type == kCulledLightDisc; }

    // Adding the two opposite corners is enough, because both boxes are axis-aligned.
    void Grow(MinMaxAABB& box, const AABB& bounds)
    {
        box.Encapsulate(bounds.GetMin());
        box.Encapsulate(bounds.GetMax());
    }

    // Moves both corners outwards, so each side grows by twice the amount: 0.01 makes a box 0.02
    // longer on every axis.
    void Widen(MinMaxAABB& box, float amount)
    {
        const Vector3f by(amount, amount, amount);
        box.m_Min = box.m_Min - by;
        box.m_Max = box.m_Max + by;
    }

    // Describes a texture for the shader. A 1024 x 512 map gets the texel size (1/1024, 1/512,
    // 1024, 512), and SetupShadowMapParams later reads the last two as width and height. Null
    // gives the default binding, and SetupShadowMapParams turns down a binding whose texture is 0.
    TextureBinding BindingOf(RenderTexture* texture)
    {
        TextureBinding binding{};
        if (texture == nullptr)
            return binding;
        const float width = float(texture->GetImageWidth()), height = float(texture->GetImageHeight());
        binding.texture = texture->GetTextureID();
        binding.dimension = texture->GetDimension();
        binding.texelSize[0] = width > 0 ? 1.0f / width : 0;
        binding.texelSize[1] = height > 0 ? 1.0f / height : 0;
        binding.texelSize[2] = width;
        binding.texelSize[3] = height;
        binding.hdrDecode[0] = binding.hdrDecode[1] = 1;
        return binding;
    }

    // Without light data or an installed reader the settings keep their defaults, so callers need
    // no check of their own.
    ShadowSettings ShadowsOf(const ActiveLight& light)
    {
        ShadowSettings settings;
        const ForwardShadowHooks& hooks = GetForwardShadowHooks();
        if (light.light != nullptr && hooks.readLightShadows != nullptr)
            hooks.readLightShadows(*light.light, settings);
        return settings;
    }

    // Finds the light's map in the camera's cache, or culls its casters; false when it has neither.
    bool FindOrCullShadowMap(const ForwardShadowView& view, ShadowedLightEntry& entry, bool copyMatrix)
    {
        const ForwardShadowHooks& hooks = GetForwardShadowHooks();
        if (hooks.findShadowMap != nullptr && view.shadowMapCache != nullptr)
            entry.cached = hooks.findShadowMap(view.shadowMapCache, entry.light->instanceID);
        // The entry keeps a pointer into the cache, not a copy, so the cached map must stay in
        // place until RenderForwardLightShadow has read it. A hit also skips the culling, and
        // casterCulling stays unset.
        if (entry.cached != nullptr)
        {
            entry.shadowTexture = BindingOf(entry.cached->shadowMap);
            if (copyMatrix)
                entry.worldToShadow = entry.cached->data.worldToShadow[0];
            return true;
        }
        // The margin gives a flat receiver, such as a ground plane with no height, a box with some
        // thickness for the caster culling.
        Widen(entry.receiverBounds, 0.01f);
        if (hooks.prepareShadowCasters == nullptr || view.cullResults == nullptr)
        {
            LogMessageOnce("Forward render loop: shadow-caster culling is not installed; shadowed lights light without shadows.",
                           kLogScriptingWarning, 0);
            return false;
        }
        // The entry holds this reference until ReleaseForwardShadows hands it back. Null means
        // that nothing casts on these receivers.
        entry.casterCulling = hooks.prepareShadowCasters(*view.cullResults, *entry.light, entry.receiverBounds);
        return entry.casterCulling != nullptr;
    }

    // Joins the light's own settings with the section's distances. RenderForwardShadowMaps writes
    // shadowDistance and fadeDistance, so the result is only meaningful once it has done so.
    ShadowMapParamsInput ParamsInput(const ForwardShadowSection& shadows, const ActiveLight& light)
    {
        const ShadowSettings settings = ShadowsOf(light);
        ShadowMapParamsInput input;
        input.lightType = light.type;
        input.lightPosition = light.position;
        input.range = light.range;
        input.strength = settings.m_Strength;
        input.bias = settings.m_Bias;
        input.nearPlane = settings.m_NearPlane;
        input.cameraFar = shadows.view.farPlane;
        input.shadowDistance = shadows.shadowDistance;
        input.fadeDistance = shadows.fadeDistance;
        return input;
    }

    // Missing graphics settings count as no cascades, and then RenderForwardLightShadow makes no
    // screen-space mask.
    bool UsesCascadedShadowMaps()
    {
        const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
        return settings != nullptr && settings->GetTierSettings(GetGraphicsCaps().activeTier).useCascadedShadowMaps;
    }

    // The mask replaces the rendered map, null when none was made; false, the map
    // left as it is, when no mask renderer ran.
    bool CollectForwardScreenSpaceShadows(ForwardShadowSection& shadows, const ShadowedLightEntry& entry, CachedShadowMap& map, GfxDevice& device,
                                          GlobalShaderState& passContext)
    {
        if (shadows.view.camera == nullptr)
            return false;
        Camera& camera = *shadows.view.camera;
        camera.SetupRender(passContext, 0);
        // Binds the light's plain map and matrix as inputs for the mask. The caller must therefore
        // have filled entry.shadowTexture and entry.worldToShadow before this call.
        SetupShadowMapParams(ParamsInput(shadows, *entry.light), entry.shadowTexture, entry.worldToShadow, device.GetTransformState().builtins,
                             passContext);
        const ForwardShadowHooks& hooks = GetForwardShadowHooks();
        if (hooks.setCascadeShadowParams != nullptr)
            hooks.setCascadeShadowParams(map, shadows.view.shadowProjection, passContext);
        if (entry.light->light != nullptr)
        {
            LightSetupData data;
            ReadLightSetupData(*entry.light->light, data);
            // The loop has no default spot cookie or attenuation texture yet, as in its draws.
            const TextureShaderParams none;
            SetLightColorAndTexture(device, data, passContext, entry.light->cookieParams, none, none, 1.0f);
        }
        if (hooks.renderScreenSpaceShadows == nullptr)
        {
            LogMessageOnce("Forward render loop: screen-space shadow masks are not installed; directional shadows are not drawn.",
                           kLogScriptingWarning, 0);
            return false;
        }
        // The mask renderer gives the map back to the pool, with or without a mask.
        map.shadowMap =
            hooks.renderScreenSpaceShadows(camera, *entry.light, map, entry.light->shadowType, shadows.view.shadowProjection, passContext);
        // True even when the mask is null. The caller then binds a null texture, which
        // SetupDrawShadows refuses, so the light draws without shadows instead of sampling a map
        // that went back to the pool.
        return true;
    }

    // Gives one entry its final texture and matrix, either from the cache or by rendering the
    // culled casters. The caller makes sure that the entry has one of the two.
    void RenderForwardLightShadow(ForwardShadowSection& shadows, ShadowedLightEntry& entry, GfxDevice& device, GlobalShaderState& passContext)
    {
        const ActiveLight& light = *entry.light;
        ShaderKeywordSet& keywords = passContext.GetKeywords();
        const bool directional = light.type == kCulledLightDirectional;
        // These keywords are for rendering the map itself, so the screen-space choice is off even
        // for a directional light. Split spheres apply only to a directional light with shadow
        // projection 1.
        SetShadowKeywords(keywords, light.type, false, (shadows.flags & kForwardShadowsSoft) != 0, directional && shadows.view.shadowProjection == 1);
        // Set again for each light, since rendering the light before may have left another view
        // matrix on the device.
        device.SetViewMatrix(shadows.view.worldToCamera);

        CachedShadowMap map;
        // True when this call makes a new map and must find an owner for it; false when the cache
        // already owns it.
        const bool rendered = entry.cached == nullptr;
        const ForwardShadowHooks& hooks = GetForwardShadowHooks();
        if (!rendered)
            map = *entry.cached;
        else if (hooks.renderShadowMap == nullptr || !hooks.renderShadowMap(entry.casterCulling, passContext, map))
        {
            if (hooks.renderShadowMap == nullptr)
                LogMessageOnce("Forward render loop: the shadow-map renderer is not installed; shadowed lights light without shadows.",
                               kLogScriptingWarning, 0);
            // The entry's texture is left alone on failure, and the light's keywords must not leak
            // into the next pass.
            ClearShadowKeywords(keywords);
            return;
        }
        // Must come before the mask step, which binds the entry's texture and matrix.
        entry.shadowTexture = BindingOf(map.shadowMap);
        entry.worldToShadow = map.data.worldToShadow[0];
        entry.release = 0;

        // Only a directional light with cascades and a real map goes on to a mask. A cached map is
        // not collected again: this function stores the map after the mask has taken its place, so
        // what comes back from the cache can be used as it is.
        if (!UsesCascadedShadowMaps() || map.shadowMap == nullptr || !directional)
            ClearShadowKeywords(keywords);
        else if (rendered)
        {
            SetShadowKeywords(keywords, light.type, true, (shadows.flags & kForwardShadowsSoft) != 0, shadows.view.shadowProjection == 1);
            // The mask has replaced map.shadowMap, so the entry must be bound again or its draws
            // would sample the old map.
            if (CollectForwardScreenSpaceShadows(shadows, entry, map, device, passContext))
                entry.shadowTexture = BindingOf(map.shadowMap);
        }
        // A cached map stays with the cache: storing or releasing it here would give it a second
        // owner.
        if (!rendered)
            return;
        // A new map gets exactly one owner, either the cache or this entry, so it is not released
        // twice.
        if (hooks.storeShadowMap != nullptr && shadows.view.shadowMapCache != nullptr)
            hooks.storeShadowMap(shadows.view.shadowMapCache, map, light.instanceID);
        else
        {
            // No cache takes the map: the end of the render phase gives it back to the pool.
            entry.releasedTexture = map.shadowMap;
            entry.release = map.shadowMap != nullptr ? 1 : 0;
        }
    }
}

// Returns null whenever the phase has no shadows to draw: a phase that is not opaque, no cull
// results or camera, the vertex-lit path, or a shadow distance of zero or less. Callers must take
// null as "no shadows".
ForwardShadowSection* CreateForwardShadows(const RenderLoopContext& context, bool opaque)
{
    constexpr int32_t kVertexLitPath = 0;
    CullResults* results = context.cullResults;
    if (!opaque || results == nullptr || context.camera == nullptr || results->renderingPath == kVertexLitPath || results->shadowDistance <= 0)
        return nullptr;
    const ForwardShadowHooks& hooks = GetForwardShadowHooks();
    if (hooks.shadowsEnabled == nullptr)
    {
        LogMessageOnce("Forward render loop: no shadow support is installed; lights draw without shadows.", kLogScriptingWarning, 0);
        return nullptr;
    }
    // Shadows being turned off is a normal state, so unlike the missing hook above it logs
    // nothing.
    if (!hooks.shadowsEnabled())
        return nullptr;
    // Must be freed with the same memory label, as DestroyForwardShadows does.
    ForwardShadowSection* shadows = VISTREL_NEW(ForwardShadowSection, MemLabelId::TempJobAlloc)();
    ForwardShadowView& view = shadows->view;
    view.camera = context.camera;
    view.cullResults = results;
    view.shadowMapCache = context.shadowMapCache;
    view.worldToCamera = context.worldToCamera;
    view.shadowDistance = results->shadowDistance;
    view.farPlane = context.camera->GetFar();
    // Without quality settings the view keeps its default quality and projection values.
    if (const QualitySettings* quality = GetQualitySettingsPtr())
    {
        view.qualityShadows = quality->GetCurrent().shadows;
        view.shadowProjection = quality->GetCurrent().shadowProjection;
    }
    view.collectAdditionalLights = GetBuildSettingsPtr() != nullptr && GetBuildSettings().hasLocalLightShadows;
    // Receivers end where the cull ended the casters and the lights' shadows: its plane or its stable-fit sphere.
    view.culling = results->shadowCulling;
    return shadows;
}

// Accepts null, so the result of CreateForwardShadows can be passed straight in. It does not call
// ReleaseForwardShadows, which gives back the textures and caster references the entries hold.
void DestroyForwardShadows(ForwardShadowSection* shadows)
{
    if (shadows != nullptr)
        VISTREL_DELETE(shadows, MemLabelId::TempJobAlloc);
}

// One instance for the whole program, built on the first call with every slot null. It is returned
// by reference, so code that installs a hook writes straight into it.
ForwardShadowHooks& GetForwardShadowHooks()
{
    static ForwardShadowHooks hooks;
    return hooks;
}

// Compares addresses, not instance IDs, so the caller must pass the same ActiveLight object that
// was collected. The main entry is not searched.
const ShadowedLightEntry* ForwardShadowSection::EntryOf(const ActiveLight* light) const
{
    for (const ShadowedLightEntry& entry : others)
        if (entry.light == light)
            return &entry;
    return nullptr;
}

// Called for one node at a time; the boxes grow with each call.
void CollectShadowReceiver(ForwardShadowSection& shadows, const RenderNode& node, const ForwardLightList& lights, bool additivePassShadows)
{
    if (!NodeTakesForwardShadows(shadows, node))
        return;
    const AABB& bounds = node.renderData.worldAABB;
    if (const ActiveLight* mainLight = lights.mainLight; mainLight != nullptr && mainLight->shadowType != 0)
    {
        // The first shadowed main light met becomes the section's main light and keeps that place.
        // If nodes A and B have main light L1 and node C has L2, the main box covers A and B,
        // while L2 gets an additional entry that covers C.
        if (shadows.main.light == nullptr)
            shadows.main.light = mainLight;
        if (mainLight == shadows.main.light)
            Grow(shadows.main.receiverBounds, bounds);
        else
            AddShadowReceiverBounds(shadows, bounds, *mainLight);
    }
    // Stops only the per-pixel additional lights. A main light that differs from the section's was
    // already added above, whatever these two settings say.
    if (!shadows.view.collectAdditionalLights || !additivePassShadows)
        return;
    for (int32_t k = 0; k < lights.pixelLightCount; ++k)
    {
        // The section's main light is left out because its box has grown above or belongs to other
        // nodes' main light, and one light needs only one map. Area lights get no entry.
        const ActiveLight& light = *lights.GetLights()[k];
        if (light.shadowType != 0 && light.shadowsVisible != 0 && &light != shadows.main.light && !IsAreaLight(light.type))
            AddShadowReceiverBounds(shadows, bounds, light);
    }
}

// Keeps one entry per light: a known light only grows its box, and the distance test below runs
// just for a new one.
void AddShadowReceiverBounds(ForwardShadowSection& shadows, const AABB& bounds, const ActiveLight& light)
{
    for (ShadowedLightEntry& entry : shadows.others)
        if (entry.light == &light)
        {
            Grow(entry.receiverBounds, bounds);
            return;
        }
    // A directional light reaches everywhere, so only lights with a position are tested for
    // distance.
    if (light.type != kCulledLightDirectional)
    {
        const Matrix4x4f& view = shadows.view.worldToCamera;
        const Vector3f& p = light.position;
        // View space looks down negative z, so the negated third row gives the distance in front
        // of the camera. With a shadow distance of 100, a light at depth 120 with range 10 starts
        // at 110 and is dropped, while range 25 starts at 95 and is kept.
        const float depth = -(view.Get(2, 0) * p.x + view.Get(2, 1) * p.y + view.Get(2, 2) * p.z + view.Get(2, 3));
        // Culling keeps the bounding range of area lights in the light's range.
        if (depth - light.range > shadows.view.shadowDistance)
            return;
    }
    ShadowedLightEntry& entry = shadows.others.emplace_back();
    // Only the address is stored, so the light must outlive the section's use.
    entry.light = &light;
    Grow(entry.receiverBounds, bounds);
}

// Run this once the last node has been collected: the culling uses the boxes as they are now, and
// later growth would not reach it.
void PrepareForwardShadows(ForwardShadowSection& shadows)
{
    // The matrix is not copied for the main light here; RenderForwardLightShadow fills it in for
    // cached and new maps alike.
    if (shadows.main.light != nullptr && !FindOrCullShadowMap(shadows.view, shadows.main, false))
        shadows.main.light = nullptr;
    // A light may get an entry as an additional light before it becomes the main
    // shadowed light: the main map serves its draws, so its entry gets none. A main
    // light dropped for want of casters no longer does, and its draws read the entry.
    for (ShadowedLightEntry& entry : shadows.others)
        if (entry.light != shadows.main.light)
            FindOrCullShadowMap(shadows.view, entry, true);
}

void RenderForwardShadowMaps(ForwardShadowSection& shadows, GfxDevice& device, GlobalShaderState& passContext, uint32_t targetSetupFlags)
{
    // Copied by value, because the shadow passes overwrite the device's matrices.
    const Matrix4x4f savedView = *device.GetViewMatrix();
    const Matrix4x4f savedProjection = *device.GetProjectionMatrix();
    ShaderKeywordSet& keywords = passContext.GetKeywords();
    ClearShadowKeywords(keywords);
    const ForwardShadowView& view = shadows.view;
    const ForwardShadowHooks& hooks = GetForwardShadowHooks();
    const bool soft = hooks.softShadowsEnabled != nullptr && hooks.softShadowsEnabled(view.qualityShadows, view.shadowDistance);
    // Must be set before the lights are rendered, since their keywords read the soft bit. The draw
    // bit says that a light was collected, not that its map succeeded; SetupDrawShadows checks
    // that for each light.
    shadows.flags = uint8_t((shadows.main.light != nullptr || !shadows.others.empty() ? kForwardShadowsToDraw : 0) |
                            (soft ? kForwardShadowsSoft : 0));
    shadows.shadowDistance = view.shadowDistance;
    const bool sphere = view.culling.sphericalShadowCulling != 0;
    shadows.fadeDistance = ShadowFadeDistance(view.culling, view.shadowDistance);
    // The fade is measured from the centre of the stable-fit sphere or from the camera position,
    // and w tells the shader which: 1 for the sphere, 0 for the camera.
    const Vector3f center = sphere ? view.culling.shadowSphere.center : view.culling.cameraPosition;
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    builtins.vectors[kVectorShadowFadeCenterAndType] = Vector4f(center.x, center.y, center.z, sphere ? 1.0f : 0.0f);
    builtins.paramsDirty = true;

    // An additional entry that is also the main light got neither a map nor casters in
    // PrepareForwardShadows, so this test keeps it from being rendered twice.
    const auto hasMap = [](const ShadowedLightEntry& entry) { return entry.cached != nullptr || entry.casterCulling != nullptr; };
    if (shadows.main.light != nullptr && hasMap(shadows.main))
        RenderForwardLightShadow(shadows, shadows.main, device, passContext);
    for (ShadowedLightEntry& entry : shadows.others)
        if (hasMap(entry))
            RenderForwardLightShadow(shadows, entry, device, passContext);
    // Rendering maps changes the render target, so the camera is set up again with its own target
    // bound before the scene is drawn.
    if ((shadows.flags & kForwardShadowsToDraw) != 0)
    {
        if (view.camera != nullptr)
            view.camera->SetupRender(passContext, targetSetupFlags | kTargetSetupBindCameraTarget);
        ClearShadowKeywords(keywords);
    }
    // Restored last, so that the caller gets its own matrices back whatever the shadow passes and
    // the camera setup left behind.
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}

// Call this after the draws, which sample these textures.
void ReleaseForwardShadows(ForwardShadowSection& shadows)
{
    RenderBufferManager* pool = GetRenderBufferManager();
    const ForwardShadowHooks& hooks = GetForwardShadowHooks();
    const auto release = [&](ShadowedLightEntry& entry) {
        // The release mark is set only for maps that no cache took, so cached maps are left alone.
        if (entry.release != 0 && entry.releasedTexture != nullptr && pool != nullptr)
            pool->ReleaseTempBuffer(entry.releasedTexture);
        // Clearing the fields makes a second call do nothing.
        entry.releasedTexture = nullptr;
        entry.release = 0;
        if (entry.casterCulling != nullptr && hooks.releaseShadowCasters != nullptr)
            hooks.releaseShadowCasters(entry.casterCulling);
        entry.casterCulling = nullptr;
    };
    release(shadows.main);
    for (ShadowedLightEntry& entry : shadows.others)
        release(entry);
}

// A receiver must have the flag and lie within the shadow distance, measured against the same
// culling data that the fade uses.
bool NodeTakesForwardShadows(const ForwardShadowSection& shadows, const RenderNode& node)
{
    return RendererFlags::kReceiveShadows.Get(node.GetNodeFlags()) != 0 && BoxWithinShadowDistance(shadows.view.culling, node.renderData.worldAABB);
}

// Binds the main light's texture and matrix if that light is directional. It leaves the keywords
// as they are, and false means that nothing was bound.
bool SetupMainScreenShadows(const ForwardShadowSection& shadows, BuiltinShaderParamValues& builtins, GlobalShaderState& passContext)
{
    const ActiveLight* light = shadows.main.light;
    if (light == nullptr || light->type != kCulledLightDirectional)
        return false;
    return SetupShadowMapParams(ParamsInput(shadows, *light), shadows.main.shadowTexture, shadows.main.worldToShadow, builtins, passContext);
}

bool SetupDrawShadows(const ForwardShadowSection& shadows, const ActiveLight& light, BuiltinShaderParamValues& builtins,
                      GlobalShaderState& passContext)
{
    ShaderKeywordSet& keywords = passContext.GetKeywords();
    // The main entry is tried first, because the main light may also have an additional entry that
    // was never given a map.
    const ShadowedLightEntry* entry = &light == shadows.main.light ? &shadows.main : shadows.EntryOf(&light);
    if (entry == nullptr || !SetupShadowMapParams(ParamsInput(shadows, light), entry->shadowTexture, entry->worldToShadow, builtins, passContext))
    {
        // Keywords persist between draws, so those of an earlier shadowed light must go when this
        // light has no map.
        ClearShadowKeywords(keywords);
        return false;
    }
    const bool directional = light.type == kCulledLightDirectional;
    // Directional draws take the screen-space keyword; the others take the depth or cube one.
    // Split spheres stay off here, as only the map and mask passes ask for them.
    SetShadowKeywords(keywords, light.type, directional, (shadows.flags & kForwardShadowsSoft) != 0, false);
    return true;
}

// Writes what a shader needs to sample one shadow map. When it returns false, nothing has been
// written, so the values of an earlier light are still there and the caller must turn shadows off.
bool SetupShadowMapParams(const ShadowMapParamsInput& input, const TextureBinding& binding, const Matrix4x4f& worldToShadow,
                          BuiltinShaderParamValues& builtins, GlobalShaderState& passContext)
{
    if (binding.texture == 0)
        return false;
    builtins.matrices[kMatrixWorldToShadow0] = worldToShadow;
    TextureNameSet names{ s_ShadowMapTexture, FastPropertyName(), FastPropertyName(), FastPropertyName() };
    passContext.SetTextureWithParams(names, &binding);
    if (input.lightType == kCulledLightPoint)
    {
        const Vector3f& p = input.lightPosition;
        builtins.vectors[kVectorLightPositionRange] = Vector4f(p.x, p.y, p.z, 1.0f / input.range);
        const float far = 1.01f * input.range;
        // The light's near plane has a floor of 1% of the range, itself capped at 0.1. With range
        // 10 and near plane 0.2, far is 10.1, near stays 0.2, and the projection starts with 10.1
        // / -9.9 = -1.020 and 2.02 / -9.9 = -0.204.
        const float near = std::max(input.nearPlane, std::min(0.01f * input.range, 0.1f));
        Vector4f projection(far / (near - far), far * near / (near - far), input.bias, 0.97f);
        // The cube map of a far plane that overflows is drawn with it at infinity: the same limit decodes it.
        if (!std::isfinite(projection.x) || !std::isfinite(projection.y))
        {
            // As far grows, the first term tends to -1 and the second to -near. With an infinite
            // far the plain formula would divide infinity by infinity and give no number.
            projection.x = -1.0f;
            projection.y = -near;
        }
        builtins.vectors[kVectorLightProjectionParams] = projection;
    }
    const Vector4f data = MakeShadowFadeVector(input.strength, input.cameraFar, input.shadowDistance, input.fadeDistance);
    builtins.vectors[kVectorLightmapFade] = data;
    builtins.vectors[kVectorLightShadowData] = data;
    // Half a texel in texture coordinates, from the width and height in the binding: a map 1024
    // wide gives 0.5 / 1024, about 0.00049. The four vectors below are the corners of a one-texel
    // square around the sample point.
    const float ox = 0.5f / binding.texelSize[2], oy = 0.5f / binding.texelSize[3];
    builtins.vectors[kVectorShadowOffsets0 + 0] = Vector4f(-ox, -oy, 0, 0);
    builtins.vectors[kVectorShadowOffsets0 + 1] = Vector4f(ox, -oy, 0, 0);
    builtins.vectors[kVectorShadowOffsets0 + 2] = Vector4f(-ox, oy, 0, 0);
    builtins.vectors[kVectorShadowOffsets0 + 3] = Vector4f(ox, oy, 0, 0);
    // Marks the built-in values as changed after the direct writes to the arrays above.
    builtins.paramsDirty = true;
    return true;
}

// With spherical culling, shadows end at the sphere's radius, so the fade must end there and not
// at the shadow distance.
float ShadowFadeDistance(const ShadowCullingData& culling, float shadowDistance)
{
    return culling.sphericalShadowCulling != 0 ? culling.shadowSphere.radius : shadowDistance;
}

Vector4f MakeShadowFadeVector(float strength, float cameraFar, float shadowDistance, float fadeDistance)
{
    // Written so that a distance of no number gives no fade too.
    if (!(fadeDistance > 0))
        return Vector4f(1.0f - strength, std::numeric_limits<float>::infinity(), 0, 1);
    // The fade fills the last stretch before fadeDistance, a fifth of the shadow distance long.
    // With both distances at 100, start is 80, z is 0.05 and w is -4, so distance * z + w runs
    // from 0 at 80 to 1 at 100. With a sphere radius of 60 it runs from 40 to 60. The division
    // below needs a shadow distance that is not zero, and CreateForwardShadows makes no section
    // for one of zero or less.
    const float start = fadeDistance - 0.2f * shadowDistance;
    const float z = 1.0f / (fadeDistance - start);
    return Vector4f(1.0f - strength, cameraFar / shadowDistance, z, -start * z);
}

// Clears first, so exactly one of the cube, screen and depth keywords is on afterwards. Screen
// space counts only for directional lights: a spot light that asks for it still gets depth.
void SetShadowKeywords(ShaderKeywordSet& keywords, int32_t lightType, bool screenSpace, bool soft, bool splitSpheres)
{
    ClearShadowKeywords(keywords);
    if (lightType == kCulledLightPoint)
        keywords.Enable(kKeywordShadowsCube);
    else
        keywords.Enable(screenSpace && lightType == kCulledLightDirectional ? kKeywordShadowsScreen : kKeywordShadowsDepth);
    if (soft)
        keywords.Enable(kKeywordShadowsSoft);
    if (splitSpheres && lightType == kCulledLightDirectional)
        keywords.Enable(kKeywordShadowsSplitSpheres);
}

// Also turns off the single-cascade keyword, which SetShadowKeywords does not enable, so one set
// elsewhere does not survive either.
void ClearShadowKeywords(ShaderKeywordSet& keywords)
{
    for (BuiltinShaderKeyword keyword : { kKeywordShadowsDepth, kKeywordShadowsScreen, kKeywordShadowsCube, kKeywordShadowsSoft,
                                          kKeywordShadowsSplitSpheres, kKeywordShadowsSingleCascade })
        keywords.Disable(keyword);
}
