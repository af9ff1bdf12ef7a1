#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "lighting/gi/SceneRange.h"

class Object;
class Renderer;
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

// Shifts both lightmap indices of each renderer (ShiftLightmapIndexWord).
void ShiftLightmapIndices(const dynamic_array<Renderer*>& renderers, LightmapIndexShift baked, LightmapIndexShift realtime);
// Renderers of the loaded scenes (persistent assets skipped), appended in the
// order the object model lists them.
void CollectSceneRenderers(dynamic_array<Renderer*>& out);
// The light probes of the scene's registered lightmap settings, or null.
Object* GetSceneLightProbes(int32_t sceneHandle);
