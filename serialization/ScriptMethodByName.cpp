/*
 * Resolves a managed method by name, starting from the class the object has at run time.
 */
#include "serialization/ScriptMethodByName.h"

#include "scripting/runtime/ScriptingApi.h"

ScriptingMethodPtr FindScriptMethodByName(ScriptingObjectPtr object, const char* name)
{
    if (object == nullptr || name == nullptr)
        return nullptr;
    return ScriptingFindMethod(ScriptingObjectGetClass(object), name, -1);
}
