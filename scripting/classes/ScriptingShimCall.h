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
    // False or 0 when an exception came back or the result holds no value.
    bool InvokeBool() { return call.method != nullptr && call.InvokeBool(*exception); }
    int32_t InvokeInt() { return call.method != nullptr ? call.InvokeInt(*exception) : 0; }
};
