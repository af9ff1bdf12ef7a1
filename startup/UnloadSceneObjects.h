#pragma once

// What unloading the scenes' objects needs of the graphics device and the
// scene manager; an unset slot is skipped, and said once in the log.
struct SceneUnloadHooks
{
    using Hook = void (*)();

    // The calling thread's per-frame graphics device allocations.
    Hook releaseFrameGraphicsAllocations = nullptr;
    // Loaded scenes (state 2) become unloading (state 3).
    Hook markLoadedScenesUnloading = nullptr;
    // Ends the unloading of the scenes in state 3.
    Hook finishUnloadingScenes = nullptr;
};

SceneUnloadHooks& GetSceneUnloadHooks();

// Destroys the root GameObjects of the loaded scenes, children with their
// roots; persistent ones and those with hide flag 4 stay. Prints the time it
// took as "UnloadTime". Main thread, between frames of a replacing scene load.
void UnloadSceneObjects();
