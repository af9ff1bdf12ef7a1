#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalSparseTextures.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/ShapeOnlyTexture.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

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

// An update lands only on a tile of a level the texture has, and only as far
// as the level reaches: a 300 x 200 texture of 128 x 128 tiles ends in
// partial tiles, and its level 2 (75 x 50) is one partial tile.
TEST(MetalSparseTextures, TileUpdatesStayInsideTheLevel)
{
    struct Case
    {
        int32_t x, y, mip;
        uint64_t width, height;  // 0 x 0: refused
    };
    const Case cases[] = {
        {0, 0, 0, 128, 128},
        {1, 0, 0, 128, 128},
        {2, 1, 0, 44, 72},  // the bottom right corner
        {3, 0, 0, 0, 0},
        {0, 2, 0, 0, 0},
        {0, 0, 2, 75, 50},
        {1, 0, 2, 0, 0},
        {0, 0, 8, 1, 1},  // the last level is 1 x 1
        {0, 0, 9, 0, 0},  // past the mip count
        {0, 0, -1, 0, 0},
        {-1, 0, 0, 0, 0},
        {0, -1, 0, 0, 0},
        {INT32_MAX, 0, 0, 0, 0},
        {0, 0, INT32_MAX, 0, 0},
        {0, 0, INT32_MIN, 0, 0},
    };
    for (const Case& c : cases)
    {
        const SparseTileExtent extent = SparseTileExtentInLevel(300, 200, 9, 128, 128, c.x, c.y, c.mip);
        EXPECT_EQ(extent.width, c.width) << "tile (" << c.x << ", " << c.y << ") mip " << c.mip;
        EXPECT_EQ(extent.height, c.height) << "tile (" << c.x << ", " << c.y << ") mip " << c.mip;
    }
    EXPECT_EQ(SparseTileExtentInLevel(300, 200, 9, 0, 128, 0, 0, 0).width, 0u) << "no tile size";
}

constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kRGBA32SFloat = 52;
constexpr GraphicsFormat kBC1UNorm = 97;
constexpr GraphicsFormat kASTC5x5UNorm = 132;

// Data must hold every pixel the tile has inside the level; wider rows and
// more rows are fine (only the tile is copied). Compressed data holds rows of
// blocks, and an edge tile's partial blocks count whole.
TEST(MetalSparseTextures, TileDataMustCoverTheTile)
{
    struct Case
    {
        SparseTileExtent tile;
        GraphicsFormat format;
        uint32_t size, rowBytes;
        bool covers;
    };
    const SparseTileExtent tile{128, 64};
    const Case cases[] = {
        {tile, kRGBA8UNorm, 512 * 64, 512, true},
        {tile, kRGBA8UNorm, 1024 * 70, 1024, true},
        {tile, kRGBA8UNorm, 512 * 64 - 1, 512, false},  // one byte short of the last row
        {tile, kRGBA8UNorm, 508 * 64, 508, false},      // rows one pixel short
        {tile, kRGBA8UNorm, 512 * 64, 0, false},
        {tile, kGraphicsFormatNone, 512 * 64, 512, false},
        {tile, kRGBA32SFloat, 2048 * 64, 2048, true},
        {tile, kRGBA32SFloat, 512 * 64 * 4, 512, false},  // enough bytes, too few pixels a row
        // 32 blocks of 8 bytes a row, 16 rows of blocks
        {tile, kBC1UNorm, 256 * 16, 256, true},
        {tile, kBC1UNorm, 256 * 16 - 1, 256, false},
        {tile, kBC1UNorm, 248 * 16, 248, false},  // a block short a row
        {tile, kBC1UNorm, 256 * 15, 256, false},  // a row of blocks short
        // 44 x 70 pixels: 9 x 14 blocks of 5 x 5, the last ones partly outside
        {{44, 70}, kASTC5x5UNorm, 144 * 14, 144, true},
        {{44, 70}, kASTC5x5UNorm, 128 * 14, 128, false},
        {{44, 70}, kASTC5x5UNorm, 144 * 13, 144, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SparseTileDataCovers(c.tile, c.format, c.size, c.rowBytes), c.covers)
            << c.size << " bytes in rows of " << c.rowBytes << ", format " << c.format << ", tile " << c.tile.width << " x " << c.tile.height;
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

// A sparse heap whose textures are the stand-in's own, so that tiles can be
// copied into them, or fail to be made.
struct SparseStubHeap : MTLHeap
{
    SparseStubHeap(MTLDevice& textures, NSUInteger size, bool makesTextures, NSUInteger tail)
        : textures(textures), bytes(size), makesTextures(makesTextures), tail(tail)
    {
    }
    MTLDevice& textures;
    NSUInteger bytes;
    bool makesTextures;
    NSUInteger tail;
    MTLDevice* device() const override { return nullptr; }
    MTLHeapType type() const override { return MTLHeapTypeSparse; }
    MTLStorageMode storageMode() const override { return MTLStorageModePrivate; }
    NSUInteger size() const override { return bytes; }
    NSUInteger usedSize() const override { return 0; }
    NSUInteger currentAllocatedSize() const override { return bytes; }
    NSUInteger maxAvailableSizeWithAlignment(NSUInteger) const override { return bytes; }
    MTLPurgeableState setPurgeableState(MTLPurgeableState state) override { return state; }
    std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger, MTLResourceOptions) override { return nullptr; }
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& d) override
    {
        if (!makesTextures)
            return nullptr;
        std::shared_ptr<MTLTexture> texture = tail < d.mipmapLevelCount ? nullptr : textures.newTextureWithDescriptor(d);
        return texture != nullptr ? texture : std::make_shared<ShapeOnlyTexture>(d, std::min(tail, d.mipmapLevelCount));
    }
};

// A stand-in buffer over which no texture can be made.
struct BufferWithoutTextures : MTLBuffer
{
    explicit BufferWithoutTextures(std::shared_ptr<MTLBuffer> buffer) : buffer(std::move(buffer)) {}
    std::shared_ptr<MTLBuffer> buffer;
    MTLDevice* device() const override { return buffer->device(); }
    MTLResourceOptions resourceOptions() const override { return buffer->resourceOptions(); }
    MTLPurgeableState setPurgeableState(MTLPurgeableState state) override { return buffer->setPurgeableState(state); }
    NSUInteger allocatedSize() const override { return buffer->allocatedSize(); }
    MTLHeap* heap() const override { return nullptr; }
    void makeAliasable() override {}
    bool isAliasable() const override { return false; }
    NSUInteger length() const override { return buffer->length(); }
    void* contents() const override { return buffer->contents(); }
    void didModifyRange(NSRange range) override { buffer->didModifyRange(range); }
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor&, NSUInteger, NSUInteger) override { return nullptr; }
};

// A GPU with 128 x 128 sparse tiles of 64 KiB whose heaps, the textures in
// them, or the staging buffers of tile data and the textures over them can be
// made to fail; its textures have a mip tail from firstMipInTail on, and it
// remembers the size of every heap asked for. Textures and buffers are the
// stand-in's.
struct SparseTileDevice : StubMetalDevice
{
    explicit SparseTileDevice(MTLDevice& standIn) : standIn(standIn) {}
    static constexpr NSUInteger kTileBytes = 65536;
    MTLDevice& standIn;
    bool heapsFail = false;
    bool texturesFail = false;
    bool buffersFail = false;
    bool stagingTexturesFail = false;
    NSUInteger firstMipInTail = ~NSUInteger(0);
    std::vector<NSUInteger> heapSizes;

    MTLSize sparseTileSizeWithTextureType(MTLTextureType, MTLPixelFormat, NSUInteger) const override { return {128, 128, 1}; }
    NSUInteger sparseTileSizeInBytes() const override { return kTileBytes; }
    std::shared_ptr<MTLHeap> newHeapWithDescriptor(const MTLHeapDescriptor& descriptor) override
    {
        heapSizes.push_back(descriptor.size);
        return heapsFail ? nullptr : std::make_shared<SparseStubHeap>(standIn, descriptor.size, !texturesFail, firstMipInTail);
    }
    std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger length, MTLResourceOptions options) override
    {
        if (buffersFail)
            return nullptr;
        std::shared_ptr<MTLBuffer> buffer = standIn.newBufferWithLength(length, options);
        return stagingTexturesFail ? std::make_shared<BufferWithoutTextures>(std::move(buffer)) : buffer;
    }
};

// The device's GPU is a test's own for a while; the stand-in comes back even
// when the test stops early.
class MetalSparseGrowthTest : public MetalDeviceTest
{
protected:
    void TearDown() override
    {
        device->SetMetalDevice(metal.get());
        MetalDeviceTest::TearDown();
    }
    // Puts the GPU in and makes a texture of 32 x 2 tiles of 128 x 128 on one level: the first heap holds half of them.
    SparseTileSize MakeTwoRowTexture(SparseTileDevice& gpu, TextureID& id)
    {
        device->SetMetalDevice(&gpu);
        GetGraphicsCaps().sparseTextureLevel = 3;
        id = device->CreateTextureID();
        return device->CreateSparseTexture(id, 4096, 256, kRGBA8UNorm, 1);
    }
    // Commits the uploads (and the mappings with them), then opens a mappings'
    // encoder again: the next command buffer asked for is the uploads' own.
    void CommitUploadsAndReopenTheMappings()
    {
        device->GetContext().CommitUploads();
        ASSERT_NE(device->GetContext().GetStateEncoder(), nullptr);
    }
};

// A heap that cannot grow keeps its capacity: the tile that needed the room
// is refused, and the next new tile asks for the larger heap again instead of
// being mapped past the 32 tiles the heap holds.
TEST_F(MetalSparseGrowthTest, AHeapThatCannotGrowRefusesTheTile)
{
    enum Failure { kHeap, kTexture };
    for (Failure failure : {kHeap, kTexture})
    {
        SCOPED_TRACE(failure == kHeap ? "the heap fails" : "the texture fails");
        SparseTileDevice gpu(*metal);
        TextureID id = 0;
        ASSERT_EQ(MakeTwoRowTexture(gpu, id).width, 128);
        const std::vector<uint32_t> pixels(128 * 128, 0);
        for (int32_t x = 0; x < 32; ++x)
            device->UpdateSparseTextureTile(id, x, 0, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
        ASSERT_EQ(gpu.heapSizes.size(), 1u) << "32 tiles fit the first heap";

        (failure == kHeap ? gpu.heapsFail : gpu.texturesFail) = true;
        LogCapture log;
        for (int32_t x = 0; x < 3; ++x)
        {
            device->UpdateSparseTextureTile(id, x, 1, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
            EXPECT_EQ(gpu.heapSizes.size(), size_t(x) + 2) << "new tile " << x << " of row 1 asks for room again";
            EXPECT_EQ(gpu.heapSizes.back(), (64 + 1) * SparseTileDevice::kTileBytes);
        }
        EXPECT_EQ(log.Count("is refused"), 3);
        EXPECT_EQ(log.Count("cannot grow past 32 tiles"), 3);
        // A tile already mapped needs no room.
        device->UpdateSparseTextureTile(id, 5, 0, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
        EXPECT_EQ(gpu.heapSizes.size(), 4u);

        device->DeleteTexture(id);
        ClearSparseTextures();
    }
}

// A grown texture takes over only with the copies of every mapped tile: when
// they cannot be encoded (no command buffer for the uploads), the old texture
// and its tiles stay, and the tile that needed the room is refused.
TEST_F(MetalSparseGrowthTest, AGrowthWhoseCopiesCannotBeEncodedRefusesTheTile)
{
    SparseTileDevice gpu(*metal);
    TextureID id = 0;
    ASSERT_EQ(MakeTwoRowTexture(gpu, id).width, 128);
    const std::vector<uint32_t> pixels(128 * 128, 0);
    for (int32_t x = 0; x < 32; ++x)
        device->UpdateSparseTextureTile(id, x, 0, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
    const TextureMetal* before = GetTextureVersion(id, device->GetVersionCounter());
    ASSERT_NE(before, nullptr);
    const std::shared_ptr<MTLTexture> old = before->texture;
    // Only the uploads need a new command buffer.
    ASSERT_NO_FATAL_FAILURE(CommitUploadsAndReopenTheMappings());
    static_cast<mtlvk::Device&>(*metal).context().failNextCommandBuffers(1);
    {
        LogCapture log;
        device->UpdateSparseTextureTile(id, 0, 1, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
        EXPECT_EQ(log.Count("is refused"), 1);
        EXPECT_EQ(log.Count("could not be encoded"), 1) << "the refusal gives its cause";
        EXPECT_EQ(log.Count("cannot grow"), 0) << "the heap could grow";
    }
    static_cast<mtlvk::Device&>(*metal).context().failNextCommandBuffers(0);
    ASSERT_EQ(gpu.heapSizes.size(), 2u) << "the tile asked for the larger heap";
    const TextureMetal* after = GetTextureVersion(id, device->GetVersionCounter());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->texture, old) << "a texture none of the tiles were copied into took over";
    device->DeleteTexture(id);
    ClearSparseTextures();
}

// A tile whose mapping cannot be encoded (no command buffer for it) is not
// mapped: it is refused and takes none of the heap's room, so the heap's 32
// tiles still hold 32 others; a tile whose unmapping cannot be encoded keeps
// its room. A heap that cannot grow shows every tile that asked for more.
TEST_F(MetalSparseGrowthTest, TilesWhoseMappingCannotBeEncodedKeepTheirState)
{
    SparseTileDevice gpu(*metal);
    TextureID id = 0;
    ASSERT_EQ(MakeTwoRowTexture(gpu, id).width, 128);
    gpu.heapsFail = true;
    gpu.heapSizes.clear();
    const std::vector<uint32_t> pixels(128 * 128, 0);
    const auto update = [&](int32_t x, int32_t y, const void* data) {
        device->UpdateSparseTextureTile(id, x, y, 0, data, data != nullptr ? uint32_t(pixels.size() * 4) : 0, 128 * 4);
    };
    mtlvk::Context& vulkan = static_cast<mtlvk::Device&>(*metal).context();
    {
        LogCapture log;
        device->FinishCommands();
        vulkan.failNextCommandBuffers(1);
        update(0, 1, pixels.data());
        EXPECT_EQ(log.Count("is refused"), 1) << "a tile never mapped";
    }
    for (int32_t x = 0; x < 32; ++x)
        update(x, 0, pixels.data());
    EXPECT_TRUE(gpu.heapSizes.empty()) << "32 tiles fit the heap";
    device->FinishCommands();
    vulkan.failNextCommandBuffers(1);
    {
        LogCapture log;
        update(0, 0, nullptr);
    }
    vulkan.failNextCommandBuffers(0);
    update(0, 1, pixels.data());
    EXPECT_EQ(gpu.heapSizes.size(), 1u) << "the tile still mapped keeps its room";
    device->DeleteTexture(id);
    ClearSparseTextures();
}

// Tile data that cannot reach the GPU (no staging buffer, no staging texture
// over it, or no command buffer for its upload) is refused with an error line
// and leaves the tile unmapped: it takes none of the heap's room, so the
// heap's 32 tiles still hold 32 others.
TEST_F(MetalSparseGrowthTest, TileDataThatCannotBeUploadedIsRefusedAndLeavesTheTileUnmapped)
{
    enum Failure { kBuffer, kStagingTexture, kUploadEncoder };
    for (Failure failure : {kBuffer, kStagingTexture, kUploadEncoder})
    {
        SCOPED_TRACE(failure == kBuffer ? "no buffer" : failure == kStagingTexture ? "no staging texture" : "no upload encoder");
        SparseTileDevice gpu(*metal);
        TextureID id = 0;
        ASSERT_EQ(MakeTwoRowTexture(gpu, id).width, 128);
        const std::vector<uint32_t> pixels(128 * 128, 0);
        const auto update = [&](int32_t x, int32_t y) {
            device->UpdateSparseTextureTile(id, x, y, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
        };
        mtlvk::Context& vulkan = static_cast<mtlvk::Device&>(*metal).context();
        update(1, 0);
        {
            LogCapture log;
            if (failure == kBuffer)
                gpu.buffersFail = true;
            else if (failure == kStagingTexture)
                gpu.stagingTexturesFail = true;
            if (failure == kUploadEncoder)
            {
                // Only the upload needs a new command buffer.
                ASSERT_NO_FATAL_FAILURE(CommitUploadsAndReopenTheMappings());
                vulkan.failNextCommandBuffers(1);
            }
            update(0, 1);
            vulkan.failNextCommandBuffers(0);
            gpu.buffersFail = gpu.stagingTexturesFail = false;
            EXPECT_EQ(log.Count("the update is refused"), 1);
        }
        gpu.heapsFail = true;
        gpu.heapSizes.clear();
        for (int32_t x = 1; x < 32; ++x)
            update(x, 1);
        EXPECT_TRUE(gpu.heapSizes.empty()) << "the refused tile took room in the heap";
        {
            LogCapture log;
            update(0, 1);
            EXPECT_EQ(log.Count("is refused"), 1) << "the heap is full: the refused tile was never taken for mapped";
        }
        device->DeleteTexture(id);
        ClearSparseTextures();
        device->SetMetalDevice(metal.get());
    }
}

// A texture whose mip tail cannot be mapped (no command buffer for it) is not
// made: its tail levels would never be mapped and their data would be lost.
// With a command buffer the same texture is made and registered.
// Command buffers run in the order they are committed, and a copy into a tile
// not mapped yet is lost: uploads committed before the frame ends (the
// fiftieth upload copy, or ahead of a batch of render jobs) take the pending
// mappings out first.
TEST_F(MetalSparseGrowthTest, UploadsCommittedEarlyFollowTheMappingsOfTheirTiles)
{
    struct Case
    {
        const char* name;
        void (*commit)(MetalContext&);
    };
    const Case cases[] = {
        {"the fiftieth upload copy",
         [](MetalContext& context) {
             for (int32_t i = 0; i < 50; ++i)
                 context.CountUploadCopy();
         }},
        {"uploads committed ahead of the frame", [](MetalContext& context) { context.CommitUploads(); }},
    };
    const std::vector<uint32_t> pixels(128 * 128, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SparseTileDevice gpu(*metal);
        TextureID id = 0;
        ASSERT_EQ(MakeTwoRowTexture(gpu, id).width, 128);
        device->FinishCommands();
        device->UpdateSparseTextureTile(id, 3, 1, 0, pixels.data(), uint32_t(pixels.size() * 4), 128 * 4);
        MetalContext& context = device->GetContext();
        const std::shared_ptr<MTLCommandBuffer> mapping = context.GetStateCommandBufferRef();
        const std::shared_ptr<MTLCommandBuffer> upload = context.GetUploadCommandBufferRef();
        ASSERT_NE(mapping, nullptr);
        ASSERT_NE(upload, nullptr);
        c.commit(context);
        ASSERT_NE(upload->status(), MTLCommandBufferStatusNotEnqueued) << "the uploads went out";
        EXPECT_NE(mapping->status(), MTLCommandBufferStatusNotEnqueued) << "the tile's mapping was left behind its copy";
        device->FinishCommands();
        device->DeleteTexture(id);
        ClearSparseTextures();
    }
}

TEST_F(MetalSparseGrowthTest, ATextureWhoseTailCannotBeMappedIsNotMade)
{
    SparseTileDevice gpu(*metal);
    gpu.firstMipInTail = 3;
    device->SetMetalDevice(&gpu);
    GetGraphicsCaps().sparseTextureLevel = 3;
    mtlvk::Context& vulkan = static_cast<mtlvk::Device&>(*metal).context();
    const TextureID id = device->CreateTextureID();
    {
        LogCapture log;
        device->FinishCommands();
        vulkan.failNextCommandBuffers(1);
        const SparseTileSize tile = device->CreateSparseTexture(id, 1024, 1024, kRGBA8UNorm, 11);
        vulkan.failNextCommandBuffers(0);
        EXPECT_EQ(tile.width, 1);
        EXPECT_EQ(tile.height, 1);
        EXPECT_EQ(GetTextureVersion(id, device->GetVersionCounter()), nullptr);
        EXPECT_EQ(log.Count("mip tail"), 1);
    }
    EXPECT_EQ(device->CreateSparseTexture(id, 1024, 1024, kRGBA8UNorm, 11).width, 128);
    EXPECT_NE(GetTextureVersion(id, device->GetVersionCounter()), nullptr);
    device->DeleteTexture(id);
    ClearSparseTextures();
}

// Compressed tile data in rows of blocks is taken: before, its rows counted
// blocks as pixels and every such tile was refused.
TEST_F(MetalSparseGrowthTest, CompressedTilesAreTakenInRowsOfBlocks)
{
    SparseTileDevice gpu(*metal);
    device->SetMetalDevice(&gpu);
    GetGraphicsCaps().sparseTextureLevel = 3;
    constexpr GraphicsFormat kASTC4x4UNorm = 130;
    const TextureID id = device->CreateTextureID();
    ASSERT_EQ(device->CreateSparseTexture(id, 256, 256, kASTC4x4UNorm, 1).width, 128);
    // 32 blocks of 16 bytes a row, 32 rows of blocks.
    const std::vector<uint8_t> blocks(32 * 32 * 16, 0x5A);
    {
        LogCapture log;
        device->UpdateSparseTextureTile(id, 1, 1, 0, blocks.data(), uint32_t(blocks.size()), 32 * 16);
        EXPECT_EQ(log.Count("do not fill"), 0) << "a whole tile of blocks";
    }
    {
        LogCapture log;
        device->UpdateSparseTextureTile(id, 1, 0, 0, blocks.data(), uint32_t(blocks.size()) - 32 * 16, 32 * 16);
        EXPECT_EQ(log.Count("do not fill"), 1) << "a row of blocks short";
    }
    device->DeleteTexture(id);
    ClearSparseTextures();
}
}  // namespace
