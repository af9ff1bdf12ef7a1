#include "startup/PlayerFrameSteps.h"

#include "core/config/CommandLine.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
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

    // A frame drawn but not yet presented goes to the displays now. The
    // device frame ends first, so that the next frame's first render begins one.
    void PresentAfterDraw()
    {
        if (ShouldRenderThisFrame() && !IsBatchMode())
            if (GfxDevice* device = GetThreadOrMainGfxDevice(); device != nullptr && device->IsInsideFrame())
                EndGfxDeviceFrame();
        if (IsFrameAwaitingPresentation())
            PlayerPresentFrame();
    }

    void SendFrameComplete()
    {
        if (ShouldRenderThisFrame())
            RunFrameCompleteHooks();
    }
}

void RegisterPlayerFrameSteps()
{
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_PlayerCleanupCachedData, &CleanupCachedData);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PlayerSendFrameStarted, &RunFrameStartedHooks);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_FinishFrameRendering, &FinishFrameRendering);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PresentAfterDraw, &PresentAfterDraw);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete, &SendFrameComplete);
    // The end-of-frame callbacks are the double-buffered delayed deletions.
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_TriggerEndOfFrameCallbacks, &ProcessDelayedDeletes);
}
