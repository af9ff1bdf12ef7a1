/*
 * Checks the settings a render texture keeps in its descriptor and what follows from them:
 * defaults, sanitizing, mip count, memory size and the texture id of each plane. Where surfaces
 * matter, the settings are made on a fresh texture before Create, and sizes and ids are read
 * afterwards. The sanitizing test works on a bare descriptor without a texture.
 */
#include <gtest/gtest.h>

#include "graphics/textures/RenderTextureDescriptor.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

TEST_F(RenderTextureTest, NewTextureHasTheDefaultDescriptorAndNoSurfaces)
{
    const RenderTexture& texture = NewTexture(256, 256);
    const RenderTextureDescriptor& d = texture.GetDescriptor();
    EXPECT_EQ(d.width, 256);
    EXPECT_EQ(d.height, 256);
    EXPECT_EQ(d.antiAliasing, 1);
    EXPECT_EQ(d.volumeDepth, 1);
    EXPECT_EQ(d.mipCount, -1);
    EXPECT_EQ(d.graphicsFormat, 8u);
    EXPECT_EQ(d.stencilFormat, 0u);
    EXPECT_EQ(d.depthStencilFormat, 92u);
    EXPECT_EQ(d.dimension, 2);
    EXPECT_EQ(d.shadowSamplingMode, 2);
    EXPECT_EQ(d.flags, 0x82u);
    EXPECT_EQ(d.memorylessMode, 0u);
    EXPECT_FALSE(texture.IsCreated());
    EXPECT_EQ(texture.GetWrapModeU(), 1);
    EXPECT_EQ(texture.GetWrapModeW(), 1);
    // The depth id is handed out along with the texture, before any surface exists, and must
    // differ from the main id.
    EXPECT_NE(texture.GetDepthTextureID(), 0u);
    EXPECT_NE(texture.GetDepthTextureID(), texture.GetTextureID());
    EXPECT_TRUE(texture.IsUnflipped());
}

// Sizes rise to at least 1, sample counts are held to 1..32, and a mip count of 0 becomes -1.
// Dimension 4 needs square faces, so 128 x 64 comes out as 128 x 128. The mip flag is the lowest
// bit, which is why 0x83 turns into 0x82 for depth-only rows; the last row has no depth format
// either and keeps the flag.
TEST(RenderTextureDescriptorTest, SanitizeForcesSizesSamplesAndMipCountIntoRange)
{
    struct Case
    {
        int32_t width, height, antiAliasing, dimension, mipCount;
        GraphicsFormat color, depth;
        uint32_t flags;
        int32_t expectWidth, expectHeight, expectAntiAliasing, expectMipCount;
        uint32_t expectFlags;
    };
    const Case cases[] = {
        {0, -5, 1, 2, -1, 8, 92, 0x83, 1, 1, 1, -1, 0x83},
        {64, 64, 64, 2, 0, 8, 92, 0x82, 64, 64, 32, -1, 0x82},
        {64, 64, -3, 2, 3, 8, 92, 0x82, 64, 64, 1, 3, 0x82},
        {128, 64, 1, 4, -1, 8, 92, 0x82, 128, 128, 1, -1, 0x82},
        // Depth-only (DepthAuto, or no colour at all) loses the mip flag.
        {64, 64, 1, 2, -1, 142, 90, 0x83, 64, 64, 1, -1, 0x82},
        {64, 64, 1, 2, -1, 0, 90, 0x83, 64, 64, 1, -1, 0x82},
        {64, 64, 1, 2, -1, 142, 0, 0x83, 64, 64, 1, -1, 0x83},
    };
    for (const Case& c : cases)
    {
        RenderTextureDescriptor d;
        // Fills the fields that the table does not name, so that Sanitize sees no uninitialized
        // values.
        InitRenderTextureDesc(d);
        d.width = c.width, d.height = c.height, d.antiAliasing = c.antiAliasing, d.dimension = c.dimension, d.mipCount = c.mipCount;
        d.graphicsFormat = c.color, d.depthStencilFormat = c.depth, d.flags = c.flags;
        d.Sanitize();
        EXPECT_EQ(d.width, c.expectWidth) << c.width << "x" << c.height;
        EXPECT_EQ(d.height, c.expectHeight) << c.width << "x" << c.height;
        EXPECT_EQ(d.antiAliasing, c.expectAntiAliasing) << c.antiAliasing;
        EXPECT_EQ(d.mipCount, c.expectMipCount) << c.mipCount;
        EXPECT_EQ(d.flags, c.expectFlags) << c.color << " " << c.depth;
    }
}

// A 256 x 256 texture has 9 levels, from 256 down to 1. A request of 3 is honoured, 20 is cut to
// 9, and both -1 and 0 mean the full chain. Without the mip flag the count is 1, whatever was
// requested.
TEST_F(RenderTextureTest, MipCountFollowsTheMipFlagAndTheRequestedCount)
{
    struct Case
    {
        bool useMips;
        int32_t mipCount, expect;
    };
    for (const Case c : {Case{true, 3, 3}, Case{true, 20, 9}, Case{true, -1, 9}, Case{false, 5, 1}, Case{true, 0, 9}})
    {
        RenderTexture& texture = NewTexture(256, 256);
        texture.SetUseMipMap(c.useMips);
        texture.SetMipMapCount(c.mipCount);
        EXPECT_EQ(texture.GetMipmapCount(), c.expect) << c.useMips << " " << c.mipCount;
    }
    RenderTexture& texture = NewTexture(64, 32);
    EXPECT_FLOAT_EQ(texture.GetTexelSizeX(), 1.0f / 64);
    EXPECT_FLOAT_EQ(texture.GetTexelSizeY(), 1.0f / 32);
}

TEST_F(RenderTextureTest, MemorySizeCountsEverySampleAndTheResolveSurfaces)
{
    RenderTexture& texture = NewTexture(64, 64);
    EXPECT_EQ(texture.GetRuntimeMemorySize(), 0);
    texture.SetAntiAliasing(4);
    texture.SetDepthStencilFormat(93);
    ASSERT_TRUE(texture.Create());
    ASSERT_NE(texture.GetResolvedColorSurface(), nullptr);
    ASSERT_NE(texture.GetResolvedDepthSurface(), nullptr);
    const int64_t pixels = 64 * 64;
    // Colour and depth take 4 bytes per sample each: 4 samples of 4096 pixels at 8 bytes make
    // 131072, and the two single-sampled resolves add 32768, 163840 in all.
    EXPECT_EQ(texture.GetRuntimeMemorySize(), 4 * (pixels * 4 + pixels * 4) + pixels * 4 + pixels * 4);

    RenderTexture& cube = NewTexture(32, 32);
    cube.SetDimension(4);
    cube.SetUseMipMap(true);
    // Without depth, the six colour faces and their mips are all that counts.
    cube.SetDepthStencilFormat(0);
    ASSERT_TRUE(cube.Create());
    const int64_t faces = 32 * 32 * 4 * 6;
    // The mip levels are counted as a flat third of the base level: 24576 + 8192 = 32768. Adding
    // up the levels one by one would give 32760, so this is an estimate that the expectation
    // depends on.
    EXPECT_EQ(cube.GetRuntimeMemorySize(), faces + faces / 3);
}

// A plane without a texture id of its own answers 0, and so does an unknown element such as 7. The
// ids of the depth and stencil planes must also lead back to the texture that owns them.
TEST_F(RenderTextureTest, SubElementsNameTheTextureIdsOfEachPlane)
{
    RenderTexture& plain = NewTexture();
    plain.SetDepthStencilFormat(93);
    ASSERT_TRUE(plain.Create());
    EXPECT_EQ(plain.GetTextureIDForSubElement(kRTSubElementColor), plain.GetTextureID());
    EXPECT_EQ(plain.GetTextureIDForSubElement(kRTSubElementDepth), plain.GetDepthTextureID());
    EXPECT_EQ(plain.GetTextureIDForSubElement(kRTSubElementStencil), 0u);
    EXPECT_EQ(plain.GetTextureIDForSubElement(kRTSubElementDefault), plain.GetTextureID());
    EXPECT_EQ(plain.GetTextureIDForSubElement(7), 0u);
    EXPECT_EQ(Texture::FindByTextureID(plain.GetDepthTextureID()), &plain);

    RenderTexture& stencil = NewTexture();
    stencil.SetDepthStencilFormat(92);
    stencil.SetStencilFormat(95);
    ASSERT_TRUE(stencil.Create());
    // An id of 0 means no stencil view, which would make the two checks below meaningless.
    ASSERT_NE(stencil.GetStencilTextureID(), 0u);
    EXPECT_EQ(stencil.GetTextureIDForSubElement(kRTSubElementStencil), stencil.GetStencilTextureID());
    EXPECT_EQ(Texture::FindByTextureID(stencil.GetStencilTextureID()), &stencil);

    RenderTexture& depthOnly = NewTexture();
    depthOnly.SetGraphicsFormat(142);
    depthOnly.SetDepthStencilFormat(90);
    ASSERT_TRUE(depthOnly.Create());
    // A depth-only texture shows its depth under the main texture id, so the colour element has
    // nothing to name.
    EXPECT_EQ(depthOnly.GetTextureIDForSubElement(kRTSubElementColor), 0u);
    EXPECT_EQ(depthOnly.GetTextureIDForSubElement(kRTSubElementDepth), depthOnly.GetTextureID());
}
