#pragma once

#include <cstdint>

// Stores the engine's own step functions into their cells. Engine
// initialisation calls it once, after the modules have filled theirs; no cell
// is written both here and by a module.
void RegisterDefaultPlayerLoopCallbacks();

// The player settings' "activeInputHandler": 0 legacy input only, 1 the new
// input system only, 2 both. Read through this source until the settings
// manager joins the build; without one the legacy input system is active.
using ActiveInputHandlerSource = int32_t (*)();
void SetActiveInputHandlerSource(ActiveInputHandlerSource source);
