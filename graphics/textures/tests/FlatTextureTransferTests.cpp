// The serialized form of arrays, volumes and cube arrays: the stored layout, round
// trips through both reads, older data, and damaged data refused without over-reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/tests/ClaimedBlockReads.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"
#include "graphics/textures/tests/StoredFlatTexture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "sdk/tests/HeapWatch.h"

namespace
{
// The round trip test pairs these by index with its own list of init functions, so both must keep
// the same order.
constexpr FlatTextureKind kKinds[] = {FlatTextureKind::kArray, FlatTextureKind::kVolume, FlatTextureKind::kCubeArray};

// Tests the pointer and not the size, because a native volume reports a size with no block behind
// it; copying by size alone would read from null.
std::vector<uint8_t> BlockBytes(const FlatTexture& texture)
{
    if (texture.GetImageData() == nullptr)
        return {};
    return std::vector<uint8_t>(texture.GetImageData(), texture.GetImageData() + texture.GetDataSize());
}

class FlatTextureTransferTest : public FlatTextureTest
{
protected:
    FlatTexture& NewOfKind(FlatTextureKind kind)
    {
        switch (kind)
        {
            case FlatTextureKind::kArray: return NewTexture<Texture2DArray>();
            case FlatTextureKind::kVolume: return NewTexture<Texture3D>();
            // Leaves the switch for the return below, which gives the function a value on every
            // path.
            case FlatTextureKind::kCubeArray: break;
        }
        return NewTexture<CubemapArray>();
    }
    // The stored form read by each read; the checked read takes the stored tree.
    std::vector<std::pair<const char*, FlatTexture*>> ReadBoth(StoredFlatTexture& stored)
    {
        // Filled by StoreLayout along with the bytes; the checked read needs it to match stored
        // fields to the texture's own.
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, stored.ClassName(), tree);
        FlatTexture& streamed = NewOfKind(stored.kind);
        // The results of both reads are dropped here, so callers must judge success by the state
        // of the returned textures. Both textures belong to the fixture and live until TearDown.
        ReadObject(bytes, streamed);
        FlatTexture& checked = NewOfKind(stored.kind);
        SafeReadObject(bytes, tree, checked);
        return {{"streamed read", &streamed}, {"checked read", &checked}};
    }
};

TEST_F(FlatTextureTransferTest, TheWrittenFormIsTheStoredLayout)
{
    for (FlatTextureKind kind : kKinds)
    {
        StoredFlatTexture stored = StoredFlatTexture::Make(kind);
        SCOPED_TRACE(stored.ClassName());
        // A path with text in it puts a string of some length into the compared bytes.
        stored.streamData.path = "sharedassets0.resS";
        TypeTree storedTree;
        const dynamic_array<uint8_t> storedBytes = StoreLayout(stored, stored.ClassName(), storedTree);

        FlatTexture& texture = NewOfKind(kind);
        // The texture is filled from the stored bytes and then written again, so the comparisons
        // below cover both directions: a field that is skipped, reordered or altered on the way
        // shows up as a difference in the tree or the bytes.
        ASSERT_TRUE(ReadObject(storedBytes, texture));
        const TypeTree tree = ExpectTreeMatchesStored(texture, storedTree);
        EXPECT_EQ(tree.Node(0).m_Version, stored.version);
        const dynamic_array<uint8_t> written = WriteObject(texture);
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(storedBytes.begin(), storedBytes.end()));
    }
}

TEST_F(FlatTextureTransferTest, ATextureRoundTripsThroughBothReads)
{
    // Each function casts to one concrete type without a check, so entry k must match kKinds[k]; a
    // different order would cast a texture to a type it is not. The cube array is given equal
    // sides, the other two 16 by 8.
    const std::function<bool(FlatTexture&)> inits[] = {
        [](FlatTexture& t) { return static_cast<Texture2DArray&>(t).InitTexture(16, 8, 3, 4, kFlatTextureMipChain, 0); },
        [](FlatTexture& t) { return static_cast<Texture3D&>(t).InitTexture(16, 8, 3, 4, kFlatTextureMipChain, 0, nullptr); },
        [](FlatTexture& t) { return static_cast<CubemapArray&>(t).InitTexture(16, 16, 3, 4, kFlatTextureMipChain, 0); },
    };
    for (size_t k = 0; k < std::size(kKinds); ++k)
    {
        FlatTexture& original = NewOfKind(kKinds[k]);
        SCOPED_TRACE(original.GetRuntimeType().className);
        ASSERT_TRUE(inits[k](original));
        const std::vector<uint8_t> pixels = StoredFlatTexture::Pattern(original.GetDataSize());
        // Fills the whole block, lower mip levels included, so the final comparison covers more
        // than the top level.
        std::memcpy(original.GetImageData(), pixels.data(), pixels.size());
        original.SetName("round trip");
        original.SetUsageMode(3);
        original.SetWrapModeU(1);

        TypeTree tree;
        // The tree is built from the original itself, so the checked read gets a description that
        // agrees with the bytes.
        BuildObjectTree(original, tree);
        const dynamic_array<uint8_t> bytes = WriteObject(original);
        FlatTexture& streamed = NewOfKind(kKinds[k]);
        ASSERT_TRUE(ReadObject(bytes, streamed));
        FlatTexture& checked = NewOfKind(kKinds[k]);
        ASSERT_TRUE(SafeReadObject(bytes, tree, checked));
        for (FlatTexture* copy : {&streamed, &checked})
        {
            EXPECT_STREQ(copy->GetName(), "round trip");
            EXPECT_EQ(copy->GetImageWidth(), original.GetImageWidth());
            EXPECT_EQ(copy->GetImageHeight(), original.GetImageHeight());
            EXPECT_EQ(copy->GetElementCount(), original.GetElementCount());
            // The full chain for a longest side of 16 is 16, 8, 4, 2, 1, which makes five levels.
            EXPECT_EQ(copy->GetMipmapCount(), 5);
            // The sRGB format keeps its colour space; a gamma player samples the linear twin.
            EXPECT_EQ(copy->GetStoredColorSpace(), 1);
            EXPECT_EQ(copy->GetGraphicsFormat(), 8u);
            EXPECT_EQ(copy->GetUsageMode(), 3);
            EXPECT_EQ(copy->GetWrapModeU(), 1);
            EXPECT_EQ(copy->GetElementSize(), original.GetElementSize());
            EXPECT_FLOAT_EQ(copy->GetTexelSizeX(), 1.0f / 16);
            EXPECT_EQ(BlockBytes(*copy), pixels);
        }
    }
}

TEST_F(FlatTextureTransferTest, ReadRulesForOlderAndOddData)
{
    // One row of the table: store edits the default stored form before it is written, and check
    // looks at the texture each read produced.
    struct Case
    {
        const char* name;
        FlatTextureKind kind;
        std::function<void(StoredFlatTexture&)> store;
        std::function<void(const FlatTexture&)> check;
    };
    const Case cases[] = {
        {"array of version 1 stores a legacy format", FlatTextureKind::kArray,
         [](StoredFlatTexture& s) { s.version = 1, s.format = 4, s.colorSpace = 1; }, // RGBA32
         [](const FlatTexture& t) { EXPECT_EQ(t.GetGraphicsFormat(), 8u); }},
        {"volume of version 2 stores a legacy format", FlatTextureKind::kVolume, [](StoredFlatTexture& s) { s.version = 2, s.format = 4; },
         [](const FlatTexture& t) { EXPECT_EQ(t.GetGraphicsFormat(), 8u); }},
        {"volume of version 1 with the mip flag", FlatTextureKind::kVolume,
         [](StoredFlatTexture& s) { s.version = 1, s.format = 4, s.width = 32, s.height = 16, s.depth = 8, s.mipCount = 6, s.mipMap = true, s.Fill(); },
         [](const FlatTexture& t) {
             // Six levels are the full chain for the longest side of 32: 32, 16, 8, 4, 2, 1.
             EXPECT_EQ(t.GetMipmapCount(), 6);
             EXPECT_NE(t.GetImageData(), nullptr);
         }},
        {"volume of version 1 without the mip flag", FlatTextureKind::kVolume,
         [](StoredFlatTexture& s) { s.version = 1, s.format = 4, s.mipCount = 1, s.Fill(); },
         [](const FlatTexture& t) { EXPECT_EQ(t.GetMipmapCount(), 1); }},
        {"cube array of an automatic depth format", FlatTextureKind::kCubeArray,
         [](StoredFlatTexture& s) { s.format = 142; },
         [](const FlatTexture& t) { EXPECT_EQ(t.GetGraphicsFormat(), GetGraphicsCaps().GetDefaultFormat(2, 3)); }},
        {"large colour space", FlatTextureKind::kArray, [](StoredFlatTexture& s) { s.colorSpace = 7; },
         [](const FlatTexture& t) { EXPECT_EQ(t.GetStoredColorSpace(), 1); }},
        {"negative colour space", FlatTextureKind::kVolume, [](StoredFlatTexture& s) { s.colorSpace = -2; },
         [](const FlatTexture& t) { EXPECT_EQ(t.GetStoredColorSpace(), 0); }},
        {"streamed pixels", FlatTextureKind::kArray,
         [](StoredFlatTexture& s) { s.readable = false, s.image.clear(), s.streamData.path = "a.resS", s.streamData.size = s.dataSize; },
         [](const FlatTexture& t) {
             // The pixels live in another file, so no block is held, yet the element size must
             // still be known from the stored sizes. The expected value is half the default data
             // size.
             EXPECT_EQ(t.GetImageData(), nullptr);
             EXPECT_EQ(t.GetElementSize(), StoredFlatTexture::Make(FlatTextureKind::kArray).dataSize / 2u);
             EXPECT_EQ(t.GetStreamData().path, "a.resS");
             EXPECT_FALSE(t.IsReadable());
         }},
        {"an empty texture", FlatTextureKind::kCubeArray, [](StoredFlatTexture& s) { s.width = s.depth = 0, s.mipCount = 1, s.Fill(); },
         [](const FlatTexture& t) {
             // With a width and depth of zero there are no pixels to hold, and the read must leave
             // no block.
             EXPECT_EQ(t.GetImageData(), nullptr);
             EXPECT_EQ(t.GetImageWidth(), 0);
         }},
    };
    for (const Case& c : cases)
    {
        StoredFlatTexture stored = StoredFlatTexture::Make(c.kind);
        c.store(stored);
        // The volume layout became readable by the streamed pass at version 3, the other two at
        // version 2. A volume of version 2 gives 2 < 3 and is checked by name only, while an array
        // of version 2 gives 2 < 2 and is checked by both reads.
        const bool onlyByName = stored.version < (c.kind == FlatTextureKind::kVolume ? 3 : 2);
        // Both reads run before the loop starts, so for older layouts the streamed read still
        // happens and just its result goes unchecked.
        for (const auto& [read, texture] : ReadBoth(stored))
        {
            if (onlyByName && std::string(read) == "streamed read")
                continue; // older layouts are read only by field name
            SCOPED_TRACE(std::string(c.name) + ", " + read);
            LogCapture log;
            c.check(*texture);
        }
    }
}

// Creation without the device check takes sides and slice counts past the device's
// limits; what it made must read back, bounded by its byte size alone.
TEST_F(FlatTextureTransferTest, AnArrayMadeWithoutTheDeviceLimitsReadsBack)
{
    // Twice the limits set by the fixture: a side of 8192 against 4096, and 4096 slices against
    // 2048. The other sides stay at 1 or 2 to keep the blocks small.
    const int32_t wide = GetGraphicsCaps().maxTextureSize * 2;
    const int32_t deep = GetGraphicsCaps().maxTextureArraySlices * 2;
    const struct
    {
        const char* name;
        int32_t width, height, depth;
    } cases[] = {{"wide", wide, 2, 1}, {"tall", 2, wide, 1}, {"deep", 2, 2, deep}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2DArray& original = NewTexture<Texture2DArray>();
        // Without the skip flag these sizes would be held to the device's limits, and there would
        // be no texture to write.
        ASSERT_TRUE(original.InitTexture(c.width, c.height, c.depth, 8, kFlatTextureSkipDeviceCheck, 1));
        const std::vector<uint8_t> pixels = StoredFlatTexture::Pattern(original.GetDataSize());
        std::memcpy(original.GetImageData(), pixels.data(), pixels.size());
        TypeTree tree;
        BuildObjectTree(original, tree);
        const dynamic_array<uint8_t> bytes = WriteObject(original);
        Texture2DArray& streamed = NewTexture<Texture2DArray>();
        ASSERT_TRUE(ReadObject(bytes, streamed));
        Texture2DArray& checked = NewTexture<Texture2DArray>();
        ASSERT_TRUE(SafeReadObject(bytes, tree, checked));
        for (const Texture2DArray* copy : {&streamed, &checked})
        {
            EXPECT_EQ(copy->GetImageWidth(), c.width);
            EXPECT_EQ(copy->GetImageHeight(), c.height);
            EXPECT_EQ(copy->GetElementCount(), c.depth);
            EXPECT_EQ(BlockBytes(*copy), pixels);
        }
    }
}

// A native volume reports the size of a CPU copy it does not have: writing it (a clone,
// a save) stores no image bytes instead of reading them from nowhere.
TEST_F(FlatTextureTransferTest, ANativeVolumeIsWrittenWithoutImageBytes)
{
    // Only its address matters, as a native pointer that is not null; the recording device ignores
    // the pointer and notes just the id.
    int nativeHandle = 0;
    Texture3D& native = NewTexture<Texture3D>();
    ASSERT_TRUE(native.InitTexture(8, 8, 8, 8, kFlatTextureNative, 1, &nativeHandle));
    ASSERT_EQ(native.GetImageData(), nullptr);
    Texture3D& withData = NewTexture<Texture3D>();
    ASSERT_TRUE(withData.InitTexture(8, 8, 8, 8, 0, 1, nullptr));

    const dynamic_array<uint8_t> written = WriteObject(native);
    // Both volumes have the same description, so the written forms may differ only by the pixels:
    // 8 * 8 * 8 texels of 4 bytes, or 2048 bytes.
    EXPECT_EQ(written.size() + native.GetDataSize(), WriteObject(withData).size());
    LogCapture log;
    Texture3D& copy = NewTexture<Texture3D>();
    // The result is not checked, as the point is what the copy ends up with: no block, and a
    // message that names the missing bytes.
    ReadObject(written, copy);
    EXPECT_EQ(copy.GetImageData(), nullptr);
    EXPECT_TRUE(log.Contains("Texture3D data is damaged: 0 bytes of image data where 2048 were expected."));
}

// Damaged data gets no block and a clear error, and no byte is read past the data.
TEST_F(FlatTextureTransferTest, DamagedDataIsRefused)
{
    std::vector<DamagedFlatTextureCase> cases = DamagedFlatTextureCases();
    // This case leaves the stored form intact; the damage is done later, by cutting the finished
    // bytes.
    cases.push_back({"truncated image data", [](StoredFlatTexture&) {}, ""});
    for (FlatTextureKind kind : kKinds)
        for (const DamagedFlatTextureCase& c : cases)
        {
            StoredFlatTexture stored = StoredFlatTexture::Make(kind);
            SCOPED_TRACE(std::string(stored.ClassName()) + ": " + c.name);
            c.damage(stored);
            TypeTree tree;
            dynamic_array<uint8_t> bytes = StoreLayout(stored, stored.ClassName(), tree);
            // A case with no message to expect is taken as the truncated one. A damage case added
            // to the shared list therefore needs a message, or it would be cut short and held to
            // the looser checks below.
            const bool truncated = *c.message == '\0';
            // Cuts the end off after the layout is complete, so the description stays valid and
            // still promises the full amount.
            if (truncated)
                bytes.resize_uninitialized(bytes.size() - 40);
            // Copies of exactly the kept size, so that any read past them is an ASan report.
            std::vector<uint8_t> exact(bytes.begin(), bytes.end());
            dynamic_array<uint8_t> input;
            input.assign(exact.begin(), exact.end());
            // The same input goes through both reads, each into a new texture, so nothing left by
            // the first can hide a failure of the second.
            for (const bool checked : {false, true})
            {
                LogCapture log;
                FlatTexture& texture = NewOfKind(kind);
                const bool read = checked ? SafeReadObject(input, tree, texture) : ReadObject(input, texture);
                const char* pass = checked ? "checked read" : "streamed read";
                if (truncated)
                {
                    EXPECT_FALSE(read) << pass;
                    // The texture may hold no block or one of the full stored size, but not one of
                    // some size in between.
                    EXPECT_TRUE(texture.GetImageData() == nullptr || texture.GetDataSize() == stored.dataSize) << pass;
                    continue;
                }
                // For a damaged description the return value of the read is not tested; the
                // refusal shows in the empty texture and in the log.
                EXPECT_EQ(texture.GetImageData(), nullptr) << pass;
                // The size must be cleared along with the pointer, or code that trusts the size
                // would walk a block that is not there.
                EXPECT_EQ(texture.GetDataSize(), 0u) << pass;
                EXPECT_TRUE(log.Contains(std::string(stored.ClassName()) + " data is damaged")) << pass;
                EXPECT_TRUE(log.Contains(c.message)) << pass;
            }
        }
}

// Images of several megabytes are read a piece at a time into a growing block:
// every piece lands in its place, and the block keeps the alignment uploads need.
TEST_F(FlatTextureTransferTest, ImagesOfSeveralMegabytesReadBackWhole)
{
    struct Case
    {
        FlatTextureKind kind;
        int32_t width, height, depth;
    };
    // Each 3,000,000 bytes of RGBA8 in one level: two whole pieces of 1 MiB and a part.
    const Case cases[] = {
        {FlatTextureKind::kArray, 500, 500, 3},
        {FlatTextureKind::kVolume, 100, 100, 75},
        {FlatTextureKind::kCubeArray, 250, 250, 2},
    };
    for (const Case& c : cases)
    {
        StoredFlatTexture stored = StoredFlatTexture::Make(c.kind);
        stored.width = c.width, stored.height = c.height, stored.depth = c.depth, stored.mipCount = 1;
        stored.dataSize = static_cast<uint32_t>(stored.ExpectedSize());
        // Guards the arithmetic of the table: 500 * 500 * 3 * 4, 100 * 100 * 75 * 4, and 250 * 250
        // * 2 cubemaps * 6 faces * 4 each give 3,000,000.
        ASSERT_EQ(stored.dataSize, 3000000u) << stored.ClassName();
        // Every word its own index: a piece out of place or lost in the growth shows.
        stored.image.resize(stored.dataSize);
        // There are 750,000 words. A piece of 1 MiB holds 262,144 of them, so the second piece has
        // to start with the word 262144 and the third with 524288.
        for (uint32_t i = 0; i < stored.dataSize / 4; ++i)
            std::memcpy(stored.image.data() + 4 * i, &i, 4);
        for (const auto& [read, texture] : ReadBoth(stored))
        {
            SCOPED_TRACE(testing::Message() << stored.ClassName() << ", " << read);
            // ReadBoth does not report a failed read, so a missing block is caught here, before
            // the address and the bytes are looked at.
            ASSERT_NE(texture->GetImageData(), nullptr);
            // Checked on the finished block, because a block that grows may move to another
            // address on the way.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(texture->GetImageData()) % 32, 0u);
            EXPECT_EQ(BlockBytes(*texture), stored.image);
        }
    }
}

// A texture whose image block is claimed but whose bytes never arrive fails to read,
// holding about what arrived rather than the block its description asks for.
TEST_F(FlatTextureTransferTest, ImagesPastTheDeliveredBytesHoldNoMoreThanWasRead)
{
    // The test is about peak memory, which cannot be measured without the hooks, so it is skipped
    // rather than passed without proof.
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    struct Case
    {
        FlatTextureKind kind;
        int32_t width, height, depth;
    };
    // Each about 256 MB of RGBA8 in one level.
    const Case cases[] = {
        {FlatTextureKind::kArray, 4096, 4096, 4},
        {FlatTextureKind::kVolume, 512, 512, 256},
        {FlatTextureKind::kCubeArray, 1024, 1024, 10},
    };
    for (const Case& c : cases)
    {
        StoredFlatTexture stored = StoredFlatTexture::Make(c.kind);
        stored.width = c.width, stored.height = c.height, stored.depth = c.depth, stored.mipCount = 1;
        // The cube array comes to 1024 * 1024 * 10 * 6 * 4 = 251,658,240 bytes and the other two
        // to 268,435,456, all of which fit in 32 bits.
        stored.dataSize = static_cast<uint32_t>(stored.ExpectedSize());
        // A marker in place of the pixels: the stored count before it becomes the claim.
        stored.image = StoredFlatTexture::Pattern(16);
        TypeTree tree;
        dynamic_array<uint8_t> bytes = StoreLayout(stored, stored.ClassName(), tree);
        // Finds the marker in the written bytes, so the pattern must still be there unchanged. A
        // result of zero stops the test, since there would be no false claim left to read.
        const size_t claimedLength = ClaimPastTheBytes(bytes, stored.image, stored.dataSize);
        ASSERT_NE(claimedLength, 0u) << stored.ClassName();
        for (const bool checked : {false, true})
        {
            SCOPED_TRACE(testing::Message() << stored.ClassName() << (checked ? ", checked read" : ", streamed read"));
            FirstBlockOnlySource source(bytes, claimedLength);
            // Made before the watch starts, so that the peak covers the read and not the creation
            // of the texture.
            FlatTexture& texture = NewOfKind(c.kind);
            ASSERT_TRUE(HeapWatch::Start());
            // A null tree selects the streamed read, and the stored tree selects the checked one.
            const bool failed = ReadFails(texture, source, claimedLength, checked ? &tree : nullptr);
            HeapWatch::Stop();
            EXPECT_TRUE(failed);
            // The bound is 16 MiB, about a sixteenth of what the description asks for. A reader
            // that allocated the whole block up front would go far past it.
            EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
            // Nothing of the half-read image stays.
            EXPECT_EQ(texture.GetImageData(), nullptr);
            EXPECT_EQ(texture.GetDataSize(), 0u);
        }
    }
}
} // namespace
