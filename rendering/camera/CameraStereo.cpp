// Stereo eye queries. No module registers an XR device and the screen reports
// no stereo display, so every camera renders mono: the answers below are the
// no-device ones and the eye matrices are the stored ones.

#include "core/utilities/ModuleInterfaces.h"
#include "rendering/camera/Camera.h"

bool Camera::GetStereoEnabled() const
{
    // The device part: a registered XR device and a target eye (the device's own
    // answer would come next; none is ever registered). The screen reports no
    // stereo display.
    const bool devicePart = GetVRDeviceInterface() != nullptr && m_TargetEye != 0;
    const bool cameraPart = m_TargetTexture == 0 || m_IsRenderingEye;
    return devicePart && cameraPart;
}

const Matrix4x4f& Camera::GetStereoViewMatrix(int32_t eye)
{
    return m_StereoViewMatrices[eye];
}

const Matrix4x4f& Camera::GetStereoProjectionMatrix(int32_t eye)
{
    return m_StereoProjectionMatrices[eye];
}

const Matrix4x4f& Camera::GetStereoNonJitteredProjectionMatrix(int32_t eye)
{
    return m_StereoNonJitteredCopied[eye] ? m_StereoNonJitteredProjectionMatrices[eye] : GetStereoProjectionMatrix(eye);
}

bool Camera::CopyStereoDeviceProjectionMatrixToNonJittered(int32_t eye)
{
    if (!GetStereoEnabled())
        return false;
    m_StereoNonJitteredProjectionMatrices[eye] = GetStereoProjectionMatrix(eye);
    m_StereoNonJitteredCopied[eye] = true;
    return true;
}

bool Camera::GetStereoSingleCullEnabled() const
{
    return GetStereoEnabled();
}

int32_t Camera::GetStereoSinglePass() const
{
    return 0;
}

int32_t Camera::GetStereoRenderingMode() const
{
    return 0;
}

bool Camera::GetStereoViewMatricesWithinSingleCullTolerance() const
{
    return false;
}
