/*
 * Exercises the capability record by itself, without a device: its defaults, the search for a
 * format that supports a usage, and the choice of default formats. Most tests zero the usage table
 * and then enable a few formats, so an expected result follows from those entries alone.
 * SetupDefaultFormats reads that table, so usages have to be in place before it runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graphics/device/GraphicsCaps.h"

namespace
{
TEST(GraphicsCaps, DefaultsBeforeADeviceFillsTheRecord)
{
    GraphicsCaps caps;
    EXPECT_EQ(caps.formatUsage[0], 0x422u);
    EXPECT_EQ(caps.formatUsage[kGraphicsFormatLast], 0x422u);
    EXPECT_EQ(caps.shaderCaps, 1u);
    EXPECT_EQ(caps.activeTier, 2);
    EXPECT_EQ(caps.maxTextureSize, 256);
    // This is 2 GiB, one more than a signed 32-bit integer can hold.
    EXPECT_EQ(caps.maxBufferLength, 0x80000000u);
}

TEST(GraphicsCaps, FormatSupportAndCompatibleFallbacks)
{
    GraphicsCaps caps;
    // The constructor gives formats a nonzero usage, which would let searches end early, so the
    // table is cleared first.
    std::fill(std::begin(caps.formatUsage), std::end(caps.formatUsage), 0u);
    caps.formatUsage[8] = kUsageMaskSample | kUsageMaskRender;
    caps.formatUsage[48] = kUsageMaskSample;
    struct Case
    {
        GraphicsFormat format;
        GraphicsFormatUsage usage;
        int32_t mode;
        bool supported;
    };
    // Mode 0 asks about the format itself, mode 1 also accepts its fallback. Format 5 can't render
    // here, yet passes with mode 1; format 4 fails for blending even then, as nothing in the table
    // blends.
    const Case cases[] = {
        {0, kUsageSample, 0, false}, {0, kUsageSample, 1, false}, {8, kUsageRender, 0, true},  {5, kUsageRender, 0, false},
        {5, kUsageRender, 1, true},  {4, kUsageSample, 1, true},  {4, kUsageBlend, 1, false}, {200, kUsageSample, 1, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(caps.IsFormatSupported(test.format, test.usage, test.mode), test.supported) << test.format << " usage " << test.usage;

    // The chain of R8 sRGB ends at RGBA8 sRGB (4), which falls back to RGBA8 (8).
    EXPECT_EQ(caps.GetCompatibleFormat(1, kUsageMaskSample), 8u);
    // RGBA16 UNorm has an explicit list: 52, 48, 8.
    EXPECT_EQ(caps.GetCompatibleFormat(24, kUsageMaskSample), 48u);
    // Format 48 can only be sampled here, so the same list is followed one step further to 8.
    EXPECT_EQ(caps.GetCompatibleFormat(24, kUsageMaskRender), 8u);
    // Nothing renders with linear filtering: every search ends with none.
    EXPECT_EQ(caps.GetCompatibleFormat(1, kUsageMaskLinear), 0u);
    EXPECT_EQ(caps.GetCompatibleFormat(24, kUsageMaskLinear), 0u);
}

TEST(GraphicsCaps, UnusableChainsEndWithNone)
{
    GraphicsCaps caps;
    std::fill(std::begin(caps.formatUsage), std::end(caps.formatUsage), 0u);
    // 67 -> 66 -> 8 -> (8 falls back to none); 71 -> 70 -> 8; all unusable.
    EXPECT_EQ(caps.GetCompatibleFormat(67, kUsageMaskSample), 0u);
    EXPECT_EQ(caps.GetCompatibleFormat(142, kUsageMaskSample), 0u);
}

TEST(GraphicsCaps, DefaultFormats)
{
    GraphicsCaps caps;
    SetupDefaultFormats(caps, 0, false);
    // Colour spaces 0 and 1 have formats of their own, whatever space the setup was given. Another
    // number gets the LDR slot, which holds 8 after a setup for space 0.
    EXPECT_EQ(caps.GetDefaultFormat(kDefaultFormatLDR, 1), 4u);
    EXPECT_EQ(caps.GetDefaultFormat(kDefaultFormatLDR, 0), 8u);
    EXPECT_EQ(caps.GetDefaultFormat(kDefaultFormatLDR, 3), 8u) << "colour space 3 reads the slot";
    EXPECT_EQ(caps.GetDefaultFormat(kDefaultFormatVideo, 0), 141u);

    struct Case
    {
        std::vector<GraphicsFormat> rendering;
        bool wantsRG11B10;
        GraphicsFormat hdr, depth, shadow;
    };
    // Depth takes 92 and shadow takes 90 if they render; otherwise they end at 94 and 93 even when
    // those can't render either. For HDR, 74 needs both support and the wish for it, or 48 is
    // taken.
    const Case cases[] = {
        {{}, false, 8, 94, 93},
        {{74, 48}, true, 74, 94, 93},
        {{74, 48}, false, 48, 94, 93},
        {{52}, true, 52, 94, 93},
        {{92, 90}, false, 8, 92, 90},
    };
    for (const Case& test : cases)
    {
        GraphicsCaps filled;
        std::fill(std::begin(filled.formatUsage), std::end(filled.formatUsage), 0u);
        for (GraphicsFormat format : test.rendering)
            filled.formatUsage[format] = kUsageMaskRender;
        SetupDefaultFormats(filled, 1, test.wantsRG11B10);
        EXPECT_EQ(filled.defaultFormats[kDefaultFormatHDR], test.hdr);
        EXPECT_EQ(filled.defaultFormats[kDefaultFormatDepth], test.depth);
        EXPECT_EQ(filled.defaultFormats[kDefaultFormatShadow], test.shadow);
        EXPECT_EQ(filled.defaultFormats[kDefaultFormatLDR], 4u);
    }
}
}  // namespace
