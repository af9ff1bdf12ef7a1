#pragma once

// The scripting step of the default player loop: the host's queued messages
// are delivered after late update. Filled at engine start-up. (Coroutines
// waiting for the end of the frame resume in the player's frame-complete step.)
void RegisterScriptPlayerLoopSteps();
void UnregisterScriptPlayerLoopSteps();
