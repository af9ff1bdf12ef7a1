#include "scripting/scripts/ScriptPlayerLoopSteps.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/scripts/Coroutine.h"
#include "scripting/scripts/SendMessageQueue.h"

namespace
{
    void ProcessWebSendMessages() { DeliverQueuedSendMessages(GetSendMessageQueue()); }

    // Only on frames that render.
    void RunEndOfFrameCalls()
    {
        auto* calls = static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager));
        if (calls != nullptr && ShouldRenderThisFrame())
            calls->RunDueCalls(kResumeEndOfFrame);
    }

    AutoInitializeAndCleanup gScriptStepsRecord([](void*) { RegisterScriptPlayerLoopSteps(); },
                                                [](void*) { UnregisterScriptPlayerLoopSteps(); }, 0);
}

void RegisterScriptPlayerLoopSteps()
{
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages] = &ProcessWebSendMessages;
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete] = &RunEndOfFrameCalls;
}

void UnregisterScriptPlayerLoopSteps()
{
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages] = nullptr;
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete] = nullptr;
}
