#include "scripting/scripts/Coroutine.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "objects/managers/AsyncOperation.h"
#include "objects/managers/DelayedCallManager.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    const CoreScriptingClasses& Core() { return *GetCoreScriptingClasses(); }

    bool IsA(ScriptingClassPtr klass, ScriptingClassPtr base)
    {
        return base != nullptr && (klass == base || ScriptingClassIsSubclassOf(klass, base));
    }

    // The native record behind a managed engine handle object (its first field).
    template<typename T>
    T* FirstFieldPointer(ScriptingObjectPtr object)
    {
        return static_cast<T*>(GetCachedPtrFromScriptingWrapper(object));
    }

    void ResumeFromAsyncOperation(Object* behaviour, void* coroutine)
    {
        auto* resumed = static_cast<Coroutine*>(coroutine);
        ++resumed->operationCompletions;
        // The operation took its callback off before this: the step may yield the next.
        resumed->holdsOperationCallback = 0;
        if (resumed->operationResumeCancelled == 0)
            ContinueCoroutine(behaviour, coroutine);
    }

    // A Coroutine object that a script made itself has no record to release.
    void ReleaseCoroutineFromFinalizer(void* record)
    {
        if (record != nullptr)
            Coroutine::CleanupCoroutineGC(static_cast<Coroutine*>(record));
    }

    // The enumerators of the coroutines now starting a nested one, innermost first.
    // Yielding one of them would step it again inside its own step, and an
    // enumerator that always yields itself would do so until the stack ran out.
    struct NestedStart
    {
        ScriptingObjectPtr enumerator;
        const NestedStart* outer;
        int32_t depth;
    };
    const NestedStart* s_NestedStarts = nullptr;

    // Each nested start, and each finish that resumes its waiter, runs inside the
    // outer one's native frames: past this many levels a script could end the process.
    constexpr int32_t kMaxNestedDepth = 1000;

    // Levels of nesting a start from `coroutine` would make: the starts still
    // running, or else the coroutines already waiting above it.
    int32_t NestedDepth(const Coroutine& coroutine)
    {
        if (s_NestedStarts != nullptr)
            return s_NestedStarts->depth + 1;
        int32_t depth = 1;
        for (const Coroutine* above = coroutine.waiter; above != nullptr && depth <= kMaxNestedDepth; above = above->waiter)
            ++depth;
        return depth;
    }

    // Whether `from` waits, at any depth, for `target` (or is it).
    bool WaitsFor(const Coroutine& from, const Coroutine& target)
    {
        for (const Coroutine* awaited = &from; awaited != nullptr; awaited = awaited->waitedOn)
        {
            if (awaited == &target)
                return true;
        }
        return false;
    }

    void LogWaitRingRefused(int32_t instanceID)
    {
        LogScriptFormat(kLogError, instanceID, "A coroutine cannot wait for itself or for a coroutine that is waiting for it!");
    }

    bool IsStartingNested(ScriptingObjectPtr enumerator)
    {
        for (const NestedStart* start = s_NestedStarts; start != nullptr; start = start->outer)
        {
            if (start->enumerator == enumerator)
                return true;
        }
        return false;
    }

    ScriptingInternalCall s_ReleaseCoroutine("ZerozaEngine.Coroutine::ReleaseCoroutine(System.IntPtr)",
                                             reinterpret_cast<const void*>(&ReleaseCoroutineFromFinalizer));
}

int32_t Coroutine::OwnerInstanceID() const
{
    return behaviour != nullptr ? behaviour->GetInstanceID() : 0;
}

bool Coroutine::InvokeMoveNext(bool& threw)
{
    ScriptingMethodCall call;
    call.InitStatic(Core().setupCoroutine_InvokeMoveNext);
    call.arguments.AddObject(GetEnumerator());
    bool moved = false;
    call.arguments.AddIntPtr(&moved);
    call.logContextInstanceID = OwnerInstanceID();
    ScriptingExceptionPtr exception;
    call.Invoke(exception);
    threw = !exception.IsEmpty();
    return moved && !threw;
}

bool Coroutine::Run(bool* threw)
{
    // A step that yields a finished coroutine goes on at once: stepped again in
    // this loop, not in a nested call, so that a long run of such waits keeps
    // the stack flat. Only the first step's exception is reported.
    for (bool first = true;; first = false)
    {
        ++refCount;
        bool stepThrew = false;
        bool moved = false;
        // A native throw out of the step ends it like a managed one, its reference let go.
        try
        {
            moved = InvokeMoveNext(stepThrew);
        }
        catch (...)
        {
            Release();
            throw;
        }
        const int32_t count = refCount;
        Release();
        if (count == 1)
            return false;
        if (threw != nullptr && first)
            *threw = stepThrew;
        if (stepThrew)
            return true;
        if (!moved)
            break;
        if (behaviour == nullptr || !ProcessCurrent())
            return true;
    }

    ++refCount;
    if (Coroutine* resumed = waiter)
    {
        resumed->waitedOn = nullptr;
        waiter = nullptr;
        if (resumed->behaviour != nullptr)
        {
            finished = 1;
            // A native throw out of the waiter's step still lets both references go.
            try
            {
                resumed->Run();
            }
            catch (...)
            {
                resumed->Release();
                Release();
                throw;
            }
        }
        resumed->Release();
    }
    const int32_t count = refCount;
    Release();
    return count != 1;
}

bool Coroutine::ProcessCurrent()
{
    ScriptingObjectPtr enumerator = GetEnumerator();
    ScriptingMethodCall call;
    if (ScriptingClassIsValueType(ScriptingObjectGetClass(enumerator)))
    {
        call.InitWithTarget(nullptr, currentGetter);
        call.rawTarget = ScriptingObjectUnbox(enumerator);
    }
    else
        call.InitWithTarget(enumerator, currentGetter);
    call.logContextInstanceID = OwnerInstanceID();
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr value = call.Invoke(exception);
    // The getter is script code too: it may have stopped this coroutine or destroyed its behaviour.
    if (!exception.IsEmpty() || behaviour == nullptr)
        return false;
    if (value == nullptr)
    {
        ++refCount;
        ResumeLater(kResumeNextFrame, 0.0f);
        return false;
    }
    return HandleYieldInstruction(value);
}

void Coroutine::ResumeLater(int32_t mode, float time)
{
    ScheduleDelayedCall(&ContinueCoroutine, OwnerInstanceID(), this, &ReleaseCoroutineCallback, mode, time, 0.0f);
}

bool Coroutine::HandleYieldInstruction(ScriptingObjectPtr value)
{
    const CoreScriptingClasses& core = Core();
    ScriptingClassPtr klass = ScriptingObjectGetClass(value);
    if (IsA(klass, core.waitForSeconds))
    {
        ++refCount;
        float seconds = 0.0f;
        std::memcpy(&seconds, reinterpret_cast<const char*>(value) + kScriptingObjectHeaderSize, sizeof(seconds));
        if (std::isnan(seconds))
            LogScriptFormat(kLogError, 0, "float.NaN has been passed into WaitForSeconds which will result in an infinite wait time.");
        ResumeLater(kResumeNextFrame, seconds);
    }
    else if (IsA(klass, core.waitForFixedUpdate))
    {
        ++refCount;
        ResumeLater(kResumeFixedUpdate, 0.0f);
    }
    else if (IsA(klass, core.waitForEndOfFrame))
    {
        ++refCount;
        ResumeLater(kResumeEndOfFrame, -1.0f);
    }
    else if (IsA(klass, GetMonoManagerCommonClasses().iEnumerator))
        WaitForNestedEnumerator(value);
    // A Coroutine object no record backs (a script made it) waits a frame like any other value.
    else if (Coroutine* other = IsA(klass, core.coroutine) ? CoroutineFromManaged(value) : nullptr)
        return WaitForCoroutine(*other);
    else if (IsA(klass, core.asyncOperation))
    {
        ++refCount;
        AsyncOperation* operation = FirstFieldPointer<AsyncOperation>(value);
        if (operation != nullptr && !operation->IsDone())
            WaitForAsyncOperation(*operation);
        else
            ResumeLater(kResumeNextFrame, 0.0f);
    }
    else
    {
        ++refCount;
        ResumeLater(kResumeNextFrame, 0.0f);
    }
    return false;
}

void Coroutine::WaitForNestedEnumerator(ScriptingObjectPtr enumerator)
{
    const NestedStart start{GetEnumerator(), s_NestedStarts, NestedDepth(*this)};
    if (enumerator == start.enumerator || IsStartingNested(enumerator))
    {
        LogWaitRingRefused(OwnerInstanceID());
        return;
    }
    if (start.depth > kMaxNestedDepth)
    {
        LogScriptFormat(kLogError, OwnerInstanceID(),
                        "Coroutines nested too deeply: a coroutine cannot start a nested one more than %d levels deep!", kMaxNestedDepth);
        return;
    }
    ++refCount;
    Coroutine* nested = nullptr;
    bool started = false;
    {
        // Put back on the way out, also past a throw: left set, it would point into a gone frame.
        struct Scope
        {
            const NestedStart* outer;
            ~Scope() { s_NestedStarts = outer; }
        } scope{start.outer};
        s_NestedStarts = &start;
        try
        {
            started = behaviour->TryCreateAndRunCoroutine(enumerator, nullptr, nested);
        }
        catch (...)
        {
            // As when the nested start fails: this coroutine is not resumed again.
            --refCount;
            throw;
        }
    }
    // Its first step may have stopped this coroutine: the nested one stops with it.
    const bool stopped = behaviour == nullptr;
    if (stopped && nested != nullptr && nested->behaviour != nullptr)
    {
        // Held while its resume goes, which may hold its last reference.
        ++nested->refCount;
        CancelDelayedCalls(nested->OwnerInstanceID(), &ContinueCoroutine, &CoroutineMatches, nested);
        nested->Stop();
        nested->Release();
    }
    if (!started || stopped)
    {
        // Like a step that threw, or a stopped one: this coroutine is not resumed again.
        --refCount;
        return;
    }
    if (nested == nullptr)
    {
        ResumeLater(kResumeNextFrame, 0.0f);
        return;
    }
    // Its first step may have waited for this coroutine's handle: waiting for it
    // in turn would close a ring that never resumes and that Stop walks forever.
    if (WaitsFor(*nested, *this))
    {
        LogWaitRingRefused(OwnerInstanceID());
        --refCount;
        return;
    }
    // Only the nested one: this coroutine may be awaited through its handle, and
    // stopping that waiter must not take it for the waiter's nested one.
    nested->isNested = 1;
    nested->waiter = this;
    waitedOn = nested;
}

bool Coroutine::WaitForCoroutine(Coroutine& other)
{
    if (other.finished != 0)
        return true;
    // Waiting on itself, or on a coroutine that already waits (at any depth) on
    // this one, would hold every coroutine of the ring and resume none of them.
    if (WaitsFor(other, *this))
    {
        LogWaitRingRefused(OwnerInstanceID());
        return false;
    }
    // When `other` finishes, each waiter up the line resumes inside the finish below it.
    int32_t depth = NestedDepth(*this);
    for (const Coroutine* below = &other; below != nullptr && depth <= kMaxNestedDepth; below = below->waitedOn)
        ++depth;
    if (other.waiter == nullptr && depth > kMaxNestedDepth)
    {
        LogScriptFormat(kLogError, OwnerInstanceID(),
                        "Coroutines nested too deeply: a coroutine cannot start a nested one more than %d levels deep!", kMaxNestedDepth);
        return false;
    }
    if (other.waiter == nullptr)
    {
        ++refCount;
        other.waiter = this;
        waitedOn = &other;
        return false;
    }
    LogScriptFormat(kLogMessage, OwnerInstanceID(),
                    "Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for another coroutine!");
    return false;
}

void Coroutine::WaitForAsyncOperation(AsyncOperation& operation)
{
    if (operation.HasCompletionCallback())
    {
        LogScriptFormat(kLogError, 0,
                        "This asynchronous operation is already being yielded from another coroutine. An asynchronous operation can only be yielded once.");
        ResumeLater(kResumeNextFrame, 0.0f);
        return;
    }
    operation.SetCompletionCallback(&ResumeFromAsyncOperation, behaviour, this, &ReleaseFromAsyncOperation);
    holdsOperationCallback = 1;
    // Held first: the operation yielded again may be held by nothing but the reference dropped here.
    operation.Retain();
    if (asyncOperation != nullptr)
        asyncOperation->Release();
    asyncOperation = &operation;
}

void Coroutine::ReleaseFromAsyncOperation(void* record)
{
    auto* coroutine = static_cast<Coroutine*>(record);
    // After a completion the step in it may already wait for another operation,
    // whose callback is then the one this coroutine holds.
    if (coroutine->operationCompletions > 0)
        --coroutine->operationCompletions;
    else
    {
        coroutine->holdsOperationCallback = 0;
        // Dropped without completing (a stopped loading queue does so): nothing else
        // would resume it, so it goes on next frame as after a done operation; the
        // operation's reference passes to that resume.
        if (coroutine->behaviour != nullptr && coroutine->operationResumeCancelled == 0)
        {
            coroutine->ResumeLater(kResumeNextFrame, 0.0f);
            return;
        }
    }
    coroutine->Release();
}

bool Coroutine::Release()
{
    if (--refCount > 0)
        return true;
    finished = 1;
    if (Coroutine* resumed = waiter)
    {
        waiter = nullptr;
        resumed->waitedOn = nullptr;
        resumed->Release();
    }
    if (waitedOn != nullptr)
    {
        waitedOn->waiter = nullptr;
        waitedOn = nullptr;
    }
    listNode.Unlink();
    // The operation's callback holds a reference, so none it holds now is ours.
    if (asyncOperation != nullptr)
    {
        asyncOperation->Release();
        asyncOperation = nullptr;
    }
    enumeratorHandle.Release();
    if (!wrapperHandle.HasHandle())
        delete this;
    else
        wrapperHandle.Release();
    return false;
}

void Coroutine::Stop()
{
    listNode.Unlink();
    MonoBehaviour* owner = behaviour;
    behaviour = nullptr;
    if (owner == nullptr || (waitedOn == nullptr && asyncOperation == nullptr))
        return;
    // The nested ones below stop with it: one stopping it from its own step
    // would otherwise go on stepping, and resume the next one up when it ends.
    Coroutine* innermost = this;
    while (innermost->waitedOn != nullptr && innermost->waitedOn->isNested != 0)
    {
        innermost = innermost->waitedOn;
        innermost->listNode.Unlink();
        innermost->behaviour = nullptr;
    }
    if (innermost->asyncOperation != nullptr && innermost->holdsOperationCallback != 0)
    {
        innermost->asyncOperation->SetCallbackObject(nullptr);
        innermost->operationResumeCancelled = 1;
    }
    CancelDelayedCalls(owner->GetInstanceID(), &ContinueCoroutine, &CoroutineMatches, innermost);
}

void Coroutine::CleanupCoroutineGC(Coroutine* coroutine)
{
    if (coroutine->refCount != 0)
    {
        coroutine->wrapperHandle.Release();
        return;
    }
    if (coroutine->listNode.IsInList())
        LogScriptFormat(kLogError, 0, "coroutine->IsInList()");
    delete coroutine;
}

int32_t ContinueCoroutine(Object* behaviour, void* record)
{
    auto* coroutine = static_cast<Coroutine*>(record);
    if (coroutine->behaviour == behaviour && behaviour != nullptr)
        return coroutine->Run() ? 1 : 0;
    LogScriptFormat(kLogError, 0, "Coroutine continue failure");
    return 1;
}

void ReleaseCoroutineCallback(void* coroutine)
{
    static_cast<Coroutine*>(coroutine)->Release();
}

ScriptingObjectPtr CreateManagedCoroutine(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return nullptr;
    if (ScriptingObjectPtr existing = coroutine->wrapperHandle.Resolve())
        return existing;
    ScriptingObjectPtr object = ScriptingObjectNew(Core().coroutine);
    // None without the class, nor on a full managed heap: it runs on without one.
    if (object == nullptr)
        return nullptr;
    SetCachedPtrOnScriptingWrapper(object, coroutine);
    coroutine->wrapperHandle.AcquireStrong(object);
    return object;
}

Coroutine* CoroutineFromManaged(ScriptingObjectPtr object)
{
    return FirstFieldPointer<Coroutine>(object);
}

bool CoroutineMatches(void* entry, void* coroutine)
{
    const auto* candidate = static_cast<const Coroutine*>(entry);
    return candidate == coroutine || (candidate->isNested != 0 && candidate->waiter == coroutine);
}

bool CoroutineMatchesMethodName(void* entry, void* name)
{
    const auto* candidate = static_cast<const Coroutine*>(entry);
    return candidate->startMethod != nullptr &&
           std::strcmp(ScriptingMethodGetName(candidate->startMethod), static_cast<const char*>(name)) == 0;
}

bool CoroutineMatchesEnumerator(void* entry, void* enumeratorSlot)
{
    const auto* candidate = static_cast<const Coroutine*>(entry);
    ScriptingObjectPtr enumerator = *static_cast<ScriptingObjectPtr*>(enumeratorSlot);
    return candidate->GetEnumerator() == enumerator ||
           (candidate->isNested != 0 && candidate->waiter != nullptr && candidate->waiter->GetEnumerator() == enumerator);
}
