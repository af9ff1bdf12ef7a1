/*
 * Checks how render texture numbers, read/write modes and depth bit counts turn into graphics
 * formats. The helpers read the global capabilities, so the fixture saves them, installs a small
 * known set and restores them afterwards. Depth tests then enable the formats they need and
 * compare which one the search picks.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/GraphicsFormatHelpers.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"

namespace
{
// Swaps in capabilities where only the listed depth formats render.
class FormatHelpers : public ::testing::Test
{
protected:
    // The default slots get fixed values that the expectations below refer to: 74 for HDR, 92 for
    // depth, and 8 or 4 for colour spaces 0 and 1.
    void SetUp() override
    {
        m_Saved = GetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        NothingRenders();
        caps.defaultFormats[kDefaultFormatHDR] = 74;
        caps.defaultFormats[kDefaultFormatDepth] = 92;
        caps.colorSpaceDefaultFormats[0] = 8;
        caps.colorSpaceDefaultFormats[1] = 4;
    }
    void TearDown() override { GetGraphicsCaps() = m_Saved; }
    // Clears the usages but leaves the default slots as SetUp filled them.
    static void NothingRenders()
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        std::fill(std::begin(caps.formatUsage), std::end(caps.formatUsage), 0u);
    }
    // Adds to the usages already set, so a test with a new list per case has to call
    // NothingRenders before it.
    static void RenderableDepth(std::initializer_list<int> formats)
    {
        for (int format : formats)
            GetGraphicsCaps().formatUsage[format] |= kUsageMaskRender;
    }

private:
    GraphicsCaps m_Saved;
};

TEST_F(FormatHelpers, RenderTextureFormatNumbers)
{
    struct Case
    {
        int32_t number;
        bool srgb;
        GraphicsFormat expected;
    };
    // Number 9 gives the HDR slot's 74 with either flag, while 0 and 7 turn to 4 or 8 with the
    // sRGB flag. The numbers 29 and -1 give 0, no format.
    const Case cases[] = {
        {0, true, 4},   {0, false, 8},  {2, true, 48},  {1, false, 142}, {3, true, 143}, {20, true, 57},  {20, false, 59},
        {26, true, 85}, {27, true, 83}, {28, true, 21}, {21, false, 144}, {16, false, 5}, {9, true, 74},   {9, false, 74},
        {7, true, 4},   {7, false, 8},  {29, false, 0}, {-1, true, 0},
    };
    for (const Case& test : cases)
        EXPECT_EQ(GetGraphicsFormatForRenderTextureFormat(test.number, test.srgb), test.expected) << test.number << " srgb " << test.srgb;
}

TEST_F(FormatHelpers, ReadWriteModeFollowsTheColorSpace)
{
    struct Case
    {
        int32_t colorSpace;
        int32_t mode;
        GraphicsFormat expected;
    };
    // Mode 0 follows the colour space, giving 8 in space 0 and 4 in space 1. Mode 2 gives 4 even
    // in space 0, and modes 1 and 3 give 8 even in space 1.
    const Case cases[] = {{0, 0, 8}, {1, 0, 4}, {0, 2, 4}, {1, 1, 8}, {1, 3, 8}};
    for (const Case& test : cases)
    {
        ColorSpaceScope scope(test.colorSpace);
        EXPECT_EQ(GetGraphicsFormatForRenderTextureFormatMode(0, test.mode), test.expected) << test.colorSpace << " mode " << test.mode;
    }
}

TEST_F(FormatHelpers, DepthFormatForBits)
{
    // Format 92 is left out on purpose of the case table: the default slot is returned without a
    // check that it renders.
    RenderableDepth({90, 94});
    struct Case
    {
        int32_t bits;
        GraphicsFormat expected;
    };
    // 17 to 24 bits and above 32 use the default depth-stencil slot.
    const Case cases[] = {{0, 0}, {-3, 0}, {1, 90}, {16, 90}, {17, 92}, {24, 92}, {25, 94}, {32, 94}, {33, 92}};
    for (const Case& test : cases)
        EXPECT_EQ(GetDepthFormatForBits(test.bits), test.expected) << test.bits;

    // With 90 unusable, a request for 16 bits falls back to the default slot too.
    GetGraphicsCaps().formatUsage[90] = 0;
    EXPECT_EQ(GetDepthFormatForBits(16), 92u);
}

TEST_F(FormatHelpers, CompatibleDepthSearches)
{
    struct Case
    {
        std::initializer_list<int> renderable;
        GraphicsFormat format;
        uint32_t flags;
        GraphicsFormat expected;
    };
    // Flag 1 searches upwards from the format and flag 0 downwards, starting with the format
    // itself, and the nearest usable one wins: from 93 down, 91 comes before 90. Formats 92 and 94
    // form a separate list, so 93 never turns into 94.
    const Case cases[] = {
        // 93 sits last in the list without stencil: searching up finds nothing else.
        {{94}, 93, 1, 0},
        {{93, 94}, 93, 1, 93},
        {{90, 91}, 93, 0, 91},
        {{90}, 93, 0, 90},
        {{91, 93}, 90, 1, 91},
        {{}, 90, 1, 0},
        {{94}, 92, 1, 94},
        {{92}, 94, 0, 92},
        // Not depth formats.
        {{90}, 8, 0, 0},
        {{90}, 0, 1, 0},
    };
    for (const Case& test : cases)
    {
        NothingRenders();
        RenderableDepth(test.renderable);
        EXPECT_EQ(GetCompatibleDepthFormat(test.format, test.flags), test.expected) << test.format << " flags " << test.flags;
    }
}

TEST_F(FormatHelpers, AutoFormatsCannotBeSearched)
{
    // All five depth formats render, so a result of 0 can only come from the refusal of the auto
    // format.
    RenderableDepth({90, 91, 92, 93, 94});
    for (GraphicsFormat format : {GraphicsFormat(142), GraphicsFormat(143)})
    {
        LogCapture log;
        EXPECT_EQ(GetCompatibleDepthFormat(format, 1), 0u);
        // Asserted before the entry is read, since indexing an empty list would be undefined.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
        EXPECT_TRUE(log.Contains("Auto Graphics Formats such as Depth/Shadow Auto cannot be used to derive supported formats."));
    }
}
}  // namespace
