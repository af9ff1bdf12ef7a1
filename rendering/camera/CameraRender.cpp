// Rendering one camera: the built-in render entry with its pre- and
// post-render callbacks and re-entrancy guard, and the default perform-render
// function that draws the culled camera.

#include <mutex>

#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Shader.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/ModuleMessages.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraPerformRender.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/RendererScene.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/playerloop/TimeManager.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    ProfilerMarker s_DrawingMarker(kProfilerCategoryRender, "Drawing");

    // Scripts' messages are refused while the pre-render callbacks run.
    constexpr uint32_t kRestrictDuringRenderCallbacks = kObjectCallbackRestrictedDuringAwake;

    void CallManagedCameraEvent(ScriptingMethodPtr method, Camera& camera)
    {
        if (method == nullptr)
            return;
        ShimCall shim(method, nullptr);
        shim.call.arguments.AddObject(GetOrCreateScriptingWrapper(&camera));
        shim.Invoke();
    }

    CameraStackRenderingState* CurrentStackState()
    {
        const CameraManager* manager = GetCameraManagerPtr();
        return manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    }
}

// One table for the process, created on the first call. Its entries may be empty, so the code here
// tests each hook before calling it.
CameraRenderHooks& GetCameraRenderHooks()
{
    static CameraRenderHooks hooks;
    return hooks;
}

// The device is looked up once and kept, so begin and end reach the same one. The destructor
// closes in reverse order, which keeps the device event nested inside the marker.
CameraRenderMarkerScope::CameraRenderMarkerScope(ProfilerMarker& marker) : m_Marker(marker), m_Device(GetGfxDevice())
{
    m_Marker.Begin();
    if (m_Device != nullptr)
        m_Device->BeginProfileEvent(&m_Marker);
}

CameraRenderMarkerScope::~CameraRenderMarkerScope()
{
    if (m_Device != nullptr)
        m_Device->EndProfileEvent(&m_Marker);
    m_Marker.End();
}

int32_t Camera::GetTargetDisplay() const
{
    const GfxDevice* device = GetGfxDevice();
    return device != nullptr && device->GetRenderer() == kGfxRendererMetal ? m_TargetDisplay : 0;
}

void Camera::SetDepthTextureMode(uint32_t mode)
{
    constexpr uint32_t kDepth = 1, kMotionVectors = 4;
    if ((mode & kMotionVectors) != 0 && (mode & kDepth) == 0)
    {
        LogScriptFormat(kLogScriptingWarning, GetInstanceID(),
                        "Motion vectors require depth texture for camera with name '%s'. Adding this flag to depthTextureMode.", GetName());
        // Mode 4 becomes 5; a mode with both bits already set passes without the warning.
        mode |= kDepth;
    }
    m_DepthTextureMode = mode;
}

void Camera::UpdateVelocity()
{
    const Vector3f position = GetPosition();
    const TimeManager* time = GetTimeManagerPtr();
    const float inverseDelta = time != nullptr ? time->GetActive().inverseDelta : 0.0f;
    // Moving from x 1 to 1.5 with an inverse delta of 60 gives a velocity of 30. A second call
    // without movement in between gives zero, as m_LastPosition has already caught up; without a
    // time manager the velocity is zero as well.
    m_Velocity = (position - m_LastPosition) * inverseDelta;
    m_LastPosition = position;
}

Camera::PerformRenderFunction& Camera::GetDefaultPerformRenderFunction()
{
    static std::once_flag s_Once;
    static DefaultPerformRenderFunction* s_Function = nullptr;
    // Created once and kept until the process ends.
    std::call_once(s_Once, [] { s_Function = new DefaultPerformRenderFunction(); });
    return *s_Function;
}

void Camera::DefaultPerformRenderFunction::operator()(Camera* camera, int32_t renderingPath, CullResults* results)
{
    if (camera == nullptr || results == nullptr)
        return;
    if (const auto dispatch = GetCameraRenderHooks().dispatchBuiltinRenderLoops)
        dispatch(*camera, renderingPath, *results);
    else
        LogMessageOnce("The built-in render loops are not linked in: cameras are not drawn.", kLogMessage, 0);
}

// Runs in a fixed order: guard, pre-render callbacks, validity check, set-up, drawing, effects,
// release. A return before the guard leaves m_IsRendering alone, since an outer render of the same
// camera may own it; the return after the callbacks relies on StillValidAfterPreRender to clear
// it.
void Camera::Render(CullResults& results, GlobalShaderState& sheet, const CameraRenderParams* params, uint32_t flags,
                    PerformRenderFunction& perform, ImageEffectsHook preHook, ImageEffectsHook postHook)
{
    if (!IsValidToRender() || !results.valid)
        return;
    if (!BeginGuardedRender(kRenderingAlreadyWarning))
        return;
    // Its callbacks and those of what it draws may ask to destroy it: it is read up to the last line.
    NotDestroyableScope notDestroyable(*this);
    // The global camera-render callbacks and replacement shaders join with the command-buffer side of cameras.

    if ((flags & kRenderSkipPrePostMessages) == 0)
    {
        // The new restriction is added to those already in force, and the old set is put back
        // afterwards, so an outer restriction survives.
        const uint32_t restrictions = SetObjectCallbackRestrictionFlags(GetObjectCallbackRestrictionFlags() | kRestrictDuringRenderCallbacks);
        RendererScene& scene = GetSceneRendererRegistry();
        // No return may be added between here and the unlock below, or the scene would stay locked
        // after this camera.
        scene.SetLocked(true);
        RenderTexture* targetBefore = m_CurrentTargetTexture;
        DeliverMessage(kOnPreRender);
        // A callback may have switched the target, and the viewport was worked out for the earlier
        // one.
        if (m_CurrentTargetTexture != targetBefore)
            SetupViewport();
        CallManagedCameraEvent(GetCoreScriptingClasses()->camera_FireOnPreRender, *this);
        scene.SetLocked(false);
        SetObjectCallbackRestrictionFlags(restrictions);
    }
    if (!StillValidAfterPreRender("After executing OnPreRender callback, Camera '%s' is no longer valid to use for rendering."))
        return;

    // Called for its effect, not its result: a callback may have moved the camera, and later code
    // that reads the stored matrix needs it rebuilt.
    GetWorldToCameraMatrix();
    m_CurrentTargetTexture = GetTargetTexture();
    UpdateDepthTextures(results, sheet);
    if (sheet.GetKeywords().IsEnabled(kKeywordStereoCubemapRenderOn))
        UpdateODSWorldTexture(results, sheet);
    // Comes after the camera's own target so that the stack's target wins for the draws that
    // follow.
    if (CameraStackRenderingState* state = CurrentStackState())
        m_CurrentTargetTexture = state->GetTargetTexture();
    if (params != nullptr)
        SetupRenderWithMatrices(sheet, *params, flags);
    else
        SetupRender(sheet, flags);

    // RenderInternal draws nothing if the camera has become invalid, but the steps after it still
    // run, so the guard is lifted and the resources released.
    RenderInternal(results, flags, perform);

    // Single-pass stereo is never switched on: no camera renders in stereo without an XR device.
    if ((flags & kRenderEvenIfDisabled) != 0 || GetEnabled())
    {
        // What a replacement shader draws (a depth or id view, say) gets no effects, flares or render-object drawing over it.
        const bool replaced = results.replacementShader != 0 && dynamic_instanceID_cast<Shader>(results.replacementShader) != nullptr;
        if (!replaced)
            RenderImageEffectsAndPostLayers(flags, preHook);
        SetStereoBufferMode();
        if (const auto effects = GetCameraRenderHooks().runFinalImageEffects)
            effects(*this);
        if (postHook != nullptr)
        {
            postHook(*this);
            SetStereoBufferMode();
        }
    }
    // Undoes a stack's target from above; while m_IsRenderingEye is set, the current target stays.
    if (!m_IsRenderingEye)
        m_CurrentTargetTexture = GetTargetTexture();
    // From here BeginGuardedRender accepts this camera again, so the last event and the releases
    // run outside the guard.
    m_IsRendering = false;
    if ((flags & kRenderEvenIfDisabled) != 0 || GetEnabled())
        ExecuteCameraEvent(kCameraEventAfterEverything);
    ReleasePerRenderResources();
    ReleasePendingIntermediateRenderers();
}

bool Camera::RefusedWhileRendering(bool busy, const char* busyWarning) const
{
    if (!busy)
        return false;
    LogScriptFormat(kLogScriptingWarning, GetInstanceID(), busyWarning, GetName());
    return true;
}

// A caller that gets true owns m_IsRendering and must clear it on every way out; left set, it
// would block all later renders. A refusal changes nothing, because the flag then belongs to the
// render in progress. A device frame is opened if none is running, and it is not closed here.
bool Camera::BeginGuardedRender(const char* busyWarning)
{
    if (RefusedWhileRendering(m_IsRendering, busyWarning))
        return false;
    GfxDevice* device = GetGfxDevice();
    if (device != nullptr && !device->IsInsideFrame())
        device->BeginFrame();
    m_IsRendering = true;
    return true;
}

bool Camera::StillValidAfterPreRender(const char* warning)
{
    if (IsValidToRender())
        return true;
    LogScriptFormat(kLogScriptingWarning, GetInstanceID(), warning, GetName());
    // Left set, every later render of this camera would stop at the guard.
    m_IsRendering = false;
    ReleasePendingIntermediateRenderers();
    return false;
}

void Camera::RenderInternal(CullResults& results, uint32_t flags, PerformRenderFunction& perform)
{
    if (!IsValidToRender())
        return;
    CameraRenderMarkerScope marker(s_DrawingMarker);
    BeginRender();
    perform(this, results.renderingPath, &results);
    EndRender(flags);
}

void Camera::BeginRender()
{
    // Grabbing the target into a stack's intermediate waits for the
    // intermediate's final copy; stacks draw straight into their target.
}

// Tests the same flag as the pre-render callbacks in Render, so a caller skips both halves or
// neither.
void Camera::EndRender(uint32_t flags)
{
    if ((flags & kRenderSkipPrePostMessages) == 0)
    {
        DeliverMessage(kOnPostRender);
        CallManagedCameraEvent(GetCoreScriptingClasses()->camera_FireOnPostRender, *this);
    }
    if (GfxDevice* device = GetGfxDevice())
        device->SetFrontFaceFlip(false);
    // Passes that failed in this camera's draws are dropped before the next camera draws them.
    Shader::ProcessPendingResets();
}

void Camera::ExecuteCameraEvent(int32_t event)
{
    // Without a hook the event passes silently and rendering goes on.
    if (const auto execute = GetCameraRenderHooks().executeCameraEvent)
        execute(*this, event);
}

// The hook runs between the two halo and flare events, so commands attached to them land before
// and after its work. The render-object callbacks come last and draw over the result.
void Camera::RenderImageEffectsAndPostLayers(uint32_t /*flags*/, ImageEffectsHook hook)
{
    ExecuteCameraEvent(kCameraEventBeforeHaloAndLensFlares);
    // Lens flares join here when a flare renderer lands.
    if (hook != nullptr)
        hook(*this);
    ExecuteCameraEvent(kCameraEventAfterHaloAndLensFlares);
    if (CameraManager* manager = GetCameraManagerPtr())
        manager->InvokeOnRenderObjectCallbacks();
}
