#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/SharedTextureData.h"
#include "sdk/kits/crunch/CrunchWriter.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr TextureFormat kRGBA32 = 4;
constexpr TextureFormat kAlpha8 = 1;
constexpr TextureFormat kETC = 34;

// Releases the store when the test ends, whatever the path.
struct StoreHolder
{
    SharedTextureData* store;
    ~StoreHolder()
    {
        if (store != nullptr)
            store->Release();
    }
};

TEST(SharedTextureData, LayoutAndDescription)
{
    // Two 4x4 RGBA32 images with 3 levels each: 64 + 16 + 4 bytes per image.
    StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, 4, 4, kRGBA32, 84, 2, 3, true, true)};
    SharedTextureData& store = *holder.store;
    ASSERT_EQ(store.GetDataSize(), 168u);
    EXPECT_EQ(store.GetData()[167], 0xCD);
    EXPECT_TRUE(store.HasMipMap());
    EXPECT_EQ(store.GetTopLevelSize(), 64u);
    EXPECT_EQ(store.GetMipChainSizeForFormat(kAlpha8), 16u + 4 + 1);
    EXPECT_EQ(store.GetLevelSizeForFormat(0, 4, kRGBA32), 0u);

    ImageReference level;
    ASSERT_TRUE(store.GetImageReference(1, 2, level));
    EXPECT_EQ(static_cast<uint8_t*>(level.data) - store.GetDataMutable(), 84 + 64 + 16);
    EXPECT_EQ(level.width, 1);
    EXPECT_EQ(level.rowBytes, 4);
    EXPECT_EQ(level.format, store.GetGraphicsFormat(0));
    EXPECT_FALSE(store.GetImageReference(2, 0, level));

    // sRGB asked of a format without an sRGB twin gives the linear one.
    StoreHolder alpha {SharedTextureData::Create(MemLabelId::Texture, 4, 4, kAlpha8, 16, 1, 1, false, false)};
    EXPECT_EQ(alpha.store->GetGraphicsFormat(1), alpha.store->GetGraphicsFormat(0));
    EXPECT_NE(store.GetGraphicsFormat(1), store.GetGraphicsFormat(0));
}

TEST(SharedTextureData, StoresWithoutBytes)
{
    LogCapture log;
    StoreHolder empty {SharedTextureData::Create(MemLabelId::Texture, 0, 0, kRGBA32, 0, 1, 1, false, false)};
    Bytes pixels(16);
    const ImageReference destination(8, 2, 2, 8, pixels.data());
    EXPECT_TRUE(empty.store->ExtractImage(destination, 0, false, 0));
    EXPECT_TRUE(log.entries().empty());

    StoreHolder streamed {SharedTextureData::Create(MemLabelId::Texture, 4, 4, kRGBA32, 64, 1, 1, false, false)};
    ImageReference level;
    EXPECT_FALSE(streamed.store->GetImageReference(0, 0, level));
    EXPECT_FALSE(streamed.store->ExtractImage(destination, 0, false, 0));
    EXPECT_TRUE(log.Contains("SharedTextureData source data is NULL."));
}

TEST(SharedTextureData, ExtractImagePicksAndFitsALevel)
{
    // 4x4 RGBA32 with 3 levels: level l holds the bytes 10 * (l + 1).
    StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, 4, 4, kRGBA32, 84, 1, 3, true, false)};
    uint8_t* bytes = holder.store->GetDataMutable();
    std::fill(bytes, bytes + 64, 10);
    std::fill(bytes + 64, bytes + 80, 20);
    std::fill(bytes + 80, bytes + 84, 30);

    Bytes large(8 * 8 * 4, 0);
    ASSERT_TRUE(holder.store->ExtractImage(ImageReference(8, 8, 8, 32, large.data()), 0, false, 0));
    EXPECT_EQ(large, Bytes(large.size(), 10)) << "level 0 copied, then its edges repeated";

    Bytes fitted(2 * 2 * 4, 0);
    ASSERT_TRUE(holder.store->ExtractImage(ImageReference(8, 2, 2, 8, fitted.data()), 0, true, 0));
    EXPECT_EQ(fitted, Bytes(fitted.size(), 20)) << "a 2x2 destination fits level 1";
    Bytes tiny(4, 0);
    ASSERT_TRUE(holder.store->ExtractImage(ImageReference(8, 1, 1, 4, tiny.data()), 0, true, 0));
    EXPECT_EQ(tiny, Bytes(4, 30));
}

TEST(SharedTextureData, ExtractImageFailsForALevelTheStoreDoesNotHold)
{
    // Three levels claimed, but each image holds only the 4x4 top level.
    StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, 4, 4, kRGBA32, 64, 1, 3, true, false)};
    std::fill(holder.store->GetDataMutable(), holder.store->GetDataMutable() + 64, 10);
    Bytes top(4 * 4 * 4, 0);
    EXPECT_TRUE(holder.store->ExtractImage(ImageReference(8, 4, 4, 16, top.data()), 0, true, 0));
    EXPECT_EQ(top, Bytes(top.size(), 10));
    for (int32_t blitMode : {0, 2})
    {
        Bytes fitted(2 * 2 * 4, 0x77);
        EXPECT_FALSE(holder.store->ExtractImage(ImageReference(8, 2, 2, 8, fitted.data()), blitMode, true, 0)) << blitMode;
        EXPECT_EQ(fitted, Bytes(fitted.size(), 0x77)) << blitMode;
    }
}

// A side of 0 makes every level 0 bytes, so such a store holds no pixel to address or
// extract, whatever bytes it was given (data in the device's layout keeps its own size).
TEST(SharedTextureData, AStoreWithASideOf0HoldsNoLevel)
{
    constexpr TextureFormat kRGBAHalf = 17, kDXT1 = 10;
    const struct
    {
        int32_t width, height;
        TextureFormat format;
        uint64_t imageSize;
        int32_t mipCount;
    } stores[] = {
        {0, 13, kRGBAHalf, 4, 1}, {13, 0, kRGBAHalf, 4, 1}, {0, 0, kRGBAHalf, 4, 1}, {0, 16, kRGBA32, 4, 5},
        {0, 16, kDXT1, 8, 1},     {16, 0, kDXT1, 8, 1},
    };
    for (const auto& s : stores)
    {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " format " << s.format);
        StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, s.width, s.height, s.format, s.imageSize, 1, s.mipCount, true, true)};
        // Exactly the given bytes: any read past them is a sanitizer report.
        ASSERT_EQ(holder.store->GetDataSize(), s.imageSize);
        for (int32_t mip = 0; mip < s.mipCount; ++mip)
        {
            ImageReference level;
            EXPECT_FALSE(holder.store->GetImageReference(0, mip, level)) << "level " << mip;
            EXPECT_FALSE(holder.store->HoldsLevels(0, mip + 1)) << "level " << mip;
        }
        for (int32_t blitMode : {0, 2})
        {
            Bytes pixels(4 * 4 * 4, 0x77);
            EXPECT_FALSE(holder.store->ExtractImage(ImageReference(8, 4, 4, 16, pixels.data()), blitMode, false, 0)) << blitMode;
            EXPECT_EQ(pixels, Bytes(pixels.size(), 0x77)) << blitMode;
        }
    }
}

// A side above 2^30 still picks its level (the store here holds none of it).
TEST(SharedTextureData, FittingALevelOfASideAbove2To30)
{
    const struct
    {
        int32_t width, height;
    } sides[] = {{(1 << 30) + 1, 1}, {1, INT32_MAX}};
    for (const auto& side : sides)
    {
        StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, side.width, side.height, kAlpha8, 16, 1, 31, true, false)};
        Bytes fitted(4, 0x77);
        EXPECT_FALSE(holder.store->ExtractImage(ImageReference(54, 2, 2, 2, fitted.data()), 0, true, 0)) << side.width << "x" << side.height;
        EXPECT_EQ(fitted, Bytes(4, 0x77));
    }
}

TEST(SharedTextureData, ExtractImageDecodesBlockFormats)
{
    // One ETC1 block, individual mode, every pixel (136 + 2, 68 + 2, 34 + 2).
    const Bytes block = {0x81, 0x43, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00};
    StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, 4, 4, kETC, 8, 1, 1, true, false)};
    std::copy(block.begin(), block.end(), holder.store->GetDataMutable());
    Bytes pixels(4 * 4 * 4, 0);
    ASSERT_TRUE(holder.store->ExtractImage(ImageReference(8, 4, 4, 16, pixels.data()), 0, false, 0));
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 8), (Bytes {138, 70, 36, 255, 138, 70, 36, 255}));
}

// The sanitizers' allocation hooks; absent from a build without them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*))
    __attribute__((weak));

std::atomic<size_t> g_LargestAllocation {0};

void NoteAllocation(const volatile void*, size_t size)
{
    size_t largest = g_LargestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !g_LargestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed))
    {
    }
}

void IgnoreFree(const volatile void*) {}

// Block stores whose bytes hold far less than their sides describe (data already in the
// device's layout keeps a size of its own): the level is refused before anything of the
// decoded level's size, a gigabyte here, is allocated for it.
TEST(SharedTextureData, ABlockLevelTheBytesDoNotHoldIsRefusedBeforeItsDecodeIsAllocated)
{
    // Installed once: the sanitizers keep a few hooks and never remove one.
    static const bool watching =
        __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_install_malloc_and_free_hooks(&NoteAllocation, &IgnoreFree) != 0;
    if (!watching)
        GTEST_SKIP() << "allocations are watched through the sanitizers' hooks";
    constexpr TextureFormat kDXT1 = 10;
    const struct
    {
        const char* name;
        TextureFormat format;
        int32_t side, mipCount;
        uint64_t imageSize;
    } cases[] = {
        {"one ETC block for 16384 x 16384", kETC, 16384, 1, 8},
        {"one DXT1 block for 16384 x 16384", kDXT1, 16384, 1, 8},
        {"a 16384 x 16384 ETC chain of two blocks", kETC, 16384, 15, 16},
    };
    for (const auto& c : cases)
    {
        StoreHolder holder {SharedTextureData::Create(MemLabelId::Texture, c.side, c.side, c.format, c.imageSize, 1, c.mipCount, true, true)};
        Bytes pixels(4 * 4 * 4, 0x77);
        g_LargestAllocation = 0;
        EXPECT_FALSE(holder.store->ExtractLevel(ImageReference(8, 4, 4, 16, pixels.data()), 2, 0, 0)) << c.name;
        EXPECT_LT(g_LargestAllocation.load(), size_t {1} << 20) << c.name;
        EXPECT_EQ(pixels, Bytes(pixels.size(), 0x77)) << c.name;
    }
}

// A reader thread keeps its reference while the owner makes a private copy and writes it.
TEST(SharedTextureData, CopyOnWriteWhileAnotherThreadHoldsAReference)
{
    SharedTextureData* store = SharedTextureData::Create(MemLabelId::Texture, 4, 4, kRGBA32, 64, 1, 1, true, false);
    std::fill(store->GetDataMutable(), store->GetDataMutable() + 64, 7);
    store->Retain(); // the pending upload's reference
    std::atomic<bool> start {false};
    std::atomic<int> mismatches {0};
    std::thread upload([&] {
        while (!start.load())
            std::this_thread::yield();
        for (int pass = 0; pass < 200; ++pass)
        {
            for (uint64_t i = 0; i < store->GetDataSize(); ++i)
                mismatches += store->GetData()[i] != 7;
        }
        store->Release();
    });

    SharedTextureData* mine = store;
    if (mine->GetReferenceCount() != 1)
    {
        SharedTextureData* copy = mine->Clone();
        mine->Release();
        mine = copy;
    }
    start = true;
    std::fill(mine->GetDataMutable(), mine->GetDataMutable() + 64, 99);
    upload.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(mine->GetReferenceCount(), 1);
    EXPECT_EQ(mine->GetData()[63], 99);
    mine->Release();
}

TEST(SharedTextureData, ReleasedFromTwoThreadsOnce)
{
    for (int round = 0; round < 50; ++round)
    {
        SharedTextureData* store = SharedTextureData::Create(MemLabelId::Texture, 4, 4, kRGBA32, 64, 1, 1, true, false);
        store->Retain();
        std::thread other([store] { store->Release(); });
        store->Release();
        other.join();
    }
}

// ETC1 blocks of an 8x8 texture with 2 levels: 4 blocks, then 1.
Bytes ETCLevels(int faces)
{
    Bytes blocks;
    for (int i = 0; i < 5 * 8 * faces; ++i)
        blocks.push_back(static_cast<uint8_t>(i * 3));
    return blocks;
}

TEST(CrunchTextureData, UnpackedStoreHoldsTheBlocks)
{
    const Bytes blocks = ETCLevels(1);
    const Bytes container = WriteCrunchContainer(10, 8, 8, 2, 1, blocks);
    StoreHolder crunched {SharedTextureData::Create(MemLabelId::Texture, 8, 8, 64, container.size(), 1, 2, true, false)};
    std::copy(container.begin(), container.end(), crunched.store->GetDataMutable());

    StoreHolder unpacked {VISTREL_NEW(SharedTextureData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc)};
    ASSERT_TRUE(unpacked.store->DecompressCrunch(*crunched.store));
    EXPECT_EQ(unpacked.store->GetTextureFormat(), kETC);
    EXPECT_EQ(unpacked.store->GetImageSize(), 40u);
    EXPECT_EQ(Bytes(unpacked.store->GetData(), unpacked.store->GetData() + 40), blocks);
}

TEST(CrunchTextureData, UnpackFromALaterLevel)
{
    // 64x64, 4 levels, 6 faces; from level 3 on only the 8x8 level remains: 4 blocks per face.
    Bytes blocks;
    for (int level = 0; level < 4; ++level)
    {
        const int side = 64 >> level;
        for (int face = 0; face < 6; ++face)
            blocks.insert(blocks.end(), static_cast<size_t>((side / 4) * (side / 4) * 8), static_cast<uint8_t>(level * 16 + face));
    }
    const Bytes container = WriteCrunchContainer(10, 64, 64, 4, 6, blocks);
    uint64_t size = container.size();
    TextureFormat format = 64;
    dynamic_array<uint8_t> out(MemLabelId::TempAlloc);
    ASSERT_TRUE(UnpackCrunchTextureData(container.data(), size, format, 4, 64, 64, 6, 3, out));
    EXPECT_EQ(format, kETC);
    ASSERT_EQ(size, 6u * 32u);
    EXPECT_EQ(Bytes(out.begin(), out.end()), [] {
        Bytes expected;
        for (int face = 0; face < 6; ++face)
            expected.insert(expected.end(), 32, static_cast<uint8_t>(48 + face));
        return expected;
    }());
}

TEST(CrunchTextureData, EachFailureHasItsMessage)
{
    const Bytes good = WriteCrunchContainer(10, 8, 8, 2, 1, ETCLevels(1));
    const Bytes older = WriteCrunchContainer(10, 8, 8, 2, 1, ETCLevels(1), 0);
    Bytes garbage = good;
    garbage[1] = 'X';
    // Levels larger than the texture says: a 16x16 container for an 8x8 texture.
    Bytes large;
    large.insert(large.end(), (16 + 4) * 8, 1);
    const Bytes tooLarge = WriteCrunchContainer(10, 16, 16, 2, 1, large);
    const Bytes sixFaces = WriteCrunchContainer(10, 8, 8, 2, 6, ETCLevels(6));
    // Levels smaller than the texture says: the store, sized by the texture, would be mostly
    // unwritten, and a tiny container could so ask for a store of any size.
    const Bytes small = WriteCrunchContainer(10, 4, 4, 2, 1, Bytes(16, 1));
    struct Case
    {
        const char* name;
        const Bytes& data;
        const char* message;
    } const cases[] = {
        {"no container", garbage, "Failed getting crunch texture info."},
        {"older container", older, "encoded with an older version of Crunch"},
        {"levels past the description", tooLarge, "Failed unpacking crunch mip level."},
        {"more faces than images", sixFaces, "Failed unpacking crunch mip level."},
        {"levels smaller than the description", small, "Failed unpacking crunch mip level."},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        uint64_t size = c.data.size();
        TextureFormat format = 64;
        dynamic_array<uint8_t> out(MemLabelId::TempAlloc);
        EXPECT_FALSE(UnpackCrunchTextureData(c.data.data(), size, format, 2, 8, 8, 1, 0, out)) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }

    // A store of bad Crunch data reports the unpack and then the decrunch failure.
    LogCapture log;
    StoreHolder crunched {SharedTextureData::Create(MemLabelId::Texture, 8, 8, 64, garbage.size(), 1, 2, true, false)};
    std::copy(garbage.begin(), garbage.end(), crunched.store->GetDataMutable());
    Bytes pixels(8 * 8 * 4);
    EXPECT_FALSE(crunched.store->ExtractImage(ImageReference(8, 8, 8, 32, pixels.data()), 0, false, 0));
    EXPECT_TRUE(log.Contains("Decrunching failed."));
}
} // namespace
