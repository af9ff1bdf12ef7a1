#pragma once

// A managed enumerator the engine steps on behalf of one script component. What
// the enumerator yields decides when the next step runs: the next frame, after
// some seconds, the next fixed update, the end of the frame, when another
// coroutine finishes, or when an asynchronous operation completes. Main thread only.

#include <cstdint>

#include "core/scripting/ManagedGCHandle.h"
#include "core/scripting/ScriptingTypes.h"
#include "objects/types/LinkedList.h"

class AsyncOperation;
class MonoBehaviour;
class Object;

// Delayed-call pass bits a yielded value resumes in.
enum CoroutineResumeMode : int32_t
{
    kResumeNextFrame = 2 | 8,
    kResumeFixedUpdate = 1,
    kResumeEndOfFrame = 32,
};

class Coroutine
{
public:
    ListNode listNode;
    ManagedGCHandle enumeratorHandle;
    ManagedGCHandle wrapperHandle;
    ScriptingMethodPtr startMethod = nullptr;
    ScriptingMethodPtr moveNextMethod = nullptr;
    ScriptingMethodPtr currentGetter = nullptr;
    MonoBehaviour* behaviour = nullptr;
    int32_t refCount = 0;
    uint8_t finished = 0;
    // Started by its waiter for an enumerator that one yielded.
    uint8_t isNested = 0;
    Coroutine* waiter = nullptr;
    Coroutine* waitedOn = nullptr;
    AsyncOperation* asyncOperation = nullptr;
    // Set by a stop: completion only lets it go, also from a follow-up that
    // took the callback over from `asyncOperation` (which the stop cannot reach).
    uint8_t operationResumeCancelled = 0;
    // Completions not yet followed by their clean-up: a clean-up that finds none
    // comes from an operation that let this coroutine go without completing.
    uint8_t operationCompletions = 0;
    // While `asyncOperation`'s callback is this coroutine's: once the operation
    // lets it go, the callback it holds may be another waiter's.
    uint8_t holdsOperationCallback = 0;

    Coroutine() { listNode.owner = this; }

    ScriptingObjectPtr GetEnumerator() const { return enumeratorHandle.Resolve(); }
    // One step; false when no reference is left afterwards. Reports a thrown exception in `threw`.
    bool Run(bool* threw = nullptr);
    // Drops a reference; false when it was the last (the record is then released).
    bool Release();
    // Detaches from the behaviour and cancels its pending resumes.
    void Stop();

    // From the managed wrapper's finalizer: deletes a released record.
    static void CleanupCoroutineGC(Coroutine* coroutine);

private:
    int32_t OwnerInstanceID() const;
    bool InvokeMoveNext(bool& threw);
    // True when the step yielded a finished coroutine, so that the next step runs at once.
    bool ProcessCurrent();
    bool HandleYieldInstruction(ScriptingObjectPtr value);
    void ResumeLater(int32_t mode, float time);
    void WaitForNestedEnumerator(ScriptingObjectPtr enumerator);
    bool WaitForCoroutine(Coroutine& other);
    void WaitForAsyncOperation(AsyncOperation& operation);
    static void ReleaseFromAsyncOperation(void* coroutine);
};

// The delayed-call and asynchronous-operation callback that resumes a coroutine.
int32_t ContinueCoroutine(Object* behaviour, void* coroutine);
void ReleaseCoroutineCallback(void* coroutine);
// The managed ZerozaEngine.Coroutine of a record; null for null.
ScriptingObjectPtr CreateManagedCoroutine(Coroutine* coroutine);
// The record behind a managed ZerozaEngine.Coroutine.
Coroutine* CoroutineFromManaged(ScriptingObjectPtr object);

// Matchers for cancelling pending resumes.
bool CoroutineMatches(void* entry, void* coroutine);
bool CoroutineMatchesMethodName(void* entry, void* name);
bool CoroutineMatchesEnumerator(void* entry, void* enumeratorSlot);
