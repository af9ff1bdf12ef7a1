#pragma once

// Calling a script's method by handle with at most one argument, converting the
// argument to the parameter where the engine can, and finding methods by name
// through a process-wide cache.

#include <cstddef>
#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

// Seed of every hash over script method names.
constexpr uint32_t kScriptMethodNameHashSeed = 0x8F37154B;

// "in", "out" or "ref" for a by-reference parameter type.
const char* ByRefParameterKeyword(ScriptingTypePtr type);

// The script instance a call targets, with what the error messages name.
struct ScriptCallTarget
{
    ScriptingObjectPtr instance = nullptr;
    int32_t instanceID = 0;
    const char* className = "";
};

// Calls `method` on the instance. A method without parameters ignores the argument;
// an argument that cannot be passed as it is goes to the managed "InvokeMember",
// which decides. Mismatched parameter lists are logged and nothing is called.
ScriptingObjectPtr InvokeScriptMethodWithArgument(const ScriptCallTarget& target, ScriptingMethodPtr method,
                                                  ScriptingObjectPtr argument, ScriptingExceptionPtr& exception);

// An instance method of that name (any parameter count) in the class or its bases;
// misses are cached too, up to a bound. Cleared before the managed domain unloads. Main thread only.
ScriptingMethodPtr FindMethodByNameCached(ScriptingClassPtr klass, const char* name);
// Entries the name cache holds.
size_t GetScriptMethodNameCacheSize();
