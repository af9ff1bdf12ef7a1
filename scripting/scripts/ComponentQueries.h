#pragma once

// The native side of the managed component and object queries: components of
// a game object, its children or its parents by managed type, and every live
// object of a type. Main thread only.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

class GameObject;
class Object;
struct TypeInfo;

struct ScriptingGetComponentsArgs
{
    GameObject* gameObject = nullptr;
    // The managed System.Type searched for.
    ScriptingObjectPtr type = nullptr;
    // A managed List<T> filled instead of returning an array.
    ScriptingObjectPtr resultList = nullptr;
    bool recursive = false;
    bool single = false;
    bool includeInactive = false;
    // 0: the game object and its children; 1: it and its parents.
    int32_t direction = 0;
    // A returned array has the searched class as element class, else Component.
    bool elementTypeFromSearch = false;
};

// The first match, a new array of all, or null (nothing found, a list filled, or an exception set).
ScriptingObjectPtr ScriptingGetComponentsOfType(const ScriptingGetComponentsArgs& args, ScriptingExceptionPtr& exception);
ScriptingObjectPtr ScriptingGetComponentFastPath(GameObject& gameObject, ScriptingObjectPtr type, ScriptingExceptionPtr& exception);
// A native component class name, or a script class name ("Namespace.Class" or "Class").
ScriptingObjectPtr ScriptingGetComponentByName(GameObject& gameObject, const char* className);

// The native type a managed engine class stands for; a script class counts as MonoBehaviour.
const TypeInfo* GetNativeTypeForManagedClass(ScriptingClassPtr klass);

enum FindObjectsMode : int32_t
{
    kFindObjectsIncludingAssets = 0,
    kFindObjectsInScene = 1,
    kFindObjectsAll = 2,
};
ScriptingArrayPtr FindAllObjectsOfType(ScriptingObjectPtr type, int32_t mode, bool includeInactive);

// A new array of the element class holding the objects' wrappers in order.
ScriptingArrayPtr ScriptingObjectArrayFromList(Object* const* objects, size_t count, ScriptingClassPtr elementClass);
ScriptingArrayPtr ScriptingStringArrayFromCStrings(const dynamic_array<const char*>& strings);
void ArraySetObjectElement(ScriptingArrayPtr array, int64_t index, ScriptingObjectPtr value);
