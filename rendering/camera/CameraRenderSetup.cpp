// Screen-point unprojection and the built-in shader values a camera sets before drawing.

#include <cmath>

#include "core/log/Log.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraShaderParams.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/renderers/BillboardCameraParams.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    float ReciprocalOrOne(float value)
    {
        return value == 0.0f ? 1.0f : 1.0f / value;
    }
}

Vector3f Camera::ScreenToWorldPoint(const Vector3f& position, int32_t /*eye*/)
{
    // Both stereo eyes take the mono matrices: no camera renders in stereo here.
    const RectInt viewport = RoundRectfToRectInt(GetPixelRect(false));
    Matrix4x4f clipToWorld;
    InvertMatrixGeneral(GetViewProjectionMatrix(), clipToWorld);
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    Vector3f world;
    if (UnprojectScreenPoint(position, cameraToWorld, clipToWorld, viewport, world))
        return world;
    LogScriptFormat(kLogError, GetInstanceID(),
                    "Screen position out of view frustum (screen pos %f, %f, %f) (Camera rect %d %d %d %d)",
                    position.x, position.y, position.z, viewport.x, viewport.y, viewport.width, viewport.height);
    return Vector3f(0.0f, 0.0f, 0.0f);
}

void Camera::SetCameraShaderParameters(GfxDevice& device, GlobalShaderState& sheet, const CameraRenderParams& params)
{
    // The built-in time values are the time manager's to refresh; it has no hook here yet.
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    Vector4f* vectors = builtins.vectors;
    Matrix4x4f* matrices = builtins.matrices;
    vectors[kCameraVectorWorldSpaceCameraPos] = Vector4f(params.position.x, params.position.y, params.position.z, 0.0f);

    Matrix4x4f mirror;
    mirror.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    Matrix4x4f worldToCamera = mirror;
    worldToCamera.MultiplyInPlace(params.worldToCamera);
    matrices[kCameraMatrixWorldToCamera] = worldToCamera;
    InvertMatrixAffine(worldToCamera, matrices[kCameraMatrixCameraToWorld]);
    Matrix4x4f reflection = worldToCamera;
    reflection.m_Data[12] = reflection.m_Data[13] = reflection.m_Data[14] = 0.0f;
    reflection.Scale(Vector3f(1.0f, -1.0f, 1.0f));
    static const FastPropertyName s_Reflection("_Reflection");
    sheet.SetMatrix(s_Reflection, reflection, 0);
    SetCameraWorldClipPlanes(device);

    const bool implicit = m_ProjectionMatrixMode == kProjectionImplicit;
    const float nearPlane = implicit ? m_NearClipPlane : GetProjectionNear();
    const float farPlane = implicit ? m_FarClipPlane : GetProjectionFar();
    const float invNear = ReciprocalOrOne(nearPlane);
    const float invFar = ReciprocalOrOne(farPlane);
    const float flipSign = vectors[kCameraVectorProjectionParams].x < 0.0f ? -1.0f : 1.0f;
    vectors[kCameraVectorProjectionParams] = Vector4f(flipSign, nearPlane, farPlane, invFar);

    const Rectf pixels = GetPixelRect(true);
    vectors[kCameraVectorScreenParams] =
        Vector4f(pixels.width, pixels.height, 1.0f + ReciprocalOrOne(pixels.width), 1.0f + ReciprocalOrOne(pixels.height));

    const float q = farPlane * invNear;
    const double x = 1.0 - static_cast<double>(q);
    const float zx = static_cast<float>(x);
    const float zy = static_cast<float>(x * static_cast<double>(invFar));
    const float zz = invFar * q;
    vectors[kCameraVectorZBufferParams] = GetGraphicsCaps().usesReversedZ ? Vector4f(-zx, q + zx, -zy, zz + zy)
                                                                          : Vector4f(zx, q, zy, zz);

    vectors[kCameraVectorOrthoParams] = Vector4f(m_OrthographicSize * m_Aspect, m_OrthographicSize, 0.0f,
                                                 IsOrthographicProjectionMatrix(params.projection) ? 1.0f : 0.0f);
    matrices[kCameraMatrixProjection] = params.projection;
    matrices[kCameraMatrixInvProjection] = m_InverseProjection.Of(params.projection);

    // Eye 2 is the mono view on the device's per-eye matrices.
    device.SetStereoMatrix(2, kCameraMatrixInvProjection, matrices[kCameraMatrixInvProjection]);
    device.SetStereoMatrix(2, kCameraMatrixWorldToCamera, worldToCamera);
    device.SetStereoMatrix(2, kCameraMatrixCameraToWorld, matrices[kCameraMatrixCameraToWorld]);
    if (sheet.GetKeywords().IsEnabled(kKeywordStereoCubemapRenderOn))
    {
        // Each eye of a stereo cube sits half the separation to its side.
        const float side = vectors[kCameraVectorStereoEyeIndex].x == 0.0f ? -0.5f : 0.5f;
        vectors[kCameraVectorHalfStereoSeparation] = Vector4f(side * params.stereoSeparation, 0.0f, 0.0f, 0.0f);
    }
    builtins.paramsDirty = true;
}

void Camera::SetupCurrent(Camera* camera)
{
    CameraManager* manager = GetCameraManagerPtr();
    if (camera == nullptr)
    {
        if (manager != nullptr)
        {
            manager->SetCurrentCameraID(0);
            manager->SetCurrentStackState(nullptr);
        }
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        return;
    }
    if (manager != nullptr)
        manager->SetCurrentCameraID(camera->GetInstanceID());
    if (GlobalShaderState* sheet = GetGlobalShaderState())
        camera->SetupRender(*sheet, kSetupViewport);
}

void Camera::SetupRender(GlobalShaderState& sheet, uint32_t flags)
{
    SetupRenderWithMatrices(sheet, GetMatrices(), flags);
}

void Camera::SetupRenderWithMatrices(GlobalShaderState& sheet, const CameraRenderParams& params, uint32_t flags)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    SetStereoBufferMode();
    ShaderKeywordSet& keywords = sheet.GetKeywords();
    m_TargetIsHDR = m_CurrentTargetTexture != nullptr
                    && HasGraphicsFormatFlags(m_CurrentTargetTexture->ValidateFormat(true), kFormatFloat);
    keywords.Set(kKeywordHDROn, m_TargetIsHDR);
    device->SetSRGBWrite(GetActiveColorSpace() == 1);
    if (flags & kSetupViewport)
        SetupViewport();
    device->SetProjectionMatrix(params.projection);
    device->SetViewMatrix(params.worldToCamera);
    SetCameraShaderParameters(*device, sheet, params);
    BuiltinShaderParamValues& builtins = device->GetTransformState().builtins;
    const QualitySettings* quality = GetQualitySettingsPtr();
    const bool faceCameraPosition =
        quality != nullptr ? quality->GetCurrent().billboardsFaceCameraPosition : QualityLevel().billboardsFaceCameraPosition;
    SetBillboardCameraParams(keywords, builtins, faceCameraPosition, params.worldToCamera, params.position);
    if (RenderBufferManager* buffers = GetRenderBufferManager())
        buffers->SetStereoMode(0);
}

void Camera::SetStereoBufferMode()
{
    RenderBufferManager* buffers = GetRenderBufferManager();
    if (buffers == nullptr)
        return;
    // The XR device's stereo-texture answer (mode 3) never applies: no XR device is registered.
    const GfxDevice* device = GetGfxDevice();
    int32_t mode = 0;
    if (GetStereoEnabled())
        mode = device != nullptr && device->GetSinglePassStereo() != 0 ? 2 : 1;
    buffers->SetStereoMode(mode);
}

void Camera::SetupViewport()
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    if (RenderTexture* current = m_CurrentTargetTexture)
    {
        if (!current->IsCreated())
            current->Create();
        if (current->GetColorSurface() == nullptr && current->GetDepthSurface() == nullptr)
            m_CurrentTargetTexture = nullptr;
    }
    const bool ownTarget = m_CurrentTargetTexture == nullptr || m_CurrentTargetTexture == GetTargetTexture();
    device->SetViewport(RoundRectfToRectInt(ownTarget ? GetPixelRect(true) : GetCameraTargetRect()));
}
