/*
 * Checks how texture settings become sampler parameters, how stored values are repaired, when
 * filtering is downgraded for a format, and how settings and colours are serialized. The fixture
 * tests write directly into the global capability record and anisotropy limits to imitate devices,
 * then call the code that reads them. The fixture snapshots that state first and restores it last,
 * so one test's device does not leak into the next. The serialization tests push values through
 * writers, readers and type trees and compare bytes, fields or flags.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "core/utilities/tests/LogCapture.h"
#include "core/math/ColorRGBA.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/TextureSettings.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
// Restores the capability record and the global anisotropy clamp after each test.
class TextureSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The whole format table is copied because tests overwrite single entries through a
        // pointer into the live record.
        std::copy(std::begin(GetGraphicsCaps().formatUsage), std::end(GetGraphicsCaps().formatUsage), m_SavedUsage);
        m_SavedNpot = GetGraphicsCaps().npotSupport;
        m_SavedMirrorOnce = GetGraphicsCaps().hasMirrorOnceWrap;
        GetAnisoLimits(m_SavedMinAniso, m_SavedMaxAniso);
    }
    void TearDown() override
    {
        std::copy(std::begin(m_SavedUsage), std::end(m_SavedUsage), GetGraphicsCaps().formatUsage);
        GetGraphicsCaps().npotSupport = m_SavedNpot;
        GetGraphicsCaps().hasMirrorOnceWrap = m_SavedMirrorOnce;
        SetAnisoLimits(m_SavedMinAniso, m_SavedMaxAniso);
    }

private:
    uint32_t m_SavedUsage[kGraphicsFormatCount] = {};
    int32_t m_SavedNpot = 0;
    bool m_SavedMirrorOnce = false;
    int32_t m_SavedMinAniso = 1, m_SavedMaxAniso = 16;
};

// Argument order is filter, anisotropy, then wrap U, V, W; the mip bias keeps its default, so
// tests that need one set it afterwards.
GLTextureSettings Settings(int32_t filter, int32_t aniso, int32_t wrapU, int32_t wrapV, int32_t wrapW)
{
    GLTextureSettings settings;
    settings.m_FilterMode = filter;
    settings.m_Aniso = aniso;
    settings.m_WrapU = wrapU;
    settings.m_WrapV = wrapV;
    settings.m_WrapW = wrapW;
    return settings;
}

TEST_F(TextureSettingsTest, ResolvesAgainstTheDeviceAndTheAnisotropyClamp)
{
    struct Case
    {
        const char* what;
        GLTextureSettings settings;
        int32_t dimension;
        bool hasMipmaps, nonPowerOfTwo;
        int32_t minAniso, maxAniso;
        int32_t filter, aniso, wrapU, wrapV, wrapW;
    };
    // Each row gives the input, the device situation and the expected result. Forced anisotropy: a
    // setting of 2 with limits 9..16 becomes 9, while 40 with limits 1..16 becomes 16. Point
    // filtering sends 1 even for a setting of 8. Wraps 0, 2, 0 on a non-power-of-two 2D texture
    // all become 1, but the same wraps with dimension 3 pass through.
    const Case cases[] = {
        {"trilinear without mipmaps samples bilinear", Settings(2, 1, 0, 0, 0), 2, false, false, 1, 16, 1, 1, 0, 0, 0},
        {"trilinear with mipmaps", Settings(2, 1, 0, 0, 0), 2, true, false, 1, 16, 2, 1, 0, 0, 0},
        {"anisotropy 0 sends 1", Settings(1, 0, 0, 0, 0), 2, true, false, 1, 16, 1, 1, 0, 0, 0},
        {"point filtering sends 1", Settings(0, 8, 0, 0, 0), 2, true, false, 1, 16, 0, 1, 0, 0, 0},
        {"clamped to the maximum", Settings(1, 40, 0, 0, 0), 2, true, false, 1, 16, 1, 16, 0, 0, 0},
        {"forced on raises to the minimum", Settings(1, 2, 0, 0, 0), 2, true, false, 9, 16, 1, 9, 0, 0, 0},
        {"restricted non-power-of-two 2D clamps", Settings(1, 1, 0, 2, 0), 2, false, true, 1, 16, 1, 1, 1, 1, 1},
        {"restricted non-power-of-two 3D is unchanged", Settings(1, 1, 0, 2, 0), 3, false, true, 1, 16, 1, 1, 0, 2, 0},
        {"out-of-range wraps are clamped", Settings(1, 1, -4, 9, 1), 2, false, false, 1, 16, 1, 1, 0, 3, 1},
    };
    // Both capabilities stay fixed for the whole table, so only the row's own flag and dimension
    // decide about the wrap restriction. Mirror once must be available, or the last row's wrap V,
    // clamped from 9 to 3, would fall back to 2.
    GetGraphicsCaps().npotSupport = 1;
    GetGraphicsCaps().hasMirrorOnceWrap = true;
    for (const Case& test : cases)
    {
        // The limits are global and Resolve reads them, so they have to be set before each call.
        SetAnisoLimits(test.minAniso, test.maxAniso);
        const GfxSamplerParams params = test.settings.Resolve(GetGraphicsCaps(), test.dimension, test.hasMipmaps, 1, 2, test.nonPowerOfTwo);
        EXPECT_EQ(params.filter, test.filter) << test.what;
        EXPECT_EQ(params.anisotropy, test.aniso) << test.what;
        EXPECT_EQ(params.wrapU, test.wrapU) << test.what;
        EXPECT_EQ(params.wrapV, test.wrapV) << test.what;
        EXPECT_EQ(params.wrapW, test.wrapW) << test.what;
        EXPECT_EQ(params.dimension, test.dimension) << test.what;
        EXPECT_EQ(params.colorSpace, 1) << test.what;
    }
}

TEST_F(TextureSettingsTest, MirrorOnceFallsBackToMirrorWithAWarning)
{
    // Wrap V is 0 on purpose: the fallback may change only the axes that use mode 3.
    const GLTextureSettings settings = Settings(1, 1, 3, 0, 3);
    GetGraphicsCaps().hasMirrorOnceWrap = true;
    {
        // The capture is scoped to one Resolve call, so its entries belong to that call alone.
        LogCapture log;
        const GfxSamplerParams params = settings.Resolve(GetGraphicsCaps(), 2, false, 0, 2, false);
        EXPECT_EQ(params.wrapU, 3);
        EXPECT_TRUE(log.entries().empty());
    }
    GetGraphicsCaps().hasMirrorOnceWrap = false;
    // The second run shows that the warning is not suppressed after its first appearance; two
    // affected axes still give one entry per call.
    for (int run = 0; run < 2; ++run)
    {
        LogCapture log;
        const GfxSamplerParams params = settings.Resolve(GetGraphicsCaps(), 2, false, 0, 2, false);
        EXPECT_EQ(params.wrapU, 2);
        EXPECT_EQ(params.wrapV, 0);
        EXPECT_EQ(params.wrapW, 2);
        ASSERT_EQ(log.entries().size(), 1u); // on every apply that meets the case
        // rfind with position 0 can match only at the start, so this is a prefix test and any text
        // after the sentence is ignored.
        EXPECT_EQ(log.entries()[0].message.rfind("Using mirror once texture wrap mode which is not supported by the platform.", 0), 0u);
        EXPECT_EQ(log.entries()[0].mode, 0x200);
    }
}

// Filter and wraps are clamped to the nearest valid value: filter 7 becomes 2 and -3 becomes 0,
// wrap -1 becomes 0 and 100 becomes 3. Anisotropy 0 and 99 survive unchanged, because their range
// is applied later, in Resolve.
TEST_F(TextureSettingsTest, CheckConsistencyRepairsFilterAndWraps)
{
    struct Case
    {
        GLTextureSettings stored;
        GLTextureSettings repaired;
    };
    Case cases[] = {
        {Settings(7, 0, -1, 4, 2), Settings(2, 0, 0, 3, 2)},
        {Settings(-3, 99, 3, 0, 100), Settings(0, 99, 3, 0, 3)},
    };
    // The same bias on both sides shows that an unusual value such as -7.5 is left alone.
    cases[1].stored.m_MipBias = cases[1].repaired.m_MipBias = -7.5f;
    for (Case& test : cases)
    {
        test.stored.CheckConsistency();
        EXPECT_EQ(test.stored.m_FilterMode, test.repaired.m_FilterMode);
        EXPECT_EQ(test.stored.m_Aniso, test.repaired.m_Aniso);
        EXPECT_EQ(test.stored.m_MipBias, test.repaired.m_MipBias);
        EXPECT_EQ(test.stored.m_WrapU, test.repaired.m_WrapU);
        EXPECT_EQ(test.stored.m_WrapV, test.repaired.m_WrapV);
        EXPECT_EQ(test.stored.m_WrapW, test.repaired.m_WrapW);
    }
}

TEST_F(TextureSettingsTest, AnisotropyLimitsOutsideTheRangeAreLoggedAndKept)
{
    LogCapture log;
    // Both limits are one step outside 1..16. They are reported but stored as given, so
    // GetAnisoLimits returns 0 and 17 rather than clamped values.
    SetAnisoLimits(0, 17);
    int32_t minimum = 0, maximum = 0;
    GetAnisoLimits(minimum, maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 17);
    EXPECT_TRUE(log.Contains("gUserMinAniso < 1"));
    EXPECT_TRUE(log.Contains("gUserMaxAniso > 16"));
}

// A format that the device cannot filter, nor any of its fallbacks, is sampled with point filtering.
TEST_F(TextureSettingsTest, FilterDowngradesForFormatsThatCannotBeFiltered)
{
    // This points into the live capability table, so each assignment below changes what the
    // validation sees at once.
    uint32_t* usage = GetGraphicsCaps().formatUsage;
    struct Case
    {
        const char* what;
        uint32_t r32Usage, rgba32Usage;
        int32_t filter, expected;
    };
    // A linear bit on the format or on its fallback is enough to keep the requested filter. With
    // neither, filters 1 and 2 both drop to 0, and 0 stays as it is.
    const Case cases[] = {
        {"filterable", kUsageMaskSample | kUsageMaskLinear, 0, 2, 2},
        {"a fallback is filterable", kUsageMaskSample, kUsageMaskSample | kUsageMaskLinear, 1, 1},
        {"sampled only", kUsageMaskSample, kUsageMaskSample, 1, 0},
        {"not even sampled", 0, 0, 2, 0},
        {"point stays point", kUsageMaskSample, kUsageMaskSample, 0, 0},
    };
    for (const Case& test : cases)
    {
        usage[49] = test.r32Usage; // R32 SFloat, TextureFormat 18
        usage[52] = test.rgba32Usage; // its fallback
        GLTextureSettings settings = Settings(test.filter, 1, 0, 0, 0);
        ValidateFilterModeForFormat(settings, 18);
        EXPECT_EQ(settings.m_FilterMode, test.expected) << test.what;
    }

    // Entry 74 can be sampled and rendered but not filtered, and 47 and 48 are emptied, so none of
    // the three offers linear filtering and filter 1 drops to 0.
    usage[74] = kUsageMaskSample | kUsageMaskRender;
    usage[47] = usage[48] = 0;
    GLTextureSettings renderTarget = Settings(1, 1, 1, 1, 1);
    ValidateRenderTextureFilterMode(renderTarget, 74);
    EXPECT_EQ(renderTarget.m_FilterMode, 0);
}

// Mimics the version 1 layout, with one wrap field in place of three. The values differ from each
// other, so a field read from the wrong place would show up in the upgrade test.
struct SingleWrapModeSettings
{
    int32_t m_FilterMode = 0;
    int32_t m_Aniso = 3;
    float m_MipBias = 0.5f;
    int32_t m_WrapMode = 2;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        TRANSFER(m_FilterMode);
        TRANSFER(m_Aniso);
        TRANSFER(m_MipBias);
        TRANSFER(m_WrapMode);
    }
};

TEST_F(TextureSettingsTest, SerializedFormsOfBothVersions)
{
    GLTextureSettings written = Settings(2, 4, 1, 2, 3);
    written.m_MipBias = -1.5f;
    dynamic_array<uint8_t> bytes;
    {
        // The writer fills bytes through the cache, so EndWriting has to succeed before the array
        // is examined.
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite write;
        write.BeginWriting(cacher);
        written.Transfer(write);
        ASSERT_TRUE(write.EndWriting());
    }
    ASSERT_EQ(bytes.size(), 24u); // six 4-byte values, no alignment
    // The first and last words pin the order: the filter comes first and wrap W last. The 24 bytes
    // are used up by the six values, so the stream holds no version number.
    int32_t words[6];
    std::memcpy(words, bytes.data(), sizeof words);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[5], 3);

    GLTextureSettings read;
    {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead reader;
        reader.BeginReading(cacher, 0, bytes.size());
        read.Transfer(reader);
        // EndReading returns the position reached, which must equal the size: the reader consumes
        // exactly what was written.
        EXPECT_EQ(reader.EndReading(), bytes.size());
    }
    EXPECT_EQ(read.m_MipBias, -1.5f);
    EXPECT_EQ(read.m_WrapV, 2);

    // Older data stores one wrap mode for all three axes.
    SingleWrapModeSettings old;
    // The tree receives the description of the old layout. SafeBinaryRead needs it beside the
    // bytes to match fields and to see that the data is version 1; the plain binary reader above
    // gets no such description.
    TypeTree tree;
    const dynamic_array<uint8_t> oldBytes = StoreLayout(old, "GLTextureSettings", tree);
    GLTextureSettings upgraded;
    MemoryCacheReader cacher(oldBytes.data(), oldBytes.size());
    SafeBinaryRead reader;
    reader.BeginReading(cacher, 0, oldBytes.size(), tree);
    upgraded.Transfer(reader);
    EXPECT_FALSE(reader.HasError());
    reader.EndReading();
    EXPECT_EQ(upgraded.m_Aniso, 3);
    // The single stored value 2 has to arrive on each axis.
    EXPECT_EQ(upgraded.m_WrapU, 2);
    EXPECT_EQ(upgraded.m_WrapV, 2);
    EXPECT_EQ(upgraded.m_WrapW, 2);
}
} // namespace

namespace
{
TEST(ColorTransfer, TypeTreeMarksTheColourAndItsChannels)
{
    ColorRGBA color(0.1f, 0.2f, 0.3f, 0.4f);
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "Holder", nullptr, kNoTransferFlags);
    builder.Transfer(color, "m_Color");
    builder.EndTransfer();
    // Six nodes are the root, the colour and its four channels, at indices 0, 1 and 2 to 5.
    ASSERT_EQ(tree.NodeCount(), 6u);
    EXPECT_STREQ(tree.TypeName(1), "ColorRGBA");
    // The colour carries 0x200000; its channels carry the same bit plus the lowest one.
    EXPECT_EQ(tree.Node(1).m_MetaFlag, 0x200000u);
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(tree.Node(i).m_MetaFlag, 0x200001u) << tree.FieldName(i);
}
} // namespace
