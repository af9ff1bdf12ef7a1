/*
 * Starts, runs and stops the coroutines of a script behaviour. Starts by name, by enumerator or
 * from a method's result end in TryCreateAndRunCoroutine, which creates a counted record, appends
 * it to m_Coroutines and runs its first step before returning. A coroutine that ends within that
 * step therefore yields a null pointer, though the start succeeded. Stopping has two halves:
 * cancelling the delayed ContinueCoroutine calls filed under the behaviour's instance id, then
 * calling Stop on the listed records.
 */
#include <cstring>

#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/DelayedCallManager.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/Coroutine.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/ScriptLog.h"
#include "scripting/scripts/ScriptMethodInvocation.h"

namespace
{
    const char* GameObjectName(const MonoBehaviour& behaviour)
    {
        const GameObject* gameObject = behaviour.GetGameObjectPtr();
        return gameObject != nullptr ? gameObject->GetName() : "";
    }

    // Either phase flag is enough. A behaviour without a game object answers false, so its
    // coroutines are not refused on this ground.
    bool IsBeingDeactivated(const MonoBehaviour& behaviour)
    {
        const GameObject* gameObject = behaviour.GetGameObjectPtr();
        return gameObject != nullptr &&
               (gameObject->GetActivationPhase() & (GameObject::kDeactivatingChildren | GameObject::kDeactivatingComponents)) != 0;
    }

    // Walks the circular list from the oldest entry until it is back at the head, which is not an
    // entry itself. Callers that stop what they find search again from the start instead of
    // keeping a node across Stop.
    template<typename Predicate>
    Coroutine* FirstCoroutineWhere(ListHead& list, Predicate predicate)
    {
        for (ListNode* node = list.next; node != &list; node = node->next)
        {
            auto* coroutine = static_cast<Coroutine*>(node->owner);
            if (predicate(*coroutine))
                return coroutine;
        }
        return nullptr;
    }
}

// Returns whether the start succeeded, which is not the same as handing out a coroutine: true with
// null means it finished in its first step. The refusals return before `coroutine` is written, so
// callers must set it to null beforehand.
bool MonoBehaviour::TryCreateAndRunCoroutine(ScriptingObjectPtr enumerator, ScriptingMethodPtr startMethod, Coroutine*& coroutine)
{
    const SystemClassesRecord& common = GetMonoManagerCommonClasses();
    // Both are looked up on the enumerator's own class, and a missing one means the object cannot
    // be stepped. They are kept in the record for later steps.
    ScriptingMethodPtr moveNext = ScriptingObjectGetVirtualMethod(enumerator, common.iEnumeratorMoveNext);
    ScriptingMethodPtr current = ScriptingObjectGetVirtualMethod(enumerator, common.iEnumeratorGetCurrent);
    if (moveNext == nullptr || current == nullptr)
    {
        if (startMethod != nullptr)
            LogScriptFormat(kLogMessage, GetInstanceID(), "Coroutine '%s' couldn't be started!", ScriptingMethodGetName(startMethod));
        else
            LogScriptFormat(kLogMessage, GetInstanceID(), "Coroutine couldn't be started!");
        return false;
    }
    if (IsBeingDeactivated(*this))
    {
        if (startMethod != nullptr)
            LogScriptFormat(kLogError, GetInstanceID(), "Coroutine '%s' couldn't be started because the game object '%.*s' is being deactivated!",
                            ScriptingMethodGetName(startMethod), kQuotedStoredNameLength, GameObjectName(*this));
        else
            LogScriptFormat(kLogError, GetInstanceID(), "Coroutine couldn't be started because the game object '%.*s' is being deactivated!",
                            kQuotedStoredNameLength, GameObjectName(*this));
        return false;
    }
    // A method invoked by a delayed call runs on an inactive game object too;
    // a coroutine started there would step while nothing stops it.
    if (startMethod != nullptr && !IsGameObjectActive())
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Coroutine '%s' couldn't be started because the the game object '%.*s' is inactive!",
                        ScriptingMethodGetName(startMethod), kQuotedStoredNameLength, GameObjectName(*this));
        return false;
    }

    coroutine = new Coroutine();
    // The strong handle keeps the enumerator from being garbage collected while only native code
    // refers to it.
    coroutine->enumeratorHandle.AcquireStrong(enumerator);
    coroutine->startMethod = startMethod;
    coroutine->moveNextMethod = moveNext;
    coroutine->currentGetter = current;
    coroutine->behaviour = this;
    // This one reference belongs to the running method and keeps the record valid through Run,
    // even if the script stops the coroutine in its first step.
    coroutine->refCount = 1;
    // Listed before the first step, so that a stop call made by the script during that step can
    // find it.
    m_Coroutines.PushBack(coroutine->listNode);

    bool threw = false;
    try
    {
        coroutine->Run(&threw);
    }
    catch (...)
    {
        // A native throw out of the first step: the record is not handed out.
        coroutine->Release();
        coroutine = nullptr;
        throw;
    }
    // Read before Release, which may free the record. A count of 2 means something besides this
    // method still holds the coroutine, so it is handed out; a count of 1 means Release drops the
    // last reference and the pointer must be cleared. From Run onwards no member of the behaviour
    // is used, since the script may have destroyed it.
    const int32_t count = coroutine->refCount;
    coroutine->Release();
    if (count > 1)
        return true;
    coroutine = nullptr;
    return !threw;
}

Coroutine* MonoBehaviour::StartCoroutineFromMethodResult(ScriptingMethodPtr method, ScriptingObjectPtr result)
{
    // A method that does not return an enumerator was a plain call, so there is nothing to start.
    if (!ScriptMethodReturnsEnumerator(method))
        return nullptr;
    Coroutine* coroutine = nullptr;
    // The result can be ignored: the pointer stays null when the start is refused and is null
    // again when the coroutine has already ended.
    TryCreateAndRunCoroutine(result, method, coroutine);
    return coroutine;
}

Coroutine* MonoBehaviour::StartCoroutineByName(const char* name, ScriptingObjectPtr argument)
{
    // A null name (a null managed string) names no method.
    const char* shownName = name != nullptr ? name : "";
    if (!IsGameObjectActive())
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Coroutine '%.*s' couldn't be started because the the game object '%.*s' is inactive!",
                        kQuotedStoredNameLength, shownName, kQuotedStoredNameLength, GameObjectName(*this));
        return nullptr;
    }
    // The name is tested before the lookup, so a null one ends in the error below, logged as an
    // empty name.
    ScriptingMethodPtr method = GetInstance() != nullptr && name != nullptr ? FindMethodByNameCached(GetClass(), name) : nullptr;
    if (method == nullptr)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Coroutine '%.*s' couldn't be started!", kQuotedStoredNameLength, shownName);
        return nullptr;
    }
    return InvokeMethodOrStartCoroutine(method, argument);
}

ScriptingObjectPtr MonoBehaviour::StartCoroutineManaged(const char* name, ScriptingObjectPtr argument)
{
    return CreateManagedCoroutine(StartCoroutineByName(name, argument));
}

ScriptingObjectPtr MonoBehaviour::StartCoroutineManaged2(ScriptingObjectPtr enumerator)
{
    // Has to be checked here, because TryCreateAndRunCoroutine tests for an inactive game object
    // only when it is given a start method, and this path passes none.
    if (!IsGameObjectActive())
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Coroutine couldn't be started because the the game object '%.*s' is inactive!",
                        kQuotedStoredNameLength, GameObjectName(*this));
        return nullptr;
    }
    Coroutine* coroutine = nullptr;
    TryCreateAndRunCoroutine(enumerator, nullptr, coroutine);
    return CreateManagedCoroutine(coroutine);
}

void MonoBehaviour::StopCoroutine(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return;
    // A script may stop it through another component: its resumes are filed under its owner.
    // Only a running coroutine (still listed) has one; a finished one's may be gone.
    const MonoBehaviour* owner = coroutine->listNode.IsInList() && coroutine->behaviour != nullptr ? coroutine->behaviour : this;
    // If A runs the coroutine and the script calls this on B, the calls are cancelled under A's
    // id; B's id is used only when the coroutine is no longer listed or has no behaviour.
    CancelDelayedCalls(owner->GetInstanceID(), &ContinueCoroutine, &CoroutineMatches, coroutine);
    coroutine->Stop();
}

void MonoBehaviour::StopCoroutineFromEnumerator(ScriptingObjectPtr enumerator)
{
    if (enumerator == nullptr)
        return;
    // The matcher gets the address of the parameter, which is valid only until this method
    // returns.
    CancelDelayedCalls(GetInstanceID(), &ContinueCoroutine, &CoroutineMatchesEnumerator, &enumerator);
    // Each one: an enumerator started twice runs twice, and one of them waiting
    // on a nested enumerator or an operation has no resume the cancel reaches.
    auto runsIt = [&](Coroutine& c) { return c.GetEnumerator() == enumerator; };
    // The loop ends only because Stop takes the coroutine off the list; a Stop that left it there
    // would be found again forever.
    while (Coroutine* coroutine = FirstCoroutineWhere(m_Coroutines, runsIt))
        coroutine->Stop();
}

void MonoBehaviour::StopCoroutineByName(const char* name)
{
    // A null name (a null managed string) names no coroutine.
    if (name == nullptr)
        return;
    CancelDelayedCalls(GetInstanceID(), &ContinueCoroutine, &CoroutineMatchesMethodName, const_cast<char*>(name));
    // Each one: a coroutine waiting on a nested enumerator or an operation has
    // no resume under its name, and only stopping it ends that wait.
    auto hasName = [&](Coroutine& c) { return c.startMethod != nullptr && std::strcmp(ScriptingMethodGetName(c.startMethod), name) == 0; };
    while (Coroutine* coroutine = FirstCoroutineWhere(m_Coroutines, hasName))
        coroutine->Stop();
}

void MonoBehaviour::StopAllCoroutines()
{
    if (m_Coroutines.empty())
        return;
    // No matcher is passed, as the pending resumes of all this behaviour's coroutines are to go.
    CancelDelayedCalls(GetInstanceID(), &ContinueCoroutine, nullptr, nullptr);
    // Takes the head anew each round, so no node is held while Stop changes the list.
    while (ListNode* node = m_Coroutines.first())
        static_cast<Coroutine*>(node->owner)->Stop();
}
