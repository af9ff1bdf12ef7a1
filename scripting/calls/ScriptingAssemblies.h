#pragma once

// The opened managed assemblies of the scripting manager: one image per entry of
// the scripting assembly list (null where an assembly did not open) and a map
// from assembly names to their index.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

class ScriptingAssemblies
{
public:
    ScriptingAssemblies();
    ~ScriptingAssemblies();
    ScriptingAssemblies(const ScriptingAssemblies&) = delete;
    ScriptingAssemblies& operator=(const ScriptingAssemblies&) = delete;

    // Opens every listed assembly; each is found under its listed name and under
    // its name without folder and extension. Again: what the previous list named is forgotten.
    void LoadAssemblies();
    // "mscorlib" and "mscorlib.dll" name the core library. A class missing from
    // the first listed assembly is searched in the fallback assemblies.
    ScriptingClassPtr GetClassFromAssembly(const char* assembly, const char* nameSpace, const char* name) const;
    ScriptingImagePtr GetAssemblyImage(int32_t index) const;
    int32_t GetAssemblyIndexFromImage(ScriptingImagePtr image) const;
    // The listed name, or empty when that assembly did not load.
    core::string GetAssemblyName(int32_t index) const;

private:
    struct NameHash
    {
        size_t operator()(const std::string& key) const;
    };

    dynamic_array<ScriptingImagePtr> m_Images;
    std::unordered_map<std::string, int32_t, NameHash> m_AssemblyIndices;
};

// The assemblies of the live scripting manager, or null.
ScriptingAssemblies* GetScriptingAssemblies();
void SetScriptingAssemblies(ScriptingAssemblies* assemblies);
