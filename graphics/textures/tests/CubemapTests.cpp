// Cubemaps: their creation checks, the one upload of six faces with clamped wrap
// modes, mip rebuilds per face, and the stored source-texture list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
constexpr GraphicsFormat kRGBA8 = 8, kYUV2 = 141, kDXT5 = 101;

using CubemapTest = FlatTextureTest;

TEST_F(CubemapTest, CreationChecksAndTheirMessages)
{
    // Each case sets its own caps and renderer, so none depends on the one before it.
    struct Case
    {
        const char* name;
        int32_t width, height, mipCount;
        GraphicsFormat format;
        int32_t npotSupport;
        GfxDeviceType renderer;
        const char* message; // null: accepted
    };
    // 100 is not a power of two: at support level 1 it passes with one mip and fails with five,
    // while level 2 accepts both. INT32_MIN is used for both edges so that the square check cannot
    // be what rejects it.
    const Case cases[] = {
        {"faces that are not square", 256, 128, 1, kRGBA8, 2, kGfxRendererNull, "Cubemap faces must be square"},
        {"NPOT without mips", 100, 100, 1, kRGBA8, 1, kGfxRendererNull, nullptr},
        {"NPOT with mips on a limited device", 100, 100, 5, kRGBA8, 1, kGfxRendererNull, "NPOT Cubemaps are not supported"},
        {"NPOT with mips on a full device", 100, 100, 5, kRGBA8, 2, kGfxRendererNull, nullptr},
        {"format past the last", 16, 16, 1, 151, 2, kGfxRendererNull, "Invalid texture format (151) for Cubemap"},
        {"YUV2 on Metal", 16, 16, 1, kYUV2, 2, kGfxRendererMetal, "Metal does not support YUV2 texture format for Cubemap"},
        {"an edge of the lowest int", INT32_MIN, INT32_MIN, 1, kRGBA8, 2, kGfxRendererNull, "Texture has out of range width / height"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().npotSupport = c.npotSupport;
        m_Device.UseRenderer(c.renderer);
        // A new capture for each case keeps earlier messages out of the count below.
        LogCapture log;
        Cubemap& cubemap = NewTexture<Cubemap>();
        EXPECT_EQ(cubemap.InitTexture(c.width, c.height, c.format, 0, c.mipCount, nullptr), c.message == nullptr);
        if (c.message != nullptr)
        {
            // Exactly one message: a refused creation stops at the first failed check instead of
            // reporting several.
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(log.entries().front().message, c.message);
            continue;
        }
        ASSERT_NE(cubemap.GetSharedTextureData(), nullptr);
        EXPECT_EQ(cubemap.GetSharedTextureData()->GetImageCount(), 6);
        EXPECT_EQ(cubemap.GetMipmapCount(), c.mipCount);
    }
}

TEST_F(CubemapTest, OneUploadCarriesSixFacesAndLeavesTheWrapModesClamped)
{
    Cubemap& cubemap = NewTexture<Cubemap>();
    ASSERT_TRUE(cubemap.InitTexture(8, 8, kRGBA8, kTextureCreateMipChain, -1, nullptr));
    // Set to something other than clamp first, so the value 1 read back after the upload can only
    // come from the upload.
    cubemap.SetWrapMode(0);
    cubemap.ApplyImpl(false, false);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    const RecordedUpload& upload = m_Device.uploads[0];
    const SharedTextureData& store = *cubemap.GetSharedTextureData();
    EXPECT_EQ(upload.dimension, 4);
    EXPECT_EQ(upload.texture, cubemap.GetTextureID());
    // The device gets the store's own buffer, with the six faces one after another, each with its
    // full mip chain; hence the size of six images.
    EXPECT_EQ(upload.data, store.GetData());
    EXPECT_EQ(upload.size, store.GetImageSize() * 6);
    EXPECT_EQ(upload.width, 8) << "the edge of a face";
    // 8, 4, 2 and 1 make four levels.
    EXPECT_EQ(upload.mipCount, 4);
    // Never the readable flag, unlike a 2D texture.
    EXPECT_EQ(upload.flags, static_cast<uint32_t>(kUploadFromTexture2D));
    EXPECT_TRUE(cubemap.IsUploadedToDevice());
    EXPECT_EQ(cubemap.GetWrapModeU(), 1);
    EXPECT_EQ(cubemap.GetWrapModeV(), 1);
    EXPECT_EQ(cubemap.GetWrapModeW(), 1);

    // The second argument makes the cubemap non-readable. After this call the cubemap has let go
    // of its store, so the reference taken above must not be used again.
    cubemap.ApplyImpl(false, true);
    EXPECT_EQ(cubemap.GetSharedTextureData(), nullptr) << "a non-readable cubemap drops its store";
    // Captured only from here, so the message belongs to the apply that finds no store.
    LogCapture log;
    cubemap.ApplyImpl(false, false);
    EXPECT_TRUE(log.Contains("There is no texture data available to upload."));
}

// A cubemap that is not readable gives up its pixels once uploaded, never the
// device texture they went to: a loaded one and one a script made non-readable.
TEST_F(CubemapTest, ANonReadableCubemapKeepsTheDeviceTextureItWasUploadedTo)
{
    // Both routes end in an upload followed by the release of the pixels: the first through the
    // load path with the readable flag already off, the second through an apply that turns it off.
    const std::function<void(Cubemap&)> uploads[] = {
        [](Cubemap& cubemap) {
            cubemap.SetIsReadable(false);
            cubemap.AwakeFromLoad(0);
        },
        [](Cubemap& cubemap) { cubemap.ApplyImpl(false, true); },
    };
    for (const auto& upload : uploads)
    {
        Cubemap& cubemap = NewTexture<Cubemap>();
        ASSERT_TRUE(cubemap.InitTexture(8, 8, kRGBA8, 0, 1, nullptr));
        // Clears what creation may have recorded, so the counts below cover only the route under
        // test.
        m_Device.uploads.clear();
        m_Device.deleted.clear();
        upload(cubemap);
        ASSERT_EQ(m_Device.uploads.size(), 1u);
        EXPECT_EQ(cubemap.GetSharedTextureData(), nullptr);
        // Dropping the pixels and deleting the device texture are separate steps; only the first
        // may happen here.
        EXPECT_TRUE(m_Device.deleted.empty()) << "the upload was deleted from the device";
        EXPECT_TRUE(cubemap.IsUploadedToDevice());
    }
}

// Damaged data can describe a cubemap whose store is not six square faces; neither
// the mip rebuild nor the device may read six square faces out of it.
// Ids come from the real device when a texture is made: a cubemap made before it
// has none, and an upload would go to no texture and still count as done.
TEST_F(CubemapTest, ACubemapMadeBeforeTheDeviceIsNotUploaded)
{
    // The device is missing only while the object is constructed. It is back before the first
    // assertion, so a failure there cannot leave later code without one, and the upload is refused
    // for the missing id and not for a missing device.
    SetRealGfxDevice(nullptr);
    Cubemap& early = NewTexture<Cubemap>();
    SetRealGfxDevice(&m_Device);
    ASSERT_EQ(early.GetTextureID(), 0u);
    ASSERT_TRUE(early.InitTexture(4, 4, kRGBA8, 0, 1, nullptr));
    early.SetName("early");
    LogCapture log;
    early.UploadToDevice();
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Texture 'early' has no texture id: it was created before the graphics device.");
    EXPECT_TRUE(m_Device.uploads.empty());
    EXPECT_FALSE(early.IsUploadedToDevice());
    // Id 0 means no id, so a lookup by it must not lead to a cubemap that never got one.
    EXPECT_NE(Texture::FindByTextureID(0), &early);
}

TEST_F(CubemapTest, StoreThatIsNotSixSquareFacesIsNotUploaded)
{
    // The first two cases have square faces and fail only on the count; the last has six images
    // and fails only on the shape.
    struct Case
    {
        const char* name;
        int32_t width, height, images;
    } const cases[] = {
        {"one face", 8, 8, 1},
        {"five faces", 8, 8, 5},
        {"faces wider than tall", 8, 4, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The overload that takes an image count can build a store that the cubemap's own
        // creation, which makes six square faces, would not. Writing and reading it back puts that
        // store into a second cubemap the way loaded data would.
        Cubemap& written = NewTexture<Cubemap>();
        ASSERT_TRUE(written.InitTexture(c.width, c.height, 4, kTextureCreateMipChain, c.images, -1, nullptr, 4));
        Cubemap& read = NewTexture<Cubemap>();
        ASSERT_TRUE(ReadObject(WriteObject(written), read));
        // The read itself succeeds and keeps the store, so the refusal below comes from its shape
        // and not from missing pixels.
        ASSERT_NE(read.GetSharedTextureData(), nullptr);
        m_Device.uploads.clear();
        LogCapture log;
        // The mips are rebuilt first: faces are rebuilt as squares, which these are not.
        read.ApplyImpl(true, false);
        EXPECT_TRUE(log.Contains("GetDataWidth() != GetDataHeight() || GetImageCount() != 6"));
        EXPECT_TRUE(m_Device.uploads.empty());
        EXPECT_FALSE(read.IsUploadedToDevice());
    }
}

TEST_F(CubemapTest, MipsAreRebuiltPerFaceAndRefusedWhenCompressed)
{
    Cubemap& cubemap = NewTexture<Cubemap>();
    ASSERT_TRUE(cubemap.InitTexture(4, 4, kRGBA8, kTextureCreateMipChain, -1, nullptr));
    SharedTextureData& store = *cubemap.GetSharedTextureData();
    // Each face gets its own even value, from 0 to 150, over the 64 bytes of its 4x4 top level.
    // Averaging equal bytes gives the same byte, so the first byte of the next level, at offset 64
    // within the face, shows which face it was built from.
    for (int32_t face = 0; face < 6; ++face)
        std::memset(store.GetDataMutable(face * store.GetImageSize()), 30 * face, 4 * 4 * 4);
    cubemap.ApplyImpl(true, false);
    for (int32_t face = 0; face < 6; ++face)
        EXPECT_EQ(cubemap.GetSharedTextureData()->GetData()[face * store.GetImageSize() + 4 * 4 * 4], 30 * face) << "face " << face;

    Cubemap& compressed = NewTexture<Cubemap>();
    ASSERT_TRUE(compressed.InitTexture(16, 16, kDXT5, kTextureCreateMipChain, -1, nullptr));
    // Only the upload of the compressed cubemap is to be counted; the first one has already
    // recorded its own.
    m_Device.uploads.clear();
    LogCapture log;
    compressed.ApplyImpl(true, false);
    EXPECT_TRUE(log.Contains("Rebuilding mipmaps of compressed textures is not supported"));
    EXPECT_EQ(m_Device.uploads.size(), 1u) << "still uploaded";
}

TEST_F(CubemapTest, SourceTexturesAreStoredAfterTheTextureFields)
{
    Cubemap& cubemap = NewTexture<Cubemap>();
    // The six empty entries exist from construction, before any texture is created.
    ASSERT_EQ(cubemap.GetSourceTextures().size(), 6u);
    for (const CubemapSourceTexture& source : cubemap.GetSourceTextures())
        EXPECT_EQ(source.instanceID, 0);
    ASSERT_TRUE(cubemap.InitTexture(4, 4, kRGBA8, 0, 1, nullptr));

    TypeTree tree;
    BuildObjectTree(cubemap, tree);
    const std::vector<std::string> fields = DescribeTree(tree);
    // The search for the element type starts at this field, so a match further up in the tree
    // cannot satisfy it.
    const auto sources = std::find(fields.begin(), fields.end(), " m_SourceTextures:vector");
    ASSERT_NE(sources, fields.end());
    EXPECT_NE(std::find(sources, fields.end(), "   data:PPtr<Texture2D>"), fields.end());

    const dynamic_array<uint8_t> bytes = WriteObject(cubemap);
    Cubemap& streamed = NewTexture<Cubemap>();
    ASSERT_TRUE(ReadObject(bytes, streamed));
    Cubemap& checked = NewTexture<Cubemap>();
    // The same bytes go through both readers: the plain one relies on the field order, the checked
    // one on the type tree built above.
    ASSERT_TRUE(SafeReadObject(bytes, tree, checked));
    for (Cubemap* copy : {&streamed, &checked})
    {
        EXPECT_EQ(copy->GetSourceTextures().size(), 6u);
        ASSERT_NE(copy->GetSharedTextureData(), nullptr);
        EXPECT_EQ(copy->GetSharedTextureData()->GetImageCount(), 6);
        EXPECT_EQ(copy->GetDimension(), 4);
    }

    // A store its bytes do not fill is refused as for any 2D texture.
    dynamic_array<uint8_t> damaged = bytes;
    // The list is stored as a 4-byte count and six 12-byte references, 76 bytes in all. Cutting 16
    // more reaches into the texture fields that precede it.
    const size_t sourcesSize = 4 + 6 * 12;
    damaged.resize_uninitialized(damaged.size() - sourcesSize - 16);
    Cubemap& cut = NewTexture<Cubemap>();
    EXPECT_FALSE(ReadObject(damaged, cut));
    // After the failed read there is either no store or one of full size, six faces of 4 * 4 * 4 =
    // 64 bytes, never a shortened one.
    EXPECT_TRUE(cut.GetSharedTextureData() == nullptr || cut.GetSharedTextureData()->GetDataSize() == 6u * 64);
}
} // namespace
