#include "scripting/playerloop/PlayerLoop.h"

#include <algorithm>
#include <utility>

#include "core/log/Log.h"
#include "core/memory/ThreadTempAllocatorScope.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/input/MouseEmulation.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    struct PlayerLoopState
    {
        PlayerLoopServices services;
        dynamic_array<PlayerLoopEntry> defaultLoop{ MemLabelId::DynamicArray };
        // Installed loops alternate between the two buffers, so a loop installed
        // from a running step never touches the running entries.
        dynamic_array<PlayerLoopEntry> managedLoops[2]{ dynamic_array<PlayerLoopEntry>(MemLabelId::DynamicArray),
                                                        dynamic_array<PlayerLoopEntry>(MemLabelId::DynamicArray) };
        int currentBuffer = 0;
        PlayerLoopEntry* active = nullptr;
        PlayerLoopEntry* pending = nullptr;
        bool installed = false;
        bool inLoop = false;
        uint32_t skipRender = 0;
        bool playingThisFrame = false;
        // Systems being run, nested: a step may tear the loops down under them.
        int runDepth = 0;
        bool releaseDeferred = false;
        bool cleanupDeferred = false;
    };

    PlayerLoopState& State()
    {
        static PlayerLoopState state;
        return state;
    }

    ScriptingClassPtr TimeUpdateType()
    {
        return PlayerLoopPhaseTypes[kPlayerLoopPhase_TimeUpdate];
    }

    // A null type names nothing: without managed types every phase is a plain group.
    bool IsTimeUpdate(const PlayerLoopEntry& entry)
    {
        return entry.type != nullptr && entry.type == TimeUpdateType();
    }

    void RunManagedStep(const PlayerLoopEntry& entry)
    {
        const PlayerLoopServices& services = State().services;
        if (services.invokeDelegate == nullptr || services.resolveDelegate == nullptr)
            return;
        ThreadTempAllocatorScope scope;
        PushThreadTempAllocatorScope(scope, false);
        services.invokeDelegate(entry.invokeMethod, services.resolveDelegate(entry.delegate));
        PopThreadTempAllocatorScope(scope);
    }

    PlayerLoopSystemInternal RecordOf(const PlayerLoopEntry& entry, bool withDelegate)
    {
        PlayerLoopSystemInternal record;
        record.type = entry.type;
        record.updateFunction = entry.updateFunction;
        record.loopCondition = entry.loopCondition;
        record.subSystemCount = static_cast<int32_t>(entry.subSystemCount);
        const PlayerLoopServices& services = State().services;
        if (withDelegate && entry.invokeMethod != nullptr && services.resolveDelegate != nullptr)
            record.delegate = services.resolveDelegate(entry.delegate);
        return record;
    }

    dynamic_array<PlayerLoopSystemInternal> RecordsOf(const PlayerLoopEntry* root, bool withDelegates)
    {
        dynamic_array<PlayerLoopSystemInternal> records(MemLabelId::DynamicArray);
        records.reserve(static_cast<size_t>(root->subSystemCount) + 1);
        for (int64_t i = 0; i <= root->subSystemCount; ++i)
            records.push_back(RecordOf(root[i], withDelegates));
        return records;
    }

    void ClearLoop(dynamic_array<PlayerLoopEntry>& loop)
    {
        void (*release)(intptr_t) = State().services.releaseDelegate;
        for (const PlayerLoopEntry& entry : loop)
        {
            if (entry.delegate != PlayerLoopEntry::kNoDelegate && release != nullptr)
                release(entry.delegate);
        }
        loop.clear_dealloc();
    }

    struct InLoopGuard
    {
        InLoopGuard() { State().inLoop = true; }
        ~InLoopGuard() { State().inLoop = false; }
    };

    void ReleaseManagedLoopsNow()
    {
        PlayerLoopState& state = State();
        ClearLoop(state.managedLoops[0]);
        ClearLoop(state.managedLoops[1]);
        state.installed = false;
        state.pending = state.defaultLoop.empty() ? nullptr : state.defaultLoop.data();
        // The active loop may have lived in a cleared buffer.
        state.active = state.pending;
    }

    void CleanupPlayerLoopNow()
    {
        PlayerLoopState& state = State();
        state.defaultLoop.clear_dealloc();
        ClearLoop(state.managedLoops[0]);
        ClearLoop(state.managedLoops[1]);
        state.active = nullptr;
        state.pending = nullptr;
        state.installed = false;
        state.currentBuffer = 0;
        state.skipRender = 0;
        GetGUIEventManager().Reset();
        ResetMouseEmulation();
    }

    // What a step asked to free goes once the outermost system returns.
    struct RunDepthGuard
    {
        RunDepthGuard() { ++State().runDepth; }
        ~RunDepthGuard()
        {
            PlayerLoopState& state = State();
            if (--state.runDepth > 0)
                return;
            const bool release = std::exchange(state.releaseDeferred, false);
            if (std::exchange(state.cleanupDeferred, false))
                CleanupPlayerLoopNow();
            else if (release)
                ReleaseManagedLoopsNow();
        }
    };

    bool StopRequested()
    {
        return State().cleanupDeferred;
    }
}

void SetPlayerLoopServices(const PlayerLoopServices& services)
{
    State().services = services;
}

void RunPlayerLoopSystem(const PlayerLoopEntry* system)
{
    RunDepthGuard depth;
    while (!StopRequested() && (system->loopCondition == nullptr || system->loopCondition()))
    {
        for (int64_t i = 0; i < system->subSystemCount; ++i)
        {
            const PlayerLoopEntry& entry = system[1 + i];
            if (entry.updateFunction != nullptr)
            {
                if (PlayerLoopStepFunction step = *entry.updateFunction)
                    step();
            }
            else if (entry.invokeMethod != nullptr)
            {
                RunManagedStep(entry);
            }
            else
            {
                if (!IsTimeUpdate(entry))
                    RunPlayerLoopSystem(&entry);
                i += entry.subSystemCount;
            }
            // The player was cleaned up from the step: nothing of it is left to run.
            if (StopRequested())
                return;
        }
        if (system->loopCondition == nullptr)
            break;
    }
}

bool IsFrameSkippedByRenderInterval(int64_t frameNumber, int32_t interval)
{
    const int64_t remainder = interval == 0 ? frameNumber : frameNumber % interval;
    return remainder != 0;
}

void PlayerLoop()
{
    PlayerLoopState& state = State();
    if (state.inLoop)
    {
        LogFormat(kLogError, "An abnormal situation has occurred: the PlayerLoop internal function has been called recursively.");
        return;
    }
    InLoopGuard guard;

    const int32_t interval = state.services.getRenderFrameInterval != nullptr ? state.services.getRenderFrameInterval() : 1;
    TimeManager* time = GetTimeManagerPtr();
    const int64_t frameNumber = (time != nullptr ? time->GetFrameCount() : 0) + 1;
    state.skipRender = IsFrameSkippedByRenderInterval(frameNumber, interval) ? 1u : 0u;

    if (time != nullptr)
        time->FrameHook(TimeManager::kFrameBegin);
    state.playingThisFrame = state.services.isWorldPlaying != nullptr ? state.services.isWorldPlaying() : PlayModeActive();
    if (state.active != nullptr)
        RunPlayerLoopSystem(state.active);
    // Asked again: a step may have destroyed the manager.
    if (TimeManager* timeAtEnd = GetTimeManagerPtr())
        timeAtEnd->FrameHook(TimeManager::kFrameEnd);
}

void ApplyPendingPlayerLoop()
{
    PlayerLoopState& state = State();
    // Asked from a running step (a repaint of the host): the swap would free the
    // entries being run, and the nested frame is refused by PlayerLoop anyway.
    if (state.runDepth > 0)
        return;
    if (state.pending != nullptr)
    {
        state.currentBuffer ^= 1;
        ClearLoop(state.managedLoops[state.currentBuffer]);
        state.active = state.pending;
        state.pending = nullptr;
    }
    if (state.defaultLoop.empty())
        EnsureDefaultPlayerLoop();

    const PlayerLoopEntry* root = state.active;
    for (int64_t i = 1; i <= root->subSystemCount; ++i)
    {
        if (IsTimeUpdate(root[i]))
        {
            RunPlayerLoopSystem(&root[i]);
            return;
        }
    }
}

void InitializeDefaultPlayerLoop(dynamic_array<PlayerLoopEntry>& entries)
{
    if (State().services.fillStepTypes != nullptr)
        State().services.fillStepTypes();
    PlayerLoopEntry* entry = entries.data();
    entry->type = nullptr;
    entry->subSystemCount = kDefaultPlayerLoopEntryCount - 1;
    entry->updateFunction = nullptr;
    entry->loopCondition = nullptr;
    ++entry;
    for (int32_t p = 0; p < kPlayerLoopPhaseCount; ++p)
    {
        const PlayerLoopPhaseInfo& phase = GetPlayerLoopPhaseInfo(static_cast<PlayerLoopPhase>(p));
        entry->type = PlayerLoopPhaseTypes[p];
        entry->subSystemCount = phase.stepCount;
        entry->updateFunction = nullptr;
        entry->loopCondition = phase.repeatsForFixedSteps ? &StepFixedTimeCondition : nullptr;
        ++entry;
        for (int32_t k = phase.firstStep; k < phase.firstStep + phase.stepCount; ++k, ++entry)
        {
            entry->type = PlayerLoopStepTypes[k];
            entry->subSystemCount = 0;
            entry->updateFunction = &PlayerLoopStepFunctions[k];
            entry->loopCondition = nullptr;
        }
    }
}

void EnsureDefaultPlayerLoop()
{
    PlayerLoopState& state = State();
    dynamic_array<PlayerLoopEntry>& entries = state.defaultLoop;
    while (entries.size() > static_cast<size_t>(kDefaultPlayerLoopEntryCount))
        entries.pop_back();
    entries.reserve(kDefaultPlayerLoopEntryCount);
    while (entries.size() < static_cast<size_t>(kDefaultPlayerLoopEntryCount))
        entries.emplace_back();
    InitializeDefaultPlayerLoop(entries);
    state.active = entries.data();
    CallbackArray<>& shutdown = GetGlobalCallbacks().beforeCleanupEngine;
    if (!shutdown.IsRegistered(&ReleaseManagedPlayerLoops))
        shutdown.Register(&ReleaseManagedPlayerLoops);
}

void SetPlayerLoopFromManaged(const PlayerLoopSystemInternal* records, size_t count)
{
    PlayerLoopState& state = State();
    const PlayerLoopServices& services = state.services;
    dynamic_array<PlayerLoopEntry>& loop = state.managedLoops[state.currentBuffer];
    ClearLoop(loop);
    loop.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const PlayerLoopSystemInternal& record = records[i];
        PlayerLoopEntry& entry = loop.emplace_back();
        if (record.type != nullptr && services.getClassName != nullptr)
            entry.name = services.getClassName(record.type);
        entry.type = record.type;
        if (record.delegate != nullptr)
        {
            if (services.acquireDelegate != nullptr)
                entry.delegate = services.acquireDelegate(record.delegate);
            if (services.findInvokeMethod != nullptr)
                entry.invokeMethod = services.findInvokeMethod(record.delegate);
        }
        entry.updateFunction = record.updateFunction;
        entry.loopCondition = record.loopCondition;
        // Any counts may come in; descendants past the array's end, or a negative
        // count, would walk (and read back) entries outside it.
        entry.subSystemCount = std::clamp<int64_t>(record.subSystemCount, 0, static_cast<int64_t>(count - 1 - i));
    }
    state.installed = true;
    // An empty loop installs nothing that could run.
    state.pending = loop.empty() ? nullptr : loop.data();
}

dynamic_array<PlayerLoopSystemInternal> GetCurrentPlayerLoopRecords()
{
    PlayerLoopState& state = State();
    if (!state.installed)
        return GetDefaultPlayerLoopRecords();
    const PlayerLoopEntry* root = state.pending != nullptr ? state.pending : state.active;
    if (root == nullptr)
        return dynamic_array<PlayerLoopSystemInternal>(MemLabelId::DynamicArray);
    return RecordsOf(root, true);
}

dynamic_array<PlayerLoopSystemInternal> GetDefaultPlayerLoopRecords()
{
    PlayerLoopState& state = State();
    if (state.defaultLoop.empty())
        EnsureDefaultPlayerLoop();
    else
        InitializeDefaultPlayerLoop(state.defaultLoop);
    return RecordsOf(state.defaultLoop.data(), false);
}

bool ShouldRenderThisFrame()
{
    return State().skipRender == 0;
}

bool IsPlayingThisFrame()
{
    return State().playingThisFrame;
}

void ReleaseManagedPlayerLoops()
{
    if (State().runDepth > 0)
        State().releaseDeferred = true;
    else
        ReleaseManagedLoopsNow();
}

void CleanupPlayerLoop()
{
    if (State().runDepth > 0)
        State().cleanupDeferred = true;
    else
        CleanupPlayerLoopNow();
}
