#include <gtest/gtest.h>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalSparseTextures.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"

namespace
{
TEST(MetalSparseTextures, TileCountsCoverEveryLevelBeforeTheTailAndTheTailOnce)
{
    struct Case
    {
        uint64_t width, height;
        uint32_t mips, tail;
        uint64_t tileWidth, tileHeight;
        uint64_t tiles;
    };
    const Case cases[] = {
        {4096, 4096, 13, 6, 128, 128, 1024 + 256 + 64 + 16 + 4 + 1 + 1},
        {4096, 4096, 6, 6, 128, 128, 1024 + 256 + 64 + 16 + 4 + 1},  // no tail
        {300, 200, 1, 1, 128, 128, 3 * 2},                            // partial tiles round up
        {256, 128, 3, 1, 256, 128, 1 + 1},                            // the tail from level 1
        {256, 256, 1, 1, 0, 128, 0},                                  // no tile size
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountSparseTiles(c.width, c.height, c.mips, c.tail, c.tileWidth, c.tileHeight), c.tiles) << c.width << "x" << c.height;
}

TEST(MetalSparseTextures, HeapsDoubleUpToTheTileCount)
{
    uint64_t capacity = kSparseHeapInitialTiles;
    const uint64_t tileCount = 100;
    const uint64_t expected[] = {64, 100, 100};
    for (uint64_t next : expected)
    {
        capacity = GrowSparseCapacity(capacity, tileCount);
        EXPECT_EQ(capacity, next);
    }
}

TEST(MetalSparseTextures, StagingRowsAreAtLeast64Bytes)
{
    EXPECT_EQ(SparseStagingRowBytes(4, 8), 64u) << "32 bytes of pixels";
    EXPECT_EQ(SparseStagingRowBytes(4, 16), 64u);
    EXPECT_EQ(SparseStagingRowBytes(4, 128), 512u);
    EXPECT_EQ(SparseStagingRowBytes(16, 5), 80u);
}

TEST(MetalSparseTextures, OnlyWithSparseSupportAndOS13)
{
    GraphicsCaps caps;
    caps.sparseTextureLevel = 3;
    EXPECT_TRUE(SparseTexturesAvailable(caps, 130000));
    EXPECT_FALSE(SparseTexturesAvailable(caps, 120400));
    caps.sparseTextureLevel = 0;
    EXPECT_FALSE(SparseTexturesAvailable(caps, 170000));
}

using MetalSparseDeviceTest = MetalDeviceTest;

// The stand-in's GPU has no sparse tiles: the device answers a 1 x 1 tile,
// registers nothing and ignores tile updates, with and without the caps flag.
TEST_F(MetalSparseDeviceTest, WithoutSparseTilesNothingIsMade)
{
    for (int32_t level : {0, 3})
    {
        GetGraphicsCaps().sparseTextureLevel = level;
        const TextureID id = device->CreateTextureID();
        const SparseTileSize tile = device->CreateSparseTexture(id, 4096, 4096, 8, 13);
        EXPECT_EQ(tile.width, 1);
        EXPECT_EQ(tile.height, 1);
        EXPECT_EQ(GetTextureVersion(id, device->GetVersionCounter()), nullptr);
        const uint32_t pixels[4] = {};
        device->UpdateSparseTextureTile(id, 0, 0, 0, pixels, sizeof(pixels), 8);
        device->UpdateSparseTextureTile(id, 0, 0, 0, nullptr, 0, 0);
        EXPECT_EQ(device->GetContext().GetCommandBufferRef(), nullptr) << "no work was encoded";
    }
}
}  // namespace
