#pragma once
// Every device's single-pass stereo state: the per-eye view and projection
// matrices cameras set, the derived inverse view and view-projection, their
// mirror in the two stereo constant blocks shaders read, and the draw-time
// steps of the double-wide, instancing and multiview modes. Platform work
// goes through the device's ISinglePassStereoImpl. Used by the thread that
// owns the device.

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/SinglePassStereoImpl.h"

class GfxDevice;

// The matrices of a stereo constant block, each eye's at 128 * index + 64 * eye.
enum StereoBlockMatrix : int32_t
{
    kStereoBlockProjection = 0,
    kStereoBlockView,
    kStereoBlockInverseView,
    kStereoBlockViewProjection,
    kStereoBlockCameraProjection,
    kStereoBlockCameraInvProjection,
    kStereoBlockWorldToCamera,
    kStereoBlockCameraToWorld,
    kStereoBlockMatrixCount
};

// The layout shaders read as "ZerozaStereoGlobals" (mono) and
// "ZerozaStereoGlobals_LeftRight" (per eye).
struct StereoConstantBlock
{
    Matrix4x4f matrices[kStereoBlockMatrixCount][2];
    Vector4f eyeWorldPosition[2];
    Vector4f scaleOffset[2];
};
static_assert(sizeof(StereoConstantBlock) == 1088);

constexpr int32_t StereoBlockMatrixOffset(int32_t matrix, int32_t eye) { return 128 * matrix + 64 * eye; }
constexpr int32_t StereoEyePositionOffset(int32_t eye) { return 1024 + 16 * eye; }
constexpr int32_t StereoScaleOffsetOffset(int32_t eye) { return 1056 + 16 * eye; }

// The eye slot that addresses the mono block.
constexpr int32_t kStereoMonoSlot = 2;

class SinglePassStereoSupport
{
public:
    SinglePassStereoSupport();
    SinglePassStereoSupport(const SinglePassStereoSupport&) = delete;
    SinglePassStereoSupport& operator=(const SinglePassStereoSupport&) = delete;

    // A null implementation keeps the current one.
    void InitStereoSupport(ISinglePassStereoImpl* impl, GfxDevice* device);
    // For the devices of graphics jobs: everything but the two flags, the
    // implementation and the device, which stay the job device's own.
    void CopyStateFrom(const SinglePassStereoSupport& other);

    // Eye 0, 1, or 2 for the mono copy; `kind` is a StereoMatrixKind.
    void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix);
    // Only the query copy; a recording client passes skipConstants and leaves
    // the constant blocks to the device that replays it.
    void StoreStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix, bool skipConstants);
    // Null (and an error) for a kind that cannot be read.
    const Matrix4x4f* GetStereoMatrix(int32_t eye, int32_t kind) const;
    void UpdateStereoViewProjection(int32_t eye, bool skipConstants);

    // Called by the device before it stores a changed mode.
    void SetSinglePassStereo(int32_t mode);
    void SetStereoViewport(int32_t eye, const RectInt& rect, bool defer);
    void SetStereoScissorRects(const RectInt& left, const RectInt& right);
    void PushStereoConstants();
    void PopStereoConstants();

    void BeforeStereoDraw();
    void AfterStereoDraw();
    void DrawStereo(const StereoDrawArgs& draw);
    void SwitchStereoEye();
    int32_t GetCurrentStereoSlot() const { return m_CurrentSlot; }

    void FlipStereoProjections();
    void UploadMonoViewMatrices(const Matrix4x4f& view, const Matrix4x4f& inverseView, const Matrix4x4f& viewProjection);
    void UploadMonoProjectionMatrix(const Matrix4x4f& projection);
    void UploadMonoViewProjectionMatrix(const Matrix4x4f& viewProjection);

    void SetStereoMatricesActive(bool active) { m_StereoMatricesActive = active; }
    bool AreStereoMatricesActive() const { return m_StereoMatricesActive; }

    const StereoConstantBlock& GetMonoBlock() const { return m_MonoBlock; }
    const StereoConstantBlock& GetPerEyeBlock() const { return m_PerEyeBlock; }
    size_t GetPushedBlockCount() const { return m_BlockStack.size(); }
    ISinglePassStereoImpl* GetImpl() const { return m_Impl; }
    bool IsDrawingBothEyes() const { return m_DrawBothEyes; }

private:
    struct QueryMatrices
    {
        Matrix4x4f deviceProjection[2];
        Matrix4x4f view[2];
        Matrix4x4f viewProjection[2];
        Matrix4x4f cameraProjection[2];
        Matrix4x4f cameraInvProjection[2];
        Matrix4x4f worldToCamera[2];
        Matrix4x4f cameraToWorld[2];
        Matrix4x4f projection[2];
    };

    StereoConstantBlock& BlockOf(int32_t eye) { return eye == kStereoMonoSlot ? m_MonoBlock : m_PerEyeBlock; }
    void SetBlockMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix);
    void UploadBlockMatrix(int32_t eye, int32_t matrix);
    void UpdateBlockViewProjection(int32_t eye);
    void AdjustForDevice(Matrix4x4f& projection) const;
    void ApplyEyeViewport(int32_t eye);
    void ApplyEyeScissorIfEnabled(int32_t eye);
    // The eye whose projection BeforeStereoDraw zeroed, or -1.
    int32_t HiddenEye() const;

    StereoConstantBlock m_MonoBlock;
    StereoConstantBlock m_PerEyeBlock;
    dynamic_array<StereoConstantBlock> m_BlockStack;
    RectInt m_EyeViewports[2];
    RectInt m_EyeScissors[2];
    QueryMatrices m_Query;
    int32_t m_CurrentSlot = kStereoMonoSlot;
    ISinglePassStereoImpl* m_Impl;
    GfxDevice* m_Device = nullptr;
    bool m_StereoMatricesActive = false;
    bool m_DrawBothEyes = true;
};
