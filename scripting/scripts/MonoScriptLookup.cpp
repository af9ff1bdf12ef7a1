#include "scripting/scripts/MonoScriptLookup.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_map>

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

    struct LookupMaps
    {
        std::unordered_map<std::string, int32_t> byClass;
        std::unordered_map<std::string, int32_t> byClassName;
        std::unordered_map<std::string, int32_t> byQualifiedName;
    };

    LookupMaps& Maps()
    {
        static LookupMaps maps;
        return maps;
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
            MonoScript* script = Resolve(reference.instanceID);
            if (script != nullptr && predicate(*script))
                return script;
        }
        return nullptr;
    }

    // A remembered answer, or the first script the predicate accepts, remembered under the key.
    // A remembered script that is gone is looked for again: another may carry the name.
    template<typename Predicate>
    MonoScript* FindRemembered(std::unordered_map<std::string, int32_t>& map, const std::string& key, Predicate predicate)
    {
        if (auto found = map.find(key); found != map.end())
        {
            if (MonoScript* script = Resolve(found->second))
                return script;
        }
        MonoScript* script = FirstScriptWhere(predicate);
        if (script != nullptr)
            map[key] = script->GetInstanceID();
        return script;
    }
}

MonoScript* FindMonoScriptForClass(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    LookupMaps& maps = Maps();
    const std::string key =
        ClassKey(ScriptingClassGetAssemblyName(klass), ScriptingClassGetNamespace(klass), ScriptingClassGetName(klass));
    // A nested class is reported without its outer class and namespace: its key may
    // be a top-level class's of the same name, whose script is not its own.
    if (auto found = maps.byClass.find(key); found != maps.byClass.end())
    {
        if (MonoScript* script = Resolve(found->second); script != nullptr && script->GetClass() == klass)
            return script;
    }
    MonoScript* script = FirstScriptWhere([&](MonoScript& candidate) { return candidate.GetClass() == klass; });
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
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return FindRemembered(Maps().byClassName, name,
                              [&](MonoScript& script) { return std::strcmp(script.GetScriptClassName(), name) == 0; });
    const std::string nameSpace(name, dot);
    return FindRemembered(Maps().byQualifiedName, name, [&](MonoScript& script) {
        return nameSpace == script.GetNameSpace() && std::strcmp(script.GetScriptClassName(), dot + 1) == 0;
    });
}

void ClearMonoScriptLookupMaps()
{
    Maps() = LookupMaps();
}
