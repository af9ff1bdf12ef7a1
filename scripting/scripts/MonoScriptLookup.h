#pragma once

// Finds the script asset of a managed class or of a class name among the
// scripting manager's scripts. Answers are remembered by instance id; an
// answer whose script is gone or renamed is looked for again. Misses are remembered
// until the scripts change. Main thread only, but for the forgetting.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class MonoScript;

MonoScript* FindMonoScriptForClass(ScriptingClassPtr klass);
// "Class" compares class names only; "Namespace.Class" splits at the last '.'; null finds none.
MonoScript* FindMonoScriptByName(const char* name);
// Forgets every remembered answer.
void ClearMonoScriptLookupMaps();
// Forgets remembered misses: a script was listed, loaded, renamed, rebound or destroyed. Any thread.
void ForgetMonoScriptLookupMisses();
// Scripts examined by the lookups' scans since start.
uint64_t GetMonoScriptLookupVisitCount();
