/*
 * Checks which format and color space textures report when the player's color space changes after
 * they were made. The textures are built once and then queried under one ColorSpaceScope per case,
 * so the answers must follow the current setting, not the one at creation. The sRGB textures
 * switch with it, while the linear one answers the same throughout.
 */
#include <gtest/gtest.h>

#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureCopy.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"

namespace
{
const GraphicsFormat kLinearRGBA = GetGraphicsFormatFromTextureFormat(4, false);
const GraphicsFormat kSRGBRGBA = GetGraphicsFormatFromTextureFormat(4, true);

class TextureColorSpaceTest : public FlatTextureTest
{
};
}

// A texture created with an sRGB format is read through its sRGB format only while
// the player renders in linear space; without player settings the space is gamma.
TEST_F(TextureColorSpaceTest, SRGBTexturesAreSampledAndCopiedAsSRGBOnlyInLinearSpace)
{
    // If both lookups gave the same format, the comparisons below would hold whatever the color
    // space, so the test stops here.
    ASSERT_NE(kLinearRGBA, kSRGBRGBA);
    Texture2D& srgb2D = NewTexture<Texture2D>();
    ASSERT_TRUE(srgb2D.InitWithGraphicsFormat(4, 4, kSRGBRGBA, 0, 1, 1, nullptr, 2));
    Texture2D& linear2D = NewTexture<Texture2D>();
    ASSERT_TRUE(linear2D.InitWithGraphicsFormat(4, 4, kLinearRGBA, 0, 1, 1, nullptr, 2));
    Texture3D& srgbVolume = NewTexture<Texture3D>();
    ASSERT_TRUE(srgbVolume.InitTexture(2, 2, 2, kSRGBRGBA, 0, 1, nullptr));

    struct Case
    {
        // 1 is linear and 0 is gamma; -1 covers missing player settings and must give the same
        // results as 0.
        int32_t playerColorSpace;
        GraphicsFormat srgbTextures;
        int32_t activeColorSpace;
    };
    for (const Case c : {Case{1, kSRGBRGBA, 1}, Case{0, kLinearRGBA, 0}, Case{-1, kLinearRGBA, 0}})
    {
        // Lasts for one pass of the loop, so each case sets its own color space.
        ColorSpaceScope scope(c.playerColorSpace);
        EXPECT_EQ(srgb2D.GetGraphicsFormat(), c.srgbTextures) << c.playerColorSpace;
        EXPECT_EQ(GetCopyTextureGraphicsFormat(srgb2D), c.srgbTextures) << c.playerColorSpace;
        EXPECT_EQ(GetCopyTextureGraphicsFormat(srgbVolume), c.srgbTextures) << c.playerColorSpace;
        EXPECT_EQ(srgb2D.GetActiveTextureColorSpace(), c.activeColorSpace) << c.playerColorSpace;
        EXPECT_EQ(srgbVolume.GetActiveTextureColorSpace(), c.activeColorSpace) << c.playerColorSpace;
        EXPECT_EQ(linear2D.GetGraphicsFormat(), kLinearRGBA) << c.playerColorSpace;
        EXPECT_EQ(GetCopyTextureGraphicsFormat(linear2D), kLinearRGBA) << c.playerColorSpace;
        EXPECT_EQ(linear2D.GetActiveTextureColorSpace(), 0) << c.playerColorSpace;
    }
}
