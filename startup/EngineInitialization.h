#pragma once

// The engine comes up in two halves and goes down in one pass, all on the
// main thread. It calls the subsystems that exist directly; those still to come
// install their steps in EngineServiceHooks.h, and modules hear the global
// callback arrays.

// Everything that needs no graphics device; a second call while it is up
// does nothing. False, with an error, once the engine was shut down: it
// starts once per process.
bool InitializeEngine();
// The rest, once a graphics device exists; a second call does nothing. False,
// with an error, before InitializeEngine succeeded or once the engine was shut
// down. After ShutdownEngineGraphics
// it starts the graphics services again, but the classes' graphics start-up
// and the graphics-initialised callbacks run once per engine life.
bool InitializeEngineGraphics();
// Destroys every object, then tears the services down in reverse; does
// nothing while the engine is not up (before its start, after a clean-up).
// A step that throws keeps none of the later ones from running; the first
// throw goes on after the last step.
void CleanupEngine();
// From the end of InitializeEngine to the start of CleanupEngine.
bool IsEngineInitialized();
// Undoes the graphics half when it ran, also part way (a step that threw). Always
// true; a step of it that throws keeps none of the others from running, and the
// throw goes on with the graphics down.
bool ShutdownEngineGraphics();
bool IsEngineGraphicsInitialized();
// The engine-wide reset after the scene loader integrated a scene.
void ResetAfterSceneLoad();

// The version text printed at graphics start-up: version and source revision.
const char* GetEngineVersionText();
