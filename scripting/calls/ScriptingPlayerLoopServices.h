#pragma once

// What the player loop needs of the managed runtime: managed steps held by
// strong handles and invoked through their delegate's "Invoke", the step and
// phase types of the core module, and the managed render-frame interval.

// Installed when the runtime starts.
void InstallScriptingPlayerLoopServices();
// The 8 phase and 118 step types of the default loop, from the core scripting classes.
void FillPlayerLoopStepTypes();
