#include "lighting/gi/tests/LightmapTestObjects.h"

#include "graphics/textures/SceneLightingRegistry.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(TestLightmapRenderer, 906700, {});

template<class TransferFunction>
void TestLightmapRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(lightmapIndexWord, "m_LightmapIndexWord");
}

VISTREL_IMPLEMENT_TRANSFER(TestLightmapRenderer)

namespace
{
uint32_t GetWord(const Object& renderer)
{
    return static_cast<const TestLightmapRenderer&>(renderer).lightmapIndexWord;
}

void SetWord(Object& renderer, uint32_t word)
{
    static_cast<TestLightmapRenderer&>(renderer).lightmapIndexWord = word;
}
}

void LightmapObjectsTest::SetUp()
{
    m_SavedCurrent = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
    LightmapSceneHooks& hooks = GetLightmapSceneHooks();
    hooks.rendererType = &TestLightmapRenderer::GetTypeInfo();
    hooks.getLightmapIndexWord = &GetWord;
    hooks.setLightmapIndexWord = &SetWord;
}

void LightmapObjectsTest::TearDown()
{
    SetManagerInContext(ManagerContext::kLightmapSettings, m_SavedCurrent);
    GetLightmapSceneHooks() = LightmapSceneHooks();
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
