#pragma once

// Stores the engine's own step functions into their cells. Engine
// initialisation calls it once, after the modules have filled theirs; no cell
// is written both here and by a module.
void RegisterDefaultPlayerLoopCallbacks();
// Application.onBeforeRender, once the scripting manager has opened the assemblies;
// the player calls it before rendering each frame.
void InvokeOnBeforeRender();
