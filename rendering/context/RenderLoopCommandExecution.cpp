/*
 * Turns the commands a render pipeline recorded into engine calls, one command per call to
 * ExecuteCommand. That method switches on the command's kind: low kinds look up an argument array
 * by index, while camera kinds resolve an instance id from the payload. Work done elsewhere is
 * reached through the shared ScriptableRenderContextHooks table, whose sky and render-object
 * callback slots are filled here. The context carries state between commands: a camera set-up
 * leaves the target that later command buffers receive, and a begun render pass decides whether
 * sub-pass and end commands are accepted.
 */
#include "rendering/context/ScriptableRenderContext.h"

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

namespace
{
    // An id of 0, a camera that is gone or a missing payload gives null.
    Camera* ResolveCamera(const void* payload)
    {
        // Just the leading id is read, so a CameraEyeCommandPayload, which starts with the same
        // field, resolves the same way as a CameraCommandPayload.
        const int32_t id = payload != nullptr ? static_cast<const CameraCommandPayload*>(payload)->cameraInstanceID : 0;
        return id != 0 ? dynamic_instanceID_cast<Camera>(id) : nullptr;
    }

    // Gives the camera's own display only on Metal; with another renderer, no device or no camera
    // the result is display 0.
    int32_t TargetDisplayOf(const Camera* camera)
    {
        const GfxDevice* device = GetGfxDevice();
        if (camera == nullptr || device == nullptr || device->GetRenderer() != kGfxRendererMetal)
            return 0;
        return camera->GetParameters().m_TargetDisplay;
    }

    // The camera may be null: canvases are then drawn for display 0 rather than skipped. The
    // second overlay is passed 0 whatever the camera's display is.
    void DrawOverlaysOfCamera(const Camera* camera)
    {
        ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
        if (IsRenderContextStepAvailable(hooks.drawOverlayCanvases != nullptr, RenderContextStep::kOverlayCanvases))
            hooks.drawOverlayCanvases(TargetDisplayOf(camera));
        if (hooks.drawSecondOverlay != nullptr)
            hooks.drawSecondOverlay(0);
    }

    // A pipeline's sky is the camera's own sky step: its clear flags, its sky and the command buffers around it.
    void RenderCameraSky(Camera& camera)
    {
        camera.RenderSkybox();
    }

    // Filled on initialisation and emptied on clean-up, so the slot can be null and ExecuteCommand
    // checks it before calling.
    AutoInitializeAndCleanup g_SkyboxSlot([](void*) { GetScriptableRenderContextHooks().renderSkybox = &RenderCameraSky; },
                                          [](void*) { GetScriptableRenderContextHooks().renderSkybox = nullptr; }, 1);

    // The same scripts that a built-in camera render calls after each camera.
    void InvokeCameraManagerRenderObjectCallbacks()
    {
        if (CameraManager* manager = GetCameraManagerPtr())
            manager->InvokeOnRenderObjectCallbacks();
    }

    AutoInitializeAndCleanup g_RenderObjectCallbacksSlot(
        [](void*) { GetScriptableRenderContextHooks().invokeRenderObjectCallbacks = &InvokeCameraManagerRenderObjectCallbacks; },
        [](void*) { GetScriptableRenderContextHooks().invokeRenderObjectCallbacks = nullptr; }, 1);
}

void ScriptableRenderContext::SetupCamera(Camera& camera)
{
    // Must come before the override below, which reads the current target back from the camera.
    camera.SetCurrentTargetTexture(camera.GetTargetTexture());
    if (GlobalShaderState* sheet = GetGlobalShaderState())
        camera.SetupRender(*sheet, Camera::kSetupViewport);
    // Recorded even when there is no global shader state and SetupRender was skipped, so later
    // command buffers still get this camera's target.
    SetCameraTargetOverride(true, camera.GetCurrentTargetTexture());
}

// The index is not checked here; ExecuteCommand has already tested it against m_CommandBuffers.
void ScriptableRenderContext::ExecuteCommandBufferCopy(int32_t index, bool synchronous)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (!IsRenderContextStepAvailable(hooks.executeCommandBuffer != nullptr, RenderContextStep::kCommandBufferExecution))
        return;
    RenderingCommandBuffer& copy = *m_CommandBuffers[index];
    const int32_t queueType = synchronous ? kSynchronousQueueType : hooks.storedQueueType(copy);
    RenderTexture* const target = GetCameraTargetOverride();
    // A null last argument means no camera target was set, which differs from a pointer to a null
    // texture, where the override is on but holds none. It points to a local, so it is valid only
    // during this call.
    hooks.executeCommandBuffer(*this, copy, queueType, m_CameraTargetOverridden != 0 ? &target : nullptr);
}

void ScriptableRenderContext::ExecuteCommand(const RenderLoopCommand& command)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    switch (command.kind)
    {
    case kRenderLoopDrawRenderers:
        // An index out of range or a null prepared draw is skipped and leaves its record's state
        // unchanged; otherwise the record becomes executed once the draw call returns.
        if (ScriptableRenderContextArg* draw = IsIndexOf(m_PreparedDraws, command.index) ? m_PreparedDraws[command.index] : nullptr)
        {
            hooks.executeDraw(*draw);
            m_DrawRecords[command.index].state = DrawRenderersRecord::kExecuted;
        }
        break;
    case kRenderLoopDrawShadows:
        if (IsIndexOf(m_ShadowEntries, command.index) && m_ShadowEntries[command.index].pass != nullptr)
        {
            const ShadowEntry& entry = m_ShadowEntries[command.index];
            hooks.drawShadowSplit(*entry.pass, entry.split, entry.casterCulling);
        }
        break;
    case kRenderLoopExecuteCommandBuffer:
    case kRenderLoopExecuteCommandBufferAsync:
        if (IsIndexOf(m_CommandBuffers, command.index))
            ExecuteCommandBufferCopy(command.index, command.kind == kRenderLoopExecuteCommandBuffer);
        break;
    // Stereo set-up needs an active XR device; none is ever registered, so it
    // falls back to the mono set-up, and the XR-only commands below do nothing.
    case kRenderLoopSetupCameraProperties:
    case kRenderLoopSetupCameraPropertiesStereo:
        if (Camera* camera = ResolveCamera(command.payload))
            SetupCamera(*camera);
        break;
    case kRenderLoopStereoEndRender:
    case kRenderLoopStartMultiEye:
    case kRenderLoopStopMultiEye:
        break;
    case kRenderLoopDrawSkybox:
        if (Camera* camera = ResolveCamera(command.payload);
            camera != nullptr && IsRenderContextStepAvailable(hooks.renderSkybox != nullptr, RenderContextStep::kSkybox))
            hooks.renderSkybox(*camera);
        break;
    case kRenderLoopInvokeOnRenderObjectCallback:
        if (IsRenderContextStepAvailable(hooks.invokeRenderObjectCallbacks != nullptr, RenderContextStep::kRenderObjectCallbacks))
            hooks.invokeRenderObjectCallbacks();
        break;
    // Without native pass support the pass is merely noted as begun, so the BeginSubPass and
    // EndRenderPass commands that follow pass their checks instead of logging errors.
    case kRenderLoopBeginRenderPass:
        // The slot marks the pass begun only when the device began it.
        if (IsRenderContextStepAvailable(hooks.beginRenderPass != nullptr, RenderContextStep::kNativeRenderPasses))
            hooks.beginRenderPass(*this, command.payload);
        else
            m_InsideRenderPass = m_FirstSubPassPending = 1;
        break;
    case kRenderLoopBeginSubPass:
        if (!IsInsideRenderPass())
            LogFormat(kLogError, "BeginSubPass: Not inside a Renderpass");
        else if (hooks.beginSubPass != nullptr)
            hooks.beginSubPass(*this, command.payload);
        break;
    case kRenderLoopEndSubPass:
        break;
    case kRenderLoopEndRenderPass:
        if (!IsInsideRenderPass())
            LogFormat(kLogError, "EndRenderPass: Not inside a Renderpass");
        else
        {
            // The slot runs while the pass still counts as open. The flag is cleared afterwards
            // even with no slot, which also closes a pass that was merely noted as begun.
            if (hooks.endRenderPass != nullptr)
                hooks.endRenderPass(*this);
            m_InsideRenderPass = 0;
        }
        break;
    case kRenderLoopDrawUIOverlay:
        DrawOverlaysOfCamera(ResolveCamera(command.payload));
        break;
    default:
        // The unused kinds 15, 16 and 18 would land here too; the command is dropped after the
        // message.
        LogMessageOnce(FormatToString("Unknown RenderLoop command: %d", command.kind).c_str(), kLogError, 0);
        break;
    }
}
