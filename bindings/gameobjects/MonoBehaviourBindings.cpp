// The internal calls of the managed MonoBehaviour class.
#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/ScriptMessages.h"

namespace
{
// A null string passes as no name, and so does one holding a NUL: cut there it would name another method.
const char* NameOrNull(ScriptingStringArgument& name)
{
    // Null is tested before any conversion is asked for. Both cases reach the behaviour as
    // nullptr, so the coroutine calls below can pass on a null name.
    return name.IsNull() ? nullptr : name.EnsureConvertedName();
}

// The behaviour members that take a method name: the static ones get the behaviour as first argument.
template<typename Body>
auto WithBehaviourAndName(ScriptingObjectPtr behaviour, ScriptingStringPtr methodName, Body body)
{
    // The receiver and the name are locals of this lambda, so a body must not keep a reference to
    // either after it returns.
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(behaviour);
        ScriptingStringArgument name(methodName);
        // An unresolved receiver comes back as null, and the body is then skipped. The exception
        // record goes along so that the resolver can report into it.
        MonoBehaviour* native = ResolveReceiver<MonoBehaviour>(receiver, exception);
        using Result = decltype(body(*native, name));
        // The result type is read from the body without calling it. A void body has no value to
        // hand back and takes the plain branch; the others give a value-initialised result when
        // there is no receiver, so IsInvoking then answers false.
        if constexpr (std::is_void_v<Result>)
        {
            if (native != nullptr)
                body(*native, name);
        }
        else
            return native != nullptr ? body(*native, name) : Result{};
    });
}

ScriptingObjectPtr MonoBehaviour_StartCoroutineManaged(ScriptingObjectPtr self, ScriptingStringPtr methodName,
                                                       ScriptingObjectPtr value)
{
    // The value is handed on as it came, null included, and so is a name that turned into nullptr.
    return WithBehaviourAndName(self, methodName, [&](MonoBehaviour& behaviour, ScriptingStringArgument& name) {
        return behaviour.StartCoroutineManaged(NameOrNull(name), value);
    });
}

ScriptingObjectPtr MonoBehaviour_StartCoroutineManaged2(ScriptingObjectPtr self, ScriptingObjectPtr enumerator)
{
    // Started from an enumerator, a coroutine needs no name, so the call goes through the plain
    // receiver helper.
    return RunWithReceiver<MonoBehaviour>(self, [&](MonoBehaviour& behaviour, ScriptingExceptionPtr&) {
        return behaviour.StartCoroutineManaged2(enumerator);
    });
}

void MonoBehaviour_StopCoroutine(ScriptingObjectPtr self, ScriptingStringPtr methodName)
{
    // A name that became nullptr still reaches StopCoroutineByName, unlike in CancelInvoke, where
    // such a name ends the call.
    WithBehaviourAndName(self, methodName, [](MonoBehaviour& behaviour, ScriptingStringArgument& name) {
        behaviour.StopCoroutineByName(NameOrNull(name));
    });
}

void MonoBehaviour_StopCoroutineManaged(ScriptingObjectPtr self, ScriptingObjectPtr coroutine)
{
    RunWithReceiver<MonoBehaviour>(self, [&](MonoBehaviour& behaviour, ScriptingExceptionPtr&) {
        // The managed coroutine object carries its native record as the cached pointer. The cast
        // below holds only for a wrapper of a Coroutine; a null cached pointer leaves nothing to
        // stop.
        if (void* record = GetCachedPtrFromScriptingWrapper(coroutine))
            behaviour.StopCoroutine(static_cast<Coroutine*>(record));
    });
}

void MonoBehaviour_StopCoroutineFromEnumeratorManaged(ScriptingObjectPtr self, ScriptingObjectPtr enumerator)
{
    RunWithReceiver<MonoBehaviour>(self, [&](MonoBehaviour& behaviour, ScriptingExceptionPtr&) {
        // A null enumerator ends the call with no effect and no exception.
        if (enumerator != nullptr)
            behaviour.StopCoroutineFromEnumerator(enumerator);
    });
}

void MonoBehaviour_StopAllCoroutines(ScriptingObjectPtr self)
{
    RunWithReceiver<MonoBehaviour>(self, [](MonoBehaviour& behaviour, ScriptingExceptionPtr&) { behaviour.StopAllCoroutines(); });
}

void MonoBehaviour_InvokeDelayed(ScriptingObjectPtr behaviour, ScriptingStringPtr methodName, float delay, float repeatRate)
{
    // Delay and repeat rate are passed on unchanged, so their limits are the scheduler's matter.
    // The conversion is asked for directly here, without the null test of NameOrNull.
    WithBehaviourAndName(behaviour, methodName, [&](MonoBehaviour& native, ScriptingStringArgument& name) {
        // No method's name: nothing to call, nothing to schedule.
        if (const char* text = name.EnsureConvertedName())
            InvokeDelayed(native, text, delay, repeatRate);
    });
}

void MonoBehaviour_CancelInvoke(ScriptingObjectPtr behaviour, ScriptingStringPtr methodName)
{
    WithBehaviourAndName(behaviour, methodName, [](MonoBehaviour& native, ScriptingStringArgument& name) {
        // InvokeDelayed above schedules nothing under a name that does not convert, so there is no
        // call to cancel for one and skipping it loses nothing.
        if (const char* text = name.EnsureConvertedName())
            CancelInvoke(native, text);
    });
}

bool MonoBehaviour_IsInvoking(ScriptingObjectPtr behaviour, ScriptingStringPtr methodName)
{
    return WithBehaviourAndName(behaviour, methodName, [](MonoBehaviour& native, ScriptingStringArgument& name) {
        const char* text = name.EnsureConvertedName();
        // The null test must come first, since it keeps a null name from reaching the scheduler.
        // False is the right answer for it, because nothing can be scheduled under such a name.
        return text != nullptr && IsInvoking(native, text);
    });
}

void MonoBehaviour_Internal_CancelInvokeAll(ScriptingObjectPtr behaviour)
{
    // Covers the delayed calls of this behaviour whatever their names, so no name argument is
    // converted.
    RunWithReceiver<MonoBehaviour>(behaviour, [](MonoBehaviour& native, ScriptingExceptionPtr&) { CancelInvokeAll(native); });
}

bool MonoBehaviour_Internal_IsInvokingAll(ScriptingObjectPtr behaviour)
{
    return RunWithReceiver<MonoBehaviour>(behaviour,
                                          [](MonoBehaviour& native, ScriptingExceptionPtr&) { return IsInvokingAll(native); });
}

bool MonoBehaviour_get_useGUILayout(ScriptingObjectPtr self)
{
    return RunWithReceiver<MonoBehaviour>(self,
                                          [](MonoBehaviour& behaviour, ScriptingExceptionPtr&) { return behaviour.GetUseGUILayout(); });
}

void MonoBehaviour_set_useGUILayout(ScriptingObjectPtr self, bool value)
{
    RunWithReceiver<MonoBehaviour>(self,
                                   [&](MonoBehaviour& behaviour, ScriptingExceptionPtr&) { behaviour.SetUseGUILayout(value); });
}

bool MonoBehaviour_IsObjectMonoBehaviour(ScriptingObjectPtr object)
{
    // The receiver is resolved as Object, the wider type, because whether it is a MonoBehaviour is
    // the very question. Resolving it as MonoBehaviour would make every other object fail before
    // it could be answered.
    return RunWithReceiver<Object>(object,
                                   [](Object& native, ScriptingExceptionPtr&) { return IsObjectMonoBehaviour(&native); });
}

ScriptingStringPtr MonoBehaviour_GetScriptClassName(ScriptingObjectPtr self)
{
    return RunWithReceiver<MonoBehaviour>(self, [](MonoBehaviour& behaviour, ScriptingExceptionPtr&) {
        // The local string keeps the characters alive while the managed string is built from them.
        // The length is passed explicitly, so the whole name counts and no terminator is searched
        // for.
        const core::string name = behaviour.GetManagedRef().GetScriptClassName();
        return ScriptingStringNewLength(name.c_str(), static_cast<int32_t>(name.size()));
    });
}

// Each row pairs a managed method name with the function that answers it. The C++ compiler cannot
// compare a function with its managed declaration, so a changed parameter or return type has to be
// changed on both sides, and a new call needs a row here.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.MonoBehaviour::StartCoroutineManaged", Entry(&MonoBehaviour_StartCoroutineManaged)},
    {"ZerozaEngine.MonoBehaviour::StartCoroutineManaged2", Entry(&MonoBehaviour_StartCoroutineManaged2)},
    {"ZerozaEngine.MonoBehaviour::StopCoroutine", Entry(&MonoBehaviour_StopCoroutine)},
    {"ZerozaEngine.MonoBehaviour::StopCoroutineManaged", Entry(&MonoBehaviour_StopCoroutineManaged)},
    {"ZerozaEngine.MonoBehaviour::StopCoroutineFromEnumeratorManaged", Entry(&MonoBehaviour_StopCoroutineFromEnumeratorManaged)},
    {"ZerozaEngine.MonoBehaviour::StopAllCoroutines", Entry(&MonoBehaviour_StopAllCoroutines)},
    {"ZerozaEngine.MonoBehaviour::InvokeDelayed", Entry(&MonoBehaviour_InvokeDelayed)},
    {"ZerozaEngine.MonoBehaviour::CancelInvoke", Entry(&MonoBehaviour_CancelInvoke)},
    {"ZerozaEngine.MonoBehaviour::IsInvoking", Entry(&MonoBehaviour_IsInvoking)},
    {"ZerozaEngine.MonoBehaviour::Internal_CancelInvokeAll", Entry(&MonoBehaviour_Internal_CancelInvokeAll)},
    {"ZerozaEngine.MonoBehaviour::Internal_IsInvokingAll", Entry(&MonoBehaviour_Internal_IsInvokingAll)},
    {"ZerozaEngine.MonoBehaviour::get_useGUILayout", Entry(&MonoBehaviour_get_useGUILayout)},
    {"ZerozaEngine.MonoBehaviour::set_useGUILayout", Entry(&MonoBehaviour_set_useGUILayout)},
    {"ZerozaEngine.MonoBehaviour::IsObjectMonoBehaviour", Entry(&MonoBehaviour_IsObjectMonoBehaviour)},
    {"ZerozaEngine.MonoBehaviour::GetScriptClassName", Entry(&MonoBehaviour_GetScriptClassName)},
};
}
