// The internal calls of the managed GameObject class.
#include <string>
#include <string_view>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/gameobjects/ComponentAddition.h"
#include "bindings/gameobjects/GameObjectCalls.h"
#include "bindings/gameobjects/GameObjectTags.h"
#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/Scene.h"
#include "objects/managers/TagManager.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectLog.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/scripts/ComponentQueries.h"

namespace
{
// Stands in for a null name only. An empty string is not null and is passed on as given.
constexpr const char* kDefaultGameObjectName = "New Game Object";

// Without a managed object to bind no game object is made.
void GameObject_Internal_CreateGameObject(ScriptingObjectPtr managed, ScriptingStringPtr name)
{
    // The null test comes before creation, so a refused call leaves no native game object behind
    // without a managed owner.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument nameArgument(name);
        if (managed == nullptr)
        {
            exception = ScriptingCreateBareNullReferenceException();
            return;
        }
        // The text may point into nameArgument, which must therefore stay alive until the game
        // object has been created. It is passed as a C string, so a name with an embedded NUL ends
        // there.
        const char* text = nameArgument.IsNull() ? kDefaultGameObjectName : nameArgument.EnsureConverted().c_str();
        // The script has already constructed the managed object, so the new native one is attached
        // to it instead of getting a wrapper of its own. Transform is asked for by name, which
        // gives game objects made here one from the start; loaded ones may lack it.
        AttachScriptingWrapper(managed, &CreateGameObjectWithComponents(text, {"Transform"}));
    });
}

// The path search answers with a Transform, so a hit is mapped to its game object before wrapping,
// and a miss is passed on as null without an exception.
ScriptingObjectPtr GameObject_Find(ScriptingStringPtr path)
{
    return RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument pathArgument(path);
        Transform* found = FindGameObjectByPath(pathArgument.EnsureConvertedName());
        return GetOrCreateScriptingWrapper(found != nullptr ? found->GetGameObjectPtr() : nullptr);
    });
}

ScriptingObjectPtr GameObject_FindGameObjectWithTag(ScriptingStringPtr tagName)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingObjectPtr {
        ScriptingStringArgument name(tagName);
        // A name that is no tag ends in an exception, while a valid tag that no game object
        // carries is an ordinary miss. The returned number means something only while the
        // exception is empty, hence the test before the search.
        const uint32_t tag = TagFromNameOrException(name.EnsureConverted().view(), exception);
        return exception.IsEmpty() ? GetOrCreateScriptingWrapper(FindFirstGameObjectWithTag(tag)) : nullptr;
    });
}

ScriptingArrayPtr GameObject_FindGameObjectsWithTag(ScriptingStringPtr tagName)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingArrayPtr {
        ScriptingStringArgument name(tagName);
        const uint32_t tag = TagFromNameOrException(name.EnsureConverted().view(), exception);
        // Null goes back only together with the exception. A valid tag without matches carries on
        // and reaches the array builder with a count of 0.
        if (!exception.IsEmpty())
            return nullptr;
        // The list lives in temporary memory and ends with this lambda, so its pointers have to be
        // turned into the managed array before returning.
        dynamic_array<GameObject*> found(MemLabelId::TempAlloc);
        CollectGameObjectsWithTag(tag, found);
        // The cast reads an array of GameObject* as Object* without adjusting any pointer. It
        // holds only while the Object part sits at the very start of a GameObject; a base class
        // placed before it would break this. The class passed last makes the elements GameObject
        // rather than plain Object.
        return ScriptingObjectArrayFromList(reinterpret_cast<Object* const*>(found.data()), found.size(),
                                            GetScriptingClassForNativeType(GameObject::GetTypeInfo()));
    });
}

// The shared path of the type queries below, which differ only in their flags. A flag a caller
// does not name keeps the default from ComponentQueryFlags, so changing a default there changes
// these calls as well. The fast path does not come through here.
ScriptingObjectPtr Query(ScriptingObjectPtr self, ScriptingObjectPtr type, ScriptingObjectPtr list, const ComponentQueryFlags& flags)
{
    return RunWithReceiver<GameObject>(self, [&](GameObject& gameObject, ScriptingExceptionPtr& exception) {
        return RunComponentQuery(gameObject, type, list, flags, exception);
    });
}

// Also bound to TryGetComponentInternal, so both managed calls give the same answer. Without the
// recursive flag being set, the search is not asked to leave this game object.
ScriptingObjectPtr GameObject_GetComponent(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    return Query(self, type, nullptr, ComponentQueryFlags{.single = true});
}

// Direction is left at its default here; the parent variant below differs from this one only in
// setting it.
ScriptingObjectPtr GameObject_GetComponentInChildren(ScriptingObjectPtr self, ScriptingObjectPtr type, bool includeInactive)
{
    return Query(self, type, nullptr, ComponentQueryFlags{.recursive = true, .single = true, .includeInactive = includeInactive});
}

// Direction 1 is the upward search, as the mapping of upwards in GetComponentsInternal shows.
ScriptingObjectPtr GameObject_GetComponentInParent(ScriptingObjectPtr self, ScriptingObjectPtr type, bool includeInactive)
{
    return Query(self, type, nullptr,
                 ComponentQueryFlags{.recursive = true, .single = true, .includeInactive = includeInactive, .direction = 1});
}

ScriptingObjectPtr GameObject_GetComponentsInternal(ScriptingObjectPtr self, ScriptingObjectPtr type, bool typedResultArray,
                                                    bool recursive, bool includeInactive, bool upwards, ScriptingObjectPtr list)
{
    // With recursive and upwards both true this gives the flags of GetComponentInParent without
    // single. Direction is set from upwards even when recursive is false. The list may come from
    // the script, which the other callers of Query replace with null.
    return Query(self, type, list,
                 ComponentQueryFlags{.recursive = recursive,
                                     .includeInactive = includeInactive,
                                     .direction = upwards ? 1 : 0,
                                     .typedResultArray = typedResultArray});
}

// Serves both GetComponentFastPath and TryGetComponentFastPath. The result travels through
// pastResultSlot, not as a return value.
void GameObject_GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* pastResultSlot)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception);
        // The slot is written even when the receiver did not resolve, so it then holds null beside
        // the pending exception. No further exception is needed as in the Component version,
        // because the receiver is itself the game object and there is no detached case.
        WriteFastPathResult(pastResultSlot,
                            gameObject != nullptr ? ScriptingGetComponentFastPath(*gameObject, type, exception) : nullptr);
    });
}

// The name is converted only after the receiver has resolved; with an unresolved one the call
// returns null and leaves the exception set by the resolution.
ScriptingObjectPtr GameObject_GetComponentByName(ScriptingObjectPtr self, ScriptingStringPtr typeName)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingObjectPtr {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(typeName);
        GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception);
        return gameObject != nullptr ? ScriptingGetComponentByName(*gameObject, name.EnsureConvertedName()) : nullptr;
    });
}

ScriptingObjectPtr GameObject_AddComponentInternal(ScriptingObjectPtr self, ScriptingStringPtr className)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingObjectPtr {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(className);
        GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception);
        if (gameObject == nullptr)
            return nullptr;
        // Null marks a name that cannot be used as a C string. For example, a name of "Light", a
        // NUL and "X" would read as "Light" and add the wrong component, so it must not reach
        // AddComponentByName.
        const char* text = name.EnsureConvertedName();
        if (text == nullptr)
        {
            // Cut at its NUL the name could be a class that exists: refused as the lookup refuses.
            LogFormat(kLogError, "Can't add component because class '%s' doesn't exist!",
                      ScriptingNameForMessage(name.EnsureConverted().view()).c_str());
            // The script sees null and no exception; the log line is the only sign of the refusal.
            return nullptr;
        }
        return GetOrCreateScriptingWrapper(AddComponentByName(*gameObject, text));
    });
}

ScriptingObjectPtr GameObject_Internal_AddComponentWithType(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    // Refusals inside AddComponentWithType are logged and come back as null, without an exception.
    // Adding required components can run an awake that destroys this very game object, so
    // gameObject must not be touched once the call has returned.
    return RunWithReceiver<GameObject>(self, [&](GameObject& gameObject, ScriptingExceptionPtr&) {
        return GetOrCreateScriptingWrapper(AddComponentWithType(gameObject, type));
    });
}

// A loaded game object keeps only the components it could resolve: it may have
// no transform at all, and then no other component stands in for one.
ScriptingObjectPtr GameObject_get_transform(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(self, [](GameObject& gameObject, ScriptingExceptionPtr&) {
        return GetOrCreateScriptingWrapper(gameObject.GetTransform());
    });
}

int32_t GameObject_get_layer(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(
        self, [](GameObject& gameObject, ScriptingExceptionPtr&) { return static_cast<int32_t>(gameObject.GetLayer()); });
}

void GameObject_set_layer(ScriptingObjectPtr self, int32_t layer)
{
    // No range check is made here, and the cast turns a negative layer into a large number: -1
    // arrives as 4294967295. Any limit has to be enforced by SetLayer.
    RunWithReceiver<GameObject>(
        self, [&](GameObject& gameObject, ScriptingExceptionPtr&) { gameObject.SetLayer(static_cast<uint32_t>(layer)); });
}

// Bound to get_active as well as get_activeInHierarchy. As set_active goes to SetActive, reading
// active back gives the state in the hierarchy, not necessarily the value just set.
bool GameObject_get_activeInHierarchy(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(
        self, [](GameObject& gameObject, ScriptingExceptionPtr&) { return gameObject.IsActiveInHierarchy(); });
}

// Reads the game object's own state, without asking about the hierarchy as the call above does.
bool GameObject_get_activeSelf(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(self, [](GameObject& gameObject, ScriptingExceptionPtr&) { return gameObject.IsActive(); });
}

void GameObject_SetActive(ScriptingObjectPtr self, bool active)
{
    RunWithReceiver<GameObject>(self, [&](GameObject& gameObject, ScriptingExceptionPtr&) { gameObject.SetActive(active); });
}

// Handed to a native method of its own, so it is not the same as SetActive, to which set_active is
// bound.
void GameObject_SetActiveRecursively(ScriptingObjectPtr self, bool active)
{
    RunWithReceiver<GameObject>(self,
                                [&](GameObject& gameObject, ScriptingExceptionPtr&) { gameObject.SetActiveRecursively(active); });
}

bool GameObject_get_isStatic(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(self, [](GameObject& gameObject, ScriptingExceptionPtr&) { return gameObject.IsStatic(); });
}

bool GameObject_get_isStaticBatchable(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(
        self, [](GameObject& gameObject, ScriptingExceptionPtr&) { return gameObject.IsStaticBatchable(); });
}

// Static flags have no effect in the player; only the receiver is checked.
void GameObject_set_isStatic(ScriptingObjectPtr self, bool)
{
    RunWithReceiver<GameObject>(self, [](GameObject&, ScriptingExceptionPtr&) {});
}

ScriptingStringPtr GameObject_get_tag(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(self, [](GameObject& gameObject, ScriptingExceptionPtr&) {
        const TagManager* manager = GetTagManager();
        if (manager == nullptr)
        {
            // Only a missing manager is logged. A tag whose name comes back empty gives the same
            // "Undefined" further down, but silently.
            LogWithContext("Tag: the game object's tag has no name: there is no TagManager.", kLogError, gameObject);
            return ScriptingStringNew("Undefined");
        }
        // A loaded name may hold a NUL: cut there it would name another tag, or none.
        const std::string& name = manager->TagToString(gameObject.GetTag());
        // The length is passed explicitly so that the whole name survives: "Foo", a NUL and "Bar"
        // go out as 7 characters, where a C string would stop after 3.
        return name.empty() ? ScriptingStringNew("Undefined") : ScriptingStringNewLength(name.data(), int32_t(name.size()));
    });
}

void GameObject_set_tag(ScriptingObjectPtr self, ScriptingStringPtr tagName)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(tagName);
        GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception);
        if (gameObject == nullptr)
            return;
        // A bad name is logged against this game object instead of raising an exception as the
        // find calls do, so a script setting an unknown tag simply carries on.
        const uint32_t tag = TagFromNameOrLogError(name.EnsureConverted().view(), *gameObject);
        // The test has to come before the cast, which keeps only the low 16 bits: 65541 would be
        // stored as 5. Tested after narrowing, the unknown marker could pass for an ordinary tag.
        // When the name is unknown the game object keeps the tag it had.
        if (tag != TagManager::kUnknownTag)
            gameObject->SetTag(static_cast<uint16_t>(tag));
    });
}

bool GameObject_CompareTag(ScriptingObjectPtr self, ScriptingStringPtr tagName)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(tagName);
        GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception);
        // False here comes with the exception from the failed resolution, so it is not an answer
        // about the tag.
        if (gameObject == nullptr)
            return false;
        const uint32_t tag = TagFromNameOrLogError(name.EnsureConverted().view(), *gameObject);
        // The marker is ruled out first, so an unknown name compares as false whatever number the
        // game object holds. Names are turned into numbers once and the numbers compared, not the
        // strings.
        return tag != TagManager::kUnknownTag && tag == gameObject->GetTag();
    });
}

// Instantiated once for each route in the table: Upwards, Self and Broadcast. The trailing int32_t
// is not read, so what the script passes there has no effect on delivery.
template<ScriptMessageRoute route>
void GameObject_Message(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int32_t)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(methodName);
        if (GameObject* gameObject = ResolveReceiver<GameObject>(receiver, exception))
            SendScriptMessage(*gameObject, route, name, value);
    });
}

// The scene goes back as its integer handle through the pointer. The write happens inside the
// receiver's body, so when the receiver does not resolve, *scene is left as the caller set it.
void GameObject_get_scene_Injected(ScriptingObjectPtr self, int32_t* scene)
{
    RunWithReceiver<GameObject>(self, [&](GameObject& gameObject, ScriptingExceptionPtr&) {
        Transform* transform = gameObject.GetTransform();
        // The scene is known only through the transform. A game object without a transform
        // therefore reports handle 0, the same as one whose transform has no scene record.
        Scene* record = transform != nullptr ? transform->GetSceneHandle() : nullptr;
        *scene = record != nullptr ? record->handle : 0;
    });
}

uint64_t GameObject_get_sceneCullingMask(ScriptingObjectPtr self)
{
    return RunWithReceiver<GameObject>(
        self, [](GameObject& gameObject, ScriptingExceptionPtr&) { return gameObject.GetSceneCullingMask(); });
}

// Several managed names share one function: both fast path calls, GetComponent with
// TryGetComponentInternal, get_active with get_activeInHierarchy, and set_active with SetActive.
// Changing one of those functions changes both of its managed methods. The strings must match the
// managed class and method names exactly.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.GameObject::Internal_CreateGameObject", Entry(&GameObject_Internal_CreateGameObject)},
    {"ZerozaEngine.GameObject::Find", Entry(&GameObject_Find)},
    {"ZerozaEngine.GameObject::FindGameObjectWithTag", Entry(&GameObject_FindGameObjectWithTag)},
    {"ZerozaEngine.GameObject::FindGameObjectsWithTag", Entry(&GameObject_FindGameObjectsWithTag)},
    {"ZerozaEngine.GameObject::GetComponent", Entry(&GameObject_GetComponent)},
    {"ZerozaEngine.GameObject::GetComponentFastPath", Entry(&GameObject_GetComponentFastPath)},
    {"ZerozaEngine.GameObject::TryGetComponentFastPath", Entry(&GameObject_GetComponentFastPath)},
    {"ZerozaEngine.GameObject::GetComponentByName", Entry(&GameObject_GetComponentByName)},
    {"ZerozaEngine.GameObject::GetComponentInChildren", Entry(&GameObject_GetComponentInChildren)},
    {"ZerozaEngine.GameObject::GetComponentInParent", Entry(&GameObject_GetComponentInParent)},
    {"ZerozaEngine.GameObject::GetComponentsInternal", Entry(&GameObject_GetComponentsInternal)},
    {"ZerozaEngine.GameObject::TryGetComponentInternal", Entry(&GameObject_GetComponent)},
    {"ZerozaEngine.GameObject::AddComponentInternal", Entry(&GameObject_AddComponentInternal)},
    {"ZerozaEngine.GameObject::Internal_AddComponentWithType", Entry(&GameObject_Internal_AddComponentWithType)},
    {"ZerozaEngine.GameObject::get_transform", Entry(&GameObject_get_transform)},
    {"ZerozaEngine.GameObject::get_layer", Entry(&GameObject_get_layer)},
    {"ZerozaEngine.GameObject::set_layer", Entry(&GameObject_set_layer)},
    {"ZerozaEngine.GameObject::get_active", Entry(&GameObject_get_activeInHierarchy)},
    {"ZerozaEngine.GameObject::get_activeInHierarchy", Entry(&GameObject_get_activeInHierarchy)},
    {"ZerozaEngine.GameObject::get_activeSelf", Entry(&GameObject_get_activeSelf)},
    {"ZerozaEngine.GameObject::set_active", Entry(&GameObject_SetActive)},
    {"ZerozaEngine.GameObject::SetActive", Entry(&GameObject_SetActive)},
    {"ZerozaEngine.GameObject::SetActiveRecursively", Entry(&GameObject_SetActiveRecursively)},
    {"ZerozaEngine.GameObject::get_isStatic", Entry(&GameObject_get_isStatic)},
    {"ZerozaEngine.GameObject::get_isStaticBatchable", Entry(&GameObject_get_isStaticBatchable)},
    {"ZerozaEngine.GameObject::set_isStatic", Entry(&GameObject_set_isStatic)},
    {"ZerozaEngine.GameObject::get_tag", Entry(&GameObject_get_tag)},
    {"ZerozaEngine.GameObject::set_tag", Entry(&GameObject_set_tag)},
    {"ZerozaEngine.GameObject::CompareTag", Entry(&GameObject_CompareTag)},
    {"ZerozaEngine.GameObject::SendMessageUpwards", Entry(&GameObject_Message<ScriptMessageRoute::Upwards>)},
    {"ZerozaEngine.GameObject::SendMessage", Entry(&GameObject_Message<ScriptMessageRoute::Self>)},
    {"ZerozaEngine.GameObject::BroadcastMessage", Entry(&GameObject_Message<ScriptMessageRoute::Broadcast>)},
    {"ZerozaEngine.GameObject::get_scene_Injected", Entry(&GameObject_get_scene_Injected)},
    {"ZerozaEngine.GameObject::get_sceneCullingMask", Entry(&GameObject_get_sceneCullingMask)},
};
}
