// The internal calls of the managed Behaviour and Component classes.
#include "bindings/frame/WrapperFrame.h"
#include "bindings/gameobjects/GameObjectCalls.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/scripts/ComponentQueries.h"

namespace
{
using Zeroza::Component;

// The receiver resolves as any Component, not just a Behaviour, because GetEnabled and SetEnabled
// are called through Component. The body takes a reference, so it can run only once the receiver
// has resolved.
bool Behaviour_get_enabled(ScriptingObjectPtr self)
{
    return RunWithReceiver<Component>(self, [](Component& component, ScriptingExceptionPtr&) { return component.GetEnabled(); });
}

void Behaviour_set_enabled(ScriptingObjectPtr self, bool value)
{
    RunWithReceiver<Component>(self, [&](Component& component, ScriptingExceptionPtr&) { component.SetEnabled(value); });
}

// Needs a real Behaviour, unlike the enabled pair. The answer is whether the behaviour is
// registered with its manager; nothing here combines an enabled flag with the game object's active
// state.
bool Behaviour_get_isActiveAndEnabled(ScriptingObjectPtr self)
{
    return RunWithReceiver<Behaviour>(self,
                                      [](Behaviour& behaviour, ScriptingExceptionPtr&) { return behaviour.IsRegisteredWithManager(); });
}

// The component's game object; null, with the refusal in the record, for a component on none.
GameObject* AttachedOwner(Component& component, ScriptingExceptionPtr& exception)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    // The exception is only recorded, not thrown, so control goes back to the caller, which must
    // test for null before using the result.
    if (gameObject == nullptr)
        exception = ScriptingCreateZerozaException("The component is not attached to any game object!");
    return gameObject;
}

// Null has two meanings for the caller: with an exception recorded the component is detached,
// without one its game object has no transform.
ScriptingObjectPtr Component_get_transform(ScriptingObjectPtr self)
{
    return RunWithReceiver<Component>(self, [](Component& component, ScriptingExceptionPtr& exception) -> ScriptingObjectPtr {
        GameObject* gameObject = AttachedOwner(component, exception);
        // Null for a loaded game object without a transform, never another component.
        return gameObject != nullptr ? GetOrCreateScriptingWrapper(gameObject->GetTransform()) : nullptr;
    });
}

// A detached component is not refused here as it is in get_transform: its null game object goes
// straight to the wrapper lookup and no exception is recorded.
ScriptingObjectPtr Component_get_gameObject(ScriptingObjectPtr self)
{
    return RunWithReceiver<Component>(
        self, [](Component& component, ScriptingExceptionPtr&) { return GetOrCreateScriptingWrapper(component.GetGameObjectPtr()); });
}

// The owner of a resolved receiver; null (and a pending exception) otherwise.
GameObject* ResolveOwner(ScriptingObjectArgument& receiver, ScriptingExceptionPtr& exception)
{
    // Null comes about in two ways: the receiver did not resolve, or it resolved to a component on
    // no game object. The second leaves the exception empty, so a caller that must report it has
    // to check for that itself.
    Component* component = ResolveReceiver<Component>(receiver, exception);
    return component != nullptr ? component->GetGameObjectPtr() : nullptr;
}

void Component_GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* pastResultSlot)
{
    // RunWrapper with a receiver resolved by hand, since the result slot has to be written even
    // when there is no component to run on.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        GameObject* gameObject = ResolveOwner(receiver, exception);
        ScriptingObjectPtr result = nullptr;
        // An exception left by the failed resolution is kept. Only an empty one, meaning a
        // detached component, is filled in with a null reference exception.
        if (gameObject != nullptr)
            result = ScriptingGetComponentFastPath(*gameObject, type, exception);
        else if (exception.IsEmpty())
            exception = ScriptingCreateBareNullReferenceException();
        // Reached on success and refusal alike, so the slot receives null instead of keeping what
        // it held before the call.
        WriteFastPathResult(pastResultSlot, result);
    });
}

// A detached component yields plain null with no exception, unlike the fast path above. The name
// is converted only once there is a game object to search.
ScriptingObjectPtr Component_GetComponent(ScriptingObjectPtr self, ScriptingStringPtr typeName)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingObjectPtr {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(typeName);
        GameObject* gameObject = ResolveOwner(receiver, exception);
        return gameObject != nullptr ? ScriptingGetComponentByName(*gameObject, name.EnsureConvertedName()) : nullptr;
    });
}

// Without a game object the caller's list would keep an earlier query's components as if found again.
void Component_GetComponentsForListInternal(ScriptingObjectPtr self, ScriptingObjectPtr type, ScriptingObjectPtr resultList)
{
    RunWithReceiver<Component>(self, [&](Component& component, ScriptingExceptionPtr& exception) {
        // The query's return value is dropped: the components reach the script through resultList.
        if (GameObject* gameObject = AttachedOwner(component, exception))
            RunComponentQuery(*gameObject, type, resultList, ComponentQueryFlags{.typedResultArray = false}, exception);
    });
}

// The route is a template argument, so one body serves the three message calls in the table. The
// last int32_t is taken but not read, and for a detached component the message is dropped without
// an exception.
template<ScriptMessageRoute route>
void Component_Message(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int32_t)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument name(methodName);
        if (GameObject* gameObject = ResolveOwner(receiver, exception))
            SendScriptMessage(*gameObject, route, name, value);
    });
}

// Calls are paired with managed methods by these strings, so renaming a method on the managed side
// needs the same change here.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Behaviour::get_enabled", Entry(&Behaviour_get_enabled)},
    {"ZerozaEngine.Behaviour::set_enabled", Entry(&Behaviour_set_enabled)},
    {"ZerozaEngine.Behaviour::get_isActiveAndEnabled", Entry(&Behaviour_get_isActiveAndEnabled)},
    {"ZerozaEngine.Component::get_transform", Entry(&Component_get_transform)},
    {"ZerozaEngine.Component::get_gameObject", Entry(&Component_get_gameObject)},
    {"ZerozaEngine.Component::GetComponentFastPath", Entry(&Component_GetComponentFastPath)},
    {"ZerozaEngine.Component::GetComponent", Entry(&Component_GetComponent)},
    {"ZerozaEngine.Component::GetComponentsForListInternal", Entry(&Component_GetComponentsForListInternal)},
    {"ZerozaEngine.Component::SendMessageUpwards", Entry(&Component_Message<ScriptMessageRoute::Upwards>)},
    {"ZerozaEngine.Component::SendMessage", Entry(&Component_Message<ScriptMessageRoute::Self>)},
    {"ZerozaEngine.Component::BroadcastMessage", Entry(&Component_Message<ScriptMessageRoute::Broadcast>)},
};
}
