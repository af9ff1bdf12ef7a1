#include "objects/managers/AsyncOperation.h"

#include "core/memory/MemoryManager.h"
#include "objects/types/Object.h"

void FreeThreadSharedObject(void* memory, MemLabelId label)
{
    VISTREL_FREE(label, memory);
}

void AsyncOperation::SetCompletionCallback(CompletionCallback callback, Object* object, void* userData, ReleaseCallback release)
{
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
    if (m_Release != nullptr)
        m_Release(m_UserData);
    m_Completion = nullptr;
}

void AsyncOperation::NotifyCompletion()
{
    if (m_FollowUp != nullptr)
    {
        m_FollowUp->m_Completion = m_Completion;
        m_FollowUp->m_Release = m_Release;
        m_FollowUp->m_UserData = m_UserData;
        m_FollowUp->m_CallbackObject = m_CallbackObject;
        m_Completion = nullptr;
        m_Release = nullptr;
        m_UserData = nullptr;
        m_CallbackObject = 0;
    }
    if (m_Completion == nullptr)
        return;
    if (m_CallbackObject != 0)
    {
        if (Object* object = Object::IDToPointer(m_CallbackObject))
            m_Completion(object, m_UserData);
    }
    if (m_Release != nullptr)
        m_Release(m_UserData);
    m_Completion = nullptr;
}
