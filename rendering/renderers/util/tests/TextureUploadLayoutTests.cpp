/*
 * Checks the mip choice, the kept-level layout and the decompression target against device caps
 * that the tests change. The caps are global, so the size limit is set through a scope object and
 * the format masks are saved and put back by hand. The first test runs one table through both the
 * Crunch function and the layout function, which must agree on the dropped count.
 */
#include <gtest/gtest.h>

#include "graphics/device/GraphicsCaps.h"
#include "rendering/renderers/util/tests/MaxTextureSizeScope.h"
#include "rendering/renderers/util/TextureUploadLayout.h"

namespace
{
TEST(TextureUploadLayout, MipsToDropKeepEightTexelsAndFitTheDevice)
{
    struct Case
    {
        const char* name;
        int32_t maximum, drop, mipCount, width, height, expected;
    } const cases[] = {
        {"as asked", 16384, 2, 11, 1024, 1024, 2},
        {"a small texture keeps its top level", 16384, 3, 3, 4, 4, 0},
        {"no side below 8 texels", 16384, 5, 11, 1024, 16, 1},
        {"at least one level stays", 16384, 10, 3, 1024, 1024, 2},
        {"raised until the device takes it", 256, 0, 11, 1024, 1024, 2},
        {"a single level cannot be dropped", 256, 0, 1, 1024, 1024, 0},
        {"a negative request drops nothing", 16384, -2, 11, 1024, 1024, 0},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so the old limit is back before the next one. With a limit of
        // 256, 1024 goes through 512 to 256, hence 2 dropped levels.
        MaxTextureSizeScope limit(c.maximum);
        EXPECT_EQ(ComputeCrunchMipsToDrop(c.drop, c.mipCount, c.width, c.height), c.expected) << c.name;
        // The layout call overwrites its size arguments, so it gets copies; -1 shows whether the
        // count was written.
        int32_t width = c.width, height = c.height, skipped = -1;
        uint64_t offset = 0, size = 0;
        ComputeTextureLevelLayout(2, c.drop, 4, c.mipCount, width, height, skipped, offset, size, false, nullptr);
        EXPECT_EQ(skipped, c.expected) << c.name << " (layout)";
    }
}

TEST(TextureUploadLayout, LayoutOfTheKeptLevels)
{
    MaxTextureSizeScope limit(16384);
    int32_t width = 1024, height = 512, skipped = 0;
    uint64_t offset = 0, size = 0;
    // RGBA32, 4 levels, the first dropped.
    EXPECT_TRUE(ComputeTextureLevelLayout(2, 1, 4, 4, width, height, skipped, offset, size, false, nullptr));
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 256);
    EXPECT_EQ(skipped, 1);
    // The kept data starts right after level 0, at 2097152 bytes.
    EXPECT_EQ(offset, 1024u * 512 * 4);
    EXPECT_EQ(size, (512u * 256 + 256 * 128 + 128 * 64) * 4);

    // Nested in the first scope and destroyed before it, so the limits unwind in the right order.
    MaxTextureSizeScope small(256);
    width = height = 1024;
    EXPECT_FALSE(ComputeTextureLevelLayout(2, 0, 4, 1, width, height, skipped, offset, size, false, nullptr)) << "one level, too large";
}

TEST(TextureUploadLayout, DecompressionTargetFollowsTheDevice)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t saved48 = caps.formatUsage[48], saved73 = caps.formatUsage[73];
    caps.formatUsage[48] = caps.formatUsage[73] = kUsageMaskSample;
    EXPECT_EQ(GetDecompressionTargetFormat(24), 48u);
    EXPECT_EQ(GetDecompressionTargetFormat(66), 73u);
    EXPECT_EQ(GetDecompressionTargetFormat(71), 73u);
    // Format 34 has no special target, so it gives 8 even while 48 and 73 can be sampled.
    EXPECT_EQ(GetDecompressionTargetFormat(34), 8u);
    caps.formatUsage[48] = caps.formatUsage[73] = 0;
    EXPECT_EQ(GetDecompressionTargetFormat(24), 8u);
    EXPECT_EQ(GetDecompressionTargetFormat(66), 8u);
    caps.formatUsage[48] = saved48, caps.formatUsage[73] = saved73;
}
} // namespace
