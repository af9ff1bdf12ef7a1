#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/ScriptingRenderBuffer.h"
#include "objects/gameobjects/Behaviour.h"
#include "rendering/camera/CachedMatrixInverse.h"
#include "rendering/camera/CameraParameters.h"

namespace System
{
class Object;
}
class CameraEventCommandBuffers;
class CameraRenderLoop;
class GfxDevice;
class Material;
class Shader;
class Texture;
struct CameraCullingInput;
struct CullRequest;
struct CullResults;
class GlobalShaderState;
class Transform;
struct RectInt;

// A ray from a camera: origin, then a unit direction.
struct CameraRay
{
    Vector3f origin;
    Vector3f direction;
};

// The colour format of a camera's intermediate buffers.
GraphicsFormat GetCameraHDRColorFormat(bool hdr, bool deferred, bool skipExtraFormats);

// The scene component that looks into the world: viewing parameters, target
// choice, culling parameters and the cached matrices derived from them. Every
// constructed camera is in the all-cameras list; enabled cameras of active
// game objects are also in the camera manager.
class Camera : public Behaviour, private CameraParameters
{
    VISTREL_CLASS(Camera, Behaviour)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Camera(MemLabelId label);
    ~Camera() override;

    static constexpr int32_t kCurrentSerializedVersion = 2;

    static void InitializeClass();

    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetAfterCreate() override { Reset(); }
    void AddToManager() override;
    void RemoveFromManager() override;

    const CameraParameters& GetParameters() const { return *this; }
    // Plain properties that script bindings store with no other effect.
    CameraParameters& GetParametersForUpdate() { return *this; }

    // Settings script gives a camera: a replacement shader and tag (a null
    // shader stores none), and the settings and placement of another camera.
    void SetReplacementShader(Shader* shader, const core::string& tag);
    void ResetReplacementShader();
    Shader* GetReplacementShader() const;
    const core::string& GetReplacementTag() const { return m_ReplacementTag; }
    void CopyFrom(const Camera* other);
    // The scene the camera renders alone, 0 for all scenes (also once that scene is gone).
    int32_t GetSceneHandle() const;
    // A handle that names no open scene stores none.
    void SetSceneFromHandle(int32_t handle);
    // The scenes whose lights and probes the camera sees: its scene's mask when it has one.
    uint64_t GetSceneCullingMask() const;

    // Target texture and target buffers.
    RenderTexture* GetTargetTexture() const;
    void SetTargetTexture(RenderTexture* texture);
    // Explicit colour buffers (1 to 8) and a depth buffer, all of one size
    // and all from render textures or all from the screen; failures are logged.
    void SetTargetBuffers(int32_t count, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth);
    void SetTargetBuffersInternal(RenderTexture* target, int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                                  RenderTexture* const* textures);
    bool HasExplicitTargetBuffers() const { return m_ExplicitTargetBuffers; }
    int32_t GetTargetColorBufferCount() const { return m_TargetColorBufferCount; }
    dynamic_array<core::string> GetCameraBufferWarnings();
    // Every camera drops its references to a released surface or texture.
    static void OnRenderSurfaceReleased(RenderSurfaceBase* surface, RenderTexture* texture);
    static void OnTargetTextureReleased(RenderTexture& texture);
    RenderSurfaceBase* GetTargetColorBuffer() const { return m_TargetColorBuffers[0]; }
    RenderSurfaceBase* GetTargetDepthBuffer() const { return m_TargetDepthBuffer; }
    RenderTexture* GetCurrentTargetTexture() const { return m_CurrentTargetTexture; }
    // What a command buffer means by a built-in render-texture type while this camera renders:
    // the camera's own target or depth textures, else the current stack's texture of that type.
    RenderTexture* GetBuiltinRenderTexture(int32_t type) const;
    void SetCurrentTargetTexture(RenderTexture* texture) { m_CurrentTargetTexture = texture; }
    // An implicit aspect follows the display the camera moves to.
    void SetTargetDisplay(int32_t display);
    // The display this camera draws to: its own choice on the Metal device, else display 0.
    int32_t GetTargetDisplay() const;
    float GetDepth() const { return m_Depth; }
    // A running camera is filed again, so the manager renders it in its new place.
    void SetDepth(float depth);
    int32_t GetRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int32_t path) { m_RenderingPath = path; }

    // Plain field access.
    float GetFieldOfView() const { return m_FieldOfView; }
    void SetFieldOfView(float degrees);
    float GetNear() const { return m_NearClipPlane; }
    void SetNear(float distance);
    float GetFar() const { return m_FarClipPlane; }
    void SetFar(float distance);
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic);
    // The sort mode and axis for transparent objects: the graphics settings' until a script sets the camera's own.
    int32_t GetTransparencySortMode(Vector3f& axis) const;
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float size);
    int32_t GetProjectionMatrixMode() const { return m_ProjectionMatrixMode; }
    // Physical mode recomputes the field of view from the lens.
    void SetUsePhysicalProperties(bool physical);
    void SetFocalLength(float focalLength);
    void SetSensorSize(const Vector2f& size);
    void SetLensShift(const Vector2f& shift);
    void SetGateFitMode(int32_t mode);
    float GetAspect() const { return m_Aspect; }
    bool IsAspectImplicit() const { return m_ImplicitAspect; }
    int32_t GetTargetEye() const { return m_TargetEye; }
    void SetTargetEye(int32_t eyes) { m_TargetEye = eyes; }
    uint32_t GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(uint32_t flags) { m_ClearFlags = flags; }
    const ColorRGBA& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBA& color) { m_BackGroundColor = color; }
    bool GetOcclusionCulling() const { return m_OcclusionCulling; }
    uint32_t GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(uint32_t mode);
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    bool GetAllowMSAA() const { return m_AllowMSAA; }
    void SetAllowMSAA(bool allow) { m_AllowMSAA = allow; }
    bool GetAllowDynamicResolution() const { return m_AllowDynamicResolution; }
    bool GetForceIntoRenderTexture() const { return m_ForceIntoRT; }
    void SetForceIntoRenderTexture(bool force) { m_ForceIntoRT = force; }
    int32_t GetCameraType() const { return m_CameraType; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    RenderSurfaceBase* const* GetTargetColorBuffers() const { return m_TargetColorBuffers; }

    // Target size, viewport and aspect.
    Rectf GetRenderTargetRect(bool stereo, bool scaled) const;
    Rectf GetPixelRect(bool scaled) const;
    RectInt GetScreenViewportRect(bool scaled) const;
    void SetPixelRect(const Rectf& pixels);
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    Rectf GetNormalizedViewportRect(const RenderTexture* texture, int32_t eye) const;
    void SetNormalizedViewportRect(const Rectf& rect);
    bool IsDynamicallyScaled() const;
    Rectf GetCameraTargetRect() const;
    void ResetAspect();
    void SetAspect(float aspect);

    // Physical lens. The field of view from the lens, after raising each
    // sensor extent to 0.1 and bounding the focal length to 0.00001..179 degrees.
    void UpdateFieldOfViewFromLens();
    float GetGateFittedFieldOfView() const;
    const Vector2f& GetGateFittedLensShift() const { return m_GateFittedLensShift; }

    // Matrices; the getters rebuild what is implicit or dirty.
    const Matrix4x4f& GetWorldToCameraMatrix();
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    void ResetWorldToCameraMatrix();
    Matrix4x4f GetCameraToWorldMatrix();
    const Matrix4x4f& GetProjectionMatrix();
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    void ResetProjectionMatrix();
    const Matrix4x4f& GetNonJitteredProjectionMatrix();
    // Kept as given until ResetProjectionMatrix.
    void SetNonJitteredProjectionMatrix(const Matrix4x4f& matrix)
    {
        m_NonJitteredProjectionMatrix = matrix;
        m_ImplicitNonJitteredProjectionMatrix = false;
        m_NonJitteredProjectionMatrixDirty = false;
    }
    bool IsNonJitteredProjectionImplicit() const { return m_ImplicitNonJitteredProjectionMatrix; }
    float GetProjectionNear();
    float GetProjectionFar();
    const Matrix4x4f& GetViewProjectionMatrix();
    const Matrix4x4f& GetCullingMatrix();
    void SetCullingMatrix(const Matrix4x4f& matrix);
    void ResetCullingMatrix();
    CameraRenderParams GetMatrices();
    void SaveMatrixState(CameraMatrixState& state);
    void RestoreMatrixState(const CameraMatrixState& state);
    void ResetPreviousViewProjection();
    // This frame's non-jittered view-projection becomes the previous one (motion vectors).
    void StorePreviousViewProjection();
    const Matrix4x4f& GetPreviousViewProjectionMatrix() const { return m_PreviousViewProjectionMatrix; }
    bool IsProjectionDirty() const { return m_ProjectionMatrixDirty; }

    Vector2f GetFrustumPlaneSizeAt(float distance, float aspect);
    Vector2f GetFrustumPlaneSize(float distance) { return GetFrustumPlaneSizeAt(distance, m_Aspect); }
    // Eye 0 and 1 are the stereo eyes, 2 or more the mono view.
    Vector3f ScreenToWorldPoint(const Vector3f& position, int32_t eye = 2);
    // Screen points are in pixels of the target, viewport points 0..1 across
    // the camera's rectangle; z is the distance in front of the camera.
    Vector3f WorldToScreenPoint(const Vector3f& position, int32_t eye = 2, bool* inFront = nullptr);
    Vector3f WorldToViewportPoint(const Vector3f& position, int32_t eye = 2);
    Vector3f ViewportToWorldPoint(const Vector3f& position, int32_t eye = 2);
    Vector3f ViewportToScreenPoint(const Vector3f& position) const;
    Vector3f ScreenToViewportPoint(const Vector3f& position) const;
    CameraRay ScreenPointToRay(const Vector2f& position, int32_t eye = 2);
    CameraRay ViewportPointToRay(const Vector2f& position, int32_t eye = 2);
    // The corners of the viewport rectangle at depth z, in camera space:
    // bottom left, top left, top right, bottom right.
    void CalculateFrustumCorners(const Rectf& viewport, float z, int32_t eye, Vector3f corners[4]);
    // The projection with its near plane replaced by a camera-space clip plane.
    Matrix4x4f CalculateObliqueMatrix(const Vector4f& clipPlane);
    Vector3f ViewportToCameraPoint(const Vector3f& position, int32_t eye = 2);
    Vector3f GetPosition() const;
    float GetStereoSeparation() const;

    // Render set-up on the current device: target HDR state and keyword, sRGB
    // write, the viewport (with kSetupViewport), the device matrices, the
    // camera's built-in values and the billboard state.
    static constexpr uint32_t kSetupViewport = 4;
    void SetupRender(GlobalShaderState& sheet, uint32_t flags);
    void SetupRenderWithMatrices(GlobalShaderState& sheet, const CameraRenderParams& params, uint32_t flags);
    void SetupViewport();
    // The temporary buffers' stereo mode for this camera: 0 mono, 1 multi-pass,
    // 2 single-pass, 3 the XR device's own eye textures.
    void SetStereoBufferMode();
    bool GetTargetIsHDR() const { return m_TargetIsHDR; }

    // The camera's built-in shader values into the device's block and the
    // sheet, after the device's view and projection were set.
    void SetCameraShaderParameters(GfxDevice& device, GlobalShaderState& sheet, const CameraRenderParams& params);

    // Stereo: no XR device is ever registered, so these take their no-device answers.
    bool GetStereoEnabled() const;
    const Matrix4x4f& GetStereoViewMatrix(int32_t eye);
    const Matrix4x4f& GetStereoProjectionMatrix(int32_t eye);
    // The eye's non-jittered projection when one was copied from the XR device, else its projection.
    const Matrix4x4f& GetStereoNonJitteredProjectionMatrix(int32_t eye);
    // Only a camera rendering in stereo has a device projection to copy; false otherwise.
    bool CopyStereoDeviceProjectionMatrixToNonJittered(int32_t eye);
    bool GetStereoSingleCullEnabled() const;
    int32_t GetStereoSinglePass() const;
    int32_t GetStereoRenderingMode() const;
    bool GetStereoViewMatricesWithinSingleCullTolerance() const;

    bool IsRenderingEye() const { return m_IsRenderingEye; }
    uint32_t GetStereoRenderFlags() const { return m_StereoRenderFlags; }
    void SetStereoViewMatrix(int32_t eye, const Matrix4x4f& matrix);
    void SetStereoProjectionMatrix(int32_t eye, const Matrix4x4f& matrix);
    // The eyes' matrices follow the camera again.
    void ResetStereoViewMatrices() { m_ExplicitStereoViewMatrices = 0; }
    void ResetStereoProjectionMatrices() { m_ImplicitStereoProjectionMatrices = true; }

    // Stereo eye passes. They are started only for a stereo camera; the XR
    // device's share of each step is left out, as no device is ever registered.
    bool SetupStereoEyeRender(GlobalShaderState& sheet, uint32_t flags, int32_t eye);
    void BeginStereoEye(GlobalShaderState& sheet, int32_t eye);
    void EndStereoEyes(int32_t eye, bool restore);
    void EndStereoEyeRender(GlobalShaderState& sheet);
    // Switches the device to the single-pass mode of a stereo render flag
    // (0x2, 0x100, 0x200) with its keyword; false for no stereo flag.
    static bool SetSinglePassStereo(GfxDevice& device, GlobalShaderState& sheet, uint32_t flags);
    // Per-eye matrices and viewports for the eyes of the target eye mask.
    void SetupStereoViewports(GfxDevice& device, int32_t mode, bool scaled);

    // Culling: what the cull reads of this camera, and the cull itself with
    // the camera's guard against recursive culls.
    void GetCullingInput(CameraCullingInput& input);
    bool IsValidToRender();
    // The rendering path the device and the projection allow.
    int32_t GetActualRenderingPath();
    void Cull(const CullRequest& request, CullResults& results, bool firePreCull);

    // Rendering one culled camera (render flags: bit 0 render while disabled,
    // 0x4 set the viewport, 0x40 no pre/post-render messages).
    class PerformRenderFunction;
    class DefaultPerformRenderFunction;
    static constexpr uint32_t kRenderEvenIfDisabled = 1;
    static constexpr uint32_t kRenderSkipPrePostMessages = 0x40;
    // Leaves the device state as the render left it (no snapshot, no restore).
    static constexpr uint32_t kRenderDontRestore = 0x10;
    // One render of this camera on demand (script renders, probes): its own
    // cull with the replacement shader and tag when given, the device state
    // saved and put back unless kRenderDontRestore, and the camera manager's
    // current camera restored afterwards. A nested call for this camera returns at once.
    void StandaloneRender(uint32_t flags, Shader* replacement, const core::string& tag, PerformRenderFunction& perform,
                          System::Object* renderRequest);
    void StandaloneRenderDefault(uint32_t flags, Shader* replacement, const core::string& tag, System::Object* renderRequest);
    // The script entries: Render, RenderWithShader, RenderDontRestore and SubmitRenderRequests.
    void RenderFromScript() { RenderStandaloneFromScript(kSetupViewport, nullptr, core::string(), nullptr); }
    void RenderWithShader(Shader* shader, const core::string& tag) { RenderStandaloneFromScript(kSetupViewport, shader, tag, nullptr); }
    void RenderDontRestore() { RenderStandaloneFromScript(kSetupViewport | kRenderDontRestore, nullptr, core::string(), nullptr); }
    // Scripts drawing by hand with this camera: it becomes the current one with its
    // viewport, matrices and built-in values on the device. Null: no current camera
    // or stack state, and the back buffer is the active target.
    static void SetupCurrent(Camera* camera);
    void SubmitRenderRequests(System::Object* requests) { RenderStandaloneFromScript(kSetupViewport, nullptr, core::string(), requests); }
    // Renders the faces of `faceMask` (bit i for face i) from the camera's
    // position into a cubemap (read back, so it must be readable) or a cube
    // render texture, with a temporary `factor` times the face size; eye 0 or
    // 1 renders that eye's side of a stereo cube, 2 the mono view. The
    // camera's view settings and target come back afterwards. False with an
    // error when nothing could be rendered.
    bool RenderToCubemap(Texture* texture, int32_t faceMask, void (*callback)(void*), void* userData, int32_t factor, int32_t eye);
    bool RenderToCubemapEye(RenderTexture* texture, int32_t faceMask, int32_t eye);
    bool RenderToCubemapFromScript(Texture* texture, int32_t faceMask);
    using ImageEffectsHook = void (*)(Camera& camera);
    static PerformRenderFunction& GetDefaultPerformRenderFunction();
    void Render(CullResults& results, GlobalShaderState& sheet, const CameraRenderParams* params, uint32_t flags,
                PerformRenderFunction& perform, ImageEffectsHook preHook, ImageEffectsHook postHook);
    void RenderInternal(CullResults& results, uint32_t flags, PerformRenderFunction& perform);
    void BeginRender();
    void EndRender(uint32_t flags);
    void RenderImageEffectsAndPostLayers(uint32_t flags, ImageEffectsHook hook);
    // The pipeline entry for this camera alone, guarded as Render is.
    void RenderWithScriptableRenderPipeline(void (*callback)(void*), void* userData, System::Object* renderRequest);
    // The camera's command buffers of `event` (a CameraRenderEvent); none while no command-buffer module is linked.
    void ExecuteCameraEvent(int32_t event);
    // The screen-sized textures the camera's shaders sample, rendered before
    // its scene with the command buffers of their events around them: the
    // depth texture, the depth-normals texture and (for a stereo cubemap face)
    // the ODS world-position texture. Each replaces the one of the last update
    // and is set as a global texture of `sheet`; all go back to the temporary
    // pool when the render ends.
    void UpdateDepthTextures(CullResults& results, GlobalShaderState& sheet);
    void UpdateODSWorldTexture(CullResults& results, GlobalShaderState& sheet);
    void UpdateVelocity();
    bool IsRendering() const { return m_IsRendering; }
    bool GetUseJitteredProjectionForTransparent() const { return m_UseJitteredProjectionMatrixForTransparentRendering; }
    void SetUseJitteredProjectionForTransparent(bool use) { m_UseJitteredProjectionMatrixForTransparentRendering = use; }
    // The built-in loops' per-camera object (made on the first dispatch) and
    // the shadow maps kept during one render; both opaque here.
    CameraRenderLoop*& GetRenderLoopSlot() { return m_RenderLoop; }
    void* GetShadowCache() const { return m_ShadowCache; }
    // The command buffers of the camera events; null until one is attached.
    CameraEventCommandBuffers*& GetEventCommandBuffersSlot() { return m_EventCommandBuffers; }
    // After a render: the render loop's data, the cached shadow maps and the depth textures go.
    void ReleasePerRenderResources();
    // Once no cull or render of it runs: the list of a camera that left the manager meanwhile goes.
    void ReleasePendingIntermediateRenderers();
    // A render context's cull results read the camera's list until that context
    // ends; each such cull holds it as a running cull would.
    void RetainIntermediateRenderersForContextCull() { ++m_ContextCullsReadingList; }
    void ReleaseIntermediateRenderersForContextCull();

    // Clearing: bits 0 colour, 1 depth, 2 stencil.
    uint32_t GetClearMode(bool colorOnly) const;
    Material* GetSkyboxMaterial() const;
    ColorRGBA GetClearColor() const;
    void ClearRenderTarget(const ColorRGBA& color, bool colorOnly);
    void Clear(bool colorOnly) { ClearRenderTarget(GetClearColor(), colorOnly); }
    void RenderSkybox();

    // The all-cameras list: every constructed camera.
    static int32_t GetAllCamerasCount();
    static Camera* GetAllCamerasAt(int32_t index);
    // How many cameras have left the list so far: a walk over a copy of it that
    // saw the count unchanged knows each of its cameras is still there.
    static uint32_t GetAllCamerasLeftCount();

private:
    static constexpr const char* kRenderingAlreadyWarning = "Attempting to render from camera '%s' that is currently being used to render. "
                                                            "Create a copy of the camera (Camera.CopyFrom) if you wish to do this.";
    // True, with `busyWarning`, when `busy` (this camera renders already).
    bool RefusedWhileRendering(bool busy, const char* busyWarning) const;
    // The guard of both render entries: false, with `busyWarning`, while this
    // camera renders already; else a device frame is open and the camera marked rendering.
    bool BeginGuardedRender(const char* busyWarning);
    // After the pre-render callbacks: false, with `warning` and the mark cleared, when the camera can no longer render.
    bool StillValidAfterPreRender(const char* warning);
    bool IntermediateRenderersInUse() const { return m_IsCulling || m_IsRendering || m_ContextCullsReadingList != 0; }
    // After a render on demand: its queued renderers go, unless a cull or render of
    // this camera that the on-demand one ran inside still reads them; that one empties them.
    void ClearIntermediateRenderersAfterRenderOnDemand();
    // After the target changed by a copy or a load: between renders the current
    // target is the target itself, as every render leaves it.
    void FollowTargetBetweenRenders();
    // Buffers no script set are those of the target: a load that changed the
    // target rebinds them to the loaded one's surfaces.
    void TakeLoadedTargetBuffers();
    Transform* GetTransform() const;
    void SetDirty();
    // Follow-ups of a viewport change: implicit aspect, physical lens.
    void AfterViewportChanged();
    void ApplyGateFit();
    void RebuildWorldToCameraIfImplicit();
    // The implicit projection of the current field of view or size, lens, aspect and clip planes.
    Matrix4x4f BuildProjectionFromParameters() const;
    // An eye's matrices become the camera's explicit view and projection.
    void UseEyeMatrices(int32_t eye);
    void RenderStandaloneFromScript(uint32_t flags, Shader* replacement, const core::string& tag, System::Object* renderRequest);
    // The depth textures (CameraDepthTextures.cpp).
    void UpdateDepthTexture(CullResults& results, GlobalShaderState& sheet);
    void UpdateDepthNormalsTexture(CullResults& results, GlobalShaderState& sheet);
    // `slot`'s last texture goes back to the pool and a new camera-sized one,
    // point-filtered and active, takes its place; null when none can be had.
    RenderTexture* TakeDepthTextureTarget(int32_t& slot, GraphicsFormat depth, GraphicsFormat color, const char* name);
    void RenderReplacementTexture(CullResults& results, GlobalShaderState& sheet, Shader& shader, RenderTexture& texture,
                                  FastPropertyName propertyName, const ColorRGBA& clearColor, FastPropertyName lastPropertyName,
                                  int32_t beforeEvent, int32_t afterEvent);
    void ReleaseDepthTextures();

    bool m_IsRendering = false;
    // Set while the faces of a cube are drawn, their culling included.
    bool m_IsRenderingCubemap = false;
    bool m_IsRenderingEye = false;
    bool m_IsStandaloneRendering = false;
    bool m_IsCulling = false;
    // Left the manager while culling or rendering; its intermediate renderers wait for the render's end.
    bool m_IntermediateRenderersReleasePending = false;
    // Cull results of live render contexts that read the list.
    int32_t m_ContextCullsReadingList = 0;
    bool m_UseStereoNonJitteredProjection = false;
    bool m_StereoNonJitteredCopied[2] = {};
    Matrix4x4f m_StereoNonJitteredProjectionMatrices[2];
    bool m_UseJitteredProjectionMatrixForTransparentRendering = true;
    bool m_ExplicitTargetBuffers = false;
    RenderTexture* m_CurrentTargetTexture = nullptr;
    CameraRenderLoop* m_RenderLoop = nullptr;
    void* m_ShadowCache = nullptr;
    CameraEventCommandBuffers* m_EventCommandBuffers = nullptr;
    // Temporary textures of the pool, the camera's from their update to the render's end.
    // By id: a script can reach them as global textures and destroy them meanwhile.
    int32_t m_DepthTextureID = 0;
    int32_t m_DepthNormalsTextureID = 0;
    int32_t m_ODSWorldTextureID = 0;
    int32_t m_ODSWorldShader = 0;
    Matrix4x4f m_PreviousViewProjectionMatrix;
    Matrix4x4f m_NonJitteredViewProjectionMatrix;
    Matrix4x4f m_StereoPreviousViewProjectionMatrices[2];
    Matrix4x4f m_StereoNonJitteredViewProjectionMatrices[2];
    uint32_t m_StereoRenderFlags = 0;
    CameraMatrixState m_SavedEyeState;
    Rectf m_SavedEyeViewport;
    float m_GateFittedFieldOfView = 60.0f;
    Vector2f m_GateFittedLensShift{ 0.0f, 0.0f };
    CachedMatrixInverse m_CameraToWorld;
    CachedMatrixInverse m_InverseProjection;
    // The implicit world-to-camera matrix last built and the Transform pose it was built from.
    struct ImplicitView
    {
        float pose[7] = {}; // position, rotation
        Matrix4x4f worldToCamera;
        bool valid = false;
    } m_ImplicitView;
};
