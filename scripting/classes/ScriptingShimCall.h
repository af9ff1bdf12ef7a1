#pragma once

// The call a call shim makes: a static managed method (or one on a target) held
// in a class table slot. With the caller's exception slot the call leaves an
// exception there; without one it logs it. A method missing from the assemblies
// is not called.

#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/runtime/ScriptingApi.h"

struct ShimCall
{
    ScriptingMethodCall call;
    ScriptingExceptionPtr localException;
    ScriptingExceptionPtr* exception;

    ShimCall(ScriptingMethodPtr method, ScriptingExceptionPtr* callerException, ScriptingObjectPtr* target = nullptr)
        : exception(callerException != nullptr ? callerException : &localException)
    {
        if (target != nullptr)
            call.InitWithTarget(*target, method);
        else
            call.InitStatic(method);
        if (callerException != nullptr)
            call.logException = 0;
    }
    ScriptingObjectPtr Invoke() { return call.method != nullptr ? call.Invoke(*exception) : nullptr; }
    // False when an exception came back.
    bool InvokeBool()
    {
        ScriptingObjectPtr result = Invoke();
        return exception->IsEmpty() && result != nullptr && *static_cast<uint8_t*>(ScriptingObjectUnbox(result)) != 0;
    }
    // 0 when an exception came back.
    int32_t InvokeInt()
    {
        ScriptingObjectPtr result = Invoke();
        return exception->IsEmpty() && result != nullptr ? *static_cast<int32_t*>(ScriptingObjectUnbox(result)) : 0;
    }
};
