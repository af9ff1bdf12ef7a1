#include "scripting/classes/ScriptingClassProxyRegistry.h"

#include <new>

#include "core/strings/FormatToString.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
ScriptingClassProxyRegistry* gRegistry = nullptr;

// Runs before every proxy registration (order 0).
AutoInitializeAndCleanup gRegistryRecord([](void*) { CreateScriptingClassProxyRegistry(); },
                                         [](void*) { DestroyScriptingClassProxyRegistry(); }, -1);
}

ScriptingClassProxyRegistry::ScriptingClassProxyRegistry() : m_Entries(MemLabelId::DynamicArray)
{
    m_Entries.reserve(kInitialCapacity);
}

void ScriptingClassProxyRegistry::Add(const char* name, ScriptingClassProxyFunction getter, ScriptingClassProxyFunction cleaner)
{
    m_Entries.push_back(ScriptingClassProxyEntry{name, getter, cleaner});
}

void ScriptingClassProxyRegistry::RunGetters() const
{
    for (const ScriptingClassProxyEntry& entry : m_Entries)
    {
        if (entry.getter != nullptr)
            entry.getter();
    }
}

void ScriptingClassProxyRegistry::RunCleaners() const
{
    for (const ScriptingClassProxyEntry& entry : m_Entries)
    {
        if (entry.cleaner != nullptr)
            entry.cleaner();
    }
}

ScriptingClassProxyRegistry* GetScriptingClassProxyRegistry() { return gRegistry; }

void CreateScriptingClassProxyRegistry()
{
    void* memory = MemAllocateLabeled(sizeof(ScriptingClassProxyRegistry), MemLabelId::ScriptingNativeRuntime, 8, __FILE__, __LINE__);
    gRegistry = new (memory) ScriptingClassProxyRegistry();
}

void DestroyScriptingClassProxyRegistry()
{
    if (gRegistry != nullptr)
    {
        gRegistry->~ScriptingClassProxyRegistry();
        MemFreeLabeled(gRegistry, MemLabelId::ScriptingNativeRuntime, 8, __FILE__, __LINE__);
    }
    gRegistry = nullptr;
}

void ResolveScriptingClassProxy(const ScriptingClassProxyKey& key, ScriptingClassProxy& proxy,
                                ScriptingClassProxyField* fields, int32_t fieldCount)
{
    // Resolved again without the clean-up (a second set-up pass): the array kept before goes.
    proxy.arrayKeeper.Release();
    ScriptingClassPtr klass = ScriptingFindClassOptional(key.assembly, key.nameSpace, key.className);
    if (klass == nullptr)
    {
        // The fields found on an earlier pass belong to a class no longer there.
        ClearScriptingClassProxy(proxy, fields, fieldCount);
        return;
    }
    proxy.klass = klass;
    proxy.arrayKeeper.AcquireStrong(reinterpret_cast<ScriptingObjectPtr>(ScriptingArrayNew(klass, key.elementSize, 0)));
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        core::string fieldName = FormatToString("m_%s", fields[i].label);
        fields[i].field = ScriptingClassGetFieldFromName(klass, fieldName.c_str());
        fields[i].offset = fields[i].field != nullptr ? ScriptingFieldGetOffset(fields[i].field) : -1;
    }
}

void ClearScriptingClassProxy(ScriptingClassProxy& proxy, ScriptingClassProxyField* fields, int32_t fieldCount)
{
    proxy.klass = nullptr;
    proxy.arrayKeeper.Release();
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        fields[i].field = nullptr;
        fields[i].offset = -1;
    }
}
