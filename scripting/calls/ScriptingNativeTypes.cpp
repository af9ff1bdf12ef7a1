/*
 * Keeps two lookups between native types and managed classes: an array indexed by a type's runtime
 * index, and a list of class and type pairs sorted by class pointer. RebuildNativeTypeClasses
 * fills both from the type registry and a few fixed pairs. Before that, and after
 * ClearNativeTypeClasses, the queries return null. The array may give a type the class of one of
 * its bases, while the list holds one type per class.
 */
#include "scripting/calls/ScriptingNativeTypes.h"

#include <algorithm>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "objects/types/MessageParameterTypes.h"
#include "objects/types/Object.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/classes/CoreModuleClassProxies.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

namespace
{
using ClassAndType = std::pair<ScriptingClassPtr, const TypeInfo*>;

dynamic_array<ScriptingClassPtr> gClassesByRuntimeTypeIndex(MemLabelId::ScriptManager);
dynamic_array<ClassAndType> gClassesToTypes(MemLabelId::ScriptManager);

ScriptingClassPtr OwnClass(const TypeInfo& type, ScriptingClassPtr managedObject)
{
    ScriptingClassPtr klass = FindEngineModuleClass(type.className, type.module);
    if (klass == nullptr || managedObject == nullptr)
        return nullptr;
    // A class found by name counts only if it is the managed base object class or derives from it,
    // so an unrelated class of the same name is not paired.
    return klass == managedObject || ScriptingClassIsSubclassOf(klass, managedObject) ? klass : nullptr;
}
}

void ClearNativeTypeClasses()
{
    gClassesByRuntimeTypeIndex.clear();
    gClassesToTypes.clear();
}

void RebuildNativeTypeClasses()
{
    ClearNativeTypeClasses();
    if (GetTypeRegistry() == nullptr)
        return;
    dynamic_array<const TypeInfo*> types(MemLabelId::TempAlloc);
    FindDerivedTypes(Object::GetTypeInfo(), types, false);
    // Sized by the whole type table, not by the types found, because the runtime index is used
    // directly as the position.
    gClassesByRuntimeTypeIndex.resize_initialized(GetRuntimeTypeTable().count, nullptr);
    // The engine's managed base object class; the core module is its home.
    ScriptingClassPtr managedObject = GetCoreScriptingClasses()->object;

    for (const TypeInfo* type : types)
    {
        ScriptingClassPtr own = OwnClass(*type, managedObject);
        ScriptingClassPtr klass = own;
        // A type without a class of its own takes that of its nearest base: if A derives from B
        // and B from C, and only C has a class, A gets C's. Object is still tried before the walk
        // stops.
        for (const TypeInfo* base = type->base; klass == nullptr && base != nullptr; base = base->base)
        {
            klass = OwnClass(*base, managedObject);
            if (base == &Object::GetTypeInfo())
                break;
        }
        gClassesByRuntimeTypeIndex[type->runtimeTypeIndex] = klass;
        // Only an own class is paired back. Pairing an inherited one would give a base's class
        // several native types.
        if (own != nullptr)
        {
            gClassesToTypes.push_back(ClassAndType(own, type));
            ScriptingClassSetUserData(own, const_cast<TypeInfo*>(type));
        }
    }

    const SystemClassesRecord& system = GetMonoManagerCommonClasses();
    const ClassAndType fixedPairs[] = {
        {FindEngineModuleClass("Collision", "Physics"), &MessageParameterType::Collision},
        {FindEngineModuleClass("Collision2D", "Physics2D"), &MessageParameterType::Collision2D},
        {system.boolean, &MessageParameterType::Bool},
        {system.int32, &MessageParameterType::Int},
        {system.single, &MessageParameterType::Float},
        {GetCoreModuleClassProxy(kScriptableObjectProxy).klass, FindTypeByName("MonoBehaviour")},
    };
    for (const ClassAndType& pair : fixedPairs)
    {
        // Classes or types that were not found are left out. The fixed pairs get no user data,
        // unlike those from the loop above.
        if (pair.first != nullptr && pair.second != nullptr)
            gClassesToTypes.push_back(pair);
    }
    // GetNativeTypeOfClass searches by halves and needs this order. The sort is stable and unique
    // keeps the first of equal classes, so a pair from the loop wins over a fixed pair for the
    // same class.
    std::stable_sort(gClassesToTypes.begin(), gClassesToTypes.end(),
                     [](const ClassAndType& a, const ClassAndType& b) { return a.first < b.first; });
    auto last = std::unique(gClassesToTypes.begin(), gClassesToTypes.end(),
                            [](const ClassAndType& a, const ClassAndType& b) { return a.first == b.first; });
    gClassesToTypes.erase(last, gClassesToTypes.end());
}

const TypeInfo* GetNativeTypeOfClass(ScriptingClassPtr klass)
{
    auto found = std::lower_bound(gClassesToTypes.begin(), gClassesToTypes.end(), klass,
                                  [](const ClassAndType& entry, ScriptingClassPtr key) { return entry.first < key; });
    return found != gClassesToTypes.end() && found->first == klass ? found->second : nullptr;
}

const TypeInfo* GetOwnNativeTypeOfClass(ScriptingClassPtr klass)
{
    const TypeInfo* type = GetNativeTypeOfClass(klass);
    return type != nullptr && GetExactScriptingClassForNativeType(*type) == klass ? type : nullptr;
}

ScriptingClassPtr GetExactScriptingClassForNativeType(const TypeInfo& type)
{
    // The size test also covers a cleared array.
    return type.runtimeTypeIndex < gClassesByRuntimeTypeIndex.size() ? gClassesByRuntimeTypeIndex[type.runtimeTypeIndex] : nullptr;
}

ScriptingClassPtr GetScriptingClassForNativeType(const TypeInfo& type)
{
    for (const TypeInfo* current = &type; current != nullptr && current != &Object::GetTypeInfo(); current = current->base)
    {
        if (ScriptingClassPtr klass = GetExactScriptingClassForNativeType(*current))
            return klass;
    }
    return nullptr;
}
