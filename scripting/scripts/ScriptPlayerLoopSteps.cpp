#include "scripting/scripts/ScriptPlayerLoopSteps.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/scripts/SendMessageQueue.h"

namespace
{
    void ProcessWebSendMessages() { DeliverQueuedSendMessages(GetSendMessageQueue()); }

    AutoInitializeAndCleanup gScriptStepsRecord([](void*) { RegisterScriptPlayerLoopSteps(); },
                                                [](void*) { UnregisterScriptPlayerLoopSteps(); }, 0);
}

void RegisterScriptPlayerLoopSteps()
{
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages, &ProcessWebSendMessages);
}

void UnregisterScriptPlayerLoopSteps()
{
    UnregisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages, &ProcessWebSendMessages);
}
