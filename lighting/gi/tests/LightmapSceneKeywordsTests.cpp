// The per-draw lightmap set-up reading the merged lightmaps of an additively
// loaded scene: a loaded renderer's shifted indices must bind its own scene's
// textures and keywords.
#include <gtest/gtest.h>

#include "assets/scenes/LoadedObjects.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/textures/Texture2D.h"
#include "lighting/gi/LightmapSceneMerging.h"
#include "lighting/gi/tests/LightmapTestObjects.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/renderers/Renderer.h"

namespace
{
class LightmapSceneKeywordsTest : public LightmapObjectsTest
{
protected:
    LightmapSceneKeywordsTest() : m_Keywords(nullptr, MemLabelId::Shader) { m_Keywords.Resize(64); }

    TextureID NewTexture() { return New<Texture2D>().GetTextureID(); }
    int32_t NewTextureObject() { return New<Texture2D>().GetInstanceID(); }
    static TextureID TextureIDOf(int32_t instanceID) { return static_cast<Texture2D*>(Object::IDToPointer(instanceID))->GetTextureID(); }
    TextureID Bound(int32_t slot) const { return TextureID(m_Builtins.textures[slot].texture); }

    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_DeviceScope{ m_Device };
    BuiltinShaderParamValues m_Builtins;
    ShaderKeywordSet m_Keywords;
};

TEST_F(LightmapSceneKeywordsTest, ALoadedRenderersShiftedIndicesBindItsOwnScenesLightmaps)
{
    // The active scene: two colour-only lightmaps and two system atlases.
    LightmapSettings& current = New<LightmapSettings>();
    dynamic_array<LightmapData> first;
    first.push_back({ NewTextureObject(), 0, 0 });
    first.push_back({ NewTextureObject(), 0, 0 });
    current.SetLightmaps(first);
    for (int32_t i = 0; i < 2; ++i)
        current.GetEnlightenSceneMapping().m_SystemAtlases.push_back({ 64, Hash128(), i });
    current.RegisterSingleScene(1);
    MakeCurrent(&current);

    // The loaded scene: one full lightmap and one system atlas.
    const LightmapData own{ NewTextureObject(), NewTextureObject(), NewTextureObject() };
    LightmapSettings& loaded = New<LightmapSettings>();
    dynamic_array<LightmapData> second;
    second.push_back(own);
    loaded.SetLightmaps(second);
    loaded.GetEnlightenSceneMapping().m_Systems.push_back({ 0, 0, 0, 0, 0, Hash128(), Hash128() });
    loaded.GetEnlightenSceneMapping().m_SystemAtlases.push_back({ 64, Hash128(), 0 });
    Renderer& lit = NewRenderer(LightmapIndexWord(0, 0));
    Renderer& unlit = NewRenderer(LightmapIndexWord(0xFFFF, 0xFFFF));
    Renderer& pastItsTable = NewRenderer(LightmapIndexWord(5, 0xFFFE));
    LoadedObjects objects;
    for (Object* object : std::initializer_list<Object*>{ &loaded, &lit, &unlit, &pastItsTable })
        objects.instanceIDs.push_back(object->GetInstanceID());
    ResolveLoadedObjects(objects);
    OnLightmapsSceneLoaded(2, objects, 1);
    // A stored index past the scene's own table names none once merged; one set past the merged table stays.
    ASSERT_EQ(GetLightmapIndexWord(pastItsTable), LightmapIndexWord(0xFFFF, 0xFFFE));
    SetLightmapIndexWord(pastItsTable, LightmapIndexWord(7, 0xFFFE));

    // The realtime runtime publishes one output per merged atlas.
    const LightmapEntry realtime[] = { { NewTexture(), NewTexture(), 0 }, { NewTexture(), NewTexture(), 0 }, { NewTexture(), NewTexture(), 0 } };
    current.SetRealtimeLightmapTextures(realtime, 3);
    LightmapRenderData* held = current.AcquireRenderData();
    const LightmapSnapshot snapshot = GetLightmapSnapshot(*held);
    ASSERT_EQ(snapshot.bakedCount, 3);

    struct Case
    {
        const char* name;
        Renderer* renderer;
        bool lightmapOn, directional, dynamicOn;
        TextureID lightmap, lightmapInd, shadowMask, dynamicLightmap, dynamicDirectionality;
    };
    const TextureID white = Bound(kPerDrawShadowMask);
    const Case cases[] = {
        { "lit", &lit, true, true, true, TextureIDOf(own.m_Lightmap), TextureIDOf(own.m_DirLightmap), TextureIDOf(own.m_ShadowMask),
          realtime[2].color, realtime[2].directional },
        { "unlit", &unlit, false, false, false, 0, 0, white, 0, 0 },
        // Past the merged table: the keyword is on but no texture binds.
        { "past its table", &pastItsTable, true, true, false, 0, 0, white, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InitBuiltinShaderParamValues(m_Builtins);
        const ObjectLightmapIndices indices{ uint16_t(c.renderer->GetRenderData().lightmapIndex),
                                             uint16_t(c.renderer->GetRenderData().dynamicLightmapIndex) };
        SetupLightmapKeywords(m_Builtins, snapshot, indices, m_Keywords, false);
        SetupShadowMaskTexture(m_Builtins, IsLightmapIndex(indices.baked), snapshot, indices, m_Keywords, true);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordLightmapOn), c.lightmapOn);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordDirLightmapCombined), c.directional);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordDynamicLightmapOn), c.dynamicOn);
        EXPECT_EQ(Bound(kPerDrawLightmap), c.lightmap);
        EXPECT_EQ(Bound(kPerDrawLightmapInd), c.lightmapInd);
        EXPECT_EQ(Bound(kPerDrawShadowMask), c.shadowMask);
        EXPECT_EQ(Bound(kPerDrawDynamicLightmap), c.dynamicLightmap);
        EXPECT_EQ(Bound(kPerDrawDynamicDirectionality), c.dynamicDirectionality);
    }

    // Unloading the active scene's own slice: the snapshot held keeps the merged tables,
    // the renderer's shifted-back index binds the same lightmap in the new ones.
    OnLightmapsSceneUnloading(1);
    EXPECT_EQ(held->bakedCount, 3);
    ReleaseLightmapRenderData(held);
    InitBuiltinShaderParamValues(m_Builtins);
    const ObjectLightmapIndices shifted{ lit.GetRenderData().lightmapIndex, lit.GetRenderData().dynamicLightmapIndex };
    EXPECT_EQ(shifted.baked, 0);
    SetupLightmapKeywords(m_Builtins, GetLightmapSnapshot(current.GetRenderData()), shifted, m_Keywords, false);
    EXPECT_EQ(Bound(kPerDrawLightmap), TextureIDOf(own.m_Lightmap));
}
} // namespace
