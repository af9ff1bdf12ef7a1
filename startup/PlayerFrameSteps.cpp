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

    // Devices that present right after drawing do it at the end of the frame;
    // the others present the drawn frame as the next one starts.
    bool PresentsAfterDraw()
    {
        GfxDevice* device = GetThreadOrMainGfxDevice();
        return device != nullptr && device->IsPresentAfterDraw();
    }

    void PresentBeforeUpdate()
    {
        if (!PresentsAfterDraw() && IsFrameAwaitingPresentation())
            PlayerPresentFrame();
    }

    // The device frame ends first, so that the next frame's first render begins one.
    void PresentAfterDraw()
    {
        if (!ShouldRenderThisFrame())
            return;
        const bool present = PresentsAfterDraw();
        if (!IsBatchMode())
            if (GfxDevice* device = GetThreadOrMainGfxDevice(); device != nullptr && device->IsInsideFrame())
                EndGfxDeviceFrame();
        if (present && IsFrameAwaitingPresentation())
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
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_PresentBeforeUpdate, &PresentBeforeUpdate);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PlayerSendFrameStarted, &RunFrameStartedHooks);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_FinishFrameRendering, &FinishFrameRendering);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PresentAfterDraw, &PresentAfterDraw);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete, &SendFrameComplete);
    // The end-of-frame callbacks are the double-buffered delayed deletions.
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_TriggerEndOfFrameCallbacks, &ProcessDelayedDeletes);
}
