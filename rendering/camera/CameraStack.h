#pragma once

#include <cstdint>

#include "core/math/Rectf.h"
#include "core/strings/DynamicArray.h"
#include "graphics/textures/GraphicsFormat.h"

class Camera;
struct RenderSurfaceBase;
class RenderTexture;

// What decides whether neighbouring cameras draw into the same target region.
struct CameraStackKey
{
    Rectf viewport;
    // By id: a camera's callbacks may destroy the texture while the stack renders.
    int32_t targetTextureID = 0;
    RenderSurfaceBase* colors[8] = {};
    RenderSurfaceBase* depth = nullptr;
    int32_t targetDisplay = 0;
    // Neither is compared: cameras differing only here share a stack.
    int32_t offscreenColorCount = 0;
    bool stereo = false;
    int32_t xrSinglePassMode = 0;

    bool SameTarget(const CameraStackKey& other) const;
    static CameraStackKey Of(const Camera& camera);
};

// A run of consecutive cameras with equal keys, and what any of them asks for.
struct CameraStack
{
    dynamic_array<int32_t> cameras{ MemLabelId::Renderer };
    CameraStackKey key;
    bool needsIntermediateTarget = false;
    bool imageEffectsUseCommandBuffers = false;
    bool hdr = false;
    bool deferred = false;
    bool msaa = false;
    bool dynamicResolution = false;
    bool hasCommandBuffers = false;
};

// Groups `cameraIds` (render order) into stacks; ids that do not resolve to an
// enabled camera are dropped.
void FindCameraStacks(const dynamic_array<int32_t>& cameraIds, dynamic_array<CameraStack>& stacks);

// Where a stack renders.
enum CameraStackTargetType : int32_t
{
    kCameraStackIntermediate = 0,
    kCameraStackTargetDirect = 1,
    kCameraStackBackBuffer = 2,
    kCameraStackStereo = 3,
    kCameraStackXREyeTexture = 4,
    kCameraStackOwnStereoTexture = 5,
};

// The state the render loops read, through the camera manager, while one stack
// (or one standalone camera) renders: its target and its temporary builtin
// render textures, which live until ReleaseTemporaryTextures.
class CameraStackRenderingState
{
public:
    static constexpr int32_t kBuiltinTextureCount = 20;
    static constexpr int32_t kBuiltinCurrentActive = 1;

    CameraStackRenderingState() = default;
    ~CameraStackRenderingState();
    CameraStackRenderingState(const CameraStackRenderingState&) = delete;
    CameraStackRenderingState& operator=(const CameraStackRenderingState&) = delete;

    void InitFromStack(const CameraStack& stack, bool isLastStack);
    void InitFromCamera(Camera& camera);

    // The texture the stack's cameras render into; null is the back buffer.
    RenderTexture* GetTargetTexture();
    void SetTargetTexture(RenderTexture* texture);
    // Finds or creates the stack's texture of a builtin type; a failed
    // creation leaves the slot empty so that a later request tries again.
    RenderTexture* GetTemporaryBuiltinRenderTexture(int32_t type, int32_t width, int32_t height, GraphicsFormat depthFormat,
                                                   GraphicsFormat colorFormat, uint32_t flags, int32_t extra, int32_t samples);
    RenderTexture* GetBuiltinTexture(int32_t type) const;
    void ReleaseTemporaryTextures();

    int32_t GetTargetType() const { return m_TargetType; }
    Camera* GetCurrentCamera() const { return m_CurrentCamera; }
    void SetCurrentCamera(Camera* camera);
    Camera* GetFirstCamera() const { return m_FirstCamera; }
    Camera* GetLastCamera() const { return m_LastCamera; }
    const CameraStackKey& GetKey() const { return m_Key; }
    bool IsHDR() const { return m_HDR; }
    bool IsMSAA() const { return m_MSAA; }
    bool IsLastStack() const { return m_IsLastStack; }

private:
    void DecideTargetType();
    bool UsesDynamicScale() const;
    RenderTexture* ResolveTargetTexture() const;

    // By id: a camera's scripts may reach one (RenderTexture.active) and destroy it while the stack renders.
    int32_t m_BuiltinTextureIDs[kBuiltinTextureCount] = {};
    int32_t m_TargetType = kCameraStackBackBuffer;
    Camera* m_CurrentCamera = nullptr;
    Camera* m_FirstCamera = nullptr;
    Camera* m_LastCamera = nullptr;
    CameraStackKey m_Key;
    // The stack's own target, which a camera retargeting itself moves for its own render only.
    int32_t m_StackTargetTextureID = 0;
    bool m_NeedsIntermediateTarget = false;
    bool m_ImageEffectsUseCommandBuffers = false;
    bool m_HDR = false;
    bool m_Deferred = false;
    bool m_MSAA = false;
    bool m_DynamicResolution = false;
    bool m_IsLastStack = false;
};
