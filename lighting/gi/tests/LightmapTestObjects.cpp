#include "lighting/gi/tests/LightmapTestObjects.h"

#include "graphics/textures/SceneLightingRegistry.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "objects/managers/ManagerContext.h"

void LightmapObjectsTest::SetUp()
{
    m_SavedCurrent = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
    m_SavedHooks = GetLightmapSceneHooks();
    UseTestLightmapRenderers();
}

void LightmapObjectsTest::TearDown()
{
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
    for (int32_t i = 0; i < count; ++i)
        lightmaps.push_back({ firstID + i, 0, 0 });
    return lightmaps;
}

void LightmapObjectsTest::MakeCurrent(LightmapSettings* settings)
{
    SetManagerInContext(ManagerContext::kLightmapSettings, settings);
}
