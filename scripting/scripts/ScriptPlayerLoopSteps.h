#pragma once

// The scripting steps of the default player loop: the host's queued messages
// are delivered after late update, and coroutines waiting for the end of the
// frame resume once the frame is complete. Filled at engine start-up.
void RegisterScriptPlayerLoopSteps();
void UnregisterScriptPlayerLoopSteps();
