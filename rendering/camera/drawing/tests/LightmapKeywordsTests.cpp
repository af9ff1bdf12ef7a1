// Lightmap and shadow-mask set-up of one object: keywords and bound textures
// for each kind of lightmap index and light, with lightmap records made here.

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/context/LightCullingTypes.h"

namespace
{
    // Runs the per-draw lightmap and shadow-mask set-up over tables of cases and compares the
    // enabled keywords and the textures in the built-in parameter block with the expected ones.
    // Both fixture tests hand these entries over in a LightmapSnapshot as pointers with
    // hand-written counts, 2 and 1, so resizing an array means changing the counts too. The
    // nonzero texture numbers are distinct, so a failed check shows which entry and which of its
    // values was bound. The flare fade factor is checked separately, without the fixture.
    const LightmapEntry kBaked[2] = { { 11, 12, 13 }, { 21, 22, 0 } };
    const LightmapEntry kRealtime[1] = { { 31, 32, 33 } };

    // Falls back to 0 when there is no white texture, so the mask cases then expect texture 0.
    TextureID WhiteTextureForTests()
    {
        const Texture2D* white = GetWhiteTexture();
        return white != nullptr ? white->GetTextureID() : 0;
    }

    struct Keywords
    {
        bool lightmap, directional, dynamic;
    };

    // Parameter block and keyword set are new for each test, not for each case, so state carries
    // over inside a loop unless the test resets it.
    class LightmapKeywordsTest : public testing::Test
    {
    protected:
        LightmapKeywordsTest() : m_Keywords(nullptr, MemLabelId::Shader)
        {
            m_Keywords.Resize(64);
            InitBuiltinShaderParamValues(m_Builtins);
        }
        TextureID Texture(int32_t index) const { return TextureID(m_Builtins.textures[index].texture); }

        BuiltinShaderParamValues m_Builtins;
        ShaderKeywordSet m_Keywords;
    };
}

TEST_F(LightmapKeywordsTest, KeywordsAndTexturesFollowTheObjectsLightmapIndices)
{
    struct Case
    {
        int32_t directionalMode;
        ObjectLightmapIndices indices;
        bool keywordsOnly;
        Keywords keywords;
        TextureID lightmap, lightmapInd, dynamicLightmap, dynamicDirectionality;
    };
    // Baked entry 1 binds 21 and 22, and mode 0 drops the directional keyword but still binds 22.
    // For the realtime entry the mode decides the texture: 32 in mode 2, 0 in mode 0. Both 0xFFFF
    // and 0xFFFE mean no lightmap. The last row asks for keywords only, so the textures stay 0
    // although both indices are valid.
    const Case cases[] = {
        { 1, { 0xFFFF, 0xFFFF }, false, { false, false, false }, 0, 0, 0, 0 },
        { 1, { 0xFFFE, 0xFFFE }, false, { false, false, false }, 0, 0, 0, 0 },
        { 1, { 1, 0xFFFF }, false, { true, true, false }, 21, 22, 0, 0 },
        { 0, { 1, 0xFFFF }, false, { true, false, false }, 21, 22, 0, 0 },
        { 2, { 7, 0 }, false, { true, false, true }, 0, 0, 31, 32 }, // an index past the count binds the zero entry
        { 0, { 0xFFFF, 0 }, false, { false, false, true }, 0, 0, 31, 0 },
        { 1, { 0, 0 }, true, { true, true, true }, 0, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        InitBuiltinShaderParamValues(m_Builtins);
        // All three keywords start on, so an expected false shows that the set-up turns the
        // keyword off rather than leaving it alone.
        m_Keywords.Enable(kKeywordLightmapOn);
        m_Keywords.Enable(kKeywordDirLightmapCombined);
        m_Keywords.Enable(kKeywordDynamicLightmapOn);
        const LightmapSnapshot data{ c.directionalMode, kBaked, 2, kRealtime, 1 };
        SetupLightmapKeywords(m_Builtins, data, c.indices, m_Keywords, c.keywordsOnly);
        SCOPED_TRACE(testing::Message() << "indices " << c.indices.baked << ", " << c.indices.realtime << ", mode " << c.directionalMode);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordLightmapOn), c.keywords.lightmap);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordDirLightmapCombined), c.keywords.directional);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordDynamicLightmapOn), c.keywords.dynamic);
        EXPECT_EQ(Texture(kPerDrawLightmap), c.lightmap);
        EXPECT_EQ(Texture(kPerDrawLightmapInd), c.lightmapInd);
        EXPECT_EQ(Texture(kPerDrawDynamicLightmap), c.dynamicLightmap);
        EXPECT_EQ(Texture(kPerDrawDynamicDirectionality), c.dynamicDirectionality);
    }
}

TEST_F(LightmapKeywordsTest, ShadowMaskKeywordsSelectorAndTextureFollowTheLight)
{
    struct Case
    {
        int32_t bakeType, mixedMode, channel, bakeCategory;
        bool mixing;
        uint16_t bakedIndex;
        bool shadowMask, shadowMixing;
        int32_t selectedChannel;
        TextureID mask; // 0: the white texture
    };
    // The first row takes mask 13 from baked entry 0, and channel 2 gives the selector (0, 0, 1,
    // 0). Channel -1 selects component 0. An entry without a mask keeps the shadow-mask keyword on
    // and binds white. With bake type 4 both keywords are off even though mixing is requested.
    const Case cases[] = {
        { 1, 2, 2, 0, true, 0, true, true, 2, 13 },
        { 1, 2, -1, 0, false, 0, true, false, 0, 13 },
        { 1, 2, 1, 0, true, 1, true, true, 1, 0 },      // the entry has no shadow mask
        { 1, 2, 1, 0, true, 0xFFFF, false, true, 1, 0 }, // no baked lightmap: no mask
        { 1, 0, 3, 1, true, 0, false, true, 3, 0 },     // mixed, not shadow-mask: mixing follows the bake category
        { 4, 2, 0, 0, true, 0, false, false, 0, 0 },
    };
    const LightmapSnapshot data{ 0, kBaked, 2, kRealtime, 1 };
    for (const Case& c : cases)
    {
        ActiveLight light;
        light.bakingOutput.lightmapBakeType = c.bakeType;
        light.bakingOutput.mixedLightingMode = c.mixedMode;
        light.bakingOutput.occlusionMaskChannel = c.channel;
        light.bakeCategory = c.bakeCategory;
        // A leftover binding that the set-up has to replace, also when it falls back to the white
        // texture.
        m_Builtins.textures[kPerDrawShadowMask].texture = 99;
        SetupLightShadowMask(m_Builtins, c.mixing, light, data, { c.bakedIndex, 0xFFFF }, m_Keywords);
        SCOPED_TRACE(testing::Message() << "bake " << c.bakeType << "/" << c.mixedMode << ", channel " << c.channel << ", index " << c.bakedIndex);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordShadowsShadowmask), c.shadowMask);
        EXPECT_EQ(m_Keywords.IsEnabled(kKeywordLightmapShadowMixing), c.shadowMixing);
        const Vector4f& selector = m_Builtins.vectors[kPerDrawOcclusionMaskSelector];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(selector[i], i == c.selectedChannel ? 1.0f : 0.0f);
        const TextureID expectedMask = c.mask != 0 ? c.mask : WhiteTextureForTests();
        EXPECT_EQ(Texture(kPerDrawShadowMask), expectedMask);
        EXPECT_TRUE(m_Builtins.paramsDirty);
    }
}

TEST(LightmapHelpers, FlareFadeFactor)
{
    EXPECT_FLOAT_EQ(FlareFadeFactor(0, 5).x, 0);
    // The exponent is -4 for the inputs 1 and 2, so x is about 0.982.
    EXPECT_FLOAT_EQ(FlareFadeFactor(1, 2).x, 1 - std::exp(-4.0f));
    EXPECT_FLOAT_EQ(FlareFadeFactor(-1, 2).y, 1);
}
