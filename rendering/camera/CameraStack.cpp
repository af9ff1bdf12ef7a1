// Grouping cameras into stacks and the per-stack rendering state.

#include "rendering/camera/CameraStack.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/GraphicsSettings.h"

namespace
{
    bool TierUsesHDR()
    {
        const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
        return settings != nullptr && settings->GetTierSettings(GetGraphicsCaps().activeTier).useHDR;
    }

    int32_t QualityAntiAliasing()
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        return quality != nullptr ? quality->GetCurrent().antiAliasing : 0;
    }

    bool IsDeferred(Camera& camera)
    {
        const int32_t path = camera.GetActualRenderingPath();
        return path == 2 || path == 3;
    }

    // The temporary request's flag for a dynamically scaled target.
    constexpr uint32_t kTemporaryDynamicScale = 0x40;

    Camera* Resolve(int32_t id)
    {
        return dynamic_instanceID_cast<Camera>(id);
    }
}

bool CameraStackKey::SameTarget(const CameraStackKey& other) const
{
    return targetDisplay == other.targetDisplay && stereo == other.stereo && viewport.x == other.viewport.x
           && viewport.y == other.viewport.y && viewport.width == other.viewport.width && viewport.height == other.viewport.height
           && targetTextureID == other.targetTextureID && std::equal(std::begin(colors), std::end(colors), other.colors)
           && depth == other.depth;
}

CameraStackKey CameraStackKey::Of(const Camera& camera)
{
    CameraStackKey key;
    key.viewport = camera.GetNormalizedViewportRect();
    const RenderTexture* target = camera.GetTargetTexture();
    key.targetTextureID = target != nullptr ? target->GetInstanceID() : 0;
    std::copy_n(camera.GetTargetColorBuffers(), 8, key.colors);
    key.depth = camera.GetTargetDepthBuffer();
    key.targetDisplay = camera.GetTargetDisplay();
    GfxDevice* device = GetGfxDevice();
    RenderSurfaceBase* backBuffer = device != nullptr ? device->GetBackBufferColorSurface() : nullptr;
    key.offscreenColorCount = static_cast<int32_t>(
        std::count_if(std::begin(key.colors), std::end(key.colors), [&](RenderSurfaceBase* s) { return s != nullptr && s != backBuffer; }));
    // No XR device is ever registered, so no camera renders in stereo and the single-pass mode stays 0.
    key.stereo = camera.GetStereoEnabled();
    return key;
}

void FindCameraStacks(const dynamic_array<int32_t>& cameraIds, dynamic_array<CameraStack>& stacks)
{
    stacks.clear();
    // At most one stack a camera: no stack moves while the list grows.
    stacks.reserve(cameraIds.size());
    const bool dynamicResolutionCaps = GetGraphicsCaps().hasDynamicResolution;
    const bool multisampling = QualityAntiAliasing() >= 2;
    const bool tierHDR = TierUsesHDR();
    for (int32_t id : cameraIds)
    {
        Camera* camera = Resolve(id);
        if (camera == nullptr || !camera->GetEnabled())
            continue;
        const CameraStackKey key = CameraStackKey::Of(*camera);
        if (stacks.empty() || !stacks.back().key.SameTarget(key))
            stacks.emplace_back();
        CameraStack& stack = stacks.back();
        stack.cameras.push_back(id);
        // Image effects and command buffers attach to cameras later; only the forced intermediate counts now.
        stack.needsIntermediateTarget |= camera->GetForceIntoRenderTexture();
        stack.hdr |= camera->GetHDR();
        stack.msaa |= camera->GetAllowMSAA();
        stack.dynamicResolution |= camera->GetAllowDynamicResolution() && dynamicResolutionCaps;
        stack.deferred |= IsDeferred(*camera);
        stack.key = key;
    }
    for (CameraStack& stack : stacks)
    {
        if (stack.deferred || !multisampling)
            stack.msaa = false;
        stack.hdr = stack.hdr && tierHDR;
    }
}

CameraStackRenderingState::~CameraStackRenderingState()
{
    ReleaseTemporaryTextures();
}

void CameraStackRenderingState::InitFromStack(const CameraStack& stack, bool isLastStack)
{
    m_NeedsIntermediateTarget = stack.needsIntermediateTarget;
    m_ImageEffectsUseCommandBuffers = stack.imageEffectsUseCommandBuffers;
    m_HDR = stack.hdr;
    m_Deferred = stack.deferred;
    m_MSAA = stack.msaa && QualityAntiAliasing() > 1;
    m_DynamicResolution = stack.dynamicResolution;
    m_Key = stack.key;
    m_IsLastStack = isLastStack;
    m_FirstCamera = stack.cameras.empty() ? nullptr : Resolve(stack.cameras.front());
    m_LastCamera = stack.cameras.size() > 1 ? Resolve(stack.cameras.back()) : m_FirstCamera;
    m_StackTargetTextureID = m_Key.targetTextureID;
    DecideTargetType();
}

void CameraStackRenderingState::InitFromCamera(Camera& camera)
{
    m_IsLastStack = true;
    m_NeedsIntermediateTarget = camera.GetForceIntoRenderTexture();
    m_HDR = camera.GetHDR() && TierUsesHDR();
    m_Deferred = IsDeferred(camera);
    m_MSAA = !m_Deferred && camera.GetAllowMSAA() && QualityAntiAliasing() > 1;
    m_DynamicResolution = camera.GetAllowDynamicResolution() && GetGraphicsCaps().hasDynamicResolution;
    m_Key = CameraStackKey::Of(camera);
    m_StackTargetTextureID = m_Key.targetTextureID;
    m_CurrentCamera = m_FirstCamera = m_LastCamera = &camera;
    DecideTargetType();
    camera.SetCurrentTargetTexture(GetTargetTexture());
}

void CameraStackRenderingState::DecideTargetType()
{
    // Stereo stacks need an XR device, which is never registered; they take the intermediate.
    if (m_Key.stereo)
    {
        m_TargetType = kCameraStackStereo;
        return;
    }
    if (RenderTexture* target = ResolveTargetTexture())
    {
        const bool hdrUnserved = m_HDR && !HasGraphicsFormatFlags(target->ValidateFormat(true), kFormatFloat);
        if (m_ImageEffectsUseCommandBuffers || hdrUnserved)
            m_TargetType = kCameraStackIntermediate;
        else
            m_TargetType = !m_Deferred || target->GetDescriptor().antiAliasing <= 1 ? kCameraStackTargetDirect : kCameraStackIntermediate;
        return;
    }
    if (!m_Deferred && m_Key.offscreenColorCount > 0)
        m_TargetType = kCameraStackTargetDirect;
    else if (!m_NeedsIntermediateTarget && !m_Deferred && !m_HDR && !m_DynamicResolution)
        m_TargetType = kCameraStackBackBuffer;
    else
        m_TargetType = kCameraStackIntermediate;
}

bool CameraStackRenderingState::UsesDynamicScale() const
{
    if (const RenderTexture* target = ResolveTargetTexture())
        return target->GetDescriptor().HasFlag(kRTFlagDynamicallyScalable);
    return m_DynamicResolution;
}

RenderTexture* CameraStackRenderingState::GetTargetTexture()
{
    if (m_TargetType == kCameraStackTargetDirect)
        return ResolveTargetTexture();
    if (m_TargetType == kCameraStackBackBuffer)
        return nullptr;
    // The stack's own intermediate is resolved into the target by the final
    // image-effect pass, which does not exist yet: draw into the target itself.
    LogMessageOnce("Camera stacks draw straight into their target: the intermediate texture's final copy is not built yet.", kLogMessage, 0);
    return ResolveTargetTexture();
}

void CameraStackRenderingState::SetCurrentCamera(Camera* camera)
{
    // The camera before may have retargeted itself: the next one draws into the stack's target.
    if (m_Key.targetTextureID != m_StackTargetTextureID)
    {
        m_Key.targetTextureID = m_StackTargetTextureID;
        DecideTargetType();
    }
    m_CurrentCamera = camera;
}

void CameraStackRenderingState::SetTargetTexture(RenderTexture* texture)
{
    m_Key.targetTextureID = texture != nullptr ? texture->GetInstanceID() : 0;
    // A stack that drew to the back buffer draws into the texture from now on.
    DecideTargetType();
}

RenderTexture* CameraStackRenderingState::ResolveTargetTexture() const
{
    return m_Key.targetTextureID != 0 ? dynamic_instanceID_cast<RenderTexture>(m_Key.targetTextureID) : nullptr;
}

RenderTexture* CameraStackRenderingState::GetBuiltinTexture(int32_t type) const
{
    if (type < 0 || type >= kBuiltinTextureCount || m_BuiltinTextureIDs[type] == 0)
        return nullptr;
    return dynamic_instanceID_cast<RenderTexture>(m_BuiltinTextureIDs[type]);
}

RenderTexture* CameraStackRenderingState::GetTemporaryBuiltinRenderTexture(int32_t type, int32_t width, int32_t height,
                                                                        GraphicsFormat depthFormat, GraphicsFormat colorFormat,
                                                                        uint32_t flags, int32_t extra, int32_t samples)
{
    if (type == kBuiltinCurrentActive)
        return RenderTexture::GetActive(0);
    if (type < 0 || type >= kBuiltinTextureCount)
        return nullptr;
    // One a camera's script destroyed is made again.
    if (RenderTexture* existing = GetBuiltinTexture(type))
        return existing;
    if (UsesDynamicScale())
        flags |= kTemporaryDynamicScale;
    RenderBufferManager* buffers = GetRenderBufferManager();
    RenderTexture* texture = buffers != nullptr ? buffers->GetTempBufferFull(width, height, 1, depthFormat, colorFormat, kGraphicsFormatNone,
                                                                            flags, extra, samples, 0, kShadowSamplingNone)
                                                : nullptr;
    if (texture == nullptr)
        LogFormat(kLogError, "Failed to create temporary builtin render texture (type %i size %ix%i color format %i depth format %i)", type,
                  width, height, static_cast<int32_t>(colorFormat), static_cast<int32_t>(depthFormat));
    m_BuiltinTextureIDs[type] = texture != nullptr ? texture->GetInstanceID() : 0;
    return texture;
}

RenderTexture* Camera::GetBuiltinRenderTexture(int32_t type) const
{
    constexpr int32_t kCameraTarget = 2, kDepth = 3, kDepthNormals = 4;
    if (type == kDepth || type == kDepthNormals)
    {
        const int32_t id = type == kDepth ? m_DepthTextureID : m_DepthNormalsTextureID;
        return id != 0 ? dynamic_instanceID_cast<RenderTexture>(id) : nullptr;
    }
    if (type == kCameraTarget)
        return m_CurrentTargetTexture;
    const CameraManager* manager = GetCameraManagerPtr();
    const CameraStackRenderingState* state = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    if (state == nullptr)
        return nullptr;
    if (type == CameraStackRenderingState::kBuiltinCurrentActive)
        return RenderTexture::GetActive(0);
    return state->GetBuiltinTexture(type);
}

void CameraStackRenderingState::ReleaseTemporaryTextures()
{
    RenderBufferManager* buffers = GetRenderBufferManager();
    for (int32_t type = 0; type < kBuiltinTextureCount; ++type)
    {
        // A destroyed one is not given back: the pool drops its entry itself.
        RenderTexture* texture = GetBuiltinTexture(type);
        if (texture != nullptr && buffers != nullptr)
            buffers->ReleaseTempBuffer(texture);
        m_BuiltinTextureIDs[type] = 0;
    }
}
