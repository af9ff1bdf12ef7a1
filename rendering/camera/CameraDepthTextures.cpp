// A camera's depth, depth-normals and ODS world-position textures: the
// temporary textures they live in, their passes with the command buffers of
// their events around them, and the global textures that name them.

#include <cstring>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/GraphicsFormatHelpers.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraDepthTextureChoice.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"

namespace
{
    // The depth marker opens before its target is taken, while the other two open only once their
    // shader is found, so a call that gives up for want of a shader records no sample.
    ProfilerMarker s_DepthMarker(kProfilerCategoryRender, "UpdateDepthTexture");
    ProfilerMarker s_DepthNormalsMarker(kProfilerCategoryRender, "UpdateDepthNormalsTexture");
    ProfilerMarker s_ODSWorldMarker(kProfilerCategoryRender, "UpdateODSWorldTexture");

    // Render-texture formats of the colour textures, taken linear.
    constexpr int32_t kRenderTextureARGB32 = 0;
    // World positions fall outside 0 to 1 and need more precision than 8 bits a channel, so the
    // world-position texture takes the float format while depth-normals make do with ARGB32.
    constexpr int32_t kRenderTextureARGBFloat = 11;
    constexpr int32_t kFilterPoint = 0;
    constexpr int32_t kScreenSpaceShadowsDisabled = 0;

    // Fills only the first of the four names; the other three stay default-made, so the call names
    // no property besides the texture itself.
    void SetGlobalTexture(GlobalShaderState& sheet, FastPropertyName name, RenderTexture& texture)
    {
        TextureNameSet names{ name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
        sheet.SetTexture(names, &texture);
    }

    // Answers for the camera and the quality level alone; ChooseCameraDepthTextures still decides
    // whether the keyword goes on, since that also needs a depth texture to read. Missing quality
    // settings count as off.
    bool SoftParticlesOn(const Camera& camera)
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        return !camera.GetOrthographic() && quality != nullptr && quality->GetCurrent().softParticles;
    }

    // A forward camera gathers its cascaded directional shadows in screen space from its depth texture.
    bool GathersScreenSpaceShadows(const CullResults& results)
    {
        // The conditions run from left to right, so the null test must stay first: the tier and
        // shader lookups after it go through the pointer. A view without shadow casters stops here
        // too, and so asks for no depth texture on account of shadows.
        const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
        if (settings == nullptr || !settings->GetTierSettings(GetGraphicsCaps().activeTier).useCascadedShadowMaps ||
            settings->GetBuiltinShaderSettings(GraphicsSettings::kScreenSpaceShadows).mode == kScreenSpaceShadowsDisabled ||
            results.shadowCasters == 0)
            return false;
        // A replacement shader without lit passes receives no shadows.
        const Shader* replacement = results.replacementShader != 0 ? dynamic_instanceID_cast<Shader>(results.replacementShader) : nullptr;
        // An id that no longer resolves to a shader gives null and counts as no replacement, so
        // the shadows stay possible. A replacement that exists but has no runtime shader counts as
        // unlit.
        if (replacement != nullptr && (replacement->GetRuntimeShader() == nullptr || !replacement->GetRuntimeShader()->hasClassicLightingPass))
            return false;
        // The hook is optional: with none registered no shadows are gathered, and the camera's own
        // depth-texture mode alone decides.
        const auto shadowsEnabled = GetForwardShadowHooks().shadowsEnabled;
        return shadowsEnabled != nullptr && shadowsEnabled();
    }

    // A slot's texture, unless destroyed, goes back to the pool; the slot is empty after.
    void ReleaseDepthTextureSlot(int32_t& slot)
    {
        RenderBufferManager* buffers = GetRenderBufferManager();
        // Slots hold instance ids rather than pointers, so a texture destroyed since it was taken
        // resolves to null here and is not handed to the pool.
        RenderTexture* texture = slot != 0 ? dynamic_instanceID_cast<RenderTexture>(slot) : nullptr;
        if (texture != nullptr && buffers != nullptr)
            buffers->ReleaseTempBuffer(texture);
        // Cleared in every case, which makes a second release of the same slot do nothing and
        // keeps one texture from going back to the pool twice.
        slot = 0;
    }

    // Null stands both for a missing registry and for an unknown name, so callers need a single
    // test.
    Shader* FindShaderByName(const char* name)
    {
        const ShaderNameRegistry* registry = GetShaderNameRegistry();
        return registry != nullptr ? registry->FindShader(name, std::strlen(name)) : nullptr;
    }
}

// Collects the facts about camera, quality and device into a request, lets
// ChooseCameraDepthTextures decide, then renders what it chose. `results` must already hold this
// view's cull, because the shadow test reads its casters and replacement shader and the passes
// draw from it.
void Camera::UpdateDepthTextures(CullResults& results, GlobalShaderState& sheet)
{
    ShaderKeywordSet& keywords = sheet.GetKeywords();
    keywords.Disable(kKeywordSoftParticlesOn);
    CameraDepthTextureRequest request;
    request.mode = m_DepthTextureMode;
    // The actual path is used rather than the one asked for: a camera that fell back to forward
    // must be treated as forward, or it would miss the depth-normals texture it requested.
    const int32_t path = GetActualRenderingPath();
    request.deferred = path == 2 || path == 3;
    request.softParticles = SoftParticlesOn(*this);
    request.screenSpaceShadows = !request.deferred && GathersScreenSpaceShadows(results);
    request.canRender = GetGraphicsCaps().hasDepthTextures && IsValidToRender();
    // For example, mode 2 (depth-normals) on a deferred camera becomes 3 and then 1, so only the
    // depth is rendered. On a forward camera with screen-space shadows the same mode becomes 3 and
    // both are. With canRender false the result is 0 and neither pass runs.
    const CameraDepthTextureChoice choice = ChooseCameraDepthTextures(request);
    keywords.Set(kKeywordSoftParticlesOn, choice.softParticlesKeyword);
    if ((choice.textures & kCameraDepthTexture) != 0)
        UpdateDepthTexture(results, sheet);
    if ((choice.textures & kCameraDepthNormalsTexture) != 0)
        UpdateDepthNormalsTexture(results, sheet);
}

// Swaps the slot's old texture for a new temporary one and leaves it bound as the active target,
// ready to be cleared and drawn into. On any failure it returns null with the slot at 0, and the
// caller must then draw nothing.
RenderTexture* Camera::TakeDepthTextureTarget(int32_t& slot, GraphicsFormat depth, GraphicsFormat color, const char* name)
{
    // Returning the old texture first keeps a slot to one texture at a time and lets the pool hand
    // the same one out again.
    ReleaseDepthTextureSlot(slot);
    RenderBufferManager* buffers = GetRenderBufferManager();
    if (buffers == nullptr)
        return nullptr;
    // Stereo sizes and slices need an XR device, which is never registered: the texture is the camera's size.
    const uint32_t flags = IsDynamicallyScaled() ? uint32_t(kTempBufferDynamicScale) : 0u;
    RenderTexture* texture = buffers->GetTempBuffer2D(-1, -1, depth, color, kGraphicsFormatNone, flags, 0, 1, 0);
    if (texture == nullptr)
        return nullptr;
    texture->SetName(name);
    // Filtering between texels would blend the depths or packed values of unrelated surfaces
    // across an edge, so samples have to read single texels.
    texture->SetFilterMode(kFilterPoint);
    // One that cannot be made is skipped: its pass would draw into whatever target is bound.
    if (!(texture->IsCreated() || texture->Create()) || !RenderTexture::SetActive(texture, 0, -1, 0, 0))
    {
        // The slot does not know this texture yet, so it must be returned here;
        // ReleaseDepthTextures would never find it.
        buffers->ReleaseTempBuffer(texture);
        return nullptr;
    }
    // Recorded only once the texture is created and bound, so a slot other than 0 names a texture
    // that was usable when taken.
    slot = texture->GetInstanceID();
    return texture;
}

// Renders depth alone: the target has no colour format, and the pass itself is drawn by the
// registered hook.
void Camera::UpdateDepthTexture(CullResults& results, GlobalShaderState& sheet)
{
    const CameraRenderMarkerScope marker(s_DepthMarker);
    RenderTexture* texture =
        TakeDepthTextureTarget(m_DepthTextureID, GetGraphicsCaps().defaultFormats[kDefaultFormatDepth], kGraphicsFormatNone, "Camera DepthTexture");
    if (texture == nullptr)
        return;
    ::ClearRenderTarget(kClearColor | kClearDepth | kClearStencil, ColorRGBA(1, 1, 1, 1), 1.0f, 0, &sheet);
    // Single-pass stereo needs an XR device: the pass draws the mono view.
    SetupRenderWithMatrices(sheet, GetMatrices(), 0);
    // Fired after the target is bound and cleared and the matrices are set, so the event's command
    // buffers start with this texture as target and can add to what the pass draws.
    ExecuteCameraEvent(kCameraEventBeforeDepthTexture);
    // Without a hook the texture keeps its cleared depth of 1 and is still published below.
    if (const auto render = GetCameraRenderHooks().renderDepthTexturePass)
        render(*this, results);
    static const FastPropertyName s_Depth("_CameraDepthTexture"), s_LastDepth("_LastCameraDepthTexture");
    // Published after the pass, so the texture is not set as a shader input by this call while it
    // is being drawn into, and before the closing event, so that command buffers there can already
    // sample it.
    SetGlobalTexture(sheet, s_Depth, *texture);
    SetGlobalTexture(sheet, s_LastDepth, *texture);
    ExecuteCameraEvent(kCameraEventAfterDepthTexture);
}

void Camera::UpdateDepthNormalsTexture(CullResults& results, GlobalShaderState& sheet)
{
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    // Both missing settings and a shader switched off in them end the call before a target is
    // taken, leaving the slot and the global names as they were.
    Shader* shader = settings != nullptr ? settings->GetEnabledBuiltinShader(GraphicsSettings::kDepthNormals) : nullptr;
    if (shader == nullptr)
        return;
    const CameraRenderMarkerScope marker(s_DepthNormalsMarker);
    // The colour is asked for as linear because it carries packed data; an sRGB conversion on
    // write or read would alter the values.
    RenderTexture* texture = TakeDepthTextureTarget(m_DepthNormalsTextureID, GetGraphicsCaps().defaultFormats[kDefaultFormatDepth],
                                                    GetGraphicsFormatForRenderTextureFormat(kRenderTextureARGB32, false),
                                                    "Camera DepthNormalsTexture");
    if (texture == nullptr)
        return;
    static const FastPropertyName s_DepthNormals("_CameraDepthNormalsTexture"), s_LastDepthNormals("_LastCameraDepthNormalsTexture");
    // Pixels that no drawn object covers keep this clear colour, so it is what readers of the
    // texture see for the background.
    RenderReplacementTexture(results, sheet, *shader, *texture, s_DepthNormals, ColorRGBA(0.5f, 0.5f, 1, 1), s_LastDepthNormals,
                             kCameraEventBeforeDepthNormalsTexture, kCameraEventAfterDepthNormalsTexture);
}

// Finds its shader by name once and keeps the instance id in m_ODSWorldShader; the lookup runs
// again when that id is 0 or its shader has been destroyed.
void Camera::UpdateODSWorldTexture(CullResults& results, GlobalShaderState& sheet)
{
    Shader* shader = dynamic_instanceID_cast<Shader>(m_ODSWorldShader);
    if (shader == nullptr)
    {
        shader = FindShaderByName("Hidden/Internal-ODSWorldTexture");
        if (shader == nullptr)
        {
            LogFormat(kLogError, "Unable to find ODSWorldTexture shader");
            shader = FindShaderByName("Diffuse");
        }
        // The fallback's id is kept as well, so the error is logged once and not on each call. If
        // neither name is found, 0 is stored and the next call searches and logs again.
        m_ODSWorldShader = shader != nullptr ? shader->GetInstanceID() : 0;
        if (shader == nullptr)
            return;
    }
    const CameraRenderMarkerScope marker(s_ODSWorldMarker);
    RenderTexture* texture = TakeDepthTextureTarget(m_ODSWorldTextureID, GetGraphicsCaps().defaultFormats[kDefaultFormatDepth],
                                                    GetGraphicsFormatForRenderTextureFormat(kRenderTextureARGBFloat, false),
                                                    "Camera ODSWorldTexture");
    if (texture == nullptr)
        return;
    static const FastPropertyName s_ODSWorld("_CameraODSWorldTexture");
    // The same name is passed twice because this texture has no separate "last" name; the second
    // binding just repeats the first. The events around it are the depth-normals pair.
    RenderReplacementTexture(results, sheet, *shader, *texture, s_ODSWorld, ColorRGBA(0, 0, 0, 1), s_ODSWorld,
                             kCameraEventBeforeDepthNormalsTexture, kCameraEventAfterDepthNormalsTexture);
}

// The shared second half of both replacement passes. It clears and draws into whatever target is
// active, so `texture` must already have been bound by TakeDepthTextureTarget; the parameter
// itself serves only to set the global names.
void Camera::RenderReplacementTexture(CullResults& results, GlobalShaderState& sheet, Shader& shader, RenderTexture& texture,
                                      FastPropertyName propertyName, const ColorRGBA& clearColor, FastPropertyName lastPropertyName,
                                      int32_t beforeEvent, int32_t afterEvent)
{
    ::ClearRenderTarget(kClearColor | kClearDepth | kClearStencil, clearColor, 1.0f, 0, &sheet);
    SetupRenderWithMatrices(sheet, GetMatrices(), 0);
    ExecuteCameraEvent(beforeEvent);
    if (const auto render = GetCameraRenderHooks().renderReplacementTexturePass)
        render(*this, results, shader);
    SetGlobalTexture(sheet, propertyName, texture);
    SetGlobalTexture(sheet, lastPropertyName, texture);
    ExecuteCameraEvent(afterEvent);
}

// Empty slots are skipped, so this may be called when only some of the textures, or none, were
// rendered, and more than once.
void Camera::ReleaseDepthTextures()
{
    for (int32_t* slot : { &m_DepthTextureID, &m_DepthNormalsTextureID, &m_ODSWorldTextureID })
        ReleaseDepthTextureSlot(*slot);
}
