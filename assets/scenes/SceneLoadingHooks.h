#pragma once

#include <cstdint>

// What scene loading needs of the engine's start-up layer and of modules that
// sit above it; the start-up fills these. An unset slot is skipped.
struct SceneLoadingHooks
{
    // Destroys the loaded scenes' root objects before a replacing load integrates.
    void (*unloadSceneObjects)() = nullptr;
    // Runs the initialize-on-load methods of one load type.
    void (*executeInitializeOnLoadMethods)(int32_t loadType) = nullptr;
    // The engine's reset after a scene load completed.
    void (*resetAfterSceneLoad)() = nullptr;
    // Realtime global illumination: paused while a scene loads, and the
    // loaded scene's lighting data (its lightmap settings object) applied.
    void (*suspendRealtimeGIUpdates)() = nullptr;
    void (*loadSceneGIData)(int32_t lightmapSettingsInstanceID) = nullptr;
    // The platform's on-screen keyboard, hidden when a load starts.
    void (*hideOnScreenKeyboard)() = nullptr;
    // The scene-loading-time record of a finished load.
    void (*reportSceneLoadingTime)(int32_t buildIndex, const float durations[4], const char* sceneName) = nullptr;
};

SceneLoadingHooks& GetSceneLoadingHooks();
