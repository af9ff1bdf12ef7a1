// A render texture's serialized descriptor: the stored layout, round trips, the
// upgrade rules of older versions, and damaged sizes and formats refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "graphics/textures/tests/StoredTextureFields.h"

namespace
{
// The stored form holds formats as plain numbers, so these constants serve both as bytes to store
// and as values expected in the descriptor read back.
constexpr GraphicsFormat kRGBA8sRGB = 4, kRGBA8 = 8, kRGBAHalf = 48, kDepth16 = 90, kDepth24Stencil8 = 92, kDepth32 = 93;

// A render texture as the data files store it, written from the documented field table.
struct StoredRenderTexture : StoredTextureFields
{
    StoredRenderTexture() { name = "target"; }
    // One Transfer yields both the bytes and the type tree through StoreLayout. The order of calls
    // is the layout itself: a streamed read takes the bytes in sequence, so a swapped pair of
    // fields would put values in the wrong members, while a checked read would still find them by
    // name.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        TransferTextureFields(transfer);
        transfer.Transfer(width, "m_Width");
        transfer.Transfer(height, "m_Height");
        transfer.Transfer(antiAliasing, "m_AntiAliasing");
        transfer.Transfer(mipCount, "m_MipCount");
        // From version 4 the depth format is stored here as a full format number. Versions up to 3
        // store a smaller code further down, after the flags, so at most one of the two is ever
        // written.
        if (version >= 4)
            transfer.Transfer(depthStencilFormat, "m_DepthStencilFormat");
        transfer.Transfer(colorFormat, "m_ColorFormat");
        transfer.Transfer(mipMap, "m_MipMap");
        transfer.Transfer(generateMips, "m_GenerateMips");
        transfer.Transfer(srgb, "m_SRGB");
        transfer.Transfer(useDynamicScale, "m_UseDynamicScale");
        transfer.Transfer(bindMS, "m_BindMS");
        // Six bools are written in a row and the align flag sits on the last, so padding comes
        // once after the run and not between the flags.
        transfer.Transfer(enableCompatibleFormat, "m_EnableCompatibleFormat", kAlignBytesFlag);
        // With hasDepthFormat false the field is left out of the tree as well as the bytes, which
        // differs from storing a zero.
        if (version <= 3 && hasDepthFormat)
            transfer.Transfer(depthFormat, "m_DepthFormat");
        transfer.Transfer(settings, "m_TextureSettings");
        transfer.Transfer(dimension, "m_Dimension");
        transfer.Transfer(volumeDepth, "m_VolumeDepth");
        transfer.Transfer(shadowSamplingMode, "m_ShadowSamplingMode");
    }

    // Selects the fields that Transfer writes, so a case has to set it before the object goes to
    // Read or StoreLayout.
    int version = 5;
    int32_t width = 320, height = 200, antiAliasing = 4, mipCount = 3;
    int32_t depthStencilFormat = kDepth32;
    int32_t colorFormat = kRGBAHalf;
    bool mipMap = true, generateMips = false, srgb = false, useDynamicScale = true, bindMS = true, enableCompatibleFormat = true;
    bool hasDepthFormat = true;
    int32_t depthFormat = 2;
    GLTextureSettings settings;
    int32_t dimension = 2, volumeDepth = 1, shadowSamplingMode = 1;
};

class RenderTextureTransferTest : public FlatTextureTest
{
protected:
    // Reads the stored form by field name (every version) and, for the current one, as a stream too.
    std::vector<std::pair<const char*, RenderTexture*>> Read(StoredRenderTexture& stored)
    {
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "RenderTexture", tree);
        std::vector<std::pair<const char*, RenderTexture*>> reads;
        RenderTexture& checked = NewTexture<RenderTexture>();
        SafeReadObject(bytes, tree, checked);
        reads.push_back({"checked read", &checked});
        if (stored.version == 5)
        {
            RenderTexture& streamed = NewTexture<RenderTexture>();
            ReadObject(bytes, streamed);
            reads.push_back({"streamed read", &streamed});
        }
        return reads;
    }
};

// Goes from stored bytes to a texture and back to bytes. Comparing trees checks the fields that
// are declared, and comparing bytes also checks values and padding, so a field that is read but
// not written back shows up here.
TEST_F(RenderTextureTransferTest, TheWrittenFormIsTheStoredLayout)
{
    StoredRenderTexture stored;
    TypeTree storedTree;
    const dynamic_array<uint8_t> storedBytes = StoreLayout(stored, "RenderTexture", storedTree);
    RenderTexture& texture = NewTexture<RenderTexture>();
    // Asserted, because the comparisons below mean nothing if the texture was not filled.
    ASSERT_TRUE(ReadObject(storedBytes, texture));
    const TypeTree tree = ExpectTreeMatchesStored(texture, storedTree, false);
    EXPECT_EQ(tree.Node(0).m_Version, 5);
    const dynamic_array<uint8_t> written = WriteObject(texture);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(storedBytes.begin(), storedBytes.end()));

    const RenderTextureDescriptor& read = texture.GetDescriptor();
    EXPECT_EQ(read.width, 320);
    EXPECT_EQ(read.antiAliasing, 4);
    EXPECT_EQ(read.graphicsFormat, kRGBAHalf);
    EXPECT_EQ(read.depthStencilFormat, kDepth32);
    EXPECT_EQ(read.shadowSamplingMode, 1);
    // Flags the file does not hold keep the reading texture's own.
    const uint32_t unstored = NewTexture<RenderTexture>().GetDescriptor().flags & ~(kRTFlagMipMap | kRTFlagAutoGenerateMips | kRTFlagSRGB |
                                                                                     kRTFlagDynamicallyScalable | kRTFlagBindTextureMS |
                                                                                     kRTFlagNoCompatibleFormat);
    // The stored mipMap, useDynamicScale and bindMS are true and set their flags. The false
    // generateMips and srgb must clear theirs, even where a new texture has them set.
    // enableCompatibleFormat is stored inverted: true means that kRTFlagNoCompatibleFormat is
    // absent.
    EXPECT_EQ(read.flags, unstored | kRTFlagMipMap | kRTFlagDynamicallyScalable | kRTFlagBindTextureMS);
}

TEST_F(RenderTextureTransferTest, OnlyTheSixStoredFlagsTravel)
{
    RenderTexture& texture = NewTexture<RenderTexture>();
    texture.SetFlags(kRTFlagRandomWrite | kRTFlagNoCompatibleFormat | kRTFlagSRGB);
    RenderTexture& copy = NewTexture<RenderTexture>();
    // The two textures start with different unstored flags. The eye-texture flag must survive the
    // read, and the random-write flag, set on the source alone, must not arrive.
    copy.SetFlags(kRTFlagEyeTexture);
    ASSERT_TRUE(ReadObject(WriteObject(texture), copy));
    // sRGB data in a gamma-space project keeps its flag and samples the linear twin.
    EXPECT_EQ(copy.GetDescriptor().flags, kRTFlagEyeTexture | kRTFlagNoCompatibleFormat | kRTFlagSRGB);
}

// Each case edits a current stored texture, and its check looks at the descriptor after the read.
// Cases that lower the version get the checked read alone; the last two stay at version 5 and go
// through both reads.
TEST_F(RenderTextureTransferTest, OlderVersionsAreUpgraded)
{
    struct Case
    {
        const char* name;
        std::function<void(StoredRenderTexture&)> store;
        std::function<void(const RenderTextureDescriptor&)> check;
    };
    const Case cases[] = {
        {"version 3 with a stencil depth format", [](StoredRenderTexture& s) { s.version = 3, s.depthFormat = 2; },
         [](const RenderTextureDescriptor& d) { EXPECT_EQ(d.depthStencilFormat, kDepth24Stencil8); }},
        {"version 3 with a 16-bit depth format", [](StoredRenderTexture& s) { s.version = 3, s.depthFormat = 1; },
         [](const RenderTextureDescriptor& d) { EXPECT_EQ(d.depthStencilFormat, kDepth16); }},
        {"version 3 without a depth format", [](StoredRenderTexture& s) { s.version = 3, s.hasDepthFormat = false; },
         [](const RenderTextureDescriptor& d) { EXPECT_EQ(d.depthStencilFormat, 0u); }},
        {"version 4 shadow map", [](StoredRenderTexture& s) { s.version = 4, s.colorFormat = 143, s.shadowSamplingMode = 2; },
         [](const RenderTextureDescriptor& d) {
             // Colour format 143 marks a shadow map: the colour becomes none and the sampling mode
             // becomes 0, overriding the stored 2. The depth format is the stored one, unchanged.
             EXPECT_EQ(d.graphicsFormat, 0u);
             EXPECT_EQ(d.shadowSamplingMode, 0);
             EXPECT_EQ(d.depthStencilFormat, kDepth32);
         }},
        {"version 4 depth map keeps its sampling mode", [](StoredRenderTexture& s) { s.version = 4, s.colorFormat = 142, s.shadowSamplingMode = 0; },
         [](const RenderTextureDescriptor& d) {
             // Format 142 also becomes no colour, but here the stored mode 0 is dropped and the
             // texture stays at 2.
             EXPECT_EQ(d.graphicsFormat, 0u);
             EXPECT_EQ(d.shadowSamplingMode, 2) << "the constructor's";
         }},
        {"version 1 legacy colour format in sRGB", [](StoredRenderTexture& s) { s.version = 1, s.colorFormat = 0, s.srgb = true, s.hasDepthFormat = false; },
         [](const RenderTextureDescriptor& d) {
             // In version 1 the colour number is a legacy code, so the stored 0 does not mean
             // none: together with the sRGB flag it ends as format 8.
             EXPECT_EQ(d.graphicsFormat, kRGBA8) << "gamma space samples the linear twin";
             EXPECT_TRUE(d.HasFlag(kRTFlagSRGB));
         }},
        {"compatible format off", [](StoredRenderTexture& s) { s.enableCompatibleFormat = false; },
         [](const RenderTextureDescriptor& d) { EXPECT_TRUE(d.HasFlag(kRTFlagNoCompatibleFormat)); }},
        {"an sRGB colour format in gamma space", [](StoredRenderTexture& s) { s.colorFormat = kRGBA8sRGB, s.srgb = true; },
         [](const RenderTextureDescriptor& d) { EXPECT_EQ(d.graphicsFormat, kRGBA8); }},
    };
    for (const Case& c : cases)
    {
        StoredRenderTexture stored;
        c.store(stored);
        for (const auto& [read, texture] : Read(stored))
        {
            // The checks run inside lambdas shared by both reads, so the trace is what tells which
            // case and which read failed.
            SCOPED_TRACE(std::string(c.name) + ", " + read);
            c.check(texture->GetDescriptor());
        }
    }
}

// Refusal is all or nothing. With a height of -5 the stored width of 320 is valid, yet it must not
// be taken either: the whole descriptor has to equal that of an untouched texture.
TEST_F(RenderTextureTransferTest, DamagedSizesAndFormatsKeepTheDescriptor)
{
    struct Case
    {
        const char* name;
        std::function<void(StoredRenderTexture&)> damage;
    };
    const Case cases[] = {
        {"width beyond every limit", [](StoredRenderTexture& s) { s.width = 1 << 20; }},
        {"negative height", [](StoredRenderTexture& s) { s.height = -5; }},
        {"volume depth beyond every limit", [](StoredRenderTexture& s) { s.volumeDepth = 1 << 24; }},
        {"colour format past the last", [](StoredRenderTexture& s) { s.colorFormat = 500; }},
        {"negative depth format", [](StoredRenderTexture& s) { s.depthStencilFormat = -1; }},
    };
    for (const Case& c : cases)
    {
        StoredRenderTexture stored;
        c.damage(stored);
        // Has to exist before Read, since the damage is reported while the data is being read. One
        // capture covers both reads of a case.
        LogCapture log;
        for (const auto& [read, texture] : Read(stored))
        {
            SCOPED_TRACE(std::string(c.name) + ", " + read);
            EXPECT_TRUE(NewTexture<RenderTexture>().GetDescriptor() == texture->GetDescriptor());
        }
        EXPECT_TRUE(log.Contains("RenderTexture data is damaged"));
    }
}
} // namespace
