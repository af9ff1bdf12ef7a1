#pragma once

#include <cstdint>

#include "lighting/gi/SceneRange.h"

struct LoadedObjects;

// Moves the indices (baked, realtime) of the renderers among a scene's loaded
// objects into the merged tables, where their scene's own tables landed (no
// entries when the merge refused them). Stored indices are outside input: one past
// the scene's own table becomes none, so it never names the entries of a scene
// appended later; 0xFFFE and 0xFFFF stay.
void PlaceLoadedRendererIndices(const LoadedObjects& loaded, MergedTablePlace baked, MergedTablePlace realtime);
// Applies an unload's cuts to the lightmap indices (baked, realtime) of every
// renderer of the loaded scenes (persistent assets skipped): an index into an
// erased run becomes none (the renderer outlived its scene, moved or merged
// into another), the others shift as ShiftLightmapIndexWord does. Nothing
// happens when neither cut erases or moves anything.
void ShiftSceneRendererIndices(LightmapTableCut baked, LightmapTableCut realtime);
