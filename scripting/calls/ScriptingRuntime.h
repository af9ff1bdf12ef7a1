#pragma once

// Starting and stopping the managed runtime, and the scripting manager's
// opening and closing of the managed assemblies.

#include <cstdint>

#include "core/strings/String.h"

class ScriptingAssemblies;
struct ScriptingProfilerHooks;

// 1 on success, 0 when the runtime cannot create its root domain.
int32_t InitializeScriptingRuntime(const core::string& configDirectory, const core::string& dataDirectory, int32_t argc,
                                   const char* argv[]);
void CleanupScriptingRuntime();
// A development setting: only then does the runtime get a listening debugger agent.
void SetManagedDebuggerAgentEnabled(bool enabled);
// The runtime's offset of the engine's pointer slot in every class.
int32_t GetScriptingClassUserDataOffset();
// Made before the runtime starts and gone after it has shut down; null otherwise.
const ScriptingProfilerHooks* GetScriptingProfilerHooks();

// Opens the listed assemblies, runs the managed start-up methods, refills the
// class tables and installs the managed stack-trace provider.
void OpenScriptingAssemblies(ScriptingAssemblies& assemblies);
// Removes the stack-trace provider and clears the class tables; the runtime keeps running.
void CloseScriptingAssemblies(ScriptingAssemblies& assemblies);
