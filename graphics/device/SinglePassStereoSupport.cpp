/*
 * Keeps each eye's matrices twice: in m_Query for reading back, and in constant blocks that are
 * uploaded through m_Impl. SetStereoMatrix updates both, and a view set after its projection
 * yields the matching view-projection. The device brackets a draw with BeforeStereoDraw and
 * AfterStereoDraw, which hide and then restore an inactive eye, while DrawStereo turns one call
 * into the draws its mode needs. m_CurrentSlot ties these together: it selects the constants,
 * viewport and scissor of the eye being drawn, and it persists from one draw to the next.
 */
#include "graphics/device/SinglePassStereoSupport.h"

#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/StereoConstantBufferNames.h"
#include "objects/plugins/NativePluginQueries.h"

namespace
{
    constexpr int32_t kStereoModeOff = 0;
    constexpr int32_t kStereoModeDoubleWide = 1;
    constexpr int32_t kStereoModeInstancing = 2;
    constexpr int32_t kStereoModeMultiview = 3;
    constexpr int32_t kActiveEyeLeft = 1;
    constexpr int32_t kActiveEyeRight = 2;
    constexpr int32_t kActiveEyeBoth = 3;
    // A native plug-in answering it draws both eyes of a double-wide draw itself.
    constexpr int32_t kPluginQueryStereoDraw = 8;
    constexpr GfxDeviceType kRendererReappliesEyeViewport[] = {kGfxRendererMetal, kGfxRendererVulkan};

    DefaultGfxDeviceImpl s_DefaultImpl;

    // Order matters: callers pass the projection first and the view second to get a
    // view-projection.
    Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        Matrix4x4f result = a;
        result.MultiplyInPlace(b);
        return result;
    }

    // Maps the mono slot 2 to array index 0. In m_Query mono therefore shares storage with eye 0,
    // whereas the constant blocks stay separate because BlockOf picks the block from the unmapped
    // eye.
    int32_t QueryEye(int32_t eye) { return eye == kStereoMonoSlot ? 0 : eye; }

    void LogStereoError(const char* message) { LogFormat(kLogError, "%s", message); }

    bool ReappliesEyeViewport(GfxDeviceType renderer)
    {
        for (GfxDeviceType type : kRendererReappliesEyeViewport)
            if (renderer == type)
                return true;
        return false;
    }

    Matrix4x4f Zero()
    {
        Matrix4x4f zero;
        zero.SetZero();
        return zero;
    }
}

DefaultGfxDeviceImpl& GetDefaultGfxDeviceImpl() { return s_DefaultImpl; }

SinglePassStereoSupport::SinglePassStereoSupport() : m_BlockStack(MemLabelId::DynamicArray), m_Impl(&s_DefaultImpl)
{
    // Makes matrices read before their first set come back as zeros.
    std::memset(static_cast<void*>(&m_MonoBlock), 0, sizeof m_MonoBlock);
    std::memset(static_cast<void*>(&m_PerEyeBlock), 0, sizeof m_PerEyeBlock);
    std::memset(static_cast<void*>(&m_Query), 0, sizeof m_Query);
}

// Must run before stereo use: until then the do-nothing implementation is in place and there is no
// device to query.
void SinglePassStereoSupport::InitStereoSupport(ISinglePassStereoImpl* impl, GfxDevice* device)
{
    if (impl != nullptr)
        m_Impl = impl;
    m_Device = device;
    m_MonoBlock.scaleOffset[0] = m_MonoBlock.scaleOffset[1] = Vector4f(1, 1, 0, 0);
    // Each eye gets half the width: taken as scale in x, y and offset in z, w, a horizontal 0.4
    // becomes 0.2 for eye 0 and 0.7 for eye 1. The mono entries above leave coordinates unchanged.
    m_PerEyeBlock.scaleOffset[0] = Vector4f(0.5f, 1, 0, 0);
    m_PerEyeBlock.scaleOffset[1] = Vector4f(0.5f, 1, 0.5f, 0);
    m_Impl->SetStereoEyeParameters(false, StereoConstantBufferNames[kStereoGlobals].name.index, sizeof(StereoConstantBlock), &m_MonoBlock);
    m_Impl->SetStereoEyeParameters(true, StereoConstantBufferNames[kStereoGlobalsLeftRight].name.index, sizeof(StereoConstantBlock),
                                   &m_PerEyeBlock);
    SetSinglePassStereo(kStereoModeOff);
    m_CurrentSlot = kStereoMonoSlot;
}

// Copies state only and uploads nothing. Pushed blocks come along too, so a pop can match a push
// made on the other object.
void SinglePassStereoSupport::CopyStateFrom(const SinglePassStereoSupport& other)
{
    m_MonoBlock = other.m_MonoBlock;
    m_PerEyeBlock = other.m_PerEyeBlock;
    std::memcpy(m_EyeScissors, other.m_EyeScissors, sizeof m_EyeScissors);
    std::memcpy(m_EyeViewports, other.m_EyeViewports, sizeof m_EyeViewports);
    m_Query = other.m_Query;
    m_BlockStack = other.m_BlockStack;
    m_CurrentSlot = other.m_CurrentSlot;
}

// Without a device the projection stays as given.
void SinglePassStereoSupport::AdjustForDevice(Matrix4x4f& projection) const
{
    if (m_Device != nullptr)
        m_Device->AdjustProjectionMatrixForDevice(projection, GetGraphicsCaps().usesBottomOrigin, m_Device->GetInvertProjectionMatrix());
}

// The eye must be 0, 1 or 2, as it indexes two-element arrays after mapping. View-projection is
// derived and cannot be set, so that kind ends in the error case.
void SinglePassStereoSupport::StoreStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix, bool skipConstants)
{
    const int32_t e = QueryEye(eye);
    switch (kind)
    {
    case kStereoMatrixProjection:
        m_Query.projection[e] = matrix;
        // Two copies are kept: callers read back the projection they set, while view-projection is
        // built from the device-adjusted one. It is not rebuilt here, so a new projection takes
        // effect in it only once the view is set or UpdateStereoViewProjection is called.
        m_Query.deviceProjection[e] = matrix;
        AdjustForDevice(m_Query.deviceProjection[e]);
        break;
    case kStereoMatrixView:
        m_Query.view[e] = matrix;
        UpdateStereoViewProjection(eye, skipConstants);
        break;
    case kStereoMatrixWorldToCamera: m_Query.worldToCamera[e] = matrix; break;
    case kStereoMatrixCameraToWorld: m_Query.cameraToWorld[e] = matrix; break;
    case kStereoMatrixCameraProjection: m_Query.cameraProjection[e] = matrix; break;
    case kStereoMatrixCameraInvProjection: m_Query.cameraInvProjection[e] = matrix; break;
    default: LogStereoError("Trying to set an unsupported stereo matrix."); break;
    }
}

void SinglePassStereoSupport::SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix)
{
    // The block step below recomputes the block's view-projection itself.
    StoreStereoMatrix(eye, kind, matrix, true);
    SetBlockMatrix(eye, kind, matrix);
}

// The offset must match the block layout: the view (index 1) of eye 1 lies at 128 * 1 + 64 * 1 =
// 192. Mono uploads use eye index 0 of the mono block.
void SinglePassStereoSupport::UploadBlockMatrix(int32_t eye, int32_t matrix)
{
    const int32_t e = QueryEye(eye);
    m_Impl->SetStereoMatrixConstant(eye != kStereoMonoSlot, StereoBlockMatrixOffset(matrix, e), BlockOf(eye).matrices[matrix][e]);
}

// Works from the block's own matrices, whose projection is already adjusted for the device.
void SinglePassStereoSupport::UpdateBlockViewProjection(int32_t eye)
{
    const int32_t e = QueryEye(eye);
    StereoConstantBlock& block = BlockOf(eye);
    block.matrices[kStereoBlockViewProjection][e] = Product(block.matrices[kStereoBlockProjection][e], block.matrices[kStereoBlockView][e]);
    UploadBlockMatrix(eye, kStereoBlockViewProjection);
}

// Changes the block first and uploads from it, so the block always has the value to restore after
// a draw has overridden the device's constants.
void SinglePassStereoSupport::SetBlockMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix)
{
    const int32_t e = QueryEye(eye);
    StereoConstantBlock& block = BlockOf(eye);
    switch (kind)
    {
    case kStereoMatrixProjection:
        block.matrices[kStereoBlockProjection][e] = matrix;
        AdjustForDevice(block.matrices[kStereoBlockProjection][e]);
        UploadBlockMatrix(eye, kStereoBlockProjection);
        break;
    case kStereoMatrixView:
        block.matrices[kStereoBlockView][e] = matrix;
        // The affine inverse is valid only for a view without a projective part, that is, with a
        // last row of 0, 0, 0, 1.
        InvertMatrixAffine(matrix, block.matrices[kStereoBlockInverseView][e]);
        UploadBlockMatrix(eye, kStereoBlockView);
        UploadBlockMatrix(eye, kStereoBlockInverseView);
        m_Query.viewProjection[e] = Product(m_Query.deviceProjection[e], m_Query.view[e]);
        UpdateBlockViewProjection(eye);
        break;
    // This matrix and the two camera projections below are stored in the block without an upload
    // of their own.
    case kStereoMatrixWorldToCamera: block.matrices[kStereoBlockWorldToCamera][e] = matrix; break;
    case kStereoMatrixCameraToWorld:
    {
        block.matrices[kStereoBlockCameraToWorld][e] = matrix;
        const Vector3f position = matrix.GetPosition();
        // The eye position is taken from the camera-to-world translation, so the two are updated
        // and uploaded together.
        block.eyeWorldPosition[e] = Vector4f(position.x, position.y, position.z, 1);
        UploadBlockMatrix(eye, kStereoBlockCameraToWorld);
        m_Impl->StereoReservedHook(eye != kStereoMonoSlot, StereoEyePositionOffset(e), block.eyeWorldPosition[e]);
        break;
    }
    case kStereoMatrixCameraProjection: block.matrices[kStereoBlockCameraProjection][e] = matrix; break;
    case kStereoMatrixCameraInvProjection: block.matrices[kStereoBlockCameraInvProjection][e] = matrix; break;
    default: LogStereoError("Invalid param to SetStereoMatrix()"); break;
    }
}

// Returns a pointer into m_Query, so its contents change with later sets. Projection is the matrix
// as set, but view-projection includes the device adjustment.
const Matrix4x4f* SinglePassStereoSupport::GetStereoMatrix(int32_t eye, int32_t kind) const
{
    const int32_t e = QueryEye(eye);
    switch (kind)
    {
    case kStereoMatrixProjection: return &m_Query.projection[e];
    case kStereoMatrixView: return &m_Query.view[e];
    case kStereoMatrixViewProjection: return &m_Query.viewProjection[e];
    case kStereoMatrixWorldToCamera: return &m_Query.worldToCamera[e];
    case kStereoMatrixCameraToWorld: return &m_Query.cameraToWorld[e];
    case kStereoMatrixCameraProjection: return &m_Query.cameraProjection[e];
    case kStereoMatrixCameraInvProjection: return &m_Query.cameraInvProjection[e];
    default: LogStereoError("Trying to get an unsupported stereo matrix."); return nullptr;
    }
}

// With skipConstants only the query copy changes. Otherwise the block's product is also rebuilt
// from the block's own projection and view, which must have been set there already.
void SinglePassStereoSupport::UpdateStereoViewProjection(int32_t eye, bool skipConstants)
{
    const int32_t e = QueryEye(eye);
    m_Query.viewProjection[e] = Product(m_Query.deviceProjection[e], m_Query.view[e]);
    if (!skipConstants)
        UpdateBlockViewProjection(eye);
}

void SinglePassStereoSupport::ApplyEyeViewport(int32_t eye) { m_Impl->SetStereoViewport(m_EyeViewports[eye]); }

// The rectangle is skipped while scissoring is off, but stays stored for a later eye switch.
void SinglePassStereoSupport::ApplyEyeScissorIfEnabled(int32_t eye)
{
    if (m_Device != nullptr && m_Device->IsScissorEnabled())
        m_Impl->SetStereoScissorRect(m_EyeScissors[eye]);
}

// Entering any stereo mode starts at eye 0, but only double-wide applies that eye's viewport here.
// The previous mode is read from the device, so this must run before the device stores the new
// one.
void SinglePassStereoSupport::SetSinglePassStereo(int32_t mode)
{
    const int32_t previous = m_Device != nullptr ? m_Device->GetSinglePassStereo() : kStereoModeOff;
    if (mode != kStereoModeOff)
    {
        m_CurrentSlot = 0;
        if (mode == kStereoModeDoubleWide)
            ApplyEyeViewport(0);
    }
    else
    {
        m_CurrentSlot = kStereoMonoSlot;
        // Double-wide left an eye's viewport on the device, so the ordinary one has to be put
        // back.
        if (previous == kStereoModeDoubleWide && m_Device != nullptr)
            m_Impl->SetStereoViewport(m_Device->GetViewport());
    }
}

// Eyes outside 0 and 1 are ignored. The rectangle is stored even when it is not applied, and later
// mode changes, eye switches and draws pick it up.
void SinglePassStereoSupport::SetStereoViewport(int32_t eye, const RectInt& rect, bool defer)
{
    if (eye < 0 || eye > 1)
        return;
    m_EyeViewports[eye] = rect;
    // Only the eye being drawn may change the live viewport; the other eye's rectangle waits for
    // the switch.
    if (!defer && m_Device != nullptr && m_Device->GetSinglePassStereo() == kStereoModeDoubleWide && eye == m_CurrentSlot)
        ApplyEyeViewport(eye);
}

void SinglePassStereoSupport::SetStereoScissorRects(const RectInt& left, const RectInt& right)
{
    m_Impl->EnableStereoScissor();
    m_EyeScissors[0] = left;
    m_EyeScissors[1] = right;
    // The mono slot, 2, falls back to the left rectangle.
    m_Impl->SetStereoScissorRect(m_EyeScissors[m_CurrentSlot == 1 ? 1 : 0]);
}

// Saves the per-eye block alone; the mono block and m_Query are not part of a push or pop.
void SinglePassStereoSupport::PushStereoConstants() { m_BlockStack.push_back(m_PerEyeBlock); }

void SinglePassStereoSupport::PopStereoConstants()
{
    if (m_BlockStack.empty())
    {
        LogStereoError("PopStereoConstants called without a matching PushStereoConstants");
        return;
    }
    m_PerEyeBlock = m_BlockStack.back();
    m_BlockStack.pop_back();
    // The whole block is uploaded because any of its matrices may have changed since the push.
    m_Impl->RestoreStereoConstants(true, &m_PerEyeBlock);
}

// Gives an eye only in instancing and multiview with a single active eye: mask 1 (left) hides eye
// 1, mask 2 (right) hides eye 0, and mask 3 hides none. Double-wide skips an inactive eye in
// DrawStereo instead.
int32_t SinglePassStereoSupport::HiddenEye() const
{
    if (m_Device == nullptr)
        return -1;
    const int32_t mode = m_Device->GetSinglePassStereo();
    const int32_t mask = m_Device->GetStereoActiveEye();
    if ((mode != kStereoModeInstancing && mode != kStereoModeMultiview) || mask == kActiveEyeBoth)
        return -1;
    return mask == kActiveEyeLeft ? 1 : 0;
}

// Must be paired with AfterStereoDraw, with mode and active eye unchanged between them, or the
// wrong eye's constants would be restored.
void SinglePassStereoSupport::BeforeStereoDraw()
{
    const int32_t hidden = HiddenEye();
    if (hidden >= 0)
    {
        // With only the left eye active, instancing can draw once. With only the right active it
        // still draws twice, and the zero matrices suppress the left eye.
        m_DrawBothEyes = m_Device->GetStereoActiveEye() != kActiveEyeLeft;
        const Matrix4x4f zero = Zero();
        // A zero matrix collapses the hidden eye's positions to a single point, so its triangles
        // cover nothing. Only the uploaded constants are overwritten; m_PerEyeBlock keeps the real
        // matrices for AfterStereoDraw.
        m_Impl->SetStereoMatrixConstant(true, StereoBlockMatrixOffset(kStereoBlockProjection, hidden), zero);
        m_Impl->SetStereoMatrixConstant(true, StereoBlockMatrixOffset(kStereoBlockViewProjection, hidden), zero);
        if (m_Device->GetStereoActiveEye() == kActiveEyeRight)
        {
            ApplyEyeViewport(1);
            ApplyEyeScissorIfEnabled(1);
        }
    }
    // These renderers get the current eye's viewport again before each double-wide draw. The slot
    // check keeps the mono slot, 2, from indexing past the two viewports.
    if (m_Device != nullptr && m_Device->GetSinglePassStereo() == kStereoModeDoubleWide && ReappliesEyeViewport(m_Device->GetRenderer()) &&
        (m_CurrentSlot == 0 || m_CurrentSlot == 1))
        ApplyEyeViewport(m_CurrentSlot);
    m_Impl->SetStereoConstants(m_CurrentSlot, 0);
}

// Undoes the hiding by uploading the untouched matrices from m_PerEyeBlock, and returns viewport
// and scissor to eye 0 if the right eye had taken them over.
void SinglePassStereoSupport::AfterStereoDraw()
{
    const int32_t hidden = HiddenEye();
    if (hidden < 0)
        return;
    m_DrawBothEyes = true;
    UploadBlockMatrix(hidden, kStereoBlockProjection);
    UploadBlockMatrix(hidden, kStereoBlockViewProjection);
    if (m_Device->GetStereoActiveEye() == kActiveEyeRight)
    {
        ApplyEyeViewport(0);
        ApplyEyeScissorIfEnabled(0);
    }
}

// Expects BeforeStereoDraw to have bound the current slot's constants and set m_DrawBothEyes.
void SinglePassStereoSupport::DrawStereo(const StereoDrawArgs& draw)
{
    const int32_t mode = m_Device != nullptr ? m_Device->GetSinglePassStereo() : kStereoModeOff;
    switch (mode)
    {
    case kStereoModeDoubleWide:
    {
        const int32_t mask = m_Device->GetStereoActiveEye();
        // The plug-in path issues one draw and leaves the current eye as it is.
        if (mask == kActiveEyeBoth && QueryNativePluginCallbacks(kPluginQueryStereoDraw, 0))
        {
            m_Impl->DrawBuffersStereo(draw, 1);
            return;
        }
        // Draws the current eye first and switches at most once, so successive draws alternate
        // their order. With mask 3 and slot 0 this draws left, then right, and leaves slot 1; the
        // next draw goes right, then left. With mask 1 and slot 1 the first draw is skipped and
        // the switch leads to the left eye.
        const int32_t slot = m_CurrentSlot == 1 ? 1 : 0;
        if (mask & (1 << slot))
            m_Impl->DrawBuffersStereo(draw, 1);
        if ((mask & (1 << (1 - slot))) == 0)
            return;
        SwitchStereoEye();
        m_Impl->DrawBuffersStereo(draw, 1);
        return;
    }
    case kStereoModeInstancing: m_Impl->DrawBuffersStereo(draw, m_DrawBothEyes ? 2 : 1); return;
    case kStereoModeMultiview: m_Impl->DrawBuffersStereo(draw, 1); return;
    default:
    {
        // A multiplier of 0, or no device, means a single plain draw.
        const int32_t multiplier = m_Device != nullptr ? m_Device->GetInstanceMultiplier() : 0;
        m_Impl->DrawBuffersStereo(draw, multiplier != 0 ? multiplier : 1);
        return;
    }
    }
}

// Viewport, scissor and constants must all follow the slot before the next draw, or that draw
// would mix the two eyes. From the mono slot the switch goes to eye 1.
void SinglePassStereoSupport::SwitchStereoEye()
{
    m_CurrentSlot = m_CurrentSlot == 1 ? 0 : 1;
    ApplyEyeViewport(m_CurrentSlot);
    ApplyEyeScissorIfEnabled(m_CurrentSlot);
    m_Impl->SetStereoConstants(m_CurrentSlot, kStereoConstantsSwitchingEye);
}

// The mono matrices are read from the device, so its own projection has to be up to date before
// this call. The per-eye part runs only while a stereo mode is on.
void SinglePassStereoSupport::FlipStereoProjections()
{
    if (m_Device == nullptr)
        return;
    UploadMonoProjectionMatrix(*m_Device->GetDeviceProjectionMatrix());
    UploadMonoViewProjectionMatrix(Product(*m_Device->GetDeviceProjectionMatrix(), *m_Device->GetViewMatrix()));
    if (m_Device->GetSinglePassStereo() == kStereoModeOff)
        return;
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        Matrix4x4f& projection = m_PerEyeBlock.matrices[kStereoBlockProjection][eye];
        for (int32_t column = 1; column < 4; ++column)
            projection.Get(1, column) = -projection.Get(1, column);
        m_PerEyeBlock.matrices[kStereoBlockViewProjection][eye] = Product(projection, m_PerEyeBlock.matrices[kStereoBlockView][eye]);
        // The query's device projection follows the block so that both view-projections agree;
        // m_Query.projection keeps the matrix the caller set.
        m_Query.deviceProjection[eye] = projection;
        m_Query.viewProjection[eye] = Product(m_Query.deviceProjection[eye], m_Query.view[eye]);
        UploadBlockMatrix(eye, kStereoBlockProjection);
        UploadBlockMatrix(eye, kStereoBlockViewProjection);
    }
}

// The caller supplies the inverse and the product; nothing is derived or checked here. These three
// mono uploads write the mono block only, so GetStereoMatrix does not reflect them.
void SinglePassStereoSupport::UploadMonoViewMatrices(const Matrix4x4f& view, const Matrix4x4f& inverseView, const Matrix4x4f& viewProjection)
{
    m_MonoBlock.matrices[kStereoBlockView][0] = view;
    m_MonoBlock.matrices[kStereoBlockInverseView][0] = inverseView;
    UploadBlockMatrix(kStereoMonoSlot, kStereoBlockView);
    UploadBlockMatrix(kStereoMonoSlot, kStereoBlockInverseView);
    UploadMonoViewProjectionMatrix(viewProjection);
}

void SinglePassStereoSupport::UploadMonoProjectionMatrix(const Matrix4x4f& projection)
{
    m_MonoBlock.matrices[kStereoBlockProjection][0] = projection;
    UploadBlockMatrix(kStereoMonoSlot, kStereoBlockProjection);
}

void SinglePassStereoSupport::UploadMonoViewProjectionMatrix(const Matrix4x4f& viewProjection)
{
    m_MonoBlock.matrices[kStereoBlockViewProjection][0] = viewProjection;
    UploadBlockMatrix(kStereoMonoSlot, kStereoBlockViewProjection);
}
