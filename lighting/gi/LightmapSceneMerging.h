#pragma once

#include <cstdint>


class Object;
struct LoadedObjects;

// Keeps the active scene's lightmap settings the owner of every loaded
// scene's lightmaps and realtime GI mapping: additive loads append and shift
// the loaded renderers' indices, unloads cut the scene out and shift the rest
// back, and an active-scene change hands the merged data to the new scene.
void InitializeSceneLightingRegistry();
void CleanupSceneLightingRegistry();

void OnLightmapsSceneLoaded(int32_t sceneHandle, LoadedObjects& loaded, int32_t loadMode);
void OnLightmapsSceneUnloading(int32_t sceneHandle);
void OnLightmapsActiveSceneChanged(int32_t previousScene, int32_t nextScene);

// Empties the light-probe store, then adds these probes (none for null) as
// the scene's: that scene's unload takes them out again.
void UseOnlyLightProbes(Object* probes, int32_t sceneHandle);
// The light probes of the scene's registered lightmap settings, or null.
Object* GetSceneLightProbes(int32_t sceneHandle);
