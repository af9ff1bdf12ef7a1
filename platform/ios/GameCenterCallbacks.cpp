/*
 * Carries Game Center answers into managed code by method name. An answer either runs its method
 * at once on the current thread or goes into a mutex-guarded queue, which a player loop step
 * drains by at most one method per pump. A queued entry owns strong handles on its managed
 * references, since the platform's answer may be long finished when the pump reaches it. A thread
 * has to be attached to the managed domain before it builds the strings or arrays passed here.
 */
#include "platform/ios/GameCenterCallbacks.h"

#include <deque>
#include <mutex>
#include <vector>

#include "core/scripting/ScriptingWriteBarrier.h"
#include "core/threads/Thread.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "platform/ios/GameCenterState.h"

namespace
{
const char kGameCenterAssembly[] = "ZerozaEngine.GameCenterModule.dll";
const char kGameCenterNamespace[] = "ZerozaEngine.SocialPlatforms.GameCenter";

struct QueuedCall
{
    // Only the pointer is kept, so the name must outlive the entry, as a string literal does.
    const char* method;
    ScriptingCallArgs arguments;
    // The callback and every managed reference among the arguments.
    std::vector<HeldManagedObjectPtr> held;
    // Set for a native step instead of a method.
    void (*step)(void*) = nullptr;
    void* stepData = nullptr;
};

struct CallbackQueue
{
    // Recursive because the pump holds it while an entry runs, and that entry may queue another
    // one on the same thread.
    std::recursive_mutex mutex;
    std::deque<QueuedCall> calls;
};

// Never destroyed: entries left at exit must not release handles after the runtime is gone.
CallbackQueue& Queue()
{
    static CallbackQueue* queue = new CallbackQueue();
    return *queue;
}

// A null adds no handle, so a method queued without a callback holds just its arguments.
void Hold(std::vector<HeldManagedObjectPtr>& held, ScriptingObjectPtr object)
{
    if (object != nullptr)
        held.push_back(std::make_shared<HeldManagedObject>(object));
}

// Kinds outside these three get no handle while they wait in the queue.
bool IsReference(int32_t kind)
{
    return kind == ScriptingCallArgs::kString || kind == ScriptingCallArgs::kObject || kind == ScriptingCallArgs::kArray;
}

void Invoke(ScriptingMethodCall& call)
{
    ScriptingThreadScope scope;
    EnterScriptingThreadScope(scope, GetGameCenterState().domain);
    call.InvokeChecked(nullptr);
    LeaveScriptingThreadScope(scope);
}

void InstallPump(void*)
{
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ExecuteGameCenterCallbacks, &PumpGameCenterCallbacks);
}

void RemovePump(void*)
{
    UnregisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ExecuteGameCenterCallbacks, &PumpGameCenterCallbacks);
}

AutoInitializeAndCleanup s_PumpInstallation(&InstallPump, &RemovePump, 0);
}

void AttachGameCenterAnswerThread()
{
    if (!IsMainThread() && !ScriptingIsThreadAttached())
        ScriptingThreadAttach(GetGameCenterState().domain);
}

void CallGameCenterMethod(const char* method, ScriptingCallArgs& arguments)
{
    ScriptingMethodCall call;
    call.InitByAssemblyName(kGameCenterAssembly, kGameCenterNamespace, "GameCenterPlatform", method);
    call.arguments = arguments;
    Invoke(call);
}

void CallGameCenterObjectMethod(ScriptingObjectPtr target, const char* method, ScriptingCallArgs& arguments)
{
    ScriptingMethodCall call;
    call.InitByName(target, method);
    call.arguments = arguments;
    Invoke(call);
}

void QueueGameCenterMethod(const char* method, const ScriptingCallArgs& arguments, ScriptingObjectPtr callback)
{
    QueuedCall entry{method, arguments, {}};
    Hold(entry.held, callback);
    // A callback that is also an argument gets two handles; both go when the entry is destroyed.
    for (int32_t i = 0; i < arguments.count; ++i)
    {
        if (IsReference(arguments.kinds[i]))
            Hold(entry.held, static_cast<ScriptingObjectPtr>(arguments.arguments[i]));
    }
    CallbackQueue& queue = Queue();
    std::lock_guard<std::recursive_mutex> lock(queue.mutex);
    queue.calls.push_back(std::move(entry));
}

void QueueGameCenterStep(void (*step)(void*), void* data)
{
    CallbackQueue& queue = Queue();
    std::lock_guard<std::recursive_mutex> lock(queue.mutex);
    queue.calls.push_back(QueuedCall{nullptr, {}, {}, step, data});
}

// With step, A, step, B queued, the first pump runs the first step and A, the next one the second
// step and B. Steps with no method behind them all run in the same pump.
void PumpGameCenterCallbacks()
{
    CallbackQueue& queue = Queue();
    std::lock_guard<std::recursive_mutex> lock(queue.mutex);
    while (!queue.calls.empty())
    {
        // Moved out and popped before it runs, so a nested pump can't deliver it again; the local
        // copy keeps the handles until the call returns.
        QueuedCall entry = std::move(queue.calls.front());
        queue.calls.pop_front();
        if (entry.step == nullptr)
            return CallGameCenterMethod(entry.method, entry.arguments);
        entry.step(entry.stepData);
    }
}

HeldManagedObject::HeldManagedObject(ScriptingObjectPtr object)
{
    // A null object leaves the handle empty and Get() then answers null, so a null callback passes
    // through unchanged.
    if (object != nullptr)
        m_Handle.AcquireStrong(object);
}

HeldManagedObject::~HeldManagedObject()
{
    if (m_Handle.HasHandle())
        m_Handle.Release();
}

ScriptingObjectPtr HeldManagedObject::Get() const
{
    return m_Handle.HasHandle() ? m_Handle.Resolve() : nullptr;
}

ScriptingArrayPtr NewGameCenterArray(const char* className, int32_t elementSize, size_t count)
{
    ScriptingClassPtr klass = ScriptingFindClassInAssembly(kGameCenterAssembly, kGameCenterNamespace, className);
    return ScriptingArrayNew(klass, elementSize, count);
}

ScriptingStringPtr GameCenterString(const std::string& utf8)
{
    // Built from the byte count, so a NUL inside the text doesn't end it.
    return ScriptingStringNewLength(utf8.data(), static_cast<int32_t>(utf8.size()));
}

// Cut at a NUL, an identifier would name the leaderboard or achievement of its first part.
std::string GameCenterText(ScriptingStringPtr text)
{
    const core::string converted = ScriptingStringToCoreString(text);
    return std::string(converted.data(), converted.size());
}

void StoreGameCenterReference(void* slot, void* value)
{
    ScriptingWriteBarrier(slot, static_cast<ScriptingObjectPtr>(value));
}
