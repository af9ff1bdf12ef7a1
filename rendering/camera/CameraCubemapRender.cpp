// Rendering a camera into the six faces of a cubemap or a cube render
// texture: each face is drawn from the camera's position into a square
// temporary texture with a 90 degree square view, then copied into its face.

#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/transforms/Transform.h"
#include "objects/gameobjects/DestroyObject.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraBlit.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraDeviceState.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/CameraShaderParams.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/shadows/ShadowMatrices.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    ProfilerMarker s_CubemapMarker(kProfilerCategoryRender, "Camera.RenderToCubemap");

    constexpr int32_t kCubeFaceCount = 6;
    constexpr int32_t kForwardPath = 1;
    constexpr int32_t kDeferredShadingPath = 3;
    constexpr int32_t kMonoEye = 2;
    // Render even when disabled, and set the viewport.
    constexpr uint32_t kFaceRenderFlags = 5;
    constexpr uint8_t kFaceCullFlags = 13;

    void LogCameraError(const Camera& camera, const char* format)
    {
        LogScriptFormat(kLogError, camera.GetInstanceID(), format, camera.GetName());
    }

    // Reads the face back into the cubemap's pixels, scaling it down first when the temporary is larger.
    void ReadBackFace(GlobalShaderState& sheet, RenderTexture& temporary, Cubemap& cubemap, int32_t face, int32_t faceSize,
                      GraphicsFormat colorFormat, const Camera& camera)
    {
        RenderBufferManager* buffers = GetRenderBufferManager();
        RenderTexture* source = &temporary;
        if (temporary.GetImageWidth() != faceSize)
        {
            // A larger temporary is scaled down first; without the copy material (logged) the face is skipped.
            Material* copy = GetBlitMaterial(kBlitMaterialCopy);
            if (copy == nullptr)
                return;
            source = buffers != nullptr ? buffers->GetTempBuffer2D(faceSize, faceSize, kGraphicsFormatNone, colorFormat, kGraphicsFormatNone, 0,
                                                                  0, 1, 0)
                                        : nullptr;
            if (source == nullptr)
            {
                LogCameraError(camera, "Error while rendering to cubemap for camera with name '%s'. Failed to get temporary render texture.");
                return;
            }
            source->Create();
            BlitWithMaterial(sheet, &temporary, source, 0, *copy, -1, kBlitSetTarget, -1, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
        }
        RenderTexture::SetActive(source, 0, -1, 0, 0);
        cubemap.ReadPixels(face, 0, 0, faceSize, faceSize, 0, 0, false, false);
        if (source != &temporary)
            buffers->ReleaseTempBuffer(source);
    }
}

bool Camera::RenderToCubemap(Texture* texture, int32_t faceMask, void (*callback)(void*), void* userData, int32_t factor, int32_t eye)
{
    CameraRenderMarkerScope marker(s_CubemapMarker);
    if (CameraRenderRefusedDuringValidate(*this))
        return false;
    // Each face's render would be refused, and the cube take what the temporary held;
    // one asked from a face's culling would leave that face with the camera's own view.
    if (RefusedWhileRendering(m_IsRendering || m_IsRenderingCubemap, kRenderingAlreadyWarning))
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    Cubemap* cubemap = texture != nullptr && texture->Is<Cubemap>() ? static_cast<Cubemap*>(texture) : nullptr;
    RenderTexture* cubeTarget = texture != nullptr && texture->Is<RenderTexture>() ? static_cast<RenderTexture*>(texture) : nullptr;
    GraphicsFormat colorFormat = caps.defaultFormats[kDefaultFormatLDR];
    if (cubemap != nullptr)
    {
        if (!cubemap->IsReadable())
        {
            LogCameraError(*this, "Unable to render to cubemap for camera with name '%s'. Make sure it's marked as 'Readable'.");
            return false;
        }
        if (!caps.IsFormatSupported(cubemap->GetGraphicsFormat(), kUsageReadPixels, 1))
        {
            LogScriptFormat(kLogError, GetInstanceID(),
                            "Camera (%s): Unsupported texture format for ReadPixels (%s, %d). Use SystemInfo.IsFormatSupported(format, "
                            "FormatUsage.ReadPixels) to check supported formats",
                            GetName(), GetGraphicsFormatString(cubemap->GetGraphicsFormat()).c_str(), int32_t(cubemap->GetTextureFormat()));
            return false;
        }
    }
    else if (cubeTarget != nullptr)
    {
        if (cubeTarget->GetDimension() != kTexDimCube)
        {
            LogCameraError(*this, "Render texture must be a cubemap for camera with name '%s'");
            return false;
        }
        colorFormat = cubeTarget->ValidateFormat(true);
    }
    else
    {
        LogCameraError(*this, "A valid cubemap texture or render texture must be provided for camera with name '%s'.");
        return false;
    }

    // The faces' callbacks may ask to destroy the cube the faces are copied into.
    NotDestroyableScope keepTexture(*texture);
    GfxDevice* device = GetGfxDevice();
    CameraManager* manager = GetCameraManagerPtr();
    GlobalShaderState* sheet = GetGlobalShaderState();
    RenderBufferManager* buffers = GetRenderBufferManager();
    if (device == nullptr || manager == nullptr || sheet == nullptr)
        return false;
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
    {
        if (!device->IsReadyToBeginFrame())
            return false;
        device->BeginFrame();
    }
    PrepareRendererSceneForCamera();

    const int32_t faceSize = texture->GetImageWidth();
    const int32_t side = factor * faceSize;
    const int32_t samples = cubeTarget != nullptr ? cubeTarget->GetDescriptor().antiAliasing : 1;
    RenderTexture* temporary =
        buffers != nullptr
            ? buffers->GetTempBuffer2D(side, side, caps.defaultFormats[kDefaultFormatDepth], colorFormat, kGraphicsFormatNone, 0, 0, samples, 0)
            : nullptr;
    if (temporary == nullptr)
    {
        LogCameraError(*this, "Error while rendering to cubemap for camera with name '%s'. Failed to get temporary render texture.");
        if (beganFrame)
            device->EndFrame();
        return false;
    }

    GfxDeviceStateSnapshot snapshot;
    SaveDeviceState(*device, snapshot);
    temporary->Create();
    // By id: a face's scripts reach the temporary as the camera's target, and may clear its hide flags and destroy it.
    const int32_t temporaryID = temporary->GetInstanceID();
    const int32_t realTarget = m_TargetTexture;
    // Buffers set by script come back after the faces, while each is still its texture's.
    const bool explicitBuffers = m_ExplicitTargetBuffers;
    const int32_t bufferCount = m_TargetColorBufferCount;
    OwnedSurface savedColors[kMaxTargetColorBuffers];
    int32_t savedTextures[kMaxTargetColorBuffers] = {};
    for (int32_t i = 0; i < bufferCount; ++i)
    {
        savedColors[i] = OwnedSurface::Of(m_TargetColorBuffers[i]);
        savedTextures[i] = m_TargetBufferTextures[i] != nullptr ? m_TargetBufferTextures[i]->GetInstanceID() : 0;
    }
    const OwnedSurface savedDepth = OwnedSurface::Of(m_TargetDepthBuffer);
    // A stack rendering right now (a script drew the cube from its callbacks) must keep its own target,
    // and the refile of a current camera, which hands 'current' to another one, must keep it current.
    const auto fileTarget = [&](auto&& setTarget) {
        CameraStackRenderingState* renderingStack = manager->GetCurrentStackState();
        const int32_t currentCamera = manager->GetCurrentCameraID();
        manager->SetCurrentStackState(nullptr);
        setTarget();
        manager->SetCurrentStackState(renderingStack);
        manager->SetCurrentCameraID(currentCamera);
    };
    fileTarget([&] { SetTargetTexture(temporary); });
    CameraMadeCurrentScope current(*manager, *this);

    const int32_t savedPath = m_RenderingPath;
    const float savedFieldOfView = m_FieldOfView;
    const float savedAspect = m_Aspect;
    const bool savedImplicitAspect = m_ImplicitAspect;
    CameraMatrixState savedMatrices;
    SaveMatrixState(savedMatrices);
    // Each face is drawn whole, whatever part of the screen the camera shows on.
    const Rectf savedViewportRect = m_NormalizedViewPortRect;
    m_NormalizedViewPortRect = Rectf{ 0.0f, 0.0f, 1.0f, 1.0f };
    // The faces only meet as square right-angle views: a lens or a script's
    // projection would draw each narrower, and shifted, an orthographic box not meet at all.
    const bool savedOrthographic = m_Orthographic;
    m_Orthographic = false;
    m_ProjectionMatrixMode = kProjectionImplicit;
    m_ImplicitNonJitteredProjectionMatrix = true;
    // A script's culling matrix frames the camera's own view, not the faces'.
    const Matrix4x4f savedCullingMatrix = m_CullingMatrix;
    const bool savedImplicitCulling = m_ImplicitCullingMatrix;
    m_ImplicitCullingMatrix = true;
    m_FieldOfView = 90.0f;
    m_NonXRFieldOfView = 0.0f;
    m_Aspect = 1.0f;
    m_ImplicitAspect = false;
    SetDirty();
    const int32_t actualPath = GetActualRenderingPath();
    if (actualPath != kForwardPath && actualPath != kDeferredShadingPath)
        m_RenderingPath = kForwardPath;

    const bool invertCulling = device->GetInvertCulling();
    device->SetInvertCulling(true);
    if (cubeTarget != nullptr)
        cubeTarget->DiscardContents(true, true);
    const int32_t savedCameraType = m_CameraType;
    const bool savedRenderingEye = m_IsRenderingEye;
    if (GetStereoEnabled())
    {
        m_CameraType = 1;
        m_IsRenderingEye = false;
    }

    const bool eyeRender = eye == 0 || eye == 1;
    const bool pipeline = HasActiveRenderPipeline();
    // Asked here so that a missing shader is reported once, not once a face.
    const bool copyFaces = cubeTarget != nullptr && GetBlitMaterial(kBlitMaterialCopy) != nullptr;
    // The camera does not move between faces: a refresh per face would give every face after the first no velocity.
    bool velocityUpdated = false;
    m_IsRenderingCubemap = true;
    for (int32_t face = 0; face < kCubeFaceCount; ++face)
    {
        if ((faceMask & (1 << face)) == 0)
            continue;
        m_CurrentTargetTexture = temporary;
        // The eye's side of a stereo cube turns with the camera.
        if (eyeRender)
        {
            sheet->GetKeywords().Enable(kKeywordStereoCubemapRenderOn);
            BuiltinShaderParamValues& builtins = device->GetTransformState().builtins;
            builtins.vectors[kCameraVectorStereoEyeIndex] = Vector4f(float(eye), 0.0f, 0.0f, 0.0f);
            builtins.paramsDirty = true;
        }
        Matrix4x4f placement;
        Transform* transform = GetTransform();
        if (eyeRender && transform != nullptr)
            placement.SetTRInverse(transform->GetPosition(), transform->GetRotation());
        else
            placement.SetTranslate(-GetPosition());
        Matrix4x4f view = CubeFaceRotation(face);
        view.MultiplyInPlace(placement);
        SetWorldToCameraMatrix(view);

        CullResults results;
        if (!pipeline)
        {
            CullRequest request;
            request.flags = kFaceCullFlags | (m_OcclusionCulling ? CullRequest::kUseOcclusionData : 0);
            Cull(request, results, true);
        }
        if (!velocityUpdated)
        {
            UpdateVelocity();
            velocityUpdated = true;
        }
        if (pipeline)
            RenderWithScriptableRenderPipeline(callback, userData, nullptr);
        else
        {
            Render(results, *sheet, nullptr, kFaceRenderFlags, GetDefaultPerformRenderFunction(), nullptr, nullptr);
            ClearIntermediateRenderersAfterRenderOnDemand();
        }
        // The before-camera-render hooks an eye face would run belong to the UI canvas module, which is not built.
        if (eyeRender)
            sheet->GetKeywords().Disable(kKeywordStereoCubemapRenderOn);
        if (dynamic_instanceID_cast<RenderTexture>(temporaryID) == nullptr)
        {
            temporary = nullptr;
            break;
        }
        temporary->DiscardContents(false, true);

        if (cubemap != nullptr)
            ReadBackFace(*sheet, *temporary, *cubemap, face, faceSize, colorFormat, *this);
        else if (copyFaces)
        {
            // Again each face: its scripts may have destroyed the material, which the cache then makes again.
            if (Material* copy = GetBlitMaterial(kBlitMaterialCopy))
                BlitWithMaterial(*sheet, temporary, cubeTarget, 0, *copy, -1, kBlitSetTarget, face, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
        }
    }
    m_IsRenderingCubemap = false;

    m_CameraType = savedCameraType;
    m_IsRenderingEye = savedRenderingEye;
    // The view too: a script's stays the camera's, an implicit one follows the transform again.
    RestoreMatrixState(savedMatrices);
    m_CullingMatrix = savedCullingMatrix;
    m_ImplicitCullingMatrix = savedImplicitCulling;
    m_RenderingPath = savedPath;
    m_Orthographic = savedOrthographic;
    m_FieldOfView = savedFieldOfView;
    m_Aspect = savedAspect;
    m_ImplicitAspect = savedImplicitAspect;
    m_NormalizedViewPortRect = savedViewportRect;
    SetDirty();
    fileTarget([&] {
        RenderSurfaceBase* colors[kMaxTargetColorBuffers] = {};
        RenderTexture* textures[kMaxTargetColorBuffers] = {};
        bool buffersKept = explicitBuffers && savedDepth.IsStillBindable(*device);
        for (int32_t i = 0; buffersKept && i < bufferCount; ++i)
        {
            colors[i] = savedColors[i].surface;
            textures[i] = savedTextures[i] != 0 ? dynamic_instanceID_cast<RenderTexture>(savedTextures[i]) : nullptr;
            buffersKept = savedColors[i].IsStillBindable(*device) && (savedTextures[i] == 0 || textures[i] != nullptr);
        }
        if (buffersKept)
        {
            SetTargetBuffersInternal(nullptr, bufferCount, colors, savedDepth.surface, textures);
            m_ExplicitTargetBuffers = true;
        }
        else // by id: the render may have destroyed the real target
            SetTargetTexture(realTarget != 0 ? dynamic_instanceID_cast<RenderTexture>(realTarget) : nullptr);
    });
    m_CurrentTargetTexture = GetTargetTexture();
    RestoreDeviceState(*device, snapshot);
    device->SetInvertCulling(invertCulling);
    current.Restore();
    if (temporary != nullptr)
        buffers->ReleaseTempBuffer(temporary);
    if (cubemap != nullptr)
        cubemap->ApplyImpl(false, false);
    if (beganFrame)
        device->EndFrame();
    // Without its temporary the cube was not drawn.
    return temporary != nullptr;
}

bool Camera::RenderToCubemapEye(RenderTexture* texture, int32_t faceMask, int32_t eye)
{
    return RenderToCubemap(texture, faceMask, nullptr, nullptr, 1, eye);
}

bool Camera::RenderToCubemapFromScript(Texture* texture, int32_t faceMask)
{
    if (texture == nullptr)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Cubemap must not be null");
        return false;
    }
    return RenderToCubemap(texture, faceMask, nullptr, nullptr, 1, kMonoEye);
}
