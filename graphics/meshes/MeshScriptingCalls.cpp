#include "graphics/meshes/MeshScriptingCalls.h"

#include "core/scripting/ScriptingWrapperLayout.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Embedding.h"

Mesh& MeshFromScriptingWrapper(ScriptingObjectPtr self)
{
    void* native = GetCachedPtrFromScriptingWrapper(self);
    if (native == nullptr)
        brelt_raise_exception(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NullReferenceException", ""));
    return *static_cast<Mesh*>(native);
}

void RaiseIfSet(const ScriptingExceptionPtr& exception)
{
    if (!exception.IsEmpty())
        RaiseManagedException(exception);
}

void* FirstArrayElement(ScriptingArrayPtr array, int32_t elementSize)
{
    return array != nullptr ? ScriptingArrayElementPtr(array, elementSize, 0) : nullptr;
}
