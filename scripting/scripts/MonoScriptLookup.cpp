#include "scripting/scripts/MonoScriptLookup.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "scripting/calls/MonoManager.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoScript.h"

namespace
{
    // Keys joined with a separator no name contains.
    std::string ClassKey(const char* assembly, const char* nameSpace, const char* className)
    {
        return std::string(assembly) + '\n' + nameSpace + '\n' + className;
    }

    // A stored assembly name may end in ".dll" in any case; the runtime reports it without.
    std::string AssemblyWithoutExtension(const char* assembly)
    {
        const size_t length = std::strlen(assembly);
        if (length > 3 && strcasecmp(assembly + length - 4, ".dll") == 0)
            return std::string(assembly, length - 4);
        return std::string(assembly);
    }

    // Names a script asks for are outside input: remembered misses stay few and short.
    constexpr size_t kMaxRememberedMisses = 1024;
    constexpr size_t kMaxRememberedMissLength = 512;

    struct LookupMaps
    {
        std::unordered_map<std::string, int32_t> byClass;
        std::unordered_map<std::string, int32_t> byClassName;
        std::unordered_map<std::string, int32_t> byQualifiedName;
        // Names and classes no script had when the scripts last changed.
        std::unordered_set<std::string> missedNames;
        std::unordered_set<ScriptingClassPtr> missedClasses;
        uint64_t missGeneration = 0;
    };

    // Bumped by whatever may change a scan's answer; loading threads rebind scripts too.
    std::atomic<uint64_t> gScriptsGeneration{0};
    uint64_t gScriptsVisited = 0;

    LookupMaps& Maps()
    {
        static LookupMaps maps;
        return maps;
    }

    // The maps with misses from before the latest change to the scripts dropped.
    LookupMaps& CurrentMaps()
    {
        LookupMaps& maps = Maps();
        const uint64_t generation = gScriptsGeneration.load(std::memory_order_acquire);
        if (maps.missGeneration != generation)
        {
            maps.missedNames.clear();
            maps.missedClasses.clear();
            maps.missGeneration = generation;
        }
        return maps;
    }

    template<typename Set, typename Key>
    void RememberMiss(Set& set, const Key& key)
    {
        if (set.size() >= kMaxRememberedMisses)
            set.clear();
        set.insert(key);
    }

    MonoScript* Resolve(int32_t instanceID) { return instanceID != 0 ? dynamic_instanceID_cast<MonoScript>(instanceID) : nullptr; }

    template<typename Predicate>
    MonoScript* FirstScriptWhere(Predicate predicate)
    {
        const MonoManager* manager = GetMonoManagerPtr();
        if (manager == nullptr)
            return nullptr;
        for (const ManagedScriptReference& reference : manager->GetScripts())
        {
            ++gScriptsVisited;
            MonoScript* script = Resolve(reference.instanceID);
            if (script != nullptr && predicate(*script))
                return script;
        }
        return nullptr;
    }

    // A remembered answer, or the first script the predicate accepts, remembered under the key.
    // A remembered script that is gone or renamed is looked for again: another may carry the name.
    // A miss is remembered too, until the scripts change.
    template<typename Predicate>
    MonoScript* FindRemembered(LookupMaps& maps, std::unordered_map<std::string, int32_t>& map, const std::string& key,
                               Predicate predicate)
    {
        if (auto found = map.find(key); found != map.end())
        {
            if (MonoScript* script = Resolve(found->second); script != nullptr && predicate(*script))
                return script;
        }
        // Qualified and plain names never share a key: only the first holds a '.'.
        if (maps.missedNames.count(key) != 0)
            return nullptr;
        MonoScript* script = FirstScriptWhere(predicate);
        if (script != nullptr)
            map[key] = script->GetInstanceID();
        else if (key.size() <= kMaxRememberedMissLength && GetMonoManagerPtr() != nullptr)
            RememberMiss(maps.missedNames, key);
        return script;
    }
}

MonoScript* FindMonoScriptForClass(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    LookupMaps& maps = CurrentMaps();
    const std::string key =
        ClassKey(ScriptingClassGetAssemblyName(klass), ScriptingClassGetNamespace(klass), ScriptingClassGetName(klass));
    // A nested class is reported without its outer class and namespace: its key may
    // be a top-level class's of the same name, whose script is not its own.
    if (auto found = maps.byClass.find(key); found != maps.byClass.end())
    {
        if (MonoScript* script = Resolve(found->second); script != nullptr && script->GetClass() == klass)
            return script;
    }
    if (maps.missedClasses.count(klass) != 0)
        return nullptr;
    MonoScript* script = FirstScriptWhere([&](MonoScript& candidate) { return candidate.GetClass() == klass; });
    if (script == nullptr && GetMonoManagerPtr() != nullptr)
        RememberMiss(maps.missedClasses, klass);
    if (script != nullptr)
    {
        const std::string stored = ClassKey(AssemblyWithoutExtension(script->GetAssemblyName()).c_str(), script->GetNameSpace(),
                                            script->GetScriptClassName());
        maps.byClass[stored] = script->GetInstanceID();
    }
    return script;
}

MonoScript* FindMonoScriptByName(const char* name)
{
    // A null managed string names no script.
    if (name == nullptr)
        return nullptr;
    LookupMaps& maps = CurrentMaps();
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return FindRemembered(maps, maps.byClassName, name,
                              [&](MonoScript& script) { return script.GetStoredClassName() == name; });
    const std::string nameSpace(name, dot);
    return FindRemembered(maps, maps.byQualifiedName, name, [&](MonoScript& script) {
        return script.GetStoredNameSpace() == nameSpace.c_str() && script.GetStoredClassName() == dot + 1;
    });
}

void ClearMonoScriptLookupMaps()
{
    Maps() = LookupMaps();
    ForgetMonoScriptLookupMisses();
}

void ForgetMonoScriptLookupMisses()
{
    gScriptsGeneration.fetch_add(1, std::memory_order_release);
}

uint64_t GetMonoScriptLookupVisitCount()
{
    return gScriptsVisited;
}
