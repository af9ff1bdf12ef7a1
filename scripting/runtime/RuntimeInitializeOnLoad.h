#pragma once

// Static managed methods the build lists to run at fixed points of start-up and
// scene loading ("RuntimeInitializeOnLoads.json"), and the list of managed
// assemblies ("ScriptingAssemblies.json"). Both files are outside input: bad
// JSON or unexpected values leave the tables as they were, never a crash.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "scripting/runtime/RuntimeInitializeOnLoadManager.h"

// Parses the "root" array; false when the text is not a JSON object.
bool ParseRuntimeInitializeOnLoads(const char* json, size_t length, dynamic_array<RuntimeInitializeOnLoadCall>& calls);
// Parses "names" and "types"; false when the text is not a JSON object.
bool ParseScriptingAssemblies(const char* json, size_t length, dynamic_array<core::string>& names, dynamic_array<int32_t>& types);

// Runs one listed call as a static method without arguments; a class or method
// that cannot be found is skipped silently, an exception is logged. The
// initialize-on-load manager calls it once the runtime has started.
void InvokeRuntimeInitializeOnLoadCall(const RuntimeInitializeOnLoadCall& call);

// Reads both files from the player data folder once per engine initialisation,
// handing the calls to the initialize-on-load manager in place of those the last
// read handed it; a list that cannot be read leaves them.
void RuntimeInitializeOnLoadManagerInitializer(const core::string& dataFolder);
// The module clean-up: the next initialisation reads the files again.
void ResetRuntimeInitializeOnLoadManagerInitializer();
// The folder the module's initialisation reads both files from; empty (the
// default) resolves them against the working directory.
void SetStartupListsFolder(const core::string& dataFolder);
