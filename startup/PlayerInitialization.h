#pragma once

#include <cstdint>

class AsyncOperation;

// The player's start and stop, on the main thread. Failures are printed to
// the console and answered with false; the caller ends the process.

// Brings the engine up without graphics and loads the first global managers
// from the data folder's "globalgamemanagers". A failure takes the engine down
// again, as does a quit asked during it (false); asked again after a success,
// true and nothing done; asked from a step of a start half under way, false.
bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* applicationFolder);
// Brings the graphics half up and loads the remaining global managers; false
// before the start without graphics succeeded, or when a callback stopped the
// player during it, or when asked from a step of a start half under way.
// Asked again after a success, true and nothing done.
bool PlayerInitEngineGraphics();
// Starts the first scene unless the installed first-scene hook declines, or
// a callback told of the coming load quit the player; one that throws does
// not keep the scene from loading, and the throw goes on.
// These three refuse with an error, running no scene step, once a clean-up
// or a failed start took the engine down.
void PlayerStartFirstScene();
// Restarts the clock and starts the first scene's load; false without a scene
// system, when an asynchronous load was asked for and no operation came back,
// or when a step of the load quit the player.
bool PlayerLoadFirstScene(bool async);
// Starts the first scene again for a later embedded run; false, with no load
// started, when the scene reset or a reload callback quit the player. When one
// of them throws, the first scene still loads and the throw goes on.
bool PlayerReloadFirstScene(int32_t async);
// True once a load of the first scene got past its loader.
bool PlayerFirstSceneLoadMade();
// The load started by the last first-scene start, or null.
AsyncOperation* GetFirstSceneLoadOperation();
// Pauses and takes the player down; false (and running again, unless it was
// paused before) when the assets cannot be unloaded now. Without an engine up (before the start, a
// second time) only the services still running stop. Asked from a step of a
// clean-up under way, false and nothing done. Asked while a start half runs,
// false and nothing done yet: the half ends, cleans up then and fails.
bool PlayerCleanup();

// Process-wide set-up before anything of the engine runs; each runs once.
void RuntimeSetup();
void RuntimeShutdown();
bool IsRuntimeInitialized();
