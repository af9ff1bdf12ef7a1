#include "startup/PlayerFrameSteps.h"

#include "core/config/CommandLine.h"
#include "objects/managers/DelayedDelete.h"
#include "startup/PlayerFrame.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    void FinishFrameRendering()
    {
        if (ShouldRenderThisFrame() && !IsBatchMode())
            PlayerRenderFrame(false);
    }

    void SendFrameComplete()
    {
        if (ShouldRenderThisFrame())
            RunFrameCompleteHooks();
    }
}

void RegisterPlayerFrameSteps()
{
    PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_PlayerCleanupCachedData] = &CleanupCachedData;
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_PlayerSendFrameStarted] = &RunFrameStartedHooks;
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_FinishFrameRendering] = &FinishFrameRendering;
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete] = &SendFrameComplete;
    // The end-of-frame callbacks are the double-buffered delayed deletions.
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_TriggerEndOfFrameCallbacks] = &ProcessDelayedDeletes;
}
