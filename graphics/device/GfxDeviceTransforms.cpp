// The base device's transform state: world, view and projection and the
// builtin matrices derived from them.

#include "core/math/DrawTransformType.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceState.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/SinglePassStereoSupport.h"

// The transform state lives in the object behind m_Lists, so callers get a reference into it and
// writes through that reference take effect at once.
GfxTransformState& GfxDevice::GetTransformState() { return m_Lists->transform; }
const GfxTransformState& GfxDevice::GetTransformState() const { return m_Lists->transform; }
// The matrix setters below OR their changes into this word and leave it to the caller to clear
// bits, which is why it is handed out by writable reference.
uint32_t& GfxDevice::TransformDirtyBits() { return m_Lists->transformDirtyBits; }

void GfxDevice::SetInvertProjectionMatrix(bool enable)
{
    // This test is needed for correctness as well as speed: FlipStereoProjections takes no target
    // value, so a second call with the same flag would flip the stereo projections back.
    if (enable == m_InvertProjectionMatrix)
        return;
    m_InvertProjectionMatrix = enable;
    m_StateDirty = true;
    m_Lists->transformDirtyBits |= m_Lists->transform.SetInvertProjectionMatrix(enable);
    m_Lists->stereo.FlipStereoProjections();
}

void GfxDevice::SetWorldMatrix(const Matrix4x4f& matrix) { m_Lists->transform.SetWorldMatrix(matrix); }

void GfxDevice::SetWorldMatrixAndType(const Matrix4x4f& matrix, uint32_t typeFlags, const void* renderNode)
{
    // No XR display registers with this player, so late-latched matrices never replace the node's.
    (void)renderNode;
    SetWorldMatrix(matrix);
    // Set on each call and not just for mirrored nodes, so a plain matrix that follows a mirrored
    // one clears the flip again.
    SetFrontFaceFlip((typeFlags & kDrawTransformMirrored) != 0);
}

void GfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    GfxTransformState& transform = m_Lists->transform;
    // The transform state is updated first because the upload below reads the view, its inverse
    // and the view-projection back out of it.
    m_Lists->transformDirtyBits |= transform.SetViewMatrix(matrix);
    m_Lists->stereo.UploadMonoViewMatrices(transform.GetViewMatrix(), transform.builtins.matrices[kBuiltinMatrixInverseView],
                                           transform.builtins.matrices[kBuiltinMatrixViewProjection]);
    // While stereo matrices are active, a single view set here goes to both eyes, replacing what
    // they held.
    if (m_Lists->stereo.AreStereoMatricesActive())
    {
        SetStereoMatrix(0, kStereoMatrixView, matrix);
        SetStereoMatrix(1, kStereoMatrixView, matrix);
    }
}

void GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // The adjustment works in place, so it gets a copy: the transform state receives both the
    // caller's matrix and the device's version.
    Matrix4x4f adjusted = matrix;
    // Through the virtual: a device may adjust differently.
    AdjustProjectionMatrixForDevice(adjusted, GetGraphicsCaps().usesBottomOrigin, m_InvertProjectionMatrix);
    m_Lists->transformDirtyBits |= m_Lists->transform.SetProjectionMatrix(matrix, adjusted);
    m_Lists->stereo.UploadMonoProjectionMatrix(adjusted);
    if (m_Lists->stereo.AreStereoMatricesActive())
    {
        // The eyes are given the caller's matrix, while the mono upload above takes the adjusted
        // one.
        SetStereoMatrix(0, kStereoMatrixProjection, matrix);
        SetStereoMatrix(1, kStereoMatrixProjection, matrix);
    }
}

void GfxDevice::UpdateViewProjectionMatrix()
{
    // The product has to be recomputed before the upload, which reads it from the builtin
    // matrices.
    m_Lists->transform.UpdateViewProjectionMatrix();
    m_Lists->stereo.UploadMonoViewProjectionMatrix(m_Lists->transform.builtins.matrices[kBuiltinMatrixViewProjection]);
}

SinglePassStereoSupport& GfxDevice::GetStereoSupport() { return m_Lists->stereo; }
const SinglePassStereoSupport& GfxDevice::GetStereoSupport() const { return m_Lists->stereo; }

void GfxDevice::InitStereoSupport(ISinglePassStereoImpl* impl)
{
    m_Lists->stereo.InitStereoSupport(impl, this);
    // Written straight to the field: SetSinglePassStereo would also pass the mode to the stereo
    // support and mark the state dirty.
    m_SinglePassStereo = 0;
    m_StereoActiveEye = 3;
    m_Lists->stereo.SetStereoMatricesActive(false);
}

void GfxDevice::SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix) { m_Lists->stereo.SetStereoMatrix(eye, kind, matrix); }
const Matrix4x4f* GfxDevice::GetStereoMatrix(int32_t eye, int32_t kind) { return m_Lists->stereo.GetStereoMatrix(eye, kind); }
void GfxDevice::SetStereoEyeViewport(int32_t eye, const RectInt& rect) { m_Lists->stereo.SetStereoViewport(eye, rect, false); }
// The pointer must lead to two rectangles, the first for eye 0 and the second for eye 1.
void GfxDevice::SetStereoScissorRects(const RectInt* rects) { m_Lists->stereo.SetStereoScissorRects(rects[0], rects[1]); }
void GfxDevice::PushStereoMatrices() { m_Lists->stereo.PushStereoConstants(); }
void GfxDevice::PopStereoMatrices() { m_Lists->stereo.PopStereoConstants(); }

void GfxDevice::SetSinglePassStereo(int32_t mode)
{
    // A repeated mode returns here, so it neither reaches the stereo support nor dirties the
    // state.
    if (mode == m_SinglePassStereo)
        return;
    m_Lists->stereo.SetSinglePassStereo(mode);
    m_SinglePassStereo = mode;
    m_StateDirty = true;
}

const Matrix4x4f* GfxDevice::GetWorldViewMatrix() const { return &m_Lists->transform.GetWorldViewMatrix(); }
// Points into the live state, so a later set or restore changes what the caller reads.
const Matrix4x4f* GfxDevice::GetWorldMatrix() const { return &m_Lists->transform.world; }
const Matrix4x4f* GfxDevice::GetViewMatrix() const { return &m_Lists->transform.GetViewMatrix(); }
const Matrix4x4f* GfxDevice::GetProjectionMatrix() const { return &m_Lists->transform.projection; }
const Matrix4x4f* GfxDevice::GetDeviceProjectionMatrix() const { return &m_Lists->transform.GetDeviceProjectionMatrix(); }

void GfxDevice::AdjustProjectionMatrixForDevice(Matrix4x4f& matrix, bool bottomOrigin, bool invertY)
{
    ::AdjustProjectionMatrixForDevice(matrix, bottomOrigin, invertY, GetGraphicsCaps().usesReversedZ);
}

// The block must already hold a GfxTransformState, since this assigns to it. Dirty bits and stereo
// matrices are not part of the block.
void GfxDevice::SaveBuiltinParams(void* block) { *static_cast<GfxTransformState*>(block) = m_Lists->transform; }

void GfxDevice::RestoreBuiltinParams(const void* block) { m_Lists->transform = *static_cast<const GfxTransformState*>(block); }

void GfxDevice::CopyBuiltinParamsFrom(const GfxDevice& other)
{
    GfxTransformState block;
    // Saving reads the other device's state only; a threaded client may need to sync first.
    const_cast<GfxDevice&>(other).SaveBuiltinParams(&block);
    // Replaces this device's transform state alone; its own dirty bits and stereo support stay as
    // they were.
    RestoreBuiltinParams(&block);
}
