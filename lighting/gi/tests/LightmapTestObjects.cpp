/*
 * Builds lightmap settings and renderers for tests and keeps changes to shared lightmap state
 * within one test. SetUp saves the current settings object and the scene hooks, and TearDown puts
 * both back before it destroys, by instance id, what the test created. The recording probe store
 * logs into one static list that outlives a test and is emptied each time the recorder is
 * installed.
 */
#include "lighting/gi/tests/LightmapTestObjects.h"

#include "graphics/textures/SceneLightingRegistry.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/renderers/mesh/MeshRenderer.h"

uint32_t GetLightmapIndexWord(const Renderer& renderer)
{
    const RendererRenderData& data = renderer.GetRenderData();
    return LightmapIndexWord(data.lightmapIndex, data.dynamicLightmapIndex);
}

void SetLightmapIndexWord(Renderer& renderer, uint32_t word)
{
    RendererRenderData& data = renderer.GetRenderDataForWrite();
    // The casts keep 16 bits for each index: word 0x00020005 gives baked 5 and realtime 2.
    data.lightmapIndex = uint16_t(word);
    data.dynamicLightmapIndex = uint16_t(word >> 16);
}

std::vector<std::string>& ProbeStoreCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

void UseRecordingProbeStore()
{
    ProbeStoreCalls().clear();
    LightmapSceneHooks& hooks = GetLightmapSceneHooks();
    hooks.clearLightProbes = [] { ProbeStoreCalls().push_back("clear"); };
    hooks.addLightProbes = [](Object& probes) { ProbeStoreCalls().push_back("add " + std::to_string(probes.GetInstanceID())); };
    hooks.removeLightProbes = [](Object& probes) { ProbeStoreCalls().push_back("remove " + std::to_string(probes.GetInstanceID())); };
}

void LightmapObjectsTest::SetUp()
{
    m_SavedCurrent = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
    m_SavedHooks = GetLightmapSceneHooks();
}

void LightmapObjectsTest::TearDown()
{
    // The saved settings go back before the loop below, so the context does not still point at a
    // test object when that object is destroyed.
    SetManagerInContext(ManagerContext::kLightmapSettings, m_SavedCurrent);
    GetLightmapSceneHooks() = m_SavedHooks;
    ClearSceneLighting();
    for (int32_t id : m_Objects)
        Object::DestroyByInstanceID(id);
}

LightmapSettings& LightmapObjectsTest::NewLightmapSettings(int32_t count, int32_t mode)
{
    LightmapSettings& settings = New<LightmapSettings>();
    settings.SetLightmaps(Lightmaps(count));
    settings.SetLightmapsMode(mode);
    return settings;
}

dynamic_array<LightmapData> LightmapObjectsTest::Lightmaps(int32_t count, int32_t firstID)
{
    dynamic_array<LightmapData> lightmaps;
    // A count of 3 with firstID 1000 gives the references 1000, 1001 and 1002; a count of 0 or
    // less gives an empty array.
    for (int32_t i = 0; i < count; ++i)
        lightmaps.push_back({ firstID + i, 0, 0 });
    return lightmaps;
}

Renderer& LightmapObjectsTest::NewRenderer(uint32_t word)
{
    Renderer& renderer = New<MeshRenderer>();
    SetLightmapIndexWord(renderer, word);
    return renderer;
}

void LightmapObjectsTest::MakeCurrent(LightmapSettings* settings)
{
    SetManagerInContext(ManagerContext::kLightmapSettings, settings);
}
