// The base device's transform state: world, view and projection and the
// builtin matrices derived from them.

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceState.h"
#include "graphics/device/GraphicsCaps.h"

GfxTransformState& GfxDevice::GetTransformState() { return m_Lists->transform; }
const GfxTransformState& GfxDevice::GetTransformState() const { return m_Lists->transform; }
uint32_t& GfxDevice::TransformDirtyBits() { return m_Lists->transformDirtyBits; }

void GfxDevice::SetInvertProjectionMatrix(bool enable)
{
    if (enable == m_InvertProjectionMatrix)
        return;
    m_InvertProjectionMatrix = enable;
    m_StateDirty = true;
    m_Lists->transformDirtyBits |= m_Lists->transform.SetInvertProjectionMatrix(enable);
}

void GfxDevice::SetWorldMatrix(const Matrix4x4f& matrix) { m_Lists->transform.SetWorldMatrix(matrix); }

void GfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_Lists->transformDirtyBits |= m_Lists->transform.SetViewMatrix(matrix);
    if (m_SinglePassStereo != 0)
    {
        SetStereoMatrix(0, 1, matrix);
        SetStereoMatrix(1, 1, matrix);
    }
}

void GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    Matrix4x4f adjusted = matrix;
    // Through the virtual: a device may adjust differently.
    AdjustProjectionMatrixForDevice(adjusted, GetGraphicsCaps().usesBottomOrigin, m_InvertProjectionMatrix);
    m_Lists->transformDirtyBits |= m_Lists->transform.SetProjectionMatrix(matrix, adjusted);
    if (m_SinglePassStereo != 0)
    {
        SetStereoMatrix(0, 0, matrix);
        SetStereoMatrix(1, 0, matrix);
    }
}

void GfxDevice::UpdateViewProjectionMatrix() { m_Lists->transform.UpdateViewProjectionMatrix(); }

const Matrix4x4f* GfxDevice::GetWorldViewMatrix() const { return &m_Lists->transform.GetWorldViewMatrix(); }
const Matrix4x4f* GfxDevice::GetWorldMatrix() const { return &m_Lists->transform.world; }
const Matrix4x4f* GfxDevice::GetViewMatrix() const { return &m_Lists->transform.GetViewMatrix(); }
const Matrix4x4f* GfxDevice::GetProjectionMatrix() const { return &m_Lists->transform.projection; }
const Matrix4x4f* GfxDevice::GetDeviceProjectionMatrix() const { return &m_Lists->transform.GetDeviceProjectionMatrix(); }

void GfxDevice::AdjustProjectionMatrixForDevice(Matrix4x4f& matrix, bool bottomOrigin, bool invertY)
{
    ::AdjustProjectionMatrixForDevice(matrix, bottomOrigin, invertY, GetGraphicsCaps().usesReversedZ);
}

void GfxDevice::SaveBuiltinParams(void* block) { *static_cast<GfxTransformState*>(block) = m_Lists->transform; }

void GfxDevice::RestoreBuiltinParams(const void* block) { m_Lists->transform = *static_cast<const GfxTransformState*>(block); }

void GfxDevice::CopyBuiltinParamsFrom(const GfxDevice& other)
{
    GfxTransformState block;
    // Saving reads the other device's state only; a threaded client may need to sync first.
    const_cast<GfxDevice&>(other).SaveBuiltinParams(&block);
    RestoreBuiltinParams(&block);
}
