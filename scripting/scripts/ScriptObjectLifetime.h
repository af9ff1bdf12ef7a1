#pragma once

// Destroying and unloading objects and creating scriptable objects on behalf
// of managed code, and the collector helpers of the frame loop. Main thread only.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Object;

// Disables at once when the delay is not positive, then destroys after the delay
// unless the object may not be destroyed at this moment.
void ScriptingDestroyObject(int32_t instanceID, float delay);
// Destroys at once when the object may be destroyed now and the object model's
// destroy rules allow it; clears the exception slot.
void ScriptingDestroyObjectImmediate(Object* object, ScriptingExceptionPtr& exception);
void ScriptingUnloadAsset(Object* object);

// Reset, reset after creation, and awake as created from code when `awake` is set.
void InitializeCreatedObject(Object& object, bool awake);
// The managed instance of a new script host bound to the class a System.Type names; null without a class.
ScriptingObjectPtr CreateScriptableObjectInstanceFromType(ScriptingObjectPtr systemType, bool applyDefaults);
// The managed instance of a new script host bound to the named ScriptableObject script; null with an error otherwise.
ScriptingObjectPtr CreateScriptableObjectInstanceFromName(const char* className);
void ResetAndApplyDefaultInstances(Object* object);
// Gives a scriptable object made with the managed constructor its native host.
void CreateScriptableObjectForManagedInstance(ScriptingObjectPtr instance);

// 1 when the budget ran out with collection work left, else 0.
int32_t ScriptingGCCollectIncrementally(uint64_t budgetNanoseconds);
// The recorder on "GC.Collect" the engine keeps running from start-up to clean-up; null outside.
struct NativeProfilerRecorder* GetGCCollectRecorder();
// The player always runs with the collector enabled.
constexpr int32_t ScriptingGetGCMode() { return 1; }
