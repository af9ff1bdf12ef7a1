#pragma once

#include <cstdint>

#include "core/scripting/ManagedGCHandle.h"
#include "core/utilities/ThreadSharedObject.h"

class Object;

// The handle of an asynchronous engine operation. Its owner calls
// NotifyCompletion once, on the main thread, when the work is done.
class AsyncOperation : public ThreadSharedObject<AsyncOperation>
{
public:
    using CompletionCallback = void (*)(Object* object, void* userData);
    using ReleaseCallback = void (*)(void* userData);

    explicit AsyncOperation(MemLabelId label) : ThreadSharedObject(label) {}
    virtual ~AsyncOperation();

    virtual bool IsDone() const = 0;
    virtual float GetProgress() const = 0;
    virtual int32_t GetPriority() const { return 0; }
    virtual void SetPriority(int32_t) {}
    virtual bool GetAllowSceneActivation() const { return true; }
    virtual void SetAllowSceneActivation(bool) {}
    virtual void NotifyCompletion();

    // A callback already stored is released first, as a cancel would.
    void SetCompletionCallback(CompletionCallback callback, Object* object, void* userData, ReleaseCallback release);
    // Forgets the stored callback without releasing it: for a holder that is releasing its user data itself.
    void ClearCompletionCallback();
    void SetCallbackObject(Object* object);
    void CancelCompletionCallback();
    bool HasCompletionCallback() const { return m_Completion != nullptr; }
    // The operation that takes over the completion duties when this one completes;
    // it is held by a reference until then.
    void SetFollowUp(AsyncOperation* followUp);

    // Raises a managed wrapper's completed event. The scripting bridge sits above
    // the object model and installs it while its runtime runs; without it the
    // wrapper is released unraised.
    using CompletedEventRaiser = void (*)(ScriptingObjectPtr wrapper);
    static void SetCompletedEventRaiser(CompletedEventRaiser raiser);

    // The managed wrapper is kept alive until completion raises its completed event.
    void BindManagedWrapper(ScriptingObjectPtr wrapper);
    void ReleaseScriptingObject();
    const ManagedGCHandle& GetManagedWrapper() const { return m_ManagedWrapper; }

private:
    CompletionCallback m_Completion = nullptr;
    ReleaseCallback m_Release = nullptr;
    void* m_UserData = nullptr;
    int32_t m_CallbackObject = 0;
    AsyncOperation* m_FollowUp = nullptr;
    ManagedGCHandle m_ManagedWrapper;
};
