// Stereo eye passes: saving and restoring the camera's own matrices around an
// eye, the single-pass switch and the per-eye device state.

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraShaderParams.h"
#include "rendering/camera/ProjectionHelpers.h"

namespace
{
    // These bits are or-ed into the render flags and tested one by one, so they have to stay
    // distinct. RenderFlagOfStereoMode yields at most one of them.
    constexpr uint32_t kStereoDoubleWide = 0x2;
    constexpr uint32_t kStereoInstancing = 0x100;
    constexpr uint32_t kStereoMultiview = 0x200;

    // Mode 2 gives 0x100, for example. Mode 0 and unknown modes give 0, which SetSinglePassStereo
    // answers with false, so the eye is then drawn with its own matrices.
    uint32_t RenderFlagOfStereoMode(int32_t mode)
    {
        switch (mode)
        {
            case 1: return kStereoDoubleWide;
            case 2: return kStereoInstancing;
            case 3: return kStereoMultiview;
            default: return 0;
        }
    }

    // Flags without an instancing or multiview bit, 0 included, fall through to the last keyword,
    // so callers must know beforehand that a stereo bit is set.
    int32_t KeywordOfStereoFlags(uint32_t flags)
    {
        if (flags & kStereoInstancing)
            return kKeywordStereoInstancingOn;
        if (flags & kStereoMultiview)
            return kKeywordStereoMultiviewOn;
        return kKeywordSinglePassStereo;
    }
}

void Camera::SetStereoViewMatrix(int32_t eye, const Matrix4x4f& matrix)
{
    m_StereoViewMatrices[eye] = matrix;
    // One flag covers both eyes: setting either matrix marks the pair as explicit.
    m_ExplicitStereoViewMatrices = 1;
}

void Camera::SetStereoProjectionMatrix(int32_t eye, const Matrix4x4f& matrix)
{
    m_StereoProjectionMatrices[eye] = matrix;
    m_ImplicitStereoProjectionMatrices = false;
}

// This overwrites the camera's own matrices. SetupStereoEyeRender saves them first and
// EndStereoEyes puts them back; BeginStereoEye takes no save itself.
void Camera::UseEyeMatrices(int32_t eye)
{
    SetWorldToCameraMatrix(GetStereoViewMatrix(eye));
    SetProjectionMatrix(GetStereoProjectionMatrix(eye));
}

bool Camera::SetupStereoEyeRender(GlobalShaderState& sheet, uint32_t flags, int32_t eye)
{
    // Raised before any stereo query, because GetStereoEnabled accepts a camera with a target
    // texture only while this is set.
    m_IsRenderingEye = true;
    const int32_t mode = GetStereoRenderingMode();
    // The save has to come before UseEyeMatrices, or EndStereoEyes would restore the eye's
    // matrices as the camera's own.
    SaveMatrixState(m_SavedEyeState);
    m_SavedEyeViewport = m_NormalizedViewPortRect;
    UseEyeMatrices(eye);
    SetupRenderWithMatrices(sheet, GetMatrices(), flags | RenderFlagOfStereoMode(mode));
    if (mode != 0)
    {
        if (GfxDevice* device = GetGfxDevice())
            SetupStereoViewports(*device, mode, false);
    }
    m_StereoRenderFlags = 0;
    // With the flag lowered here, a later EndStereoEyeRender returns at once.
    m_IsRenderingEye = false;
    return true;
}

void Camera::BeginStereoEye(GlobalShaderState& sheet, int32_t eye)
{
    // Stays raised until EndStereoEyeRender, also when there is no device and the method returns
    // early.
    m_IsRenderingEye = true;
    const int32_t mode = GetStereoRenderingMode();
    const uint32_t flags = GetStereoEnabled() && GetStereoSingleCullEnabled() && GetStereoSinglePass() != 0
                               ? RenderFlagOfStereoMode(mode)
                               : 0;
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    const bool singlePass = SetSinglePassStereo(*device, sheet, flags);
    // Kept so that EndStereoEyeRender can find the keyword that was enabled here.
    m_StereoRenderFlags = flags;
    if (singlePass)
    {
        // Single pass hands the matrices of the targeted eyes to the device together, so the
        // camera's own stay untouched.
        SetupStereoViewports(*device, mode, true);
        return;
    }
    UseEyeMatrices(eye);
    const CameraRenderParams params = GetMatrices();
    device->SetViewMatrix(params.worldToCamera);
    device->SetProjectionMatrix(params.projection);
    SetCameraShaderParameters(*device, sheet, params);
}

void Camera::EndStereoEyes(int32_t /*eye*/, bool restore)
{
    if (!restore)
        return;
    // Only a changed viewport needs the aspect and, for a physical camera, the field of view
    // worked out again.
    if (!(m_NormalizedViewPortRect == m_SavedEyeViewport))
    {
        m_NormalizedViewPortRect = m_SavedEyeViewport;
        if (m_ImplicitAspect)
            ResetAspect();
        if (m_ProjectionMatrixMode == kProjectionPhysical)
            UpdateFieldOfViewFromLens();
    }
    // Comes after the viewport steps so that the saved matrices win over anything those
    // recomputed; only an implicit aspect is refreshed afterwards.
    RestoreMatrixState(m_SavedEyeState);
    if (m_ImplicitAspect)
        ResetAspect();
    m_CurrentTargetTexture = GetTargetTexture();
}

void Camera::EndStereoEyeRender(GlobalShaderState& sheet)
{
    if (!m_IsRenderingEye)
        return;
    GfxDevice* device = GetGfxDevice();
    // Has to be asked while m_IsRenderingEye is still set, since GetStereoEnabled reads it. The
    // device's own mode is checked too, so nothing is switched off that is not on.
    if (GetStereoEnabled() && GetStereoSingleCullEnabled() && GetStereoSinglePass() != 0 && GetStereoRenderingMode() != 0
        && device != nullptr && device->GetSinglePassStereo() != 0)
    {
        device->SetSinglePassStereo(0);
        sheet.GetKeywords().Disable(KeywordOfStereoFlags(m_StereoRenderFlags));
    }
    // Cleared only after the keyword lookup above, which reads it.
    m_StereoRenderFlags = 0;
    m_IsRenderingEye = false;
}

// Switches the device mode and the matching keyword together: flags 0x100 set device mode 2 and
// enable the instancing keyword. Without a stereo bit it returns false and changes neither.
bool Camera::SetSinglePassStereo(GfxDevice& device, GlobalShaderState& sheet, uint32_t flags)
{
    const int32_t capability = GetGraphicsCaps().singlePassStereo;
    if (flags & kStereoDoubleWide)
        device.SetSinglePassStereo(capability);
    else if (flags & kStereoInstancing)
        device.SetSinglePassStereo(2);
    else if (flags & kStereoMultiview)
        device.SetSinglePassStereo(capability);
    else
        return false;
    sheet.GetKeywords().Enable(KeywordOfStereoFlags(flags));
    return true;
}

void Camera::SetupStereoViewports(GfxDevice& device, int32_t /*mode*/, bool /*scaled*/)
{
    // Without an XR device there is no eye viewport: each eye takes the current one.
    const RectInt viewport = device.GetViewport();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        // m_TargetEye is a bit mask, bit 0 for eye 0 and bit 1 for eye 1: a value of 2 skips eye 0
        // and sets up eye 1, and 3 does both.
        if ((m_TargetEye & (1 << eye)) == 0)
            continue;
        const Matrix4x4f projection = GetStereoProjectionMatrix(eye);
        const Matrix4x4f view = GetStereoViewMatrix(eye);
        Matrix4x4f worldToCamera;
        // Flips the z axis of the view: a point at view z -5 gets camera z 5. The unflipped view
        // is still what goes to kBuiltinMatrixView.
        worldToCamera.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        worldToCamera.MultiplyInPlace(view);
        Matrix4x4f inverseProjection;
        // A perspective projection is not affine, so it needs the general inverse; the cheaper
        // affine one is enough for the camera matrix.
        InvertMatrixGeneral(projection, inverseProjection);
        Matrix4x4f cameraToWorld;
        InvertMatrixAffine(worldToCamera, cameraToWorld);
        // The device's per-eye matrices are addressed by built-in matrix index.
        device.SetStereoMatrix(eye, kBuiltinMatrixProjection, projection);
        device.SetStereoMatrix(eye, kBuiltinMatrixView, view);
        device.SetStereoMatrix(eye, kCameraMatrixProjection, projection);
        device.SetStereoMatrix(eye, kCameraMatrixInvProjection, inverseProjection);
        device.SetStereoMatrix(eye, kCameraMatrixWorldToCamera, worldToCamera);
        device.SetStereoMatrix(eye, kCameraMatrixCameraToWorld, cameraToWorld);
        device.SetStereoEyeViewport(eye, viewport);
    }
}
