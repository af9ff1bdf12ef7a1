/*
 * Switches a QualitySettings object through three levels and checks that each switch reaches the
 * global texture limit, the anisotropic filtering mode and the anisotropy range behind it. The
 * fixture saves the hooks before a test and puts them back afterwards, together with fixed values
 * for the limit and the mode, since these are shared by the whole process.
 */
#include <gtest/gtest.h>

#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureSettings.h"
#include "objects/settings/QualitySettings.h"

namespace
{
    // The texture globals go back to their start values; the streaming slot
    // is left out so the streaming manager keeps what its own tests set.
    class TextureQualityLevelTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            saved = GetQualitySettingsHooks();
            GetQualitySettingsHooks().applyTextureStreaming = nullptr;
        }
        void TearDown() override
        {
            GetQualitySettingsHooks() = saved;
            Texture::SetMasterTextureLimit(0, false);
            Texture::SetAnisotropicFilteringMode(1, false);
        }

        QualitySettingsHooks saved;
    };
}

TEST_F(TextureQualityLevelTest, SwitchingLevelsSetsTheTextureLimitAndAnisotropicFiltering)
{
    QualitySettings quality(MemLabelId::Default);
    dynamic_array<QualityLevel> levels;
    // Mode 0 pins the range to 1..1, mode 1 leaves 1..16 and mode 2 raises the minimum to 9,
    // giving 9..16.
    const struct
    {
        const char* name;
        int32_t textureQuality;
        int32_t anisotropic;
        int32_t anisoMinimum;
        int32_t anisoMaximum;
    } cases[] = {
        { "Low", 2, 0, 1, 1 },
        { "Forced", 0, 2, 9, 16 },
        { "High", 1, 1, 1, 16 },
    };
    // Levels are added in table order, so one index selects both the level and its expected
    // values.
    for (const auto& c : cases)
    {
        QualityLevel& level = levels.emplace_back();
        level.name = c.name;
        level.textureQuality = c.textureQuality;
        level.anisotropicTextures = c.anisotropic;
    }
    quality.SetLevels(levels);

    for (int32_t index = 0; index < 3; ++index)
    {
        quality.SetCurrentIndex(index, false);
        EXPECT_EQ(Texture::GetMasterTextureLimit(), cases[index].textureQuality) << cases[index].name;
        EXPECT_EQ(Texture::GetAnisotropicFilteringMode(), cases[index].anisotropic) << cases[index].name;
        int32_t minimum = 0;
        int32_t maximum = 0;
        GetAnisoLimits(minimum, maximum);
        EXPECT_EQ(minimum, cases[index].anisoMinimum) << cases[index].name;
        EXPECT_EQ(maximum, cases[index].anisoMaximum) << cases[index].name;
    }
}
