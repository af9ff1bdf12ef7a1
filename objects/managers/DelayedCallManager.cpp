#include "objects/managers/DelayedCallManager.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/ThreadTempAllocatorScope.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/managers/ManagerContext.h"

VISTREL_IMPLEMENT_CLASS(DelayedCallManager, 98, {});

namespace
{
    DelayedCallClock g_Clock;

    // None when the managers file lacks it or the managers have shut down:
    // scripts still schedule and cancel then.
    DelayedCallManager* GetDelayedCallManager()
    {
        return static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager));
    }

    // NaN never comes due, and unordered among the times it would hold back every
    // call after it: it waits at infinity instead, as long and in order.
    double DueTime(double time, float offset)
    {
        const double due = time + static_cast<double>(offset);
        return std::isnan(due) ? std::numeric_limits<double>::infinity() : due;
    }

    // The clock a call's due time counts from.
    double BaseTime(const DelayedCallClock& clock, int32_t flags)
    {
        double base = std::numeric_limits<double>::max();
        if ((flags & kRunFixedFrameRate) != 0)
            base = clock.fixedTime;
        if ((flags & kRunDynamicFrameRate) != 0)
            base = std::min(base, clock.frameTime);
        if ((flags & (kRunFixedFrameRate | kRunDynamicFrameRate)) == 0)
            base = clock.activeTime;
        return base;
    }

    // The destroy rules apply: a GameObject goes with its components and children.
    int32_t DestroyDelayedObject(Object* object, void*)
    {
        DestroyObjectWithChecks(object, 0);
        return 0;
    }
}

DelayedCallClock& GetDelayedCallClock() { return g_Clock; }

struct DelayedCallManager::ActiveRun
{
    CallSet::iterator resume;
    // The pass counter of the outermost run: a nested run is part of its pass.
    int32_t firstPass;
    ActiveRun* outer;
};

DelayedCallManager::DelayedCallManager(MemLabelId label)
    : GlobalGameManager(label)
{
    GetGlobalCallbacks().didResetTime.Register(&DelayedCallManager::RebaseOnClockReset, this);
}

DelayedCallManager::~DelayedCallManager()
{
    GetGlobalCallbacks().didResetTime.Unregister(&DelayedCallManager::RebaseOnClockReset, this);
}

// The clocks and frame count went back to zero: due times and frames move
// back with them, so each call keeps what was left of its wait. A pass under
// way compared against the old clock and ends here.
void DelayedCallManager::RebaseOnClockReset(const void* self)
{
    DelayedCallManager& manager = *const_cast<DelayedCallManager*>(static_cast<const DelayedCallManager*>(self));
    const DelayedCallClock& seen = manager.m_SeenClock;
    std::vector<Call> calls(manager.m_Calls.begin(), manager.m_Calls.end());
    manager.m_Calls.clear();
    for (Call& call : calls)
    {
        call.time = DueTime(call.time - BaseTime(seen, call.flags) + BaseTime(g_Clock, call.flags), 0.0f);
        if (call.frame >= 0)
            call.frame = std::max<int64_t>(call.frame - seen.frameCount + g_Clock.frameCount, 0);
        // In order, so equal times keep their order.
        manager.m_Calls.insert(call);
    }
    for (ActiveRun* run = manager.m_Runs; run != nullptr; run = run->outer)
        run->resume = manager.m_Calls.end();
    manager.m_SeenClock = g_Clock;
}

// The manager is freed even when a call throws: its slot is let go first.
void DelayedCallManager::CleanupBeforeDestroy()
{
    FirstThrow thrown;
    thrown.Run([this] { Clear(); });
    GlobalGameManager::CleanupBeforeDestroy();
    thrown.Rethrow();
}

void DelayedCallManager::Schedule(DelayedCallback callback, int32_t instanceID, void* userData, DelayedCallCleanup cleanup,
                                  int32_t flags, float delay, float repeatRate)
{
    m_SeenClock = g_Clock;
    Call call;
    call.time = DueTime(BaseTime(g_Clock, flags), delay);
    call.frame = (flags & kWaitForNextFrame) != 0 ? g_Clock.frameCount + 1 : -1;
    call.repeatRate = repeatRate;
    call.repeats = repeatRate != 0.0f;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    call.instanceID = instanceID;
    call.flags = flags;
    call.passCounter = m_PassCounter;
    call.clearDepth = m_ClearDepth;
    m_Calls.insert(call);
}

// Every run in progress, nested ones too, resumes past an erased entry.
DelayedCallManager::CallSet::iterator DelayedCallManager::EraseCall(CallSet::iterator it)
{
    for (ActiveRun* run = m_Runs; run != nullptr; run = run->outer)
    {
        if (run->resume == it)
            run->resume = std::next(it);
    }
    return m_Calls.erase(it);
}

// Scheduled, or rescheduled, during the outermost run in progress or one inside it.
bool DelayedCallManager::ScheduledInPass(const Call& call) const
{
    const int32_t first = m_Runs != nullptr ? m_Runs->firstPass : m_PassCounter;
    return static_cast<uint32_t>(call.passCounter) - static_cast<uint32_t>(first) <=
           static_cast<uint32_t>(m_PassCounter) - static_cast<uint32_t>(first);
}

void DelayedCallManager::RunDueCalls(int32_t passMask)
{
    ThreadTempAllocatorScope scope;
    PushThreadTempAllocatorScope(scope, true);
    const double now = g_Clock.activeTime;
    const int64_t frameCount = g_Clock.frameCount;
    m_SeenClock = g_Clock;
    m_PassCounter = static_cast<int32_t>(static_cast<uint32_t>(m_PassCounter) + 1);

    ActiveRun active{ m_Calls.begin(), m_Runs != nullptr ? m_Runs->firstPass : m_PassCounter, m_Runs };
    struct Link
    {
        ActiveRun*& runs;
        ActiveRun& run;
        Link(ActiveRun*& runs, ActiveRun& run) : runs(runs), run(run) { runs = &run; }
        ~Link() { runs = run.outer; }
    } link(m_Runs, active);
    // A call that throws leaves the rest of the pass to run and the scope to
    // be popped: the caller gets the first throw after.
    FirstThrow thrown;

    while (active.resume != m_Calls.end() && active.resume->time <= now)
    {
        const auto it = active.resume;
        active.resume = std::next(it);
        const Call& call = *it;
        const bool due = (call.flags & passMask) != 0 && !ScheduledInPass(call) && call.frame <= frameCount;
        if (due)
        {
            Object* object = FindLiveObject(call.instanceID);
            Call run = call;
            if (object != nullptr && run.repeats)
            {
                // The copy belongs to this pass: met again in it (a rate too small to
                // pass the next due call), it would run again and again.
                Call next = run;
                next.time = DueTime(run.time, run.repeatRate);
                next.passCounter = m_PassCounter;
                if ((run.flags & kWaitForNextFrame) != 0)
                    next.frame = g_Clock.frameCount + 1;
                m_Calls.insert(next);
                EraseCall(it);
                thrown.Run([&] { run.callback(object, run.userData); });
            }
            else if (object != nullptr)
            {
                EraseCall(it);
                // Off the list, one that threw is cleaned up here or never.
                int32_t result = 1;
                thrown.Run([&] { result = run.callback(object, run.userData); });
                if (result == 1 && run.cleanup != nullptr)
                    run.cleanup(run.userData);
            }
            else
            {
                EraseCall(it);
                if (run.cleanup != nullptr)
                    run.cleanup(run.userData);
            }
        }
    }
    PopThreadTempAllocatorScope(scope);
    thrown.Rethrow();
}

// Walks the whole set.
// The clean-ups run once the walk is done: one may cancel calls itself, the
// one the walk would visit next among them.
template<typename Predicate>
void DelayedCallManager::EraseWhere(Predicate predicate)
{
    std::vector<Call> erased;
    for (auto it = m_Calls.begin(); it != m_Calls.end();)
    {
        auto next = std::next(it);
        if (predicate(*it))
        {
            erased.push_back(*it);
            EraseCall(it);
        }
        it = next;
    }
    for (const Call& call : erased)
    {
        if (call.cleanup != nullptr)
            call.cleanup(call.userData);
    }
}

void DelayedCallManager::Cancel(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData)
{
    EraseWhere([&](const Call& call) {
        return call.instanceID == instanceID && call.callback == callback && (match == nullptr || match(call.userData, matchData));
    });
}

void DelayedCallManager::CancelEither(int32_t instanceID, DelayedCallback callback, DelayedCallback other)
{
    EraseWhere([&](const Call& call) { return call.instanceID == instanceID && (call.callback == callback || call.callback == other); });
}

bool DelayedCallManager::HasPending(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData) const
{
    for (const Call& call : m_Calls)
    {
        if (call.instanceID == instanceID && call.callback == callback && (match == nullptr || match(call.userData, matchData)))
            return true;
    }
    return false;
}

// Each call leaves the set before it runs: its callback may cancel or
// schedule calls, which moves what is first. Calls scheduled on clearing are
// cleared too, but a chain of on-clear calls that each schedule the next would
// never end: past a depth the rest are only cleaned up, and said so.
// A call that throws leaves the rest to be cleared, as in a pass: the caller
// gets the first throw after.
void DelayedCallManager::Clear()
{
    constexpr int32_t kMaxClearDepth = 64;
    int32_t notRun = 0;
    FirstThrow thrown;
    while (!m_Calls.empty())
    {
        const Call call = *m_Calls.begin();
        EraseCall(m_Calls.begin());
        m_ClearDepth = call.clearDepth + 1;
        if ((call.flags & kRunOnClearDelayedCalls) != 0)
        {
            if (Object* object = FindLiveObject(call.instanceID))
            {
                if (call.clearDepth < kMaxClearDepth)
                {
                    thrown.Run([&] { call.callback(object, call.userData); });
                }
                else
                {
                    ++notRun;
                }
            }
        }
        if (call.cleanup != nullptr)
            call.cleanup(call.userData);
    }
    m_ClearDepth = 0;
    if (notRun != 0)
    {
        LogFormat(kLogError, "Clearing delayed calls dropped %d calls without running them: on-clear calls kept scheduling more, %d deep",
                  notRun, kMaxClearDepth);
    }
    thrown.Rethrow();
}

void ScheduleDelayedCall(DelayedCallback callback, int32_t instanceID, void* userData, DelayedCallCleanup cleanup,
                         int32_t flags, float delay, float repeatRate)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    if (manager == nullptr)
    {
        LogFormat(kLogError, "A delayed call was dropped: there is no DelayedCallManager");
        if (cleanup != nullptr)
            cleanup(userData);
        return;
    }
    manager->Schedule(callback, instanceID, userData, cleanup, flags, delay, repeatRate);
}

void CancelDelayedCalls(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Cancel(instanceID, callback, match, matchData);
}

void CancelDelayedCallsEither(int32_t instanceID, DelayedCallback callback, DelayedCallback other)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->CancelEither(instanceID, callback, other);
}

bool HasPendingDelayedCall(int32_t instanceID, DelayedCallback callback, DelayedCallMatch match, void* matchData)
{
    const DelayedCallManager* manager = GetDelayedCallManager();
    return manager != nullptr && manager->HasPending(instanceID, callback, match, matchData);
}

void DestroyObjectDelayed(Object* object, float delay)
{
    ScheduleDelayedCall(&DestroyDelayedObject, object != nullptr ? object->GetInstanceID() : 0, nullptr, nullptr,
                        kRunOnClearDelayedCalls | kRunFixedFrameRate | kRunDynamicFrameRate, delay, 0.0f);
}
