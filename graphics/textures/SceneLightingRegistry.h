#pragma once

#include <cstdint>

#include "core/utilities/OpenHashTable.h"

class Object;
class LightmapSettings;

// Per scene handle, the lightmap settings and render settings a loaded scene
// brought, so that its lightmaps can be merged into the active settings and
// cut out again when it unloads. Plain pointers: an entry lives from the
// scene's load to its unload.
class SceneLightingRegistry
{
public:
    SceneLightingRegistry();

    // Each non-null object replaces what the scene had in its map.
    void Register(int32_t sceneHandle, LightmapSettings* lightmapSettings, Object* renderSettings);
    void Unregister(int32_t sceneHandle);
    LightmapSettings* FindLightmapSettings(int32_t sceneHandle);
    Object* FindRenderSettings(int32_t sceneHandle);
    // Forgets every scene (shutdown, or a reset of every scene).
    void Clear();

private:
    OpenHashTable<openhash::Int32Keys> m_RenderSettings;
    OpenHashTable<openhash::Int32Keys> m_LightmapSettings;
};

SceneLightingRegistry& GetSceneLightingRegistry();
void RegisterSceneLighting(int32_t sceneHandle, LightmapSettings* lightmapSettings, Object* renderSettings);
void UnregisterSceneLighting(int32_t sceneHandle);
void ClearSceneLighting();
