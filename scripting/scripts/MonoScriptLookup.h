#pragma once

// Finds the script asset of a managed class or of a class name among the
// scripting manager's scripts. Answers are remembered by instance id; an
// answer whose script is gone later resolves to null. Main thread only.

#include "core/scripting/ScriptingTypes.h"

class MonoScript;

MonoScript* FindMonoScriptForClass(ScriptingClassPtr klass);
// "Class" compares class names only; "Namespace.Class" splits at the last '.'.
MonoScript* FindMonoScriptByName(const char* name);
// Forgets every remembered answer.
void ClearMonoScriptLookupMaps();
