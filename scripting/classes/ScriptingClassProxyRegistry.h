#pragma once

// Process-wide handles to managed classes that native code needs without a
// lookup by name. Each class proxy registers a getter and a cleaner; after the
// assemblies open every getter runs, before they go every cleaner.

#include <cstdint>

#include "core/scripting/ManagedGCHandle.h"
#include "core/strings/DynamicArray.h"

using ScriptingClassProxyFunction = void (*)();

struct ScriptingClassProxyEntry
{
    const char* name;
    ScriptingClassProxyFunction getter;
    ScriptingClassProxyFunction cleaner;
};

class ScriptingClassProxyRegistry
{
public:
    static constexpr size_t kInitialCapacity = 128;

    ScriptingClassProxyRegistry();
    void Add(const char* name, ScriptingClassProxyFunction getter, ScriptingClassProxyFunction cleaner);
    void RunGetters() const;
    void RunCleaners() const;
    const dynamic_array<ScriptingClassProxyEntry>& GetEntries() const { return m_Entries; }

private:
    dynamic_array<ScriptingClassProxyEntry> m_Entries;
};

// Null outside the registry's start-up lifetime.
ScriptingClassProxyRegistry* GetScriptingClassProxyRegistry();
void CreateScriptingClassProxyRegistry();
void DestroyScriptingClassProxyRegistry();

// What one class proxy resolves: where to look and how to hold the class.
struct ScriptingClassProxyKey
{
    const char* proxyName;
    const char* assembly;
    const char* nameSpace;
    const char* className;
    int32_t elementSize;
};

// A field of a proxied class resolved with the class ("CachedPtr" resolves "m_CachedPtr").
struct ScriptingClassProxyField
{
    int32_t offset = -1;
    const char* label = nullptr;
    ScriptingFieldPtr field = nullptr;
};

struct ScriptingClassProxy
{
    ScriptingClassPtr klass = nullptr;
    // A strong handle on an empty array of the class while it is resolved.
    ManagedGCHandle arrayKeeper;
};

void ResolveScriptingClassProxy(const ScriptingClassProxyKey& key, ScriptingClassProxy& proxy,
                                ScriptingClassProxyField* fields, int32_t fieldCount);
void ClearScriptingClassProxy(ScriptingClassProxy& proxy, ScriptingClassProxyField* fields, int32_t fieldCount);
