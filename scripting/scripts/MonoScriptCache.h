#pragma once

// What the engine needs to know about a managed script class on hot paths,
// worked out once per class: its kind, which engine callbacks and messages it
// implements (signatures checked here, once) and its execution order.
// Shared by every script reference and script component of the class.

#include <atomic>
#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/CallbackArray.h"

class Object;

enum MonoScriptType : int32_t
{
    kScriptTypeScriptMissing = -7,
    kScriptTypeClassIsGeneric = -6,
    kScriptTypeClassIsInterface = -5,
    kScriptTypeClassIsAbstract = -4,
    kScriptTypeClassNotFound = -3,
    kScriptTypeNothingDerived = -2,
    kScriptTypeNotInitialized = -1,
    kScriptTypeMonoBehaviourDerived = 0,
    kScriptTypeScriptableObjectDerived = 1,
    kScriptTypeNativeClassExtension = 3,
};

// Built-in slots of the method table; engine messages follow from kBuiltinScriptMethodCount.
enum ScriptMethodSlot : int32_t
{
    kScriptMethodUpdate = 0,
    kScriptMethodLateUpdate,
    kScriptMethodFixedUpdate,
    kScriptMethodAwake,
    kScriptMethodInternalAwake,
    kScriptMethodStart,
    kScriptMethodRenderObject,
    kScriptMethodOnEnable,
    kScriptMethodOnEnableInternal,
    kScriptMethodOnDisable,
    kScriptMethodOnDisableInternal,
    kScriptMethodCoroutineStart,
    kScriptMethodRenderImage,
    kScriptMethodDrawGizmos,
    kScriptMethodGUI,
    kScriptMethodValidate,
    kScriptMethodOnDestroy,
    kScriptMethodAudioFilterRead,
    kScriptMethodDidApplyAnimationProperties,
    kBuiltinScriptMethodCount = 26,
};

// Kinds hosted without a game object.
inline bool IsScriptableObjectScriptType(int32_t scriptType)
{
    return scriptType == kScriptTypeScriptableObjectDerived || scriptType == kScriptTypeScriptableObjectDerived + 1;
}

struct MonoScriptCache
{
    std::atomic<uint32_t> refCount{1};
    ScriptingClassPtr klass = nullptr;
    dynamic_array<ScriptingMethodPtr> methods;
    int32_t scriptType = kScriptTypeNotInitialized;
    uint64_t key = 0;
    uint8_t isStateMachineBehaviour = 0;
    uint8_t isSharedBetweenAnimators = 0;
    // Loading threads rebind scripts of a shared cache while others read it.
    std::atomic<int32_t> executionOrder{0};
    // Kept by the first holder that binds the cache, on whichever thread.
    std::atomic<void*> transferProgram{nullptr};

    // Adds a holder and enters the cache into the class map when it has no entry for it.
    void Retain();
    // Drops a holder; frees the cache once nobody, or only the class map, holds it.
    void Release();

    ScriptingMethodPtr GetMethod(int32_t slot) const
    {
        return slot < static_cast<int32_t>(methods.size()) ? methods[slot] : nullptr;
    }
    ScriptingMethodPtr GetMessageMethod(int32_t messageIndex) const { return GetMethod(kBuiltinScriptMethodCount + messageIndex); }
};

// (method found by name, class, script or null) -> the method to store, or null. Logs its own errors.
using ScriptMethodChecker = ScriptingMethodPtr (*)(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* script);

// Never null; retained for the caller, who releases it. Found and retained in one step
// under the map's lock: a release on another thread could free an unretained cache.
MonoScriptCache* GetOrCreateMonoScriptCache(ScriptingClassPtr klass, const Object* script, int32_t executionOrder);
MonoScriptCache* BuildMonoScriptCache(ScriptingClassPtr klass, const Object* script, int32_t executionOrder);

// Modules fill built-in slots 0..25 during their initialisation.
void RegisterScriptCacheMethod(int32_t slot, ScriptMethodChecker checker, const char* name);

// Run with every newly built cache.
CallbackArray<MonoScriptCache*>& GetScriptCacheCreatedCallbacks();

// Whether the method's return class is exactly the core library's enumerator interface.
bool ScriptMethodReturnsEnumerator(ScriptingMethodPtr method);
// Whether the method takes exactly `count` parameters each accepting the expected class; logs why not.
bool CheckScriptMethodParameters(ScriptingMethodPtr method, ScriptingClassPtr klass, const ScriptingClassPtr* expected,
                                 int32_t count, const Object* script);
