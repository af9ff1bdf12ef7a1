#pragma once

// A prepared managed call: the arguments, the method, the target and what to do
// with an exception. Lives on the caller's stack; may be invoked more than once.

#include <cstdint>

#include "core/memory/ThreadTempAllocatorScope.h"
#include "scripting/calls/ScriptingCallArgs.h"

// When on (as in the player), an exception escaping a logged call ends the
// process through the runtime's unhandled-exception handling.
extern bool ScriptCallsAbortOnException;

struct ScriptingMethodCall
{
    ScriptingCallArgs arguments;
    ScriptingMethodPtr method = nullptr;
    ScriptingObjectPtr target = nullptr;
    // The data of an unboxed value-type instance, used when target is null.
    void* rawTarget = nullptr;
    int32_t logContextInstanceID = 0;
    uint8_t logException = 1;

    void InitStatic(ScriptingMethodPtr staticMethod);
    void InitWithTarget(ScriptingObjectPtr object, ScriptingMethodPtr instanceMethod);
    // The method may stay null when the name is not found.
    void InitByName(ScriptingObjectPtr object, const char* methodName);
    void InitStaticByName(ScriptingClassPtr klass, const char* methodName);
    void InitByAssemblyName(const char* assembly, const char* nameSpace, const char* className, const char* methodName);

    ScriptingObjectPtr Invoke(ScriptingExceptionPtr& exception, bool convertArguments = false);
    ScriptingObjectPtr Invoke();
    // False or 0 when an exception came back.
    bool InvokeBool(ScriptingExceptionPtr& exception);
    int32_t InvokeInt(ScriptingExceptionPtr& exception);
    ScriptingStringPtr InvokeString(ScriptingExceptionPtr& exception)
    {
        return reinterpret_cast<ScriptingStringPtr>(Invoke(exception));
    }

    bool HasMatchingParameterCount() const;
    // Logs a null method; otherwise whether the argument count fits.
    bool IsCallable() const;
    // Null when not callable; a null slot uses a local one.
    ScriptingObjectPtr InvokeChecked(ScriptingExceptionPtr* exception);
    // Drops surplus trailing arguments; returns the resulting count.
    int32_t AdjustArgumentCount();

private:
    void Reset();
    // The unboxed call of a primitive-returning method; false when the method returns something else.
    bool InvokePrimitive(ScriptingExceptionPtr& exception, uint64_t& value);
};

// A logged call of a parameterless instance method, without preparing an
// argument list (the per-frame script messages). True when an exception came back.
bool ScriptingInvokeWithoutArguments(ScriptingMethodPtr method, ScriptingObjectPtr target, int32_t logContextInstanceID);

// Method lookups used to prepare calls (any parameter count).
ScriptingMethodPtr ScriptingFindMethodSafe(ScriptingClassPtr klass, const char* name);
ScriptingMethodPtr ScriptingFindMethodInAssembly(const char* assembly, const char* nameSpace, const char* className,
                                                 const char* methodName);
ScriptingMethodPtr ScriptingFindMethodInClassChain(ScriptingClassPtr klass, const char* name, int32_t flags);
// Each class from `klass` towards its bases, stopping before `stopClass`, searched for its own method.
ScriptingMethodPtr ScriptingFindMethodInClassChainUntil(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass);
ScriptingClassPtr ScriptingGetFirstNonGenericClass(ScriptingClassPtr klass, ScriptingClassPtr stopClass);

// A native thread other than the main one opens this scope before calling managed
// code. Leaving does not detach: once attached, a thread stays known to the runtime.
struct ScriptingThreadScope
{
    ThreadTempAllocatorScope tempAllocator;
};
void EnterScriptingThreadScope(ScriptingThreadScope& scope, ScriptingDomainPtr domain);
void LeaveScriptingThreadScope(ScriptingThreadScope& scope);
