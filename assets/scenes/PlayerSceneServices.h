#pragma once

class AsyncOperation;

// The scene and loading steps of the player's start-up and shutdown, over the
// process's scene manager and preload manager.

// Starts loading build index 0 as the first scene; the operation carries one
// reference for the caller. Synchronous: it is complete on return. Null when
// the build has no scene 0. A throw of the synchronous wait reaches the caller
// once the operation is released.
AsyncOperation* LoadFirstScene(bool async);
// Before the first scene loads again: every scene and kept object is destroyed
// and the manager starts empty.
void ResetRuntimeSceneManager();
// Shutdown: finishes the queued loads and unloads every scene; always true.
bool UnloadAllAssets();
// Shutdown: stops the loading thread (queued operations are dropped).
void StopLoadingQueue();
// For the scene-object unloading of a replacing load: loaded scenes become
// unloading, then those are closed.
void MarkLoadedScenesUnloading();
void FinishUnloadingScenes();
