/*
 * Passes scene events on to managed code. Each function asks one shared lookup for the scripting
 * classes and, if it gets them, builds a shim call on the matching method, adds its integers in
 * parameter order and invokes it. Scenes cross as handles, not pointers, and nothing is kept
 * between calls.
 */
#include "assets/scenes/ManagedSceneNotifications.h"

#include "core/scripting/ScriptingManagerState.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"

namespace
{
    const CoreScriptingClasses* ManagedSceneManager()
    {
        if (!IsScriptingManagerActive())
            return nullptr;
        const CoreScriptingClasses* classes = GetCoreScriptingClasses();
        // A missing class table and a table without a scene manager both give null, so callers
        // need one test before they read a method from it.
        return classes != nullptr && classes->sceneManager != nullptr ? classes : nullptr;
    }
}

void NotifyManagedSceneLoaded(int32_t sceneHandle, int32_t loadMode)
{
    if (const CoreScriptingClasses* classes = ManagedSceneManager())
    {
        ShimCall shim(classes->sceneManager_Internal_SceneLoaded, nullptr);
        shim.call.arguments.AddInt(sceneHandle);
        shim.call.arguments.AddInt(loadMode);
        shim.Invoke();
    }
}

void NotifyManagedSceneUnloaded(int32_t sceneHandle)
{
    if (const CoreScriptingClasses* classes = ManagedSceneManager())
    {
        ShimCall shim(classes->sceneManager_Internal_SceneUnloaded, nullptr);
        shim.call.arguments.AddInt(sceneHandle);
        shim.Invoke();
    }
}

void NotifyManagedActiveSceneChanged(int32_t previousHandle, int32_t newHandle)
{
    if (const CoreScriptingClasses* classes = ManagedSceneManager())
    {
        ShimCall shim(classes->sceneManager_Internal_ActiveSceneChanged, nullptr);
        shim.call.arguments.AddInt(previousHandle);
        shim.call.arguments.AddInt(newHandle);
        shim.Invoke();
    }
}
