#include "objects/managers/AsyncOperation.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "core/utilities/FirstThrow.h"
#include "objects/types/Object.h"

namespace
{
    AsyncOperation::CompletedEventRaiser gCompletedEventRaiser = nullptr;

    // The receiver's own handle, if any, is released first.
    void MoveManagedWrapper(ManagedGCHandle& from, ManagedGCHandle& to)
    {
        to.Release();
        to.handle = from.handle;
        to.kind = from.kind;
        ScriptingWriteBarrier(&to.cachedObject, from.cachedObject);
        from.handle = ManagedGCHandle::kNoHandle;
        from.kind = kGCHandleNone;
        ScriptingWriteBarrier(&from.cachedObject, nullptr);
    }
}

void AsyncOperation::SetCompletedEventRaiser(CompletedEventRaiser raiser)
{
    gCompletedEventRaiser = raiser;
}

AsyncOperation::~AsyncOperation()
{
    // Nothing can complete it any more: what waits on it is let go, not leaked.
    CancelCompletionCallback();
    ReleaseScriptingObject();
    SetFollowUp(nullptr);
}

void AsyncOperation::SetFollowUp(AsyncOperation* followUp)
{
    // A chain that comes back here would hold itself by its references for
    // good, and hand the completion round without anyone taking it.
    for (const AsyncOperation* next = followUp; next != nullptr; next = next->m_FollowUp)
    {
        if (next == this)
        {
            LogFormat(kLogError, "An asynchronous operation cannot be followed up by itself: the follow-up it has stays");
            return;
        }
    }
    if (followUp != nullptr)
        followUp->Retain();
    if (m_FollowUp != nullptr)
        m_FollowUp->Release();
    m_FollowUp = followUp;
}

void AsyncOperation::BindManagedWrapper(ScriptingObjectPtr wrapper)
{
    m_ManagedWrapper.Release();
    m_ManagedWrapper.AcquireStrong(wrapper);
}

void AsyncOperation::ReleaseScriptingObject()
{
    if (m_ManagedWrapper.HasHandle())
        m_ManagedWrapper.Release();
}

void AsyncOperation::SetCompletionCallback(CompletionCallback callback, Object* object, void* userData, ReleaseCallback release)
{
    CancelCompletionCallback();
    m_Completion = callback;
    m_UserData = userData;
    m_Release = release;
    SetCallbackObject(object);
}

void AsyncOperation::SetCallbackObject(Object* object)
{
    m_CallbackObject = object != nullptr ? object->GetInstanceID() : 0;
}

void AsyncOperation::CancelCompletionCallback()
{
    if (m_Completion == nullptr)
        return;
    const ReleaseCallback release = m_Release;
    void* const userData = m_UserData;
    ClearCompletionCallback();
    if (release != nullptr)
        release(userData);
}

void AsyncOperation::ClearCompletionCallback()
{
    m_Completion = nullptr;
    m_Release = nullptr;
    m_UserData = nullptr;
    m_CallbackObject = 0;
}

void AsyncOperation::NotifyCompletion()
{
    FirstThrow thrown;
    if (m_FollowUp != nullptr)
    {
        // What the follow-up holds itself is released only when this one's replaces it.
        if (m_Completion != nullptr)
        {
            m_FollowUp->CancelCompletionCallback();
            m_FollowUp->m_Completion = m_Completion;
            m_FollowUp->m_Release = m_Release;
            m_FollowUp->m_UserData = m_UserData;
            m_FollowUp->m_CallbackObject = m_CallbackObject;
            ClearCompletionCallback();
        }
        // A follow-up's own wrapper stays when this one has none to hand over.
        if (m_ManagedWrapper.HasHandle())
            MoveManagedWrapper(m_ManagedWrapper, m_FollowUp->m_ManagedWrapper);
        SetFollowUp(nullptr);
    }
    if (m_Completion != nullptr)
    {
        // Taken off the operation first: the callback may cancel it or set another.
        const CompletionCallback completion = m_Completion;
        const ReleaseCallback release = m_Release;
        void* const userData = m_UserData;
        const int32_t callbackObject = m_CallbackObject;
        ClearCompletionCallback();
        // Off the operation, the user data is released here or never: a
        // callback that throws passes its throw on once the rest is done.
        if (callbackObject != 0)
        {
            if (Object* object = Object::IDToPointer(callbackObject))
                thrown.Run([&] { completion(object, userData); });
        }
        if (release != nullptr)
            release(userData);
    }
    if (ScriptingObjectPtr wrapper = m_ManagedWrapper.Resolve())
    {
        if (gCompletedEventRaiser != nullptr)
            gCompletedEventRaiser(wrapper);
        m_ManagedWrapper.Release();
    }
    thrown.Rethrow();
}
