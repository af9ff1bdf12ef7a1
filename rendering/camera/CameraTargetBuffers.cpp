// A camera's explicit target buffers: their validation, what happens when a
// surface a camera uses is released, its HDR colour format and the warnings
// about its MSAA and HDR set-up.

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/GraphicsSettings.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    constexpr GraphicsFormat kFormatR16G16B16A16SFloat = 48;
    constexpr GraphicsFormat kFormatB10G11R11UFloat = 74;
    constexpr GraphicsFormat kFormatA2B10G10R10UNorm = 75;
    constexpr GraphicsFormat kFormatR8G8B8A8UNorm = 78;

    RenderTexture* ResolveTexture(int32_t id)
    {
        return id != 0 ? dynamic_instanceID_cast<RenderTexture>(id) : nullptr;
    }

    // The walks over every camera report through the log, whose handlers may
    // destroy cameras and so reorder the list: they go by the cameras listed first.
    struct ListedCameras
    {
        ListedCameras()
        {
            for (int32_t index = 0; index < Camera::GetAllCamerasCount(); ++index)
                cameras.push_back(Camera::GetAllCamerasAt(index));
        }

        // A destroyed camera leaves the list first thing; nothing is loaded to find out.
        // The list is searched only once some camera left: among many cameras a search
        // for each would make one release cost their number squared.
        bool StillListed(const Camera* camera) const
        {
            if (Camera::GetAllCamerasLeftCount() == leftBefore)
                return true;
            for (int32_t index = 0; index < Camera::GetAllCamerasCount(); ++index)
                if (Camera::GetAllCamerasAt(index) == camera)
                    return true;
            return false;
        }

        const uint32_t leftBefore = Camera::GetAllCamerasLeftCount();
        dynamic_array<Camera*> cameras{ MemLabelId::TempAlloc };
    };

    bool SupportsRendering(GraphicsFormat format)
    {
        return (GetGraphicsCaps().formatUsage[format] & kUsageMaskRender) != 0;
    }

    bool SameSize(const RenderSurfaceBase* a, const RenderSurfaceBase* b)
    {
        return a->width == b->width && a->height == b->height;
    }

    // A script's buffer keeps the surface its texture had when it was taken; once the
    // texture was released, recreated or destroyed that surface is freed, and a new
    // one may sit at its address: the creation count tells them apart.
    bool IsCurrentSurface(const ScriptingRenderBuffer& buffer)
    {
        return buffer.surface == nullptr || IsCurrentRenderBuffer(buffer);
    }
}

void Camera::SetTargetBuffers(int32_t count, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth)
{
    if (count < 1 || count > kMaxTargetColorBuffers)
    {
        LogFormat(kLogError, "Invalid color buffer count for SetTargetBuffers");
        return;
    }
    if (!IsCurrentSurface(depth) || !std::all_of(colors, colors + count, IsCurrentSurface))
    {
        LogFormat(kLogError, "Camera.SetTargetBuffers can only accept RenderBuffers taken from a RenderTexture since it was last created.");
        return;
    }
    GfxDevice* device = GetGfxDevice();
    RenderSurfaceBase* surfaces[kMaxTargetColorBuffers] = {};
    RenderTexture* textures[kMaxTargetColorBuffers] = {};
    for (int32_t i = 0; i < count; ++i)
    {
        surfaces[i] = colors[i].surface != nullptr ? colors[i].surface : device != nullptr ? device->GetBackBufferColorSurface() : nullptr;
        textures[i] = ResolveTexture(colors[i].renderTextureInstanceID);
    }
    RenderSurfaceBase* depthSurface = depth.surface != nullptr ? depth.surface : device != nullptr ? device->GetBackBufferDepthSurface() : nullptr;
    const bool fromTexture = textures[0] != nullptr;
    for (int32_t i = 1; i < count; ++i)
    {
        if ((textures[i] != nullptr) != fromTexture)
        {
            LogFormat(kLogError, "You're trying to mix color buffers from RenderTexture and from screen.");
            return;
        }
    }
    if ((ResolveTexture(depth.renderTextureInstanceID) != nullptr) != fromTexture)
    {
        LogFormat(kLogError, "You're trying to mix color and depth buffers from RenderTexture and from screen.");
        return;
    }
    for (int32_t i = 1; i <= count; ++i)
    {
        const RenderSurfaceBase* other = i < count ? surfaces[i] : depthSurface;
        if (surfaces[0] != nullptr && other != nullptr && !SameSize(surfaces[0], other))
        {
            LogFormat(kLogError, "Camera.SetTargetBuffers can only accept RenderBuffers with same size.");
            return;
        }
    }
    SetTargetBuffersInternal(nullptr, count, surfaces, depthSurface, textures);
    m_ExplicitTargetBuffers = true;
}

void Camera::SetTargetBuffersInternal(RenderTexture* target, int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                                      RenderTexture* const* textures)
{
    const int32_t targetID = target != nullptr ? target->GetInstanceID() : 0;
    if (targetID == m_TargetTexture
        && (target != nullptr
            || (count == m_TargetColorBufferCount && std::equal(colors, colors + count, m_TargetColorBuffers) && depth == m_TargetDepthBuffer)))
        return;
    CameraManager* manager = GetCameraManagerPtr();
    const bool current = manager != nullptr && manager->GetCurrentCameraID() == GetInstanceID();

    m_TargetTexture = targetID;
    m_CurrentTargetTexture = target;
    for (int32_t i = 0; i < kMaxTargetColorBuffers; ++i)
    {
        m_TargetColorBuffers[i] = i < count ? colors[i] : nullptr;
        m_TargetBufferTextures[i] = i < count ? textures[i] : nullptr;
    }
    m_TargetColorBufferCount = count;
    m_TargetDepthBuffer = depth;
    if (m_ImplicitAspect)
        ResetAspect();

    if (!IsRegisteredWithManager() || manager == nullptr)
        return;
    CameraStackRenderingState* state = manager->GetCurrentStackState();
    // Only the camera being rendered moves the stack's target (mid-render the
    // stack keeps drawing; only its target changes), the screen included; every
    // camera, also one that shares the stack's texture, is filed again.
    const bool rendering = (m_IsRendering || current || m_IsStandaloneRendering) && state != nullptr;
    if (rendering)
        state->SetTargetTexture(target);
    manager->RemoveCamera(*this);
    manager->AddCamera(*this);
    // Left outside a frame, the camera would hand "current" on in the middle of its own render.
    if (rendering && current)
        manager->SetCurrentCameraID(GetInstanceID());
}

dynamic_array<core::string> Camera::GetCameraBufferWarnings()
{
    dynamic_array<core::string> warnings(MemLabelId::Renderer);
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int32_t antiAliasing = quality != nullptr ? quality->GetCurrent().antiAliasing : 0;
    if (antiAliasing == 0 && m_AllowMSAA)
        warnings.emplace_back("MSAA is requested by the camera but not enabled in quality settings. This camera will render without MSAA "
                              "buffers. If you want MSAA enable it in the quality settings.");
    const int32_t path = GetActualRenderingPath();
    if ((path == 2 || path == 3) && m_AllowMSAA)
        warnings.emplace_back("Deferred and MultisampleAntiAliasing is not supported. This camera will render without MSAA buffers. Disable "
                              "Deferred if you want to use MSAA.");
    if (!HasGraphicsFormatFlags(GetGraphicsCaps().defaultFormats[kDefaultFormatHDR], kFormatFloat))
        warnings.emplace_back("HDR RenderTexture format is not supported on this platform. This camera will render without HDR buffers.");
    const RenderTexture* target = GetTargetTexture();
    if (target == nullptr || !target->GetBindTextureMS())
        return warnings;
    if (m_AllowMSAA)
    {
        if (m_HDR && !HasGraphicsFormatFlags(target->ValidateFormat(true), kFormatFloat))
            warnings.emplace_back("HDR is requested on a render texture with the 'bind multisampled' flag set, but the render texture format "
                                  "is not an HDR format. The results will be undefined.");
        return warnings;
    }
    warnings.emplace_back("The camera's render texture was created with the 'bind multisampled' flag, but MSAA is disabled by either the "
                          "camera or the quality settings. The results will be undefined.");
    return warnings;
}

void Camera::OnRenderSurfaceReleased(RenderSurfaceBase* surface, RenderTexture* texture)
{
    const int32_t textureID = texture != nullptr ? texture->GetInstanceID() : 0;
    const ListedCameras listed;
    for (Camera* entry : listed.cameras)
    {
        if (!listed.StillListed(entry))
            continue;
        Camera& camera = *entry;
        const bool byTexture = textureID != 0 && textureID == camera.m_TargetTexture;
        // The device names only the surface: a current target is also known by its own surfaces.
        const RenderTexture* current = camera.m_CurrentTargetTexture;
        const bool byCurrent = current != nullptr
                               && (texture == current
                                   || (surface != nullptr && (surface == current->GetColorSurface() || surface == current->GetDepthSurface())));
        const bool byBuffer = surface != nullptr
                              && (std::find(camera.m_TargetColorBuffers, camera.m_TargetColorBuffers + camera.m_TargetColorBufferCount, surface)
                                      != camera.m_TargetColorBuffers + camera.m_TargetColorBufferCount
                                  || surface == camera.m_TargetDepthBuffer);
        if (byTexture || byBuffer)
        {
            // The whole set goes: a buffer left past the first would still count as an off-screen target.
            std::fill(std::begin(camera.m_TargetColorBuffers), std::end(camera.m_TargetColorBuffers), nullptr);
            std::fill(std::begin(camera.m_TargetBufferTextures), std::end(camera.m_TargetBufferTextures), nullptr);
            camera.m_TargetDepthBuffer = nullptr;
            camera.m_TargetColorBufferCount = 1;
        }
        if (byCurrent)
            camera.m_CurrentTargetTexture = nullptr;
        if (byBuffer && camera.m_TargetTexture == 0 && camera.GetEnabled())
            LogScriptFormat(kLogScriptingWarning, camera.GetInstanceID(),
                            "Releasing a render texture which is being used as a camera target (via Camera.SetTargetBuffers) for camera with "
                            "name '%s'.",
                            camera.GetName());
    }
}

void Camera::OnTargetTextureReleased(RenderTexture& texture)
{
    const ListedCameras listed;
    for (Camera* entry : listed.cameras)
    {
        if (!listed.StillListed(entry))
            continue;
        Camera& camera = *entry;
        // Buffers taken before the texture made its surfaces are the screen's: no surface
        // release of the texture names them, and the texture must not outlive its destruction here.
        for (RenderTexture*& owner : camera.m_TargetBufferTextures)
        {
            if (owner == &texture)
                owner = nullptr;
        }
        // Nor does one name a current target without surfaces, which a camera keeps through a copy of another's target.
        if (camera.m_CurrentTargetTexture == &texture)
            camera.m_CurrentTargetTexture = nullptr;
        if (camera.m_TargetTexture != texture.GetInstanceID())
            continue;
        RenderSurfaceBase* none = nullptr;
        RenderTexture* noTexture = nullptr;
        camera.SetTargetBuffersInternal(nullptr, 1, &none, nullptr, &noTexture);
        camera.m_ExplicitTargetBuffers = false;
        if (camera.GetEnabled())
            LogScriptFormat(kLogError, camera.GetInstanceID(), "Releasing render texture that is set as Camera.targetTexture!");
    }
}

GraphicsFormat GetCameraHDRColorFormat(bool hdr, bool deferred, bool skipExtraFormats)
{
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    const GraphicsCaps& caps = GetGraphicsCaps();
    const TierGraphicsSettings* tier = settings != nullptr ? &settings->GetTierSettings(caps.activeTier) : nullptr;
    const GfxDevice* device = GetGfxDevice();
    const bool gles2Deferred = deferred && device != nullptr && device->GetRenderer() == kGfxRendererOpenGLES20;
    if (tier != nullptr && tier->useHDR && hdr && !gles2Deferred)
    {
        if (tier->hdrMode == 2 && SupportsRendering(kFormatB10G11R11UFloat))
            return kFormatB10G11R11UFloat;
        if (SupportsRendering(kFormatR16G16B16A16SFloat))
            return kFormatR16G16B16A16SFloat;
    }
    if (!skipExtraFormats)
    {
        if (SupportsRendering(kFormatA2B10G10R10UNorm))
            return kFormatA2B10G10R10UNorm;
        if (SupportsRendering(kFormatR8G8B8A8UNorm))
            return kFormatR8G8B8A8UNorm;
    }
    // No XR device is ever registered, so its eye texture's format never applies.
    return caps.defaultFormats[kDefaultFormatLDR];
}
