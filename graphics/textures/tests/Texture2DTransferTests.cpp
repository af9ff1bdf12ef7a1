// A 2D texture's serialized form: the stored layout, round trips through both
// reads, the rules of older and odd data, and damaged data refused without over-reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "files/serialization/GUIDSerialization.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "sdk/tests/HeapWatch.h"
#include "graphics/textures/tests/StoredTexture2D.h"
#include "graphics/textures/tests/ClaimedBlockReads.h"

namespace
{
std::vector<uint8_t> StoreBytes(const Texture2D& texture)
{
    const SharedTextureData* store = texture.GetSharedTextureData();
    if (store == nullptr || store->GetData() == nullptr)
        return {};
    return std::vector<uint8_t>(store->GetData(), store->GetData() + store->GetDataSize());
}

class Texture2DTransferTest : public Texture2DTest
{
protected:
    // Reads the stored form with both reads; each texture read with the name of its read.
    std::vector<std::pair<const char*, Texture2D*>> ReadBoth(StoredTexture2D& stored)
    {
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Texture2D", tree);
        Texture2D& streamed = NewTexture();
        ReadObject(bytes, streamed);
        Texture2D& checked = NewTexture();
        SafeReadObject(bytes, tree, checked);
        return {{"streamed read", &streamed}, {"checked read", &checked}};
    }
};

TEST_F(Texture2DTransferTest, TheWrittenFormIsTheStoredLayout)
{
    StoredTexture2D stored;
    const uint8_t blob[] = {9, 8, 7};
    stored.platformBlob.assign(blob, blob + 3);
    stored.streamData.path = "sharedassets0.resS";
    TypeTree storedTree;
    const dynamic_array<uint8_t> storedBytes = StoreLayout(stored, "Texture2D", storedTree);

    Texture2D& texture = NewTexture();
    ASSERT_TRUE(ReadObject(storedBytes, texture));
    const TypeTree tree = ExpectTreeMatchesStored(texture, storedTree);
    EXPECT_EQ(tree.Node(0).m_Version, 3);
    const dynamic_array<uint8_t> written = WriteObject(texture);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(storedBytes.begin(), storedBytes.end()));
}

TEST_F(Texture2DTransferTest, ATextureRoundTripsThroughBothReads)
{
    Texture2D& original = NewTexture();
    ASSERT_TRUE(original.InitTexture(16, 8, 4, kTextureCreateMipChain, 1, -1, nullptr, 2));
    const std::vector<uint8_t> pixels = StoredTexture2D::Pattern(original.GetSharedTextureData()->GetDataSize());
    std::memcpy(original.GetImageDataPointer(), pixels.data(), pixels.size());
    original.SetName("round trip");
    original.SetColorSpace(1);
    original.SetUsageMode(3);
    original.SetOriginalSize(1600, 800);
    original.SetWrapModeU(1);

    TypeTree tree;
    BuildObjectTree(original, tree);
    const dynamic_array<uint8_t> bytes = WriteObject(original);
    Texture2D& streamed = NewTexture();
    ASSERT_TRUE(ReadObject(bytes, streamed));
    Texture2D& checked = NewTexture();
    ASSERT_TRUE(SafeReadObject(bytes, tree, checked));
    for (Texture2D* copy : {&streamed, &checked})
    {
        EXPECT_STREQ(copy->GetName(), "round trip");
        EXPECT_EQ(copy->GetImageWidth(), 16);
        EXPECT_EQ(copy->GetImageHeight(), 8);
        EXPECT_EQ(copy->GetMipmapCount(), 5);
        EXPECT_EQ(copy->GetTextureFormat(), 4);
        EXPECT_EQ(copy->GetStoredColorSpace(), 1);
        EXPECT_EQ(copy->GetUsageMode(), 3);
        EXPECT_EQ(copy->GetWrapModeU(), 1);
        EXPECT_EQ(copy->GetScriptWidth(), 1600);
        EXPECT_EQ(copy->GetTexelSizeX(), 1.0f / 16);
        EXPECT_EQ(StoreBytes(*copy), pixels);
        EXPECT_EQ(copy->GetRuntimeMemorySize(), static_cast<int64_t>(pixels.size()));
    }

    // Without a store (a non-readable texture after its upload) the description is empty.
    Texture2D& bare = NewTexture();
    ASSERT_TRUE(bare.InitTexture(16, 8, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    Texture2D& reread = NewTexture();
    ASSERT_TRUE(ReadObject(WriteObject(bare), reread));
    EXPECT_EQ(reread.GetImageWidth(), 0);
    EXPECT_EQ(reread.GetMipmapCount(), 1);
}

TEST_F(Texture2DTransferTest, ReadRulesForOlderAndOddData)
{
    struct Case
    {
        const char* name;
        std::function<void(StoredTexture2D&)> store;
        std::function<void(const Texture2D&)> check;
        int32_t npotSupport = 2;
    };
    const Case cases[] = {
        {"NPOT mips without full support", [](StoredTexture2D& s) { s.Resize(1000, 600, 1, 10); },
         [](const Texture2D& t) { EXPECT_EQ(t.GetMipmapCount(), 1); }, 1},
        {"version 1 with the mip flag", [](StoredTexture2D& s) { s.version = 1, s.mipMap = true, s.Resize(256, 128, 1, 9); },
         [](const Texture2D& t) { EXPECT_EQ(t.GetMipmapCount(), 9); }},
        {"version 2 keeps the original size and asset", [](StoredTexture2D& s) { s.version = 2; },
         [](const Texture2D& t) {
             EXPECT_EQ(t.GetScriptWidth(), 8);
             EXPECT_EQ(t.GetOriginalAssetGuid(), GUID {});
         }},
        {"legacy ASTC format", [](StoredTexture2D& s) { s.Resize(10, 10, 49, 1), s.format = 55; },
         [](const Texture2D& t) { EXPECT_EQ(t.GetTextureFormat(), 49); }},
        {"negative colour space", [](StoredTexture2D& s) { s.colorSpace = -3; },
         [](const Texture2D& t) { EXPECT_EQ(t.GetStoredColorSpace(), 0); }},
        {"large colour space", [](StoredTexture2D& s) { s.colorSpace = 7; },
         [](const Texture2D& t) { EXPECT_EQ(t.GetStoredColorSpace(), 1); }},
        {"streamed pixels", [](StoredTexture2D& s) { s.readable = false, s.image.clear(), s.streamData.path = "a.resS"; },
         [](const Texture2D& t) {
             ASSERT_NE(t.GetSharedTextureData(), nullptr);
             EXPECT_EQ(t.GetSharedTextureData()->GetDataSize(), 0u);
             EXPECT_EQ(t.GetStreamData().path, "a.resS");
         }},
        {"the current version keeps every field", [](StoredTexture2D&) {},
         [](const Texture2D& t) {
             EXPECT_EQ(t.GetScriptWidth(), 2048);
             EXPECT_EQ(t.GetOriginalAssetGuid(), (GUID {{1, 2, 3, 4}}));
             EXPECT_TRUE(t.GetStreamingMipmaps());
             EXPECT_EQ(t.GetStreamingMipmapsPriority(), 3);
             EXPECT_TRUE(t.IgnoresMasterTextureLimit());
             EXPECT_EQ(StoreBytes(t), StoredTexture2D::Pattern(85 * 4));
         }},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().npotSupport = c.npotSupport;
        StoredTexture2D stored;
        c.store(stored);
        for (const auto& [read, texture] : ReadBoth(stored))
        {
            if (stored.version < 3 && std::string(read) == "streamed read")
                continue; // older layouts are read only by field name
            SCOPED_TRACE(std::string(c.name) + ", " + read);
            EXPECT_NE(texture->GetSharedTextureData(), nullptr);
            c.check(*texture);
        }
    }
}

// Damaged data gets no store and a clear error, and no byte is read past the data.
TEST_F(Texture2DTransferTest, DamagedDataIsRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(StoredTexture2D&)> damage;
        size_t keepBytes; // 0: the whole stream
        const char* message;
    };
    const Case cases[] = {
        {"truncated image data", [](StoredTexture2D&) {}, 150, "Texture2D data is damaged"},
        {"image size off the format", [](StoredTexture2D& s) { s.completeImageSize = 100; }, 0,
         "its size, format, mip count and image size do not describe each other"},
        {"fewer bytes than the image size", [](StoredTexture2D& s) { s.image.resize(64); }, 0,
         "64 bytes of image data where 340 were expected"},
        {"more bytes than the image size", [](StoredTexture2D& s) { s.image.resize(400); }, 0,
         "400 bytes of image data where 340 were expected"},
        {"width out of range", [](StoredTexture2D& s) { s.width = 40000; }, 0, "do not describe each other"},
        {"negative height", [](StoredTexture2D& s) { s.height = -8; }, 0, "do not describe each other"},
        {"invalid format", [](StoredTexture2D& s) { s.format = 0; }, 0, "do not describe each other"},
        {"too many mips", [](StoredTexture2D& s) { s.mipCount = 9; }, 0, "do not describe each other"},
        {"huge image count", [](StoredTexture2D& s) { s.imageCount = 1 << 30; }, 0, "do not describe each other"},
        {"an old file's full chain of a block format at the int limit",
         [](StoredTexture2D& s) { s.version = 1, s.mipMap = true, s.width = INT32_MAX, s.format = 10; }, 0, "do not describe each other"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredTexture2D stored;
        c.damage(stored);
        TypeTree tree;
        dynamic_array<uint8_t> bytes = StoreLayout(stored, "Texture2D", tree);
        if (c.keepBytes != 0)
            bytes.resize_uninitialized(c.keepBytes);
        // Copies of exactly the kept size, so that any read past them is an ASan report.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        dynamic_array<uint8_t> input;
        input.assign(exact.begin(), exact.end());
        for (const bool checked : {false, true})
        {
            LogCapture log;
            Texture2D& texture = NewTexture();
            if (checked)
                SafeReadObject(input, tree, texture);
            else
                ReadObject(input, texture);
            EXPECT_EQ(texture.GetSharedTextureData(), nullptr) << (checked ? "checked read" : "streamed read");
            EXPECT_TRUE(log.Contains(c.message)) << (checked ? "checked read" : "streamed read");
        }
    }
}

// A texture without a store (non-readable, after its upload) writes an empty description;
// reading it back gives a texture without a store, and that is no damage.
TEST_F(Texture2DTransferTest, TheEmptyDescriptionOfATextureWithoutStoreReadsWithoutError)
{
    Texture2D& bare = NewTexture();
    ASSERT_TRUE(bare.InitTexture(16, 8, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    TypeTree tree;
    BuildObjectTree(bare, tree);
    const dynamic_array<uint8_t> bytes = WriteObject(bare);
    for (const bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        LogCapture log;
        Texture2D& reread = NewTexture();
        ASSERT_TRUE(checked ? SafeReadObject(bytes, tree, reread) : ReadObject(bytes, reread));
        EXPECT_TRUE(log.entries().empty()) << log.entries().front().message;
        EXPECT_EQ(reread.GetSharedTextureData(), nullptr);
        EXPECT_EQ(reread.GetImageWidth(), 0);
        EXPECT_EQ(reread.GetMipmapCount(), 1);
    }
}

// Data in the device's layout keeps a size of its own, so a file may give bytes to a
// texture with a side of 0, whose levels are 0 bytes: the texture reads, but taking its
// pixels or rebuilding its mips finds no level, and nothing past the bytes is touched.
TEST_F(Texture2DTransferTest, APreProcessedTextureWithASideOf0HoldsNoLevel)
{
    constexpr int32_t kRGBA32 = 4, kRGBAHalf = 17;
    const struct
    {
        int32_t width, height, format, mipCount;
    } cases[] = {{0, 13, kRGBAHalf, 1}, {13, 0, kRGBAHalf, 1}, {0, 0, kRGBAHalf, 1}, {0, 16, kRGBA32, 5}};
    for (const auto& c : cases)
    {
        StoredTexture2D stored;
        stored.width = c.width, stored.height = c.height, stored.format = c.format, stored.mipCount = c.mipCount;
        stored.preProcessed = true;
        stored.completeImageSize = 4;
        stored.image = StoredTexture2D::Pattern(4);
        for (const auto& [read, texture] : ReadBoth(stored))
        {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format << ", " << read);
            ASSERT_EQ(StoreBytes(*texture), stored.image);
            LogCapture log;
            Image top(4, 4, 8, MemLabelId::TempAlloc);
            std::memset(top.data, 0x77, 64);
            EXPECT_FALSE(texture->ExtractImage(top, 0, false, 0));
            EXPECT_EQ(std::count(static_cast<uint8_t*>(top.data), static_cast<uint8_t*>(top.data) + 64, 0x77), 64);
            texture->RebuildMipMaps();
            EXPECT_EQ(StoreBytes(*texture), stored.image);
        }
    }
}

// Pixels of several megabytes are read a piece at a time into a growing store:
// every piece lands in its place.
TEST_F(Texture2DTransferTest, PixelsOfSeveralMegabytesReadBackWhole)
{
    StoredTexture2D stored;
    stored.Resize(1000, 750, stored.format, 1);
    ASSERT_EQ(stored.completeImageSize, 3000000u);
    // Every word its own index: a piece out of place or lost in the growth shows.
    for (uint32_t i = 0; i < stored.completeImageSize / 4; ++i)
        std::memcpy(stored.image.data() + 4 * i, &i, 4);
    for (const auto& [read, texture] : ReadBoth(stored))
    {
        SCOPED_TRACE(read);
        EXPECT_EQ(StoreBytes(*texture), stored.image);
        EXPECT_EQ(texture->GetImageCount(), 1);
    }
}

// A texture whose pixel store is claimed but whose bytes never arrive fails to
// read, holding about what arrived rather than the store its description asks for.
TEST_F(Texture2DTransferTest, PixelsPastTheDeliveredBytesHoldNoMoreThanWasRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr uint32_t kClaimed = 256u << 20;
    StoredTexture2D stored;
    stored.width = stored.height = 8192;
    stored.mipCount = 1;
    stored.completeImageSize = kClaimed;
    // A marker in place of the pixels: the stored count before it becomes the claim.
    stored.image = StoredTexture2D::Pattern(16);
    TypeTree tree;
    dynamic_array<uint8_t> bytes = StoreLayout(stored, "Texture2D", tree);
    const size_t claimedLength = ClaimPastTheBytes(bytes, stored.image, kClaimed);
    ASSERT_NE(claimedLength, 0u);
    for (const bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        FirstBlockOnlySource source(bytes, claimedLength);
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(HeapWatch::Start());
        const bool failed = ReadFails(texture, source, claimedLength, checked ? &tree : nullptr);
        HeapWatch::Stop();
        EXPECT_TRUE(failed);
        EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
        // Nothing of the half-read pixels stays: no store, and no images described.
        EXPECT_EQ(texture.GetSharedTextureData(), nullptr);
        EXPECT_EQ(texture.GetImageCount(), 0);
    }
}
} // namespace
