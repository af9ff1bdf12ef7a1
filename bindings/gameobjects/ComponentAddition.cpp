#include "bindings/gameobjects/ComponentAddition.h"

#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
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
        return AddComponentOfType(gameObject, *nativeType, &BindScript, &binding);
    }
    const TypeInfo* nativeType = FindTypeByName(ScriptingClassGetName(klass));
    if (nativeType == nullptr)
    {
        LogScriptFormat(kLogScriptingWarning, context, "AddComponent asking for \"%s\" which is not a Zeroza engine type.",
                        ScriptingClassGetName(klass));
        return nullptr;
    }
    return AddComponentOfType(gameObject, *nativeType);
}
