// One camera handed to the managed render pipeline on its own (standalone and
// cubemap renders), with the same guard as the built-in entry.

#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/ScriptableRenderContext.h"

void Camera::RenderWithScriptableRenderPipeline(void (*callback)(void*), void* userData, System::Object* renderRequest)
{
    if (!IsValidToRender())
        return;
    if (!BeginGuardedRender("Attempting to render from camera '%s' that is current being used for rendering. Create a copy of the camera "
                            "(Camera.CopyFrom) if you wish to do this."))
        return;
    // The global camera-render callbacks are not built; nothing runs between the guard and this check.
    if (!StillValidAfterPreRender("After executing OnPreRender callback, camera '%s' is no longer valid to use for rendering."))
        return;
    PrepareRendererSceneForCamera();
    dynamic_array<Camera*> cameras(MemLabelId::TempAlloc);
    cameras.push_back(this);
    ScriptableRenderContext context;
    InvokeRenderPipelineDoRenderLoop(context, cameras, callback, userData, renderRequest);
    if (!m_IsRenderingEye)
        m_CurrentTargetTexture = GetTargetTexture();
    m_IsRendering = false;
    ExecuteCameraEvent(kCameraEventAfterEverything);
    ReleasePendingIntermediateRenderers();
}
