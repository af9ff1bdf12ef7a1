/*
 * Holds the failure paths behind the inline frame templates: each resolves an argument or puts an
 * exception into the record and returns null. Nothing is raised until RaisePending, which the
 * frame calls after the body has returned.
 */
#include "bindings/frame/WrapperFrame.h"

#include "core/scripting/ScriptingWrapperLayout.h"
#include "scripting/calls/ScriptingExceptions.h"

void RaisePending(ScriptingExceptionPtr& exception)
{
    RaiseManagedException(exception);
}

void* ResolveReceiver(ScriptingObjectArgument& receiver, ScriptingExceptionPtr& exception)
{
    void* native = receiver.Resolve();
    // An exception that is already pending is kept; the null result alone stops the body from
    // running.
    if (native == nullptr && exception.IsEmpty())
        exception = ScriptingCreateBareNullReferenceException();
    return native;
}

void* RefusePointerHolderReceiver(ScriptingExceptionPtr& exception)
{
    // Passing null reuses the refusal of ResolvePointerHolderArgument.
    return ResolvePointerHolderArgument(nullptr, "_zeroza_self", exception);
}

void* RefuseRequiredArgument(const char* parameterName, ScriptingExceptionPtr& exception)
{
    if (exception.IsEmpty())
        exception = ScriptingCreateArgumentNullException(parameterName);
    return nullptr;
}

void* ResolvePointerHolderArgument(ScriptingObjectPtr argument, const char* parameterName, ScriptingExceptionPtr& exception)
{
    void* peer = GetCachedPtrFromScriptingWrapper(argument);
    if (peer == nullptr && exception.IsEmpty())
        exception = ScriptingCreateArgumentNullException(parameterName);
    return peer;
}
