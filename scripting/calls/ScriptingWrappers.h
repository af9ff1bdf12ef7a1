#pragma once

// The managed wrapper of a native engine object: one managed object per native
// object, made lazily (its layout is in ScriptingWrapperLayout.h).

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/scripting/ScriptingWrapperLayout.h"

class Object;
struct ManagedGCHandle;

// 0 for null and for a wrapper without native object.
int32_t GetInstanceIDFromScriptingWrapper(ScriptingObjectPtr object);
// Any thread. Null for null, for script-backed objects and for types without a
// managed class up to Object.
ScriptingObjectPtr GetOrCreateScriptingWrapper(Object* object);
// The object's live wrapper if it has one (the given object stays unbound), else
// the given object bound to it. Takes no lock.
ScriptingObjectPtr AttachScriptingWrapper(ScriptingObjectPtr wrapper, Object* object);
// A new managed object of the class, unconstructed, bound as the object's wrapper.
ScriptingObjectPtr ScriptingObjectNewForNative(ScriptingClassPtr klass, Object* object);
// As above, then its parameterless constructor runs; what it throws lands in `exception`.
ScriptingObjectPtr ScriptingObjectNewForNativeAndConstruct(ScriptingClassPtr klass, Object* object, ScriptingExceptionPtr& exception);
// Stores the object's wrapper (made when missing) into a call's result slot.
ScriptingObjectPtr* GetScriptingWrapperForCall(ScriptingObjectPtr* slot, Object* object);
ScriptingObjectPtr GetScriptingWrapperForInstanceID(int32_t instanceID);
// For native records that start with a ManagedGCHandle: their live managed
// object, or a new unconstructed one of the class that points back at the holder.
ScriptingObjectPtr GetOrCreateScriptingWrapperForHandleHolder(ManagedGCHandle* holder, ScriptingClassPtr klass);
