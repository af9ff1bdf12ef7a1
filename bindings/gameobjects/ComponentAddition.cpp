#include "bindings/gameobjects/ComponentAddition.h"

#include <algorithm>
#include <vector>

#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/ComponentQueries.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/MonoScriptLookup.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
// The managed ancestor that extends a native class: one marked as such, or the
// script base class itself.
ScriptingClassPtr FindNativeExtensionAncestor(ScriptingClassPtr klass)
{
    const CoreScriptingClasses& core = *GetCoreScriptingClasses();
    for (ScriptingClassPtr c = klass; c != nullptr; c = ScriptingClassGetParent(c))
    {
        if (c == core.monoBehaviour ||
            (core.extensionOfNativeClassAttribute != nullptr && ScriptingClassHasAttribute(c, core.extensionOfNativeClassAttribute)))
            return c;
    }
    return nullptr;
}

MonoScript* EnsureScriptFor(ScriptingClassPtr klass)
{
    if (MonoScript* script = FindMonoScriptForClass(klass))
        return script;
    CreateRuntimeMonoScript(klass);
    return FindMonoScriptForClass(klass);
}

bool IsOrDerives(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    return klass == base || ScriptingClassIsSubclassOf(klass, base);
}

// What GetComponent of that class would find on the game object.
bool HasComponentOfClass(GameObject& gameObject, ScriptingClassPtr klass)
{
    ScriptingExceptionPtr exception;
    return ScriptingGetComponentFastPath(gameObject, ScriptingClassToSystemType(klass), exception) != nullptr;
}

// A class that allows one component of it (or of a class derived from it) per
// game object, when the game object already has one.
bool RefuseSecondInstance(GameObject& gameObject, ScriptingClassPtr klass)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    ScriptingClassPtr disallowing = attributes != nullptr ? attributes->GetDisallowMultipleClass(klass) : nullptr;
    if (disallowing == nullptr || !HasComponentOfClass(gameObject, disallowing))
        return false;
    LogScriptFormat(kLogMessage, gameObject.GetInstanceID(), "Can't add component because the GameObject already has a '%s'.",
                    ScriptingClassGetName(disallowing));
    return true;
}

// The script classes whose required components are being added: a cycle of
// requirements ends at the class that started it.
class RequirementChain
{
public:
    explicit RequirementChain(ScriptingClassPtr klass) { Classes().push_back(klass); }
    ~RequirementChain() { Classes().pop_back(); }
    RequirementChain(const RequirementChain&) = delete;
    RequirementChain& operator=(const RequirementChain&) = delete;
    static bool Holds(ScriptingClassPtr klass) { return std::find(Classes().begin(), Classes().end(), klass) != Classes().end(); }

private:
    static std::vector<ScriptingClassPtr>& Classes()
    {
        static std::vector<ScriptingClassPtr> classes;
        return classes;
    }
};

// Each class the script requires that the game object lacks is added first;
// the script satisfies a requirement of its own class or a base of it. False
// when an added component's awake destroyed the game object.
bool AddRequiredComponents(GameObject& gameObject, ScriptingClassPtr klass)
{
    dynamic_array<ScriptingClassPtr> required(MemLabelId::TempAlloc);
    GetRequiredComponentClasses(klass, required);
    const int32_t gameObjectID = gameObject.GetInstanceID();
    RequirementChain chain(klass);
    for (ScriptingClassPtr requiredClass : required)
    {
        if (requiredClass == nullptr || IsOrDerives(klass, requiredClass) || RequirementChain::Holds(requiredClass) ||
            HasComponentOfClass(gameObject, requiredClass))
            continue;
        AddComponentWithType(gameObject, ScriptingClassToSystemType(requiredClass));
        if (Object::IDToPointer(gameObjectID) != &gameObject)
            return false;
    }
    return true;
}

// Abstract, generic and other classes of no script kind make no instance: bound,
// their component is refused (BindScript), so nothing is added for them first.
bool MakesNoInstance(ScriptingClassPtr klass)
{
    MonoScriptCache* cache = GetOrCreateMonoScriptCache(klass, nullptr, 0);
    const bool none = cache == nullptr || cache->scriptType < 0;
    if (cache != nullptr)
        cache->Release();
    return none;
}

struct ScriptBinding
{
    ScriptingClassPtr klass;
    MonoScript* script;
};

// A script that could not be listed or whose class its assembly does not hold
// (no scripting manager, a class made at run time) leaves the class to bind itself.
void BindScript(Zeroza::Component& component, void* context)
{
    const ScriptBinding& binding = *static_cast<const ScriptBinding*>(context);
    if (!component.Is<MonoBehaviour>())
        return;
    auto& behaviour = static_cast<MonoBehaviour&>(component);
    if (binding.script != nullptr && binding.script->GetClass() == binding.klass)
        behaviour.SetScript(binding.script);
    else
        behaviour.SetClass(binding.klass);
    // A class no instance is made of (abstract, generic) has logged why; its host
    // would stay on the game object reachable by no script, so it is not added.
    if (behaviour.GetInstance() == nullptr)
        Object::DestroyAndUnregister(&behaviour);
}
}

Zeroza::Component* AddComponentWithType(GameObject& gameObject, ScriptingObjectPtr type)
{
    const int32_t context = gameObject.GetInstanceID();
    ScriptingClassPtr klass = type != nullptr ? ScriptingClassFromSystemType(type) : nullptr;
    if (klass == nullptr)
    {
        LogScriptFormat(kLogScriptingWarning, context, "AddComponent asking for invalid type");
        return nullptr;
    }
    if (klass == GetCoreScriptingClasses()->monoBehaviour)
    {
        LogScriptFormat(kLogError, context,
                        "AddComponent with MonoBehaviour is not allowed. Create a class that derives from MonoBehaviour and add it "
                        "instead.");
        return nullptr;
    }
    if (ScriptingClassPtr ancestor = FindNativeExtensionAncestor(klass))
    {
        ScriptBinding binding{klass, EnsureScriptFor(klass)};
        const TypeInfo* nativeType = FindTypeByName(ScriptingClassGetName(ancestor));
        if (nativeType == nullptr)
        {
            LogScriptFormat(kLogScriptingWarning, context,
                            "AddComponent asking for invalid type using [ExtensionOfNativeClass] in its ancestor but cannot be found in the "
                            "assembly");
            return nullptr;
        }
        if (RefuseSecondInstance(gameObject, klass))
            return nullptr;
        if (!MakesNoInstance(klass) && !AddRequiredComponents(gameObject, klass))
            return nullptr;
        return AddComponentOfType(gameObject, *nativeType, &BindScript, &binding);
    }
    // Only the engine's own class of a native type names it: another class that
    // merely shares the name (a script's plain class, say) is no engine type.
    const TypeInfo* nativeType = FindTypeByName(ScriptingClassGetName(klass));
    if (nativeType == nullptr || GetExactScriptingClassForNativeType(*nativeType) != klass)
    {
        LogScriptFormat(kLogScriptingWarning, context, "AddComponent asking for \"%s\" which is not a Zeroza engine type.",
                        ScriptingClassGetName(klass));
        return nullptr;
    }
    return AddComponentOfType(gameObject, *nativeType);
}
