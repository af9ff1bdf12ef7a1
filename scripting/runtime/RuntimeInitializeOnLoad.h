#pragma once

// Static managed methods the build lists to run at fixed points of start-up and
// scene loading ("RuntimeInitializeOnLoads.json"), and the list of managed
// assemblies ("ScriptingAssemblies.json"). Both files are outside input: bad
// JSON or unexpected values leave the tables as they were, never a crash.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

struct RuntimeInitializeOnLoadCall
{
    core::string assemblyName;
    core::string nameSpace;
    core::string className;
    core::string methodName;
    int32_t loadType = 0;
    bool isZerozaClass = false;
};

constexpr int32_t kRuntimeInitializeLoadTypeCount = 5;

// Parses the "root" array; false when the text is not a JSON object.
bool ParseRuntimeInitializeOnLoads(const char* json, size_t length, dynamic_array<RuntimeInitializeOnLoadCall>& calls);
// Parses "names" and "types"; false when the text is not a JSON object.
bool ParseScriptingAssemblies(const char* json, size_t length, dynamic_array<core::string>& names, dynamic_array<int32_t>& types);

// The process-wide table of calls, sorted engine classes first, then by
// assembly, class and method name, with the positions of each load type.
class RuntimeInitializeOnLoadCalls
{
public:
    void Register(const dynamic_array<RuntimeInitializeOnLoadCall>& calls);
    // Runs the calls of one load type as static methods without arguments; a
    // missing class or method is skipped silently, an exception is logged.
    void ExecuteMethods(int32_t loadType) const;
    const dynamic_array<RuntimeInitializeOnLoadCall>& GetCalls() const { return m_Calls; }
    const dynamic_array<int32_t>& GetPositions(int32_t loadType) const { return m_Positions[loadType]; }
    void Clear();

private:
    dynamic_array<RuntimeInitializeOnLoadCall> m_Calls;
    dynamic_array<int32_t> m_Positions[kRuntimeInitializeLoadTypeCount];
};

RuntimeInitializeOnLoadCalls& GetRuntimeInitializeOnLoadCalls();

// Reads both files from the player data folder once per engine initialisation.
void RuntimeInitializeOnLoadManagerInitializer(const core::string& dataFolder);
// The module clean-up: the next initialisation reads the files again.
void ResetRuntimeInitializeOnLoadManagerInitializer();
