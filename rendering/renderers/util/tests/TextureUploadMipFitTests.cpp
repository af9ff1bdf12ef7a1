/*
 * Tests the first-level choice, the upload built on it and the fallback format. UploadDevice
 * stands in for the current device and records the arguments of each upload, so the test can
 * compare the pointer, size and level count passed on. Size limits and format masks are global
 * caps, which each test restores before it ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/GraphicsCaps.h"
#include "rendering/renderers/util/tests/MaxTextureSizeScope.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "rendering/renderers/util/TextureUploadMipFit.h"

namespace
{
struct Upload
{
    // The address as passed, not a copy of the bytes; the test compares it with a position in its
    // own buffer.
    const void* data;
    size_t size;
    int32_t width, height, mipCount;
    uint32_t flags;
};

// Only records, so an upload can be checked without a graphics device.
class UploadDevice : public StubGfxDevice
{
public:
    std::vector<Upload> uploads;
    void UploadTexture2D(TextureID, int32_t, const void* data, size_t size, int32_t width, int32_t height, GraphicsFormat, int32_t mipCount,
                         uint32_t flags) override
    {
        uploads.push_back({data, size, width, height, mipCount, flags});
    }
};

TEST(TextureUploadMipFit, FirstLevelKeepsEightTexelsAndFitsTheDevice)
{
    struct Case
    {
        const char* name;
        int32_t maximum, skip, mipCount, width, height;
        uint32_t expected;
    } const cases[] = {
        {"16 x 1024, skip 2: level 1 keeps 8 texels", 16384, 2, 11, 16, 1024, 1},
        {"16384 squared on a 4096 device", 4096, 0, 15, 16384, 16384, 2},
        {"a requested skip beyond the device's need stays", 4096, 3, 15, 16384, 16384, 3},
        {"8 x 8 keeps its top level", 16384, 1, 4, 8, 8, 0},
        {"one level is never skipped", 256, 0, 1, 1024, 1024, 0},
        {"the skip stays within the chain", 16384, 9, 3, 4096, 4096, 2},
        {"a skip of 33 still keeps 8 texels", 16384, 33, 11, 1024, 1024, 7},
        {"a skip of 40 still keeps 8 texels", 16384, 40, 11, 1024, 1024, 7},
        {"a skip of 64 on a tall texture", 16384, 64, 13, 16, 4096, 1},
    };
    // The skips of 33 and 40 exceed what a 32-bit shift allows; such levels count as side 0, so
    // the choice walks down to 7, where 1024 >> 7 = 8. For 16 x 4096 the short side decides, and
    // 16 >> 1 = 8 gives level 1.
    for (const Case& c : cases)
    {
        MaxTextureSizeScope limit(c.maximum);
        EXPECT_EQ(ChooseUploadMipLevel(c.skip, c.mipCount, c.width, c.height), c.expected) << c.name;
    }
}

TEST(TextureUploadMipFit, UploadStartsAtTheChosenLevel)
{
    // Declared before the scope that makes it current, so it is destroyed after that scope ends.
    UploadDevice device;
    CurrentGfxDeviceScope current(device);
    MaxTextureSizeScope limit(32);
    // RGBA8, 64 x 32 with 4 levels: level 1 (32 x 16) is the first that fits.
    std::vector<uint8_t> chain((64 * 32 + 32 * 16 + 16 * 8 + 8 * 4) * 4);
    int32_t width = 64, height = 32, firstMip = -1;
    EXPECT_TRUE(UploadTextureWithMipFit(7, 0, 8, 4, width, height, firstMip, 0x2, chain.data()));
    EXPECT_EQ(firstMip, 1);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    ASSERT_EQ(device.uploads.size(), 1u);
    // Level 0 takes 64 * 32 * 4 = 8192 of the 10880 bytes, which leaves 2688 for the three
    // uploaded levels.
    EXPECT_EQ(device.uploads[0].data, chain.data() + 64 * 32 * 4);
    EXPECT_EQ(device.uploads[0].size, chain.size() - 64 * 32 * 4);
    EXPECT_EQ(device.uploads[0].mipCount, 3);
    EXPECT_EQ(device.uploads[0].flags, 0x2u);

    // A single level larger than the device is still uploaded, but reported.
    width = 64, height = 64;
    std::vector<uint8_t> single(64 * 64 * 4);
    // With one level there is nothing to step down to, so 64 stays above the limit of 32 and the
    // result is false.
    EXPECT_FALSE(UploadTextureWithMipFit(7, 0, 8, 1, width, height, firstMip, 0, single.data()));
    EXPECT_EQ(firstMip, 0);
}

TEST(TextureUploadMipFit, FallbackFormatFollowsTheDevice)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t saved48 = caps.formatUsage[48], saved73 = caps.formatUsage[73];
    struct Case
    {
        GraphicsFormat format;
        bool supported;
        GraphicsFormat expected;
    } const cases[] = {
        {5, true, 8}, {24, true, 48}, {24, false, 8}, {66, true, 73}, {71, true, 73}, {71, false, 8}, {72, true, 8}, {65, true, 8},
    };
    // Both masks switch together. Formats 65 and 72 lie just outside the range 66 to 71, so they
    // give 8 even when 73 is supported.
    for (const Case& c : cases)
    {
        caps.formatUsage[48] = caps.formatUsage[73] = c.supported ? static_cast<uint32_t>(kUsageMaskSample) : 0u;
        EXPECT_EQ(GetUploadFallbackFormat(c.format), c.expected) << "format " << c.format << (c.supported ? " supported" : "");
    }
    // EXPECT_EQ does not leave the test on failure, so the masks are restored after a failed case
    // too.
    caps.formatUsage[48] = saved48, caps.formatUsage[73] = saved73;
}
} // namespace
