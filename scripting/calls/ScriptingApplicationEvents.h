#pragma once

// The application events the player raises in managed code. Each does nothing
// unless the managed runtime runs, so the player may call them at any time.

// True between a successful InitializeScriptingRuntime and CleanupScriptingRuntime.
bool IsScriptingRuntimeRunning();
// True once CleanupScriptingRuntime ran, until the runtime starts again.
bool HasScriptingRuntimeStopped();

void ScriptingApplicationFocusChanged(bool focus);
void ScriptingApplicationDeepLinkActivated(const char* url);
// False when managed code cancels quitting; true without a runtime or handler.
bool ScriptingApplicationWantsToQuit();
void ScriptingApplicationQuit();
void ScriptingApplicationUnload();
