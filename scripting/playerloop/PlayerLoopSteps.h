#pragma once

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/utilities/PlayerLoopStepTable.h"

// The cells through which the engine and its modules fill the default player
// loop. A cell holds a step function or null; the loop reads the cell at every
// call, so a module may fill or clear its cell between frames.

using PlayerLoopStepFunction = void (*)();
using PlayerLoopCondition = bool (*)();

enum PlayerLoopPhase : int32_t
{
#define PLAYER_LOOP_PHASE(phase, fixed) kPlayerLoopPhase_##phase,
#define PLAYER_LOOP_STEP(phase, step)
#include "scripting/playerloop/PlayerLoopStepList.h"
    kPlayerLoopPhaseCount
};

enum PlayerLoopStep : int32_t
{
#define PLAYER_LOOP_PHASE(phase, fixed)
#define PLAYER_LOOP_STEP(phase, step) kPlayerLoopStep_##phase##_##step,
#include "scripting/playerloop/PlayerLoopStepList.h"
    kPlayerLoopStepCount
};

static_assert(kPlayerLoopPhaseCount == 8 && kPlayerLoopStepCount == 118);

// Root, one entry per phase, one per step.
constexpr int32_t kDefaultPlayerLoopEntryCount = 1 + kPlayerLoopPhaseCount + kPlayerLoopStepCount;

static_assert(kPlayerLoopStepCount == kPlayerLoopStepTableSize);
// The cells and step types of the core's step table. Zero at load; the cells
// are written by RegisterDefaultPlayerLoopCallbacks and the modules.
extern PlayerLoopStepFunction (&PlayerLoopStepFunctions)[kPlayerLoopStepCount];
// Managed types naming the steps and phases; null until the scripting classes are set up.
extern ScriptingClassPtr (&PlayerLoopStepTypes)[kPlayerLoopStepCount];
extern ScriptingClassPtr PlayerLoopPhaseTypes[kPlayerLoopPhaseCount];

// Each cell has one owner. Registration fills an empty cell (or re-stores the
// owner's own function); a cell that already holds another function keeps it,
// and development builds log that as an error. Returns whether the cell now
// holds `function`.
bool RegisterPlayerLoopStep(PlayerLoopStep step, PlayerLoopStepFunction function);
// Clears the cell only while it holds this owner's function.
void UnregisterPlayerLoopStep(PlayerLoopStep step, PlayerLoopStepFunction function);

struct PlayerLoopPhaseInfo
{
    // Managed type name, such as "FixedUpdate".
    const char* name;
    int32_t firstStep;
    int32_t stepCount;
    // The phase repeats while the time manager has a fixed step due.
    bool repeatsForFixedSteps;
};

const PlayerLoopPhaseInfo& GetPlayerLoopPhaseInfo(PlayerLoopPhase phase);
// Managed type name of a step: the phase name, a slash and the step name.
const char* GetPlayerLoopStepName(PlayerLoopStep step);
