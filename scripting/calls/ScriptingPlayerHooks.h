#pragma once

// The player's entry points into scripting: the application events for
// managed code while the runtime is up, and the runtime's own clean-up.

void InstallScriptingPlayerHooks();
void RemoveScriptingPlayerHooks();
