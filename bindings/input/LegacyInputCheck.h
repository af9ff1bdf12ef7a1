#pragma once
// The legacy Input class reads nothing while the player runs only the new
// input system: each of its reads, here and in the platform layer, first
// raises this refusal.

struct ScriptingExceptionPtr;

// True, with the exception set, when the legacy input does not run.
bool RefuseWithoutLegacyInput(ScriptingExceptionPtr& exception);
