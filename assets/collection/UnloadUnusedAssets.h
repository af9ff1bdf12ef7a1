#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class AsyncOperation;
class PreloadManager;

// Held while unused assets are collected; asset loads that must not race the
// collection take it too.
std::recursive_mutex& GetUnloadUnusedAssetsMutex();

// Main thread: destroys every loaded asset that nothing reachable references.
// Reachable are the scene objects (game objects and the components on them),
// managers, objects flagged to survive, what the marking callbacks report,
// and everything they reference in turn, natively or from the managed memory
// of the statics and of reachable scripted objects. Scripted objects hear
// their before-unload notice before they go. Persistent assets stay in their
// files and load again on demand. Answers how many objects it destroyed (not
// those a before-unload notice destroyed itself).
int32_t UnloadUnusedAssets();

// The allocator the managed-memory walk keeps its records in (null: the
// temporary label's); tests make it refuse.
using LivenessReallocateFunction = void* (*)(void* block, size_t bytes, void* userData);
void SetUnloadUnusedAssetsLivenessAllocator(LivenessReallocateFunction reallocate);

// The same as the preload queue's next step; the operation carries one
// reference for the caller.
AsyncOperation* UnloadUnusedAssetsAsync(PreloadManager& queue);
