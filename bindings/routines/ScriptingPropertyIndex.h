#pragma once

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

// The property number of a managed string's text, for the internal calls
// that turn property names into numbers; -1 for a null string or one holding a NUL.
int32_t PropertyIndexFromScriptingString(ScriptingStringPtr const* string);
