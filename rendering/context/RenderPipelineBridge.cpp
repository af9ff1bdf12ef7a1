#include "rendering/context/RenderPipelineBridge.h"

#include <deque>

#include "core/log/Log.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/Material.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/types/Object.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
    bool s_InsideRenderLoop = false;

    const char* const kDefaultMaterialGetters[kRenderPipelineDefaultMaterialKindCount] = {
        "get_defaultMaterial",           "get_defaultParticleMaterial", "get_defaultLineMaterial",
        "get_defaultTerrainMaterial",    "get_defaultUIMaterial",       "get_defaultUIOverdrawMaterial",
        "get_defaultUIETC1SupportedMaterial", "get_default2DMaterial", "get_default2DMaskMaterial",
    };

    // The active asset, loaded when it is not in memory; null for none.
    Object* ResolveActiveAsset()
    {
        const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
        const int32_t id = settings != nullptr ? GetActiveRenderPipelineAssetID(*settings) : 0;
        return id != 0 ? Object::IDToPointer(id) : nullptr;
    }

    int32_t DefaultMaterialInstanceID(int32_t kind)
    {
        const Material* material = GetManagedPipelineDefaultMaterial(kind);
        return material != nullptr ? material->GetInstanceID() : 0;
    }

    // Graphics settings and materials ask for the pipeline's default materials through their slots.
    AutoInitializeAndCleanup s_DefaultMaterialSlot(
        [](void*) {
            GetGraphicsSettingsHooks().renderPipelineDefaultMaterial = &DefaultMaterialInstanceID;
            SetRenderPipelineDefaultMaterialHook(&GetManagedPipelineDefaultMaterial);
        },
        [](void*) {
            GetGraphicsSettingsHooks().renderPipelineDefaultMaterial = nullptr;
            SetRenderPipelineDefaultMaterialHook(nullptr);
        },
        0);

    // The loop's cameras move between frames as built-in cameras do. A camera handed
    // over by its own render (a script render, a cube face) is marked rendering: that
    // render moved it already, and a second move in the same render would read zero.
    void UpdateLoopCameraVelocity(Camera& camera)
    {
        if (!camera.IsRendering())
            camera.UpdateVelocity();
    }

    AutoInitializeAndCleanup s_CameraVelocitySlot(
        [](void*) { GetScriptableRenderContextHooks().updateCameraVelocity = &UpdateLoopCameraVelocity; },
        [](void*) { GetScriptableRenderContextHooks().updateCameraVelocity = nullptr; }, 1);
}

ScriptingObjectPtr GetActiveRenderPipelineAsset()
{
    const Object* asset = ResolveActiveAsset();
    return asset != nullptr ? asset->GetScriptingObjectHandle().Resolve() : nullptr;
}

bool HasActiveRenderPipeline()
{
    return MonoManagerExists() && GetActiveRenderPipelineAsset() != nullptr;
}

void InvokeHandleRenderPipelineChange()
{
    if (!MonoManagerExists())
        return;
    ShimCall shim(GetCoreScriptingClasses()->renderPipelineManager_HandleRenderPipelineChange, nullptr);
    shim.call.arguments.AddObject(GetActiveRenderPipelineAsset());
    shim.Invoke();
}

bool IsInsideRenderPipelineLoop()
{
    return s_InsideRenderLoop;
}

void InvokeRenderPipelineDoRenderLoop(ScriptableRenderContext& context, const dynamic_array<Camera*>& cameras,
                                      void (*callback)(void*), void* callbackUserData, ScriptingObjectPtr renderRequest)
{
    if (s_InsideRenderLoop)
        LogMessageOnce("Recursive rendering is not supported in SRP (are you calling Camera.Render from within a render pipeline?).",
                       kLogError, 0);
    if (!MonoManagerExists())
        return;
    // A nested loop hands the guard back still set: its caller's loop goes on.
    const bool outerLoop = s_InsideRenderLoop;
    s_InsideRenderLoop = true;
    // The pipeline's scripts may not destroy the cameras it renders: the loop and its callers read them afterwards.
    std::deque<NotDestroyableScope> camerasInUse;
    for (Camera* camera : cameras)
        camerasInUse.emplace_back(*camera);
    ScriptingObjectPtr asset = GetActiveRenderPipelineAsset();
    context.SetRenderLoop(&cameras, callback, callbackUserData);
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    for (Camera* camera : cameras)
    {
        if (IsRenderContextStepAvailable(hooks.updateCameraVelocity != nullptr, RenderContextStep::kCameraVelocity))
            hooks.updateCameraVelocity(*camera);
    }
    ShimCall shim(GetCoreScriptingClasses()->renderPipelineManager_DoRenderLoop_Internal, nullptr);
    shim.call.arguments.AddObject(asset);
    shim.call.arguments.AddIntPtr(&context);
    shim.call.arguments.AddObject(renderRequest);
    shim.Invoke();
    context.SetRenderLoop(nullptr, callback, callbackUserData);
    s_InsideRenderLoop = outerLoop;
}

Material* GetManagedPipelineDefaultMaterial(int32_t kind)
{
    if (kind < 0 || kind >= kRenderPipelineDefaultMaterialKindCount)
        return nullptr;
    Object* asset = ResolveActiveAsset();
    ScriptingObjectPtr managed = asset != nullptr ? asset->GetScriptingObjectHandle().Resolve() : nullptr;
    if (managed == nullptr)
        return nullptr;
    // Only the getter itself: an overload of the same name would read arguments that are not passed.
    ScriptingMethodCall call;
    call.InitWithTarget(managed, ScriptingFindMethod(ScriptingObjectGetClass(managed), kDefaultMaterialGetters[kind], 0));
    if (call.method == nullptr)
        return nullptr;
    ScriptingExceptionPtr exception;
    // A user's getter may give anything: its first field is an address only when it wraps a live material.
    Object* result = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(call.Invoke(exception)));
    return Object::IsLiveObjectOfType(result, Material::GetTypeInfo()) ? static_cast<Material*>(result) : nullptr;
}

void ResetInstanceRenderDataForFrame()
{
    if (InstanceRenderDataCache* cache = GetInstanceRenderDataCache())
        cache->ClearAll();
}

bool GetCamerasForManagedList(const ScriptableRenderContext& context, ScriptingObjectPtr list, dynamic_array<Object*>& cameras)
{
    cameras.clear();
    if (list == nullptr)
    {
        LogMessageOnce("Can't get cameras with uninitialized list", kLogScriptingWarning, 0);
        return false;
    }
    if (const dynamic_array<Camera*>* running = context.GetCameraList())
    {
        for (Camera* camera : *running)
            cameras.push_back(camera);
    }
    return true;
}
