#pragma once

#include "lighting/gi/SceneRange.h"

struct LoadedObjects;

// Shifts the lightmap indices (baked, realtime) of renderers, both halves by
// ShiftLightmapIndexWord; nothing happens when neither shift moves anything.
// The renderers among a scene's loaded objects:
void ShiftLoadedRendererIndices(const LoadedObjects& loaded, LightmapIndexShift baked, LightmapIndexShift realtime);
// Every renderer of the loaded scenes (persistent assets skipped):
void ShiftSceneRendererIndices(LightmapIndexShift baked, LightmapIndexShift realtime);
