/*
 * Keeps two hash tables keyed by scene handle, one for lightmap settings and one for render
 * settings, behind a single process-wide registry. The free functions forward to that registry,
 * which is built on the first call to GetSceneLightingRegistry. Both tables store untyped
 * pointers, so the Find methods cast back to the type that Register put in, and a table must hold
 * that one type only.
 */
#include "graphics/textures/SceneLightingRegistry.h"

namespace
{
void* Lookup(OpenHashTable<openhash::Int32Keys>& table, int32_t key)
{
    auto found = table.find(key);
    return found == table.end() ? nullptr : found->value;
}

void Store(OpenHashTable<openhash::Int32Keys>& table, int32_t key, void* value)
{
    // A null leaves the key's present entry as it is: Register(5, a, null) followed by Register(5,
    // null, b) ends with both a and b under scene 5.
    if (value != nullptr)
        table.find_or_add(key) = value;
}
}

SceneLightingRegistry::SceneLightingRegistry()
    : m_RenderSettings(MemLabelIdentifier::Resource), m_LightmapSettings(MemLabelIdentifier::Resource)
{
}

void SceneLightingRegistry::Register(int32_t sceneHandle, LightmapSettings* lightmapSettings, Object* renderSettings)
{
    Store(m_LightmapSettings, sceneHandle, lightmapSettings);
    Store(m_RenderSettings, sceneHandle, renderSettings);
}

void SceneLightingRegistry::Unregister(int32_t sceneHandle)
{
    m_LightmapSettings.erase(sceneHandle);
    m_RenderSettings.erase(sceneHandle);
}

LightmapSettings* SceneLightingRegistry::FindLightmapSettings(int32_t sceneHandle)
{
    return static_cast<LightmapSettings*>(Lookup(m_LightmapSettings, sceneHandle));
}

Object* SceneLightingRegistry::FindRenderSettings(int32_t sceneHandle)
{
    return static_cast<Object*>(Lookup(m_RenderSettings, sceneHandle));
}

void SceneLightingRegistry::Clear()
{
    m_LightmapSettings.clear();
    m_RenderSettings.clear();
}

SceneLightingRegistry& GetSceneLightingRegistry()
{
    static SceneLightingRegistry registry;
    return registry;
}

void RegisterSceneLighting(int32_t sceneHandle, LightmapSettings* lightmapSettings, Object* renderSettings)
{
    GetSceneLightingRegistry().Register(sceneHandle, lightmapSettings, renderSettings);
}

void UnregisterSceneLighting(int32_t sceneHandle)
{
    GetSceneLightingRegistry().Unregister(sceneHandle);
}

void ClearSceneLighting()
{
    GetSceneLightingRegistry().Clear();
}
