#include "scripting/playerloop/PlayerLoopSteps.h"

#include "core/log/Log.h"

PlayerLoopStepFunction (&PlayerLoopStepFunctions)[kPlayerLoopStepCount] = gPlayerLoopStepTable.updateFunctions;
ScriptingClassPtr (&PlayerLoopStepTypes)[kPlayerLoopStepCount] = gPlayerLoopStepTable.stepTypes;
ScriptingClassPtr PlayerLoopPhaseTypes[kPlayerLoopPhaseCount];

namespace
{
    constexpr PlayerLoopPhase kPhaseOfStep[] = {
#define PLAYER_LOOP_PHASE(phase, fixed)
#define PLAYER_LOOP_STEP(phase, step) kPlayerLoopPhase_##phase,
#include "scripting/playerloop/PlayerLoopStepList.h"
    };

    constexpr const char* kStepNames[] = {
#define PLAYER_LOOP_PHASE(phase, fixed)
#define PLAYER_LOOP_STEP(phase, step) #phase "/" #step,
#include "scripting/playerloop/PlayerLoopStepList.h"
    };

    constexpr int32_t FirstStepOf(PlayerLoopPhase phase)
    {
        int32_t k = 0;
        while (k < kPlayerLoopStepCount && kPhaseOfStep[k] != phase)
            ++k;
        return k;
    }

    constexpr int32_t StepCountOf(PlayerLoopPhase phase)
    {
        int32_t count = 0;
        for (PlayerLoopPhase p : kPhaseOfStep)
            count += p == phase ? 1 : 0;
        return count;
    }

    constexpr PlayerLoopPhaseInfo kPhases[] = {
#define PLAYER_LOOP_PHASE(phase, fixed) \
        { #phase, FirstStepOf(kPlayerLoopPhase_##phase), StepCountOf(kPlayerLoopPhase_##phase), fixed },
#define PLAYER_LOOP_STEP(phase, step)
#include "scripting/playerloop/PlayerLoopStepList.h"
    };

    static_assert(sizeof(kStepNames) / sizeof(kStepNames[0]) == kPlayerLoopStepCount);
}

const PlayerLoopPhaseInfo& GetPlayerLoopPhaseInfo(PlayerLoopPhase phase)
{
    return kPhases[phase];
}

const char* GetPlayerLoopStepName(PlayerLoopStep step)
{
    return kStepNames[step];
}

bool RegisterPlayerLoopStep(PlayerLoopStep step, PlayerLoopStepFunction function)
{
    PlayerLoopStepFunction& cell = PlayerLoopStepFunctions[step];
    if (cell == nullptr || cell == function)
    {
        cell = function;
        return true;
    }
#ifndef NDEBUG
    LogFormat(kLogError, "Player loop step \"%s\" already has a function; the second registration is ignored.",
              GetPlayerLoopStepName(step));
#endif
    return false;
}

void UnregisterPlayerLoopStep(PlayerLoopStep step, PlayerLoopStepFunction function)
{
    PlayerLoopStepFunction& cell = PlayerLoopStepFunctions[step];
    if (cell == function)
        cell = nullptr;
}
