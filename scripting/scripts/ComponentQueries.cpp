/*
 * Answers managed queries for components and objects by turning a managed class into a native type
 * where it has one and comparing script classes where it has none. A component search builds a
 * matcher from the class, walks one game object, its descendants or its ancestors, and gathers raw
 * native pointers. Wrappers are made after the walk, for a single result, a list or an array. The
 * search by class name and the scan over live objects use their own loops, but share the class
 * test and the barriered array store. Some failures set the caller's exception and others are
 * logged, and both kinds return null.
 */
#include "scripting/scripts/ComponentQueries.h"

#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/MonoScriptLookup.h"
#include "scripting/scripts/ScriptLog.h"
#include "scripting/scripts/ScriptingLists.h"

namespace
{
    constexpr int32_t kReferenceSize = sizeof(ScriptingObjectPtr);
    // A bit mask, not a value to compare with: hide flags of 5 contain it (5 & 4 is 4), flags of 3
    // do not (3 & 4 is 0).
    constexpr uint32_t kHideFlagDontSave = 4;

    // Null on either side gives false, so callers can pass an unresolved class directly, and a
    // walk up the parents ends when it runs out of them.
    bool IsOrDerives(ScriptingClassPtr klass, ScriptingClassPtr base)
    {
        return klass != nullptr && base != nullptr && (klass == base || ScriptingClassIsSubclassOf(klass, base));
    }

    // What a component must be to match the searched class; without one (a type
    // that names no runtime class) nothing matches. Only a native type's own class
    // searches by native type: ScriptableObject stands in for the script component
    // type, whose components are MonoBehaviours, never ScriptableObjects.
    class ComponentMatcher
    {
    public:
        // Members are initialised in declaration order, and m_Interface reads m_NativeType, so the
        // fields below must keep their order.
        explicit ComponentMatcher(ScriptingClassPtr klass)
            : m_Class(klass)
            , m_NativeType(GetOwnNativeTypeOfClass(klass))
            , m_Interface(m_NativeType == nullptr && klass != nullptr && ScriptingClassIsInterface(klass))
        {
        }

        bool Matches(const Zeroza::Component& component) const
        {
            // A class with its own native type is settled here by type index alone, without
            // looking at the managed class of the component.
            if (m_NativeType != nullptr)
                return IsDerivedFromIndex(component.GetRuntimeTypeIndex(), *m_NativeType);
            // Scripts are compared by their managed class, which covers a searched base class and
            // a searched interface alike. A script whose class is null matches nothing.
            if (component.Is<MonoBehaviour>())
                return IsOrDerives(static_cast<const MonoBehaviour&>(component).GetClass(), m_Class);
            // What remains is a native component and a class with no native type of its own, so an
            // interface on the component's managed class is the one way left to match. Testing
            // m_Interface first spares the class lookup for other searches.
            return m_Interface && IsOrDerives(GetScriptingClassForNativeType(component.GetRuntimeType()), m_Class);
        }

    private:
        ScriptingClassPtr m_Class;
        const TypeInfo* m_NativeType;
        bool m_Interface;
    };

    // Collects matches in traversal order; a single search stops at the first.
    class ComponentSearch
    {
    public:
        // The matcher and the exception are kept by reference, so both must outlive the search.
        ComponentSearch(const ComponentMatcher& matcher, bool single, ScriptingExceptionPtr& exception)
            : m_Matcher(matcher), m_Single(single), m_Exception(exception)
        {
        }

        // An exception counts as done too, so one that is already set on entry keeps the loops
        // from testing any component.
        bool Done() const { return (m_Single && !found.empty()) || !m_Exception.IsEmpty(); }

        void OnGameObject(GameObject& gameObject)
        {
            // One not yet awoken may list components gone or held elsewhere.
            gameObject.SettleLoadedComponents();
            for (int32_t i = 0; i < gameObject.GetComponentCount() && !Done(); ++i)
            {
                Zeroza::Component* component = gameObject.ComponentAt(i);
                if (m_Matcher.Matches(*component))
                    found.push_back(component);
            }
        }

        // The game object itself (its activity not tested), then its children
        // depth first, with a stack of its own: a loaded hierarchy can be deeper
        // than the call stack has room for levels.
        void Down(GameObject& gameObject, bool includeInactive)
        {
            std::vector<Transform*> pending;
            const auto visit = [&](GameObject& visited) {
                OnGameObject(visited);
                // Children go on in reverse because the stack is popped from the back. With
                // children A and B the stack holds B, A: A is popped first, and its own children
                // land above B, so A's whole subtree is visited before B.
                if (Transform* transform = visited.GetTransform())
                    pending.insert(pending.end(), transform->GetChildren().rbegin(), transform->GetChildren().rend());
            };
            visit(gameObject);
            while (!pending.empty() && !Done())
            {
                GameObject* childObject = pending.back()->GetGameObjectPtr();
                pending.pop_back();
                if (childObject == nullptr)
                {
                    m_Exception = ScriptingCreateInvalidOperationException(
                        "Accessing game object transform hiearchy before loading of scene has completed. This is not allowed.");
                    return;
                }
                // IsActive is tested per child, and a rejected child never pushes its children, so
                // its whole subtree is skipped. The start object is exempt from the test, so
                // active children below an inactive start are still searched, which a test of
                // IsActiveInHierarchy would prevent.
                if (childObject->IsActive() || includeInactive)
                    visit(*childObject);
            }
        }

        // The game object and its ancestors; inactive ones are skipped, their parents still tested.
        void Up(GameObject& gameObject, bool includeInactive)
        {
            for (GameObject* current = &gameObject; current != nullptr && !Done();)
            {
                if (includeInactive || current->IsActiveInHierarchy())
                    OnGameObject(*current);
                Transform* transform = current->GetTransform();
                Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
                // The climb ends at a missing transform, a missing parent or a parent without a
                // game object. Unlike the downward walk, the last case sets no exception, and the
                // matches so far stand.
                current = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
            }
        }

        // Holds unowned pointers in traversal order, read by the caller once the walk is over.
        dynamic_array<Object*> found{MemLabelId::TempAlloc};

    private:
        const ComponentMatcher& m_Matcher;
        bool m_Single;
        ScriptingExceptionPtr& m_Exception;
    };

    bool IsActiveForFind(Object& object)
    {
        if (object.Is<GameObject>())
            return static_cast<GameObject&>(object).IsActiveInHierarchy();
        // Objects that are neither game objects nor components have no activity to test and count
        // as active.
        if (!object.Is<Zeroza::Component>())
            return true;
        // Must come before the game object test: this object passes the component test above, but
        // without a game object it would be reported as inactive.
        if (object.Is<MonoBehaviour>() && static_cast<MonoBehaviour&>(object).GetScriptType() == kScriptTypeScriptableObjectDerived)
            return true;
        GameObject* gameObject = static_cast<Zeroza::Component&>(object).GetGameObjectPtr();
        return gameObject != nullptr && gameObject->IsActiveInHierarchy();
    }
}

// The game object is dereferenced unchecked, so args.gameObject must be set. A type that yields no
// class is not an error here: the search runs and matches nothing.
ScriptingObjectPtr ScriptingGetComponentsOfType(const ScriptingGetComponentsArgs& args, ScriptingExceptionPtr& exception)
{
    if (args.type == nullptr)
    {
        exception = ScriptingCreateArgumentException("Type cannot be null.");
        return nullptr;
    }
    ScriptingClassPtr klass = ScriptingClassFromSystemType(args.type);
    const ComponentMatcher matcher(klass);
    ComponentSearch search(matcher, args.single, exception);
    // The direction counts only for a recursive search, and any value other than 1 searches
    // downwards.
    if (!args.recursive)
        search.OnGameObject(*args.gameObject);
    else if (args.direction == 1)
        search.Up(*args.gameObject, args.includeInactive);
    else
        search.Down(*args.gameObject, args.includeInactive);
    // Tested before the results are used: a downward walk can fail after it has found matches, and
    // those are dropped rather than returned as a partial answer.
    if (!exception.IsEmpty())
        return nullptr;

    if (args.single)
        return search.found.empty() ? nullptr : GetOrCreateScriptingWrapper(search.found[0]);
    ScriptingClassPtr elementClass = args.elementTypeFromSearch ? klass : GetCoreScriptingClasses()->component;
    // The list takes precedence over a returned array, so null here means the results are in the
    // list, not that nothing was found.
    if (args.resultList != nullptr)
    {
        FillScriptingList(args.resultList, elementClass, search.found);
        return nullptr;
    }
    return reinterpret_cast<ScriptingObjectPtr>(ScriptingObjectArrayFromList(search.found.data(), search.found.size(), elementClass));
}

ScriptingObjectPtr ScriptingGetComponentFastPath(GameObject& gameObject, ScriptingObjectPtr type, ScriptingExceptionPtr& exception)
{
    ScriptingClassPtr klass = type != nullptr ? ScriptingClassFromSystemType(type) : nullptr;
    // A class with its own native type is looked up directly on the game object, with no matcher
    // or result list. Scripts, interfaces and a null type go on to the general search, which also
    // raises the exception for null.
    if (const TypeInfo* nativeType = klass != nullptr ? GetOwnNativeTypeOfClass(klass) : nullptr)
        return GetOrCreateScriptingWrapper(gameObject.FindComponentDerivedFrom(*nativeType));
    ScriptingGetComponentsArgs args;
    args.gameObject = &gameObject;
    args.type = type;
    args.single = true;
    args.includeInactive = true;
    args.elementTypeFromSearch = true;
    return ScriptingGetComponentsOfType(args, exception);
}

ScriptingObjectPtr ScriptingGetComponentByName(GameObject& gameObject, const char* className)
{
    // No name names no component; the type and script lookups cannot take one.
    if (className == nullptr)
        return nullptr;
    const TypeInfo* nativeType = FindTypeByName(className);
    // A native type that is not a component does not end the search: its name may still belong to
    // a script, so it falls through to the script lookup.
    if (nativeType != nullptr && IsDerivedFrom(*nativeType, Zeroza::Component::GetTypeInfo()))
        return GetOrCreateScriptingWrapper(gameObject.FindComponentDerivedFrom(*nativeType));

    // One not yet awoken may list components gone or held elsewhere.
    gameObject.SettleLoadedComponents();
    MonoScript* script = FindMonoScriptByName(className);
    ScriptingClassPtr scriptClass = script != nullptr ? script->GetClass() : nullptr;
    // Fallback when no script asset gives a class: the attached scripts are compared by their
    // recorded full class name, and the first match with a non-null class supplies it. An empty
    // name is kept out so that it cannot equal an empty recorded one.
    for (int32_t i = 0; i < gameObject.GetComponentCount() && scriptClass == nullptr && className[0] != '\0'; ++i)
    {
        Zeroza::Component* component = gameObject.ComponentAt(i);
        if (component->Is<MonoBehaviour>() &&
            static_cast<MonoBehaviour*>(component)->GetManagedRef().GetScriptFullClassName() == className)
            scriptClass = static_cast<MonoBehaviour*>(component)->GetClass();
    }
    if (scriptClass == nullptr)
        return nullptr;
    for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Zeroza::Component* component = gameObject.ComponentAt(i);
        if (!component->Is<MonoBehaviour>())
            continue;
        ScriptingObjectPtr instance = static_cast<MonoBehaviour*>(component)->GetInstance();
        // Tests the class of the live instance, so a script derived from the named class matches
        // as well. Components without an instance are passed over, and the instance is returned as
        // it is.
        if (instance != nullptr && IsOrDerives(ScriptingObjectGetClass(instance), scriptClass))
            return instance;
    }
    return nullptr;
}

// Climbs from the class to its nearest ancestor whose name is also a suitable native type. For a
// script class Enemy derived from MonoBehaviour, with no native type called Enemy, the second step
// finds MonoBehaviour. A class outside the engine's object hierarchy never enters the loop and
// gives null.
const TypeInfo* GetNativeTypeForManagedClass(ScriptingClassPtr klass)
{
    const CoreScriptingClasses& core = *GetCoreScriptingClasses();
    for (ScriptingClassPtr c = klass; IsOrDerives(c, core.object); c = ScriptingClassGetParent(c))
    {
        const char* name = ScriptingClassGetName(c);
        // The namespace is compared too, so a script's own class called ScriptableObject is not
        // renamed by its name alone.
        if (std::strcmp(name, "ScriptableObject") == 0 && std::strcmp(ScriptingClassGetNamespace(c), "ZerozaEngine") == 0)
            name = "MonoBehaviour";
        const TypeInfo* type = FindTypeByName(name);
        const bool wantScript = IsOrDerives(c, core.monoBehaviour) || IsOrDerives(c, core.scriptableObject);
        // Names can collide: a script class may share its name with an unrelated native type. Both
        // sides must agree on being a script, otherwise the climb goes on to the parent.
        if (type != nullptr && IsDerivedFrom(*type, MonoBehaviour::GetTypeInfo()) == wantScript)
            return type;
    }
    return nullptr;
}

ScriptingArrayPtr FindAllObjectsOfType(ScriptingObjectPtr type, int32_t mode, bool includeInactive)
{
    ScriptingClassPtr klass = type != nullptr ? ScriptingClassFromSystemType(type) : nullptr;
    if (klass == nullptr)
    {
        LogScriptFormat(kLogError, 0, "FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    // This type can be wider than the class asked for, since script classes resolve to
    // MonoBehaviour. The wrapper's class is therefore tested again in the loop below.
    const TypeInfo* nativeType = GetNativeTypeForManagedClass(klass);
    if (nativeType == nullptr)
    {
        LogScriptFormat(kLogError, 0, "FindAllObjectsOfType: The type has to be derived from ZerozaEngine.Object. Type is %s.",
                        ScriptingClassGetName(klass));
        return nullptr;
    }
    if (ScriptingClassIsGeneric(klass))
    {
        LogScriptFormat(kLogError, 0, "FindAllObjectsOfType: The type cannot be a generic type definition. Type is %s.",
                        ScriptingClassGetName(klass));
        return nullptr;
    }
    dynamic_array<Object*> objects(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(*nativeType, objects, true);
    dynamic_array<ScriptingObjectPtr> kept(MemLabelId::TempAlloc);
    for (Object* object : objects)
    {
        if (mode != kFindObjectsAll && (object->GetHideFlags() & kHideFlagDontSave) != 0)
            continue;
        // Persistence and activity matter in this mode alone. An inactive object without the flag
        // above is kept in mode 0, but in mode 1 it needs includeInactive.
        if (mode == kFindObjectsInScene && (object->IsPersistent() || (!includeInactive && !IsActiveForFind(*object))))
            continue;
        // Comes after the cheaper native tests, so objects rejected by them get no wrapper on
        // account of this query.
        ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(object);
        if (wrapper != nullptr && IsOrDerives(ScriptingObjectGetClass(wrapper), klass))
            kept.push_back(wrapper);
    }
    // Created after filtering, because the length is fixed at creation and must equal the number
    // kept.
    ScriptingArrayPtr array = ScriptingArrayNew(klass, kReferenceSize, kept.size());
    // No array (the heap is full): null, no slot written.
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
        ArraySetObjectElement(array, static_cast<int64_t>(i), kept[i]);
    return array;
}

// Slot i takes the wrapper of objects[i], with no filtering or compaction, so the array length
// equals count when creation succeeds.
ScriptingArrayPtr ScriptingObjectArrayFromList(Object* const* objects, size_t count, ScriptingClassPtr elementClass)
{
    ScriptingArrayPtr array = ScriptingArrayNew(elementClass, kReferenceSize, count);
    // No array (no class, or too many elements): null, no slot written.
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
        ArraySetObjectElement(array, static_cast<int64_t>(i), GetOrCreateScriptingWrapper(objects[i]));
    return array;
}

ScriptingArrayPtr ScriptingStringArrayFromCStrings(const dynamic_array<const char*>& strings)
{
    ScriptingArrayPtr array = ScriptingArrayNew(GetMonoManagerCommonClasses().string, kReferenceSize, strings.size());
    // No array (no string class): null, no slot written.
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
        ArraySetObjectElement(array, static_cast<int64_t>(i), reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew(strings[i])));
    return array;
}

// Stores through the write barrier so the garbage collector learns of the new reference, which a
// plain pointer write could hide from it. Neither the index nor the value's class is checked here:
// callers keep the index below the array length and pass values that fit the element class.
void ArraySetObjectElement(ScriptingArrayPtr array, int64_t index, ScriptingObjectPtr value)
{
    ScriptingWriteBarrier(ScriptingArrayElementPtr(array, kReferenceSize, index), value);
}
