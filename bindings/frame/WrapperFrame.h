#pragma once

// The frame every internal-call wrapper follows, included only by wrapper
// sources. The body owns the argument holders as its locals and reports
// failures into the record it is given; the record is raised only after the
// body has returned, so every holder is gone before the exception propagates:
//
//     int32_t GameObject_get_layer(ScriptingObjectPtr self)
//     {
//         return RunWrapper([&](ScriptingExceptionPtr& exception) {
//             ScriptingObjectArgument receiver(self);
//             GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception);
//             return gameObject != nullptr ? gameObject->GetLayer() : 0;
//         });
//     }

#include <type_traits>

#include "bindings/frame/ScriptingArguments.h"
#include "core/scripting/ScriptingTypes.h"
#include "core/scripting/ScriptingWrapperLayout.h"

// Raises the record (does not return).
[[noreturn]] void RaisePending(ScriptingExceptionPtr& exception);
// Raises the record when either word is set; inline, as every wrapper ends with it.
inline void RaiseIfPending(ScriptingExceptionPtr& exception)
{
    if (!exception.IsEmpty())
        RaisePending(exception);
}

// A null or destroyed receiver of an engine class: NullReferenceException with
// an empty message into the record, and null.
void* ResolveReceiver(ScriptingObjectArgument& receiver, ScriptingExceptionPtr& exception);
template<typename T>
T* ResolveReceiver(ScriptingObjectArgument& receiver, ScriptingExceptionPtr& exception)
{
    return ResolveReceiver(receiver, exception) != nullptr ? receiver.Resolve<T>() : nullptr;
}

// The receiver of a class that keeps its native peer in its first field: a null
// object or a released peer puts ArgumentNullException for "_zeroza_self" into the record.
void* RefusePointerHolderReceiver(ScriptingExceptionPtr& exception);
inline void* ResolvePointerHolderReceiver(ScriptingObjectPtr self, ScriptingExceptionPtr& exception)
{
    void* peer = GetCachedPtrFromScriptingWrapper(self);
    return peer != nullptr ? peer : RefusePointerHolderReceiver(exception);
}

// A missing required argument: ArgumentNullException naming the parameter into
// the record, unless one is pending already; null.
void* RefuseRequiredArgument(const char* parameterName, ScriptingExceptionPtr& exception);
// A required engine-object argument: ArgumentNullException naming the parameter.
inline void* ResolveRequiredArgument(ScriptingObjectArgument& argument, const char* parameterName, ScriptingExceptionPtr& exception)
{
    void* native = argument.Resolve();
    return native != nullptr ? native : RefuseRequiredArgument(parameterName, exception);
}

// A required pointer-holding argument: its peer, or ArgumentNullException naming
// the parameter for a null object or a released peer.
void* ResolvePointerHolderArgument(ScriptingObjectPtr argument, const char* parameterName, ScriptingExceptionPtr& exception);

template<typename Body>
auto RunWrapper(Body body)
{
    ScriptingExceptionPtr exception;
    if constexpr (std::is_void_v<decltype(body(exception))>)
    {
        body(exception);
        RaiseIfPending(exception);
    }
    else
    {
        auto result = body(exception);
        RaiseIfPending(exception);
        return result;
    }
}

// `body(*native, exception)` for a resolved receiver; the value-initialised result without one.
template<typename T, typename Body>
auto CallWithNative(T* native, ScriptingExceptionPtr& exception, Body& body)
{
    using Result = decltype(body(*native, exception));
    if constexpr (std::is_void_v<Result>)
    {
        if (native != nullptr)
            body(*native, exception);
    }
    else
        return native != nullptr ? body(*native, exception) : Result{};
}

// The frame of an instance member of engine class T: `body(T&, exception)` runs
// only when the receiver resolves; otherwise the result is value-initialised.
template<typename T, typename Body>
auto RunWithReceiver(ScriptingObjectPtr self, Body body)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        return CallWithNative(ResolveReceiver<T>(receiver, exception), exception, body);
    });
}

// The frame of a member whose receiver is not an engine object: `resolve(exception)`
// gives the native receiver, or null after putting the refusal into the record;
// `body(native, exception)` runs only for a receiver, else the result is value-initialised.
template<typename Resolve, typename Body>
auto RunWithResolved(Resolve resolve, Body body)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) { return CallWithNative(resolve(exception), exception, body); });
}

// The frame of an instance member of a pointer-holding class whose peer is a T.
template<typename T, typename Body>
auto RunWithPointerHolder(ScriptingObjectPtr self, Body body)
{
    return RunWithResolved([self](ScriptingExceptionPtr& exception) { return static_cast<T*>(ResolvePointerHolderReceiver(self, exception)); },
                           body);
}

// The address a wrapper is registered under.
template<typename Function>
const void* Entry(Function function)
{
    return reinterpret_cast<const void*>(function);
}
