#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

// One system of a loop. A loop is a flat array in pre-order: each system is
// followed by all its descendants, `subSystemCount` of them.
struct PlayerLoopEntry
{
    static constexpr intptr_t kNoDelegate = -1;

    // Class name of the managed type, for loops installed from managed code.
    core::string name;
    int64_t subSystemCount = 0;
    ScriptingClassPtr type = nullptr;
    // Strong handle to the managed delegate of a managed step, released when
    // the loop that holds the entry is cleared.
    intptr_t delegate = kNoDelegate;
    ScriptingMethodPtr invokeMethod = nullptr;
    // A native step: the cell that holds its function.
    PlayerLoopStepFunction* updateFunction = nullptr;
    PlayerLoopCondition loopCondition = nullptr;
};

// The record exchanged with managed code.
struct PlayerLoopSystemInternal
{
    ScriptingClassPtr type = nullptr;
    ScriptingObjectPtr delegate = nullptr;
    PlayerLoopStepFunction* updateFunction = nullptr;
    PlayerLoopCondition loopCondition = nullptr;
    int32_t subSystemCount = 0;
};

// What the loop needs of the managed runtime and the player; the owners fill
// these in. A null service takes its stated default.
struct PlayerLoopServices
{
    // Strong handle kept by an installed entry (default: none).
    intptr_t (*acquireDelegate)(ScriptingObjectPtr delegate) = nullptr;
    void (*releaseDelegate)(intptr_t handle) = nullptr;
    ScriptingObjectPtr (*resolveDelegate)(intptr_t handle) = nullptr;
    // The delegate class's "Invoke" (default: none, so the entry is a group).
    ScriptingMethodPtr (*findInvokeMethod)(ScriptingObjectPtr delegate) = nullptr;
    // Calls "Invoke" without arguments; logs an exception itself.
    void (*invokeDelegate)(ScriptingMethodPtr method, ScriptingObjectPtr delegate) = nullptr;
    // Class name without namespace (default: empty).
    const char* (*getClassName)(ScriptingClassPtr type) = nullptr;
    // The managed render-frame interval (default: 1, every frame renders).
    int32_t (*getRenderFrameInterval)() = nullptr;
    // The world-playing flag (default: the player's play mode).
    bool (*isWorldPlaying)() = nullptr;
    // Fills PlayerLoopStepTypes and PlayerLoopPhaseTypes before the default loop
    // is built (default: they stay as they are).
    void (*fillStepTypes)() = nullptr;
};

void SetPlayerLoopServices(const PlayerLoopServices& services);

// One frame: the seven phases after the time update.
void PlayerLoop();
// Applies an installed loop, builds the default loop on first use and runs the time-update phase.
void ApplyPendingPlayerLoop();
void RunPlayerLoopSystem(const PlayerLoopEntry* system);
void EnsureDefaultPlayerLoop();
// (Re)fills the default entries from the step cells and types.
void InitializeDefaultPlayerLoop(dynamic_array<PlayerLoopEntry>& entries);
// Effective at the next ApplyPendingPlayerLoop.
void SetPlayerLoopFromManaged(const PlayerLoopSystemInternal* records, size_t count);
dynamic_array<PlayerLoopSystemInternal> GetCurrentPlayerLoopRecords();
dynamic_array<PlayerLoopSystemInternal> GetDefaultPlayerLoopRecords();

bool ShouldRenderThisFrame();
bool IsPlayingThisFrame();
// True when frame `frameNumber` is skipped by the render-frame interval.
bool IsFrameSkippedByRenderInterval(int64_t frameNumber, int32_t interval);

// Engine-shutdown callback: drops managed loops and returns to the default loop.
void ReleaseManagedPlayerLoops();
// Player teardown: frees every loop and clears the loop state, the GUI event
// queue and the mouse emulation of touches.
void CleanupPlayerLoop();
