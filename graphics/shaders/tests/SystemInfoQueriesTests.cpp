/*
 * Checks the system information queries by writing known values into the global capability record
 * and reading them back through the query functions. Format queries combine usage bits with
 * properties of the format itself, while most of the others return a field or its inverse. The
 * device type is set on a stub device that has to be current during the query. Since the record is
 * shared by the whole process, the fixture copies it before a test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/SystemInfoQueries.h"

namespace
{
class SystemInfoQueriesTest : public testing::Test
{
protected:
    // Restores the whole record, so a test may change any field without undoing it itself.
    void TearDown() override { GetGraphicsCaps() = m_Saved; }
    // The first format with a texture format of its own, or without one.
    static GraphicsFormat FormatWithTexture(bool withTexture)
    {
        // Returns the lowest matching format, or kGraphicsFormatNone if there is no match, which
        // callers have to check before using the result as an index.
        for (GraphicsFormat format = 1; format <= kGraphicsFormatLast; ++format)
            if ((GetGraphicsFormatDesc(format).textureFormat != 0) == withTexture)
                return format;
        return kGraphicsFormatNone;
    }
    // Copied when the fixture is constructed, which is before the test body changes anything.
    GraphicsCaps m_Saved = GetGraphicsCaps();
};

TEST_F(SystemInfoQueriesTest, FormatUsagesCombineTheUsageBits)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsFormat sampled = FormatWithTexture(true);
    const GraphicsFormat bare = FormatWithTexture(false);
    ASSERT_NE(sampled, kGraphicsFormatNone);
    // The assignment replaces the entry, so the render and blend bits are certainly clear. Bit 20
    // is set by number to show that a usage is looked up as a plain bit position.
    caps.formatUsage[sampled] = kUsageMaskSample | kUsageMaskLinear | 1u << kUsageMSAA4 | 1u << kUsageSetPixels | 1u << 20;
    struct Case
    {
        GraphicsFormat format;
        int32_t usage;
        bool supported;
    };
    const Case cases[] = {
        {sampled, kUsageSample, true},
        {sampled, kUsageLinear, true},
        {sampled, kUsageRender, false},
        {sampled, kUsageMSAA4, false}, // its bit, but not renderable
        {sampled, kUsageSetPixels, true},
        {sampled, kUsageBlend, false},
        {sampled, 20, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemInfoQueries::IsFormatSupported(c.format, c.usage), c.supported) << c.usage;
    for (int32_t usage = 0; usage < 20; ++usage)
        EXPECT_FALSE(SystemInfoQueries::IsFormatSupported(kGraphicsFormatNone, usage)) << usage;
    // A format without a texture format may not exist, so this part is conditional, whereas the
    // sampled format is required above.
    if (bare != kGraphicsFormatNone)
    {
        caps.formatUsage[bare] = kUsageMaskSample | kUsageMaskRender;
        EXPECT_FALSE(SystemInfoQueries::IsFormatSupported(bare, kUsageSample)) << "no texture format to sample";
        EXPECT_TRUE(SystemInfoQueries::IsFormatSupported(bare, kUsageRender));
    }
    core::string error;
    EXPECT_EQ(SystemInfoQueries::GetCompatibleFormat(sampled, kUsageSample, error), sampled);
    EXPECT_TRUE(error.empty());
    for (GraphicsFormat automatic : {142u, 143u})
    {
        EXPECT_EQ(SystemInfoQueries::GetCompatibleFormat(automatic, kUsageRender, error), kGraphicsFormatNone);
        EXPECT_EQ(std::string(error.c_str()), "Auto Graphics Formats such as Depth/Shadow Auto cannot be used to derive supported formats. Use "
                                              "GetCompatibleFormat( GetGraphicsFormat( DefaultFormat ), FormatUsage ) for this instead.");
        // The string is reused, so it is emptied here; otherwise the text of the last refusal
        // would fail the check on the video format below.
        error = "";
    }
    SystemInfoQueries::GetCompatibleFormat(144, kUsageRender, error);
    EXPECT_TRUE(error.empty()) << "the automatic video format is not refused";
}

TEST_F(SystemInfoQueriesTest, QueriesReadTheCapabilityRecord)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererString = "Stand-in GPU";
    caps.vendorString = "Vendor";
    caps.usesBottomOrigin = true;
    caps.maxMRTs = 8;
    caps.maxRandomWriteTargets = 31;
    caps.copyTextureSupport = 0x1F;
    // The value needs more than 32 bits: cut to 32 it would become 0, so the comparison below also
    // catches a narrowed result.
    caps.maxGraphicsBufferSize = uint64_t(1) << 33;
    caps.hasMultisampledTextures = true;
    caps.hasGPUFences = true;
    caps.supportsShadows = true;
    struct StubOfRenderer : StubGfxDevice
    {
        StubOfRenderer() { m_Renderer = kGfxRendererMetal; }
    } device;
    // Declared after the device, so the scope ends before the device is destroyed.
    CurrentGfxDeviceScope scope(device);
    EXPECT_EQ(std::string(SystemInfoQueries::GetGraphicsDeviceName().c_str()), "Stand-in GPU");
    EXPECT_EQ(std::string(SystemInfoQueries::GetGraphicsDeviceVendor().c_str()), "Vendor");
    EXPECT_EQ(SystemInfoQueries::GetGraphicsDeviceType(), kGfxRendererMetal);
    // The query is the inverse of usesBottomOrigin, which was set to true above.
    EXPECT_FALSE(SystemInfoQueries::GetGraphicsUVStartsAtTop());
    EXPECT_EQ(SystemInfoQueries::SupportedRenderTargetCount(), 8);
    EXPECT_EQ(SystemInfoQueries::SupportedRandomWriteTargetCount(), 31);
    EXPECT_EQ(SystemInfoQueries::GetCopyTextureSupport(), 0x1F);
    EXPECT_EQ(SystemInfoQueries::MaxGraphicsBufferSize(), uint64_t(1) << 33);
    EXPECT_TRUE(SystemInfoQueries::SupportsMultisampledTextures());
    EXPECT_TRUE(SystemInfoQueries::SupportsGPUFence());
    // The capability alone is not enough: supportsShadows is true here and the answer is still
    // false.
    EXPECT_FALSE(SystemInfoQueries::SupportsShadows()) << "no build settings with shadows";
}
} // namespace
