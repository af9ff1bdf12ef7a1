/*
 * Delivers a message by method name to a game object's script components, and schedules, cancels
 * and queries delayed calls by name. The broadcast and upwards sends walk the hierarchy and hand
 * each game object to SendMessageToScripts, which looks the method up through
 * FindMethodByNameCached and runs it on the behaviour. Since a receiver can destroy objects or
 * change components, instance ids are taken before a call and looked up again after it. Delayed
 * calls share one callback, RunInvoke; cancels and queries match on that function pointer and the
 * behaviour's id.
 */
#include "scripting/scripts/ScriptMessages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/ScriptLog.h"
#include "scripting/scripts/ScriptMethodInvocation.h"
#include "scripting/scripts/SendMessageQueue.h"

namespace
{
    // Delayed invokes run in the fixed-step and frame passes.
    constexpr int32_t kInvokeMode = kRunFixedFrameRate | kRunDynamicFrameRate;

    // Compares the runtime type index for equality, so a component of a native type derived from
    // MonoBehaviour does not count.
    bool IsExactlyScriptComponent(const Object& object)
    {
        return object.GetRuntimeTypeIndex() == MonoBehaviour::GetTypeInfo().runtimeTypeIndex;
    }

    bool HasLiveInstance(const MonoBehaviour& behaviour)
    {
        return behaviour.GetInstance() != nullptr && behaviour.IsInstanceBound();
    }

    // The delayed-call callback. The method is looked up when the call comes due, not when it was
    // scheduled, so a name that matches no parameterless method, or a behaviour without a live
    // instance by then, simply does nothing.
    int32_t RunInvoke(Object* object, void* methodName)
    {
        auto* behaviour = static_cast<MonoBehaviour*>(object);
        if (methodName == nullptr || !HasLiveInstance(*behaviour))
            return 1;
        ScriptingMethodPtr method =
            ScriptingFindMethodInClassChain(behaviour->GetClass(), static_cast<const char*>(methodName), kFindParameterlessMethods);
        if (method != nullptr)
            behaviour->InvokeMethodOrStartCoroutine(method, nullptr);
        return 1;
    }

    // A null name, which InvokeDelayed keeps as it is, equals only itself.
    bool InvokeHasName(void* userData, void* name)
    {
        if (userData == nullptr || name == nullptr)
            return userData == name;
        return std::strcmp(static_cast<const char*>(userData), static_cast<const char*>(name)) == 0;
    }

    // A receiver may destroy the game object it was sent to, which frees it.
    bool StillExists(const GameObject& gameObject, int32_t instanceID)
    {
        // Only the address is compared; nothing is read through the reference, which may already
        // be freed. The id therefore has to be taken before the message is sent.
        return Object::IDToPointer(instanceID) == &gameObject;
    }

    GameObject* FindActiveGameObjectByPath(const char* path)
    {
        Transform* transform = FindGameObjectByPath(path);
        return transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
    }

    bool SendQueuedMessageToScripts(GameObject* gameObject, const char* methodName, ScriptingObjectPtr argument)
    {
        return SendMessageToScripts(*gameObject, methodName, argument);
    }

    void InstallSendMessageTargets(void*) { InstallScriptSendMessageTargets(); }
    void RemoveSendMessageTargets(void*) { SetSendMessageTargets({}); }
    AutoInitializeAndCleanup gSendMessageTargets(InstallSendMessageTargets, RemoveSendMessageTargets, 0);
}

void InstallScriptSendMessageTargets()
{
    SetSendMessageTargets({&FindActiveGameObjectByPath, &SendQueuedMessageToScripts});
}

bool SendMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    if (!gameObject.IsActiveInHierarchy())
        return false;
    // The restriction only produces a warning: the message is still delivered below.
    if ((GetObjectCallbackRestrictionFlags() & kObjectCallbackRestrictedDuringAwake) != 0)
        LogScriptFormat(kLogScriptingWarning, gameObject.GetInstanceID(),
                        "SendMessage cannot be called during Awake, CheckConsistency, or OnValidate. (%.*s: %.*s)", kQuotedStoredNameLength,
                        gameObject.GetName(), kQuotedStoredNameLength, methodName);
    const int32_t gameObjectID = gameObject.GetInstanceID();
    // By ids taken first: a receiver that destroys its own component shifts the list.
    std::vector<int32_t> scripts;
    for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (Zeroza::Component* component = gameObject.ComponentAt(i); IsExactlyScriptComponent(*component))
            scripts.push_back(component->GetInstanceID());
    }
    bool received = false;
    for (int32_t id : scripts)
    {
        auto* behaviour = dynamic_instanceID_cast<MonoBehaviour>(id);
        // An earlier receiver may have destroyed this component or its managed instance, so each
        // id is checked again right before its call.
        if (behaviour == nullptr || behaviour->GetGameObjectPtr() != &gameObject || !HasLiveInstance(*behaviour))
            continue;
        ScriptingMethodPtr method = FindMethodByNameCached(behaviour->GetClass(), methodName);
        if (method == nullptr)
            continue;
        behaviour->InvokeMethodOrStartCoroutine(method, argument);
        received = true;
        // The next turn of the loop would compare against a freed game object. The answer is true
        // because this receiver has just run.
        if (Object::IDToPointer(gameObjectID) == nullptr)
            return true;
    }
    return received;
}

bool BroadcastMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    // Depth first with a stack of its own: a loaded hierarchy can be deeper
    // than the call stack has room for levels. Children are taken by id once
    // their parent has had the message, and looked up when their turn comes.
    bool received = false;
    std::vector<int32_t> pending;
    for (GameObject* current = &gameObject;;)
    {
        const int32_t currentID = current->GetInstanceID();
        received |= SendMessageToScripts(*current, methodName, argument);
        // Children are read only after the send, so those a receiver adds or removes are taken as
        // they then stand.
        if (Transform* transform = StillExists(*current, currentID) ? current->GetTransform() : nullptr)
        {
            const std::vector<Transform*>& children = transform->GetChildren();
            // Pushed in reverse so that the first child is popped first. With children A and B the
            // stack holds B, A; A is taken, its own children go on top of B, and so A's whole
            // subtree gets the message before B.
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                pending.push_back((*child)->GetGameObjectPtr() != nullptr ? (*child)->GetGameObjectPtr()->GetInstanceID() : 0);
        }
        current = nullptr;
        while (current == nullptr && !pending.empty())
        {
            // Ids whose game object has been destroyed meanwhile, and the 0 pushed for a transform
            // without one, are skipped until a live game object turns up or the stack is empty.
            const int32_t id = pending.back();
            pending.pop_back();
            current = id != 0 ? dynamic_instanceID_cast<GameObject>(id) : nullptr;
        }
        if (current == nullptr)
            return received;
    }
}

bool SendMessageUpwardsToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    const int32_t gameObjectID = gameObject.GetInstanceID();
    bool received = SendMessageToScripts(gameObject, methodName, argument);
    if (!StillExists(gameObject, gameObjectID))
        return received;
    Transform* transform = gameObject.GetTransform();
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;)
    {
        GameObject* ancestor = parent->GetGameObjectPtr();
        if (ancestor == nullptr)
        {
            // A transform without a game object has no scripts to call, but the walk goes on
            // through it.
            parent = parent->GetParent();
            continue;
        }
        const int32_t ancestorID = ancestor->GetInstanceID();
        // Noted before the send, while `parent` is still known to be alive. If the ancestor held
        // it, the step up is read from whatever Transform the ancestor has afterwards.
        const bool held = ancestor->GetTransform() == parent;
        received |= SendMessageToScripts(*ancestor, methodName, argument);
        // Its transform, the next step up, went with it.
        if (!StillExists(*ancestor, ancestorID))
            break;
        // A receiver that gave it another Transform (a RectTransform) freed `parent`.
        Transform* current = held ? ancestor->GetTransform() : parent;
        parent = current != nullptr ? current->GetParent() : nullptr;
    }
    return received;
}

void InvokeDelayed(MonoBehaviour& behaviour, const char* methodName, float delay, float repeatRate)
{
    // The pending call outlives the caller's string, so it gets a copy of its own, with `free`
    // passed along to release it.
    char* name = methodName != nullptr ? strdup(methodName) : nullptr;
    ScheduleDelayedCall(&RunInvoke, behaviour.GetInstanceID(), name, &free, kInvokeMode, delay, repeatRate);
}

void CancelInvoke(MonoBehaviour& behaviour, const char* methodName)
{
    // InvokeHasName narrows the match to calls stored with this name; the const_cast is only for
    // the void* parameter, as the name is just compared.
    CancelDelayedCalls(behaviour.GetInstanceID(), &RunInvoke, &InvokeHasName, const_cast<char*>(methodName));
}

void CancelInvokeAll(MonoBehaviour& behaviour)
{
    // Without a comparison function the name plays no part: every pending RunInvoke call of this
    // behaviour goes, while delayed calls with other callbacks stay.
    CancelDelayedCalls(behaviour.GetInstanceID(), &RunInvoke, nullptr, nullptr);
}

bool IsInvoking(MonoBehaviour& behaviour, const char* methodName)
{
    return HasPendingDelayedCall(behaviour.GetInstanceID(), &RunInvoke, &InvokeHasName, const_cast<char*>(methodName));
}

bool IsInvokingAll(MonoBehaviour& behaviour)
{
    return HasPendingDelayedCall(behaviour.GetInstanceID(), &RunInvoke, nullptr, nullptr);
}
