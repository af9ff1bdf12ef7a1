#include "bindings/frame/WrapperFrame.h"

#include "scripting/calls/ScriptingExceptions.h"

void RaiseIfPending(ScriptingExceptionPtr& exception)
{
    if (!exception.IsEmpty())
        RaiseManagedException(exception);
}

void* ResolveReceiver(ScriptingObjectArgument& receiver, ScriptingExceptionPtr& exception)
{
    void* native = receiver.Resolve();
    if (native == nullptr && exception.IsEmpty())
        exception = ScriptingCreateBareNullReferenceException();
    return native;
}

void* ResolveRequiredArgument(ScriptingObjectArgument& argument, const char* parameterName, ScriptingExceptionPtr& exception)
{
    void* native = argument.Resolve();
    if (native == nullptr && exception.IsEmpty())
        exception = ScriptingCreateArgumentNullException(parameterName);
    return native;
}
