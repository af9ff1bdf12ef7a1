#pragma once

#include "core/scripting/ScriptingTypes.h"

// The managed method called `name` on the object's class or a base class (any
// parameter count), or null for a null object or a missing method.
ScriptingMethodPtr FindScriptMethodByName(ScriptingObjectPtr object, const char* name);
