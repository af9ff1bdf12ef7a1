// The camera manager's services around the frame: render-object callbacks,
// the pipeline-type check, motion vectors, end of frame and aspects.

#include "rendering/camera/CameraManager.h"

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/MonoBehaviour.h"

namespace
{
    constexpr uint32_t kDepthTextureMotionVectors = 4;

    // Starts equal to the answer for no pipeline asset, so nothing happens until a first type
    // appears. For the sequence none, A, B, none, A only arms the check, while B and the return to
    // none are announced.
    Hash128 s_RenderPipelineTypeHash;
    bool s_RenderPipelineTypeSeen = false;

    Camera* Resolve(int32_t id)
    {
        return dynamic_instanceID_cast<Camera>(id);
    }

    // The function must not add or remove cameras in the list it walks, since that would disturb
    // the loop over the ids. Ids that no longer resolve are skipped.
    template<class Function>
    void ForEachCamera(const SortedCameraList& list, Function function)
    {
        for (int32_t id : list.ids)
        {
            if (Camera* camera = Resolve(id))
                function(*camera);
        }
    }

    void UpdateCameraMotionVectors()
    {
        CameraManager* manager = GetCameraManagerPtr();
        if (manager != nullptr && manager->AnyCameraNeedsMotionVectors())
            manager->StorePreviousViewProjectionMatrices();
    }
}

// Takes the whole list aside, then moves each node back just before its call. The loop therefore
// shrinks with every pass, and nothing touches the node after the script has run, so a callback
// may unlink its own script. A script that joins during the pass lands ahead of those still
// waiting: if A's callback adds C while B waits, the list ends as A, C, B.
void CameraManager::InvokeOnRenderObjectCallbacks()
{
    if (m_RenderObjectCallbacks.empty())
        return;
    // Scripts joining from a callback link into the manager's list and wait for the next pass.
    ListHead pending;
    pending.Splice(m_RenderObjectCallbacks);
    while (!pending.empty())
    {
        ListNode* node = pending.first();
        m_RenderObjectCallbacks.PushBack(*node);
        static_cast<MonoBehaviour*>(node->owner)->CallOnRenderObject();
    }
}

Hash128 GetRenderPipelineAssetTypeHash()
{
    if (!MonoManagerExists())
        return Hash128();
    ShimCall shim(GetCoreScriptingClasses()->renderPipelineManager_GetCurrentPipelineAssetType, nullptr);
    ScriptingObjectPtr name = shim.Invoke();
    if (name == nullptr)
        return Hash128();
    return StringToHash128(ScriptingStringToCoreString(reinterpret_cast<ScriptingStringPtr>(name)));
}

void CameraManager::CheckRenderPipelineTypeChange()
{
    const Hash128 hash = GetRenderPipelineAssetTypeHash();
    if (hash == s_RenderPipelineTypeHash)
        return;
    // Kept before the listeners run: a render they start checks again and must see this change as known.
    s_RenderPipelineTypeHash = hash;
    // The first type only arms the check; every later change is announced.
    if (s_RenderPipelineTypeSeen)
    {
        ShimCall shim(GetCoreScriptingClasses()->renderPipelineManager_OnActiveRenderPipelineTypeChanged, nullptr);
        shim.Invoke();
    }
    else
    {
        s_RenderPipelineTypeSeen = true;
    }
}

// One enabled camera with the motion vector bit is enough. UpdateCameraMotionVectors then stores
// the matrices of every resolvable camera in both lists, not just of those that asked.
bool CameraManager::AnyCameraNeedsMotionVectors()
{
    for (const SortedCameraList* list : { &m_OnscreenCameras, &m_OffscreenCameras })
    {
        for (int32_t id : list->ids)
        {
            const Camera* camera = Resolve(id);
            if (camera != nullptr && camera->GetEnabled() && (camera->GetDepthTextureMode() & kDepthTextureMotionVectors) != 0)
                return true;
        }
    }
    return false;
}

void CameraManager::StorePreviousViewProjectionMatrices()
{
    ForEachCamera(m_OnscreenCameras, [](Camera& camera) { camera.StorePreviousViewProjection(); });
    ForEachCamera(m_OffscreenCameras, [](Camera& camera) { camera.StorePreviousViewProjection(); });
}

void CameraManager::FinishFrame()
{
    // Empties the cache for all cameras, where ClearCameraIntermediateRenderers clears from one
    // camera's id. The sync point follows even when there is no cache.
    if (InstanceRenderDataCache* cache = GetInstanceRenderDataCache())
        cache->ClearAll();
    GfxDeviceFrameSyncPoint(0);
}

void CameraManager::ResetImplicitAspects()
{
    // Only on-screen cameras are visited, and one whose aspect is not implicit keeps its value.
    ForEachCamera(m_OnscreenCameras, [](Camera& camera) {
        if (camera.IsAspectImplicit())
            camera.ResetAspect();
    });
}

void RenderPlayerFrameCameras()
{
    CameraManager* manager = GetCameraManagerPtr();
    if (manager == nullptr)
        return;
    // Must run before the display passes: it clears and refills m_DrawnByTexturePass, which they
    // read to skip cameras already drawn this frame.
    manager->RenderCameras();
    // Every display's cameras go to the one device: the display is chosen by the camera's target display.
    const auto displayCount = GetCameraRenderHooks().displayCount;
    // Without the hook a single display, number 0, is assumed; a count of 0 draws no display
    // cameras.
    const int32_t displays = displayCount != nullptr ? displayCount() : 1;
    for (int32_t display = 0; display < displays; ++display)
        manager->RenderDisplayCameras(display, nullptr, nullptr);
}

void RegisterCameraManagerPlayerLoopSteps()
{
    // The step looks the manager up on each run and does nothing while there is none, so
    // registration does not depend on CreateCameraManager having run.
    RegisterPlayerLoopStep(kPlayerLoopStep_Initialization_UpdateCameraMotionVectors, &UpdateCameraMotionVectors);
}
