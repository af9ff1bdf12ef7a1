/*
 * Resolves a managed type and a path to the wrapper of a built-in resource. The managed class is
 * first reduced to a native class for the lookup, and the wrapper found is then checked against
 * the managed class itself.
 */
#include "assets/resources/BuiltinResourceOfType.h"

#include "assets/resources/BuiltinResourceManager.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
    // A script class has no native class of its own: it is its nearest engine base's.
    const TypeInfo* NativeClassOf(ScriptingClassPtr klass)
    {
        for (; klass != nullptr; klass = ScriptingClassGetParent(klass))
        {
            if (const TypeInfo* type = GetNativeTypeOfClass(klass))
                return type;
        }
        return nullptr;
    }
}

ScriptingObjectPtr GetBuiltinResourceOfType(ScriptingObjectPtr systemType, core::string_ref path, ScriptingExceptionPtr& exception)
{
    if (path.empty())
    {
        exception = ScriptingCreateArgumentException("Invalid path");
        return nullptr;
    }
    ScriptingClassPtr klass = systemType != nullptr ? ScriptingClassFromSystemType(systemType) : nullptr;
    const TypeInfo* nativeType = klass != nullptr ? NativeClassOf(klass) : nullptr;
    if (nativeType == nullptr)
        return nullptr;
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(FindBuiltinResource(*nativeType, path));
    // The native lookup can be wider than the request: for a script class it searched by the
    // engine base, so an object that is only of that base is dropped here.
    if (wrapper == nullptr || !ScriptingClassIsSubclassOf(ScriptingObjectGetClass(wrapper), klass))
        return nullptr;
    return wrapper;
}
