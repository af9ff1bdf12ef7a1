/*
 * Prepares and runs calls from native code into managed methods. An Init method resets the call
 * and sets its method and target, the caller adds arguments, and an invoke runs it. An exception
 * that comes back goes through ReportCallException, which can log it and end the process. The bool
 * and int forms try an unboxed call first and fall back to a boxed one. The lookups give null for
 * a name that is not found, and the scope functions at the end prepare a thread for managed calls.
 */
#include "scripting/calls/ScriptingMethodCall.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"
#include "core/threads/Thread.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

bool ScriptCallsAbortOnException = true;

// Each Init method starts here, so one object can be prepared again without keeping old arguments
// or targets. A caller that wants logging off or a log context must set those fields after Init,
// since this puts them back to 1 and 0.
void ScriptingMethodCall::Reset()
{
    arguments.Init();
    method = nullptr;
    target = nullptr;
    rawTarget = nullptr;
    logContextInstanceID = 0;
    logException = 1;
}

void ScriptingMethodCall::InitStatic(ScriptingMethodPtr staticMethod)
{
    Reset();
    method = staticMethod;
}

void ScriptingMethodCall::InitWithTarget(ScriptingObjectPtr object, ScriptingMethodPtr instanceMethod)
{
    Reset();
    ScriptingWriteBarrier(&target, object);
    method = instanceMethod;
}

void ScriptingMethodCall::InitByName(ScriptingObjectPtr object, const char* methodName)
{
    Reset();
    ScriptingWriteBarrier(&target, object);
    // The search starts at the object's run-time class. -1 accepts any parameter count, so a found
    // method may still not fit the arguments; IsCallable tells.
    method = ScriptingFindMethod(ScriptingObjectGetClass(object), methodName, -1);
}

void ScriptingMethodCall::InitStaticByName(ScriptingClassPtr klass, const char* methodName)
{
    Reset();
    method = ScriptingFindMethod(klass, methodName, -1);
}

void ScriptingMethodCall::InitByAssemblyName(const char* assembly, const char* nameSpace, const char* className,
                                             const char* methodName)
{
    Reset();
    method = ScriptingFindMethodInAssembly(assembly, nameSpace, className, methodName);
}

namespace
{
// Logs an exception that came back from a call when asked to; in the player the
// switch then ends the process, whether or not the call logged it.
void ReportCallException(const ScriptingExceptionPtr& exception, int32_t logContextInstanceID, bool log)
{
    if (log)
        LogScriptingException(exception.managed, exception.native, logContextInstanceID, nullptr, 1);
    if (ScriptCallsAbortOnException)
    {
        // The runtime's handler gets the exception first, and the abort covers the case where it
        // returns. With the switch on, control does not go back to the caller.
        brelt_unhandled_exception(exception.managed);
        std::abort();
    }
}
}

ScriptingObjectPtr ScriptingMethodCall::Invoke(ScriptingExceptionPtr& exception, bool convertArguments)
{
    exception = ScriptingExceptionPtr();
    // target wins over rawTarget. After InitStatic both are null, and the runtime gets no
    // instance.
    ScriptingObjectPtr instance = target != nullptr ? target : static_cast<ScriptingObjectPtr>(rawTarget);
    ScriptingObjectPtr result = ScriptingRuntimeInvoke(method, instance, arguments, exception, convertArguments);
    // A null result alone does not show a failure, since a method may return null; the exception
    // slot tells the two apart.
    if (exception.managed == nullptr)
        return result;
    ReportCallException(exception, logContextInstanceID, logException == 1);
    return nullptr;
}

bool ScriptingInvokeWithoutArguments(ScriptingMethodPtr method, ScriptingObjectPtr target, int32_t logContextInstanceID)
{
    ScriptingExceptionPtr exception;
    ScriptingRuntimeCallWithoutArguments(method, target, exception);
    if (exception.managed == nullptr)
        return false;
    ReportCallException(exception, logContextInstanceID, true);
    return true;
}

ScriptingObjectPtr ScriptingMethodCall::Invoke()
{
    // The caller of this form sees only null after a failure; the exception is still reported by
    // the other overload.
    ScriptingExceptionPtr exception;
    return Invoke(exception);
}

bool ScriptingMethodCall::InvokePrimitive(ScriptingExceptionPtr& exception, uint64_t& value)
{
    exception = ScriptingExceptionPtr();
    ScriptingObjectPtr instance = target != nullptr ? target : static_cast<ScriptingObjectPtr>(rawTarget);
    // False sends InvokeBool and InvokeInt on to the boxed Invoke, so it has to mean that the
    // method has not run yet; otherwise it would run twice.
    if (!ScriptingRuntimeInvokePrimitive(method, instance, arguments, exception, value))
        return false;
    if (exception.managed != nullptr)
        ReportCallException(exception, logContextInstanceID, logException == 1);
    // True even after an exception, because the call was made; callers look at the exception
    // before they use value.
    return true;
}

namespace
{
// The first bytes of a boxed result, as the unboxed call gives them. A method
// declared to return an object may hand back a string or any other reference:
// its fields are no value.
bool BoxedResult(ScriptingObjectPtr result, const ScriptingExceptionPtr& exception, uint64_t& value)
{
    if (!exception.IsEmpty() || result == nullptr)
        return false;
    ScriptingClassPtr klass = ScriptingObjectGetClass(result);
    if (!ScriptingClassIsValueType(klass))
        return false;
    const int32_t size = ScriptingClassArrayElementSize(klass);
    // Copies at most 8 bytes and leaves the others as they were, so value must come in as zero. A
    // boxed 4-byte 7 reads back as 7; a 16-byte struct gives only its first 8 bytes.
    if (size > 0)
        std::memcpy(&value, ScriptingObjectUnbox(result), std::min(static_cast<size_t>(size), sizeof value));
    return true;
}
}

bool ScriptingMethodCall::InvokeBool(ScriptingExceptionPtr& exception)
{
    // Little-endian: the low bytes of the slot are the start of the value, as in a box.
    if (uint64_t value = 0; InvokePrimitive(exception, value))
        return exception.IsEmpty() && static_cast<uint8_t>(value) != 0;
    uint64_t value = 0;
    // The exception is passed by reference, so BoxedResult sees what Invoke left in it. Only the
    // lowest byte counts: a boxed int of 256 gives false.
    return BoxedResult(Invoke(exception), exception, value) && static_cast<uint8_t>(value) != 0;
}

int32_t ScriptingMethodCall::InvokeInt(ScriptingExceptionPtr& exception)
{
    // The cast keeps the low 32 bits. 0 is also a valid result, so only the exception slot shows a
    // failure.
    if (uint64_t value = 0; InvokePrimitive(exception, value))
        return exception.IsEmpty() ? static_cast<int32_t>(value) : 0;
    uint64_t value = 0;
    return BoxedResult(Invoke(exception), exception, value) ? static_cast<int32_t>(value) : 0;
}

bool ScriptingMethodCall::HasMatchingParameterCount() const
{
    return ScriptingMethodGetParamCount(method) == arguments.GetCount();
}

bool ScriptingMethodCall::IsCallable() const
{
    if (method == nullptr)
    {
        LogFormat(kLogError, "Failed to call function because it was null");
        return false;
    }
    // A wrong argument count gives false without a log line, unlike a null method.
    return HasMatchingParameterCount();
}

ScriptingObjectPtr ScriptingMethodCall::InvokeChecked(ScriptingExceptionPtr* exception)
{
    // On this path the caller's exception slot is not written and keeps what it held.
    if (!IsCallable())
        return nullptr;
    ScriptingExceptionPtr local;
    return Invoke(exception != nullptr ? *exception : local);
}

int32_t ScriptingMethodCall::AdjustArgumentCount()
{
    const int32_t parameterCount = ScriptingMethodGetParamCount(method);
    // Only cuts: three arguments for two parameters become two, but one argument for two
    // parameters stays one and still does not match.
    if (parameterCount < arguments.count)
        arguments.count = parameterCount;
    return arguments.count;
}

ScriptingMethodPtr ScriptingFindMethodSafe(ScriptingClassPtr klass, const char* name)
{
    return klass == nullptr ? nullptr : ScriptingFindMethod(klass, name, -1);
}

ScriptingMethodPtr ScriptingFindMethodInAssembly(const char* assembly, const char* nameSpace, const char* className,
                                                 const char* methodName)
{
    return ScriptingFindMethodSafe(ScriptingFindClassInAssembly(assembly, nameSpace, className), methodName);
}

ScriptingMethodPtr ScriptingFindMethodInClassChain(ScriptingClassPtr klass, const char* name, int32_t flags)
{
    return klass == nullptr ? nullptr : ScriptingFindMethodWithOptions(klass, name, -1, flags, nullptr);
}

ScriptingMethodPtr ScriptingFindMethodInClassChainUntil(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass)
{
    for (; klass != nullptr && klass != stopClass; klass = ScriptingClassGetParent(klass))
    {
        // Without kFindNoBaseClasses the first lookup could find a method in stopClass or above
        // it, and the loop's limit would mean nothing.
        if (ScriptingMethodPtr method = ScriptingFindMethodWithOptions(klass, name, -1, kFindNoBaseClasses, nullptr))
            return method;
    }
    return nullptr;
}

ScriptingClassPtr ScriptingGetFirstNonGenericClass(ScriptingClassPtr klass, ScriptingClassPtr stopClass)
{
    // The walk may end on stopClass and return it, even if it is generic, or return null at the
    // end of the chain.
    while (klass != nullptr && klass != stopClass && ScriptingClassIsGeneric(klass))
        klass = ScriptingClassGetParent(klass);
    return klass;
}

void EnterScriptingThreadScope(ScriptingThreadScope& scope, ScriptingDomainPtr domain)
{
    // Pushed before the main-thread test because LeaveScriptingThreadScope pops on whichever
    // thread it runs.
    PushThreadTempAllocatorScope(scope.tempAllocator, false);
    if (IsMainThread())
        return;
    if (!ScriptingIsThreadAttached())
        ScriptingThreadAttach(domain);
}

void LeaveScriptingThreadScope(ScriptingThreadScope& scope)
{
    PopThreadTempAllocatorScope(scope.tempAllocator);
}
