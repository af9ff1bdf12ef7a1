/*
 * Each test gives source and destination the same shape but different byte patterns, copies, and
 * compares the CPU bytes of the two. A copy that leaves the CPU data alone therefore fails, as
 * does one that takes the wrong slice or level. Whole-texture copies are compared over their full
 * size, faces and levels included, while element copies are compared at computed offsets. After
 * most element copies, one byte of a neighbouring element is checked for its old value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureCopy.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"

namespace
{
constexpr GraphicsFormat kRGBA8 = 8;

class FlatTextureCopyTest : public FlatTextureTest
{
protected:
    // Byte i of the CPU data holds i + seed.
    template<class T>
    T& Fill(T& texture, uint8_t seed)
    {
        // The value wraps at 256, but two textures filled with different seeds still differ at
        // every offset: seeds 1 and 100 are 99 apart everywhere. A byte the copy skipped can then
        // never pass as copied.
        for (uint64_t i = 0; i < texture.GetDataSize(); ++i)
            texture.GetImageData()[i] = uint8_t(i + seed);
        return texture;
    }
    // With the chain flag and a request of 0 mips the volume gets its full chain: 4x4x4, 2x2x2 and
    // 1x1x1, or 256 + 32 + 4 = 292 bytes.
    Texture3D& Volume(uint8_t seed)
    {
        auto& volume = NewTexture<Texture3D>();
        EXPECT_TRUE(volume.InitTexture(4, 4, 4, kRGBA8, kFlatTextureMipChain, 0, nullptr));
        return Fill(volume, seed);
    }
    // Without the chain flag there is one level per slice, so slice n starts at byte 64 * n and
    // the three slices take 192 bytes.
    Texture2DArray& Array(uint8_t seed)
    {
        auto& array = NewTexture<Texture2DArray>();
        EXPECT_TRUE(array.InitTexture(4, 4, 3, kRGBA8, 0, 1));
        return Fill(array, seed);
    }
    LogCapture m_Log;
};

TEST_F(FlatTextureCopyTest, WholeArraysAndVolumesCopyAllTheirCPUData)
{
    Texture2DArray& sourceArray = Array(1);
    Texture2DArray& destinationArray = Array(100);
    ASSERT_TRUE(CopyTexture(&sourceArray, &destinationArray));
    EXPECT_EQ(0, std::memcmp(destinationArray.GetImageData(), sourceArray.GetImageData(), sourceArray.GetDataSize()));

    Texture3D& sourceVolume = Volume(7);
    Texture3D& destinationVolume = Volume(200);
    ASSERT_TRUE(CopyTexture(&sourceVolume, &destinationVolume));
    EXPECT_EQ(0, std::memcmp(destinationVolume.GetImageData(), sourceVolume.GetImageData(), sourceVolume.GetDataSize()));
}

// The device copies every face; the CPU data of the destination must not keep old faces.
TEST_F(FlatTextureCopyTest, WholeCubemapsAndCubeArraysCopyEveryFace)
{
    // Asks the cubemap for its shared data on every call, so a pointer obtained after a copy
    // belongs to the store the cubemap has by then.
    const auto cubemapBytes = [](Cubemap& cubemap) -> std::pair<uint8_t*, uint64_t> {
        SharedTextureData* store = cubemap.GetSharedTextureData();
        return {store->GetDataMutable(), store->GetDataSize()};
    };
    auto& sourceCubemap = NewTexture<Cubemap>();
    auto& destinationCubemap = NewTexture<Cubemap>();
    ASSERT_TRUE(sourceCubemap.InitTexture(4, 4, kRGBA8, kTextureCreateMipChain, -1, nullptr));
    ASSERT_TRUE(destinationCubemap.InitTexture(4, 4, kRGBA8, kTextureCreateMipChain, -1, nullptr));
    auto& sourceCubes = NewTexture<CubemapArray>();
    auto& destinationCubes = NewTexture<CubemapArray>();
    ASSERT_TRUE(sourceCubes.InitTexture(4, 4, 2, kRGBA8, kFlatTextureMipChain, 0));
    ASSERT_TRUE(destinationCubes.InitTexture(4, 4, 2, kRGBA8, kFlatTextureMipChain, 0));
    Fill(sourceCubes, 3), Fill(destinationCubes, 50);
    const auto [sourceFaces, faceBytes] = cubemapBytes(sourceCubemap);
    // Seeds 11 and 90 keep the two cubemaps different at every byte. The source's size bounds both
    // writes, which holds because both were created with the same arguments.
    for (uint64_t i = 0; i < faceBytes; ++i)
        sourceFaces[i] = uint8_t(i + 11), cubemapBytes(destinationCubemap).first[i] = uint8_t(i + 90);

    struct Case
    {
        const char* name;
        Texture *source, *destination;
        // Functions rather than pointers: they run after the copy, so the comparison would still
        // read the right bytes if copying had replaced a block.
        std::function<std::pair<uint8_t*, uint64_t>()> sourceData, destinationData;
    } const cases[] = {
        {"cubemap", &sourceCubemap, &destinationCubemap, [&] { return cubemapBytes(sourceCubemap); },
         [&] { return cubemapBytes(destinationCubemap); }},
        {"cube array", &sourceCubes, &destinationCubes, [&] { return std::pair{sourceCubes.GetImageData(), sourceCubes.GetDataSize()}; },
         [&] { return std::pair{destinationCubes.GetImageData(), destinationCubes.GetDataSize()}; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CopyTexture(c.source, c.destination));
        const auto [from, fromSize] = c.sourceData();
        const auto [to, toSize] = c.destinationData();
        // Must stop the test on a mismatch, since the comparison below reads fromSize bytes from
        // both sides.
        ASSERT_EQ(fromSize, toSize);
        EXPECT_EQ(0, std::memcmp(to, from, fromSize));
    }
}

TEST_F(FlatTextureCopyTest, ElementCopiesMoveOneSliceFaceOrVolumeSlice)
{
    constexpr uint64_t kSlice = 4 * 4 * 4; // one 4x4 RGBA8 level
    Texture2DArray& sourceArray = Array(1);
    Texture2DArray& destinationArray = Array(100);
    // Slice 2 of the source starts at byte 128 and has to land at byte 0 of the destination.
    ASSERT_TRUE(CopyTextureSlice(&sourceArray, 2, 0, &destinationArray, 0, 0));
    EXPECT_EQ(0, std::memcmp(destinationArray.GetImageData(), sourceArray.GetImageData() + 2 * kSlice, kSlice));
    // The first byte after the written slice still holds 64 + 100 = 164, which shows that the copy
    // did not run on into slice 1.
    EXPECT_EQ(destinationArray.GetImageData()[kSlice], uint8_t(kSlice + 100)) << "slice 1 untouched";

    auto& sourceCubes = NewTexture<CubemapArray>();
    auto& destinationCubes = NewTexture<CubemapArray>();
    ASSERT_TRUE(sourceCubes.InitTexture(4, 4, 2, kRGBA8, 0, 1));
    ASSERT_TRUE(destinationCubes.InitTexture(4, 4, 2, kRGBA8, 0, 1));
    Fill(sourceCubes, 3), Fill(destinationCubes, 50);
    // Elements of a cube array are single faces: 7 = 1 * 6 + 1 is face 1 of the second cubemap, at
    // byte 448, and 3 is face 3 of the first, at byte 192.
    ASSERT_TRUE(CopyTextureSlice(&sourceCubes, 7, 0, &destinationCubes, 3, 0));
    EXPECT_EQ(0, std::memcmp(destinationCubes.GetImageData() + 3 * kSlice, sourceCubes.GetImageData() + 7 * kSlice, kSlice));
    EXPECT_EQ(destinationCubes.GetImageData()[2 * kSlice], uint8_t(2 * kSlice + 50));

    // A volume's element is a depth slice of the level: level 0 holds 4 slices of
    // 64 bytes, level 1 two of 16 bytes, and element 3 at mip 1 is its slice 1.
    Texture3D& sourceVolume = Volume(9);
    Texture3D& destinationVolume = Volume(150);
    ASSERT_TRUE(CopyTextureSlice(&sourceVolume, 2, 0, &destinationVolume, 1, 0));
    EXPECT_EQ(0, std::memcmp(destinationVolume.GetImageData() + kSlice, sourceVolume.GetImageData() + 2 * kSlice, kSlice));
    EXPECT_EQ(destinationVolume.GetImageData()[2 * kSlice], uint8_t(2 * kSlice + 150));
    ASSERT_TRUE(CopyTextureSlice(&sourceVolume, 3, 1, &destinationVolume, 0, 1));
    // Level 1 follows the four 64-byte slices of level 0, so it starts at byte 256 and its slice 1
    // at byte 272.
    const uint64_t level1 = 4 * kSlice;
    EXPECT_EQ(0, std::memcmp(destinationVolume.GetImageData() + level1, sourceVolume.GetImageData() + level1 + 16, 16));
    // Slice 1 of the destination's level 1 keeps its fill: 256 + 16 + 150 = 422, which wraps to
    // 166.
    EXPECT_EQ(destinationVolume.GetImageData()[level1 + 16], uint8_t(level1 + 16 + 150));
}
}
