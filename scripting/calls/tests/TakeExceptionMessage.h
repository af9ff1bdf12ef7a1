#pragma once
// The message of a refusal a native stored for its binding, freeing the
// record; "" when the call was accepted. The exception is emptied.

#include <string>

#include "scripting/calls/ScriptingExceptions.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/String.h"

inline std::string TakeExceptionMessage(ScriptingExceptionPtr& exception)
{
    std::string message;
    if (exception.managed != nullptr)
        message = reinterpret_cast<System::Exception*>(exception.managed)->get_Message()->ToUtf8();
    else if (exception.native != nullptr)
    {
        message = exception.native->message.c_str();
        FreeDeferredExceptionRecord(exception.native);
    }
    exception = ScriptingExceptionPtr();
    return message;
}
