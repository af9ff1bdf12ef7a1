// Sparse textures of the frame's device. The registry is used only by the
// thread that owns the device.

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "core/log/Log.h"
#include "files/platform/SystemInfo.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalSparseTextures.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
// The system version number writes major version 13 as 130000; any lower number turns sparse
// textures off.
constexpr int32_t kOS13 = 130000;

// Ordered by mip, then x, then y: the order a grown texture maps them in.
struct SparseTileKey
{
    // UpdateSparseTextureTile fills the key by position, so the fields must stay in the order x,
    // y, mip. The sort order comes from operator< alone.
    int32_t x;
    int32_t y;
    int32_t mip;
    // A mip 0 tile at (5, 9) sorts before a mip 1 tile at (0, 0). Two keys are the same tile only
    // when all three values match, which is what the lookup in mapped relies on.
    bool operator<(const SparseTileKey& other) const { return std::tie(mip, x, y) < std::tie(other.mip, other.x, other.y); }
};

// State of one created texture. The texture lives in the heap, and capacity says how many entries
// mapped may reach before that heap must grow, so texture, heap and capacity are replaced
// together.
struct SparseTextureInfo
{
    std::shared_ptr<MTLTexture> texture;
    std::shared_ptr<MTLHeap> heap;
    uint64_t tileWidth = 0;
    uint64_t tileHeight = 0;
    uint64_t tileDepth = 0;
    // Upper bound for capacity: the tiles of the levels before the mip tail, plus one if there is
    // a tail.
    uint64_t tileCount = 0;
    // Counted in tiles, not bytes. CreateSparseTexture sizes the first heap with the same
    // constant, and the two must stay equal.
    uint64_t capacity = kSparseHeapInitialTiles;
    // Format of the data callers hand in, while uploadFormat is the one the staging copy is
    // written in. StageTile converts when they differ.
    GraphicsFormat format = kGraphicsFormatNone;
    GraphicsFormat uploadFormat = kGraphicsFormatNone;
    // Tiles mapped one by one; the mip tail is never entered here. A key goes in when its mapping
    // is encoded and out when its unmapping is, since the size of this set decides when the heap
    // is full.
    std::set<SparseTileKey> mapped;
};

std::map<TextureID, SparseTextureInfo>& Registry()
{
    // Built on first use. std::map keeps references to its entries valid while others are added,
    // so an update can hold its entry throughout.
    static std::map<TextureID, SparseTextureInfo> registry;
    return registry;
}

bool Available() { return SparseTexturesAvailable(GetGraphicsCaps(), GetOSVersionNumber()); }

std::shared_ptr<MTLHeap> SparseHeap(MTLDevice& device, uint64_t bytes)
{
    MTLHeapDescriptor descriptor;
    descriptor.type = MTLHeapTypeSparse;
    descriptor.storageMode = MTLStorageModePrivate;
    // One tile more than asked for. The mip tail is mapped from the same heap but not counted in
    // mapped, so with a capacity of 16 the heap is sized for 17 tiles.
    descriptor.size = bytes + device.sparseTileSizeInBytes();
    return device.newHeapWithDescriptor(descriptor);
}

std::shared_ptr<MTLTexture> SparseTextureFromHeap(MTLHeap& heap, uint64_t width, uint64_t height, MTLPixelFormat format, uint32_t mips)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, mips > 1);
    // The mipmapped flag alone would give a full chain down to 1x1; this sets the number of levels
    // really wanted.
    descriptor.mipmapLevelCount = mips;
    // Metal requires a texture made from a heap to have the heap's storage mode.
    descriptor.setStorageMode(heap.storageMode());
    return heap.newTextureWithDescriptor(descriptor);
}

// Mapping regions are measured in tiles, not pixels: tile (3, 2) has the origin (3, 2) and the
// size 1x1x1. The copies, in contrast, multiply by the tile size.
MTLRegion TileRegion(int32_t x, int32_t y) { return {{NSUInteger(x), NSUInteger(y), 0}, {1, 1, 1}}; }

// With 10 levels and a first tail level of 7, levels 7 to 9 form the tail. A first tail level
// equal to the level count means there is none.
bool HasTail(const MTLTexture& texture) { return texture.firstMipmapInTail() < texture.mipmapLevelCount(); }

// False when no command buffer could take the mapping.
bool MapTail(MetalContext& context, MTLTexture& texture)
{
    MTLResourceStateCommandEncoder* encoder = context.GetStateEncoder();
    if (encoder == nullptr)
        return false;
    // Metal maps the tail as a unit, so naming its first level is enough for all levels in it.
    encoder->updateTextureMapping(&texture, MTLSparseTextureMappingModeMap, TileRegion(0, 0), texture.firstMipmapInTail(), 0);
    return true;
}

// Keeps the two failures apart so that the caller can log each with its own message. The caller
// also uses kGrown when there was room and no growth was needed.
enum class SparseGrowth
{
    kGrown,
    kNoRoom,
    kNotEncoded,
};

// Unless grown, the old heap, texture and capacity stay: the larger heap or
// its texture could not be made, or its mappings and copies not be encoded.
SparseGrowth GrowSparseTexture(GfxDeviceMetal& device, SparseTextureInfo& info, TextureID id)
{
    MetalContext& context = device.GetContext();
    MTLDevice& metal = *device.GetMetalDeviceObject();
    // Kept in a local until the very end, so that an early return leaves info unchanged. Of 100
    // tiles, a capacity of 32 becomes 64, and 64 becomes 100 rather than 128.
    const uint64_t capacity = GrowSparseCapacity(info.capacity, info.tileCount);
    // Refers to the object info.texture owns, so it must not be used once info.texture is assigned
    // below.
    MTLTexture& old = *info.texture;
    std::shared_ptr<MTLHeap> heap = SparseHeap(metal, capacity * metal.sparseTileSizeInBytes());
    if (heap == nullptr)
        return SparseGrowth::kNoRoom;
    heap->setLabel(info.heap->label());
    std::shared_ptr<MTLTexture> texture = SparseTextureFromHeap(*heap, old.width(), old.height(), old.pixelFormat(), uint32_t(old.mipmapLevelCount()));
    if (texture == nullptr)
        return SparseGrowth::kNoRoom;
    texture->setLabel(old.label());
    // Without its mappings and copies encoded the new texture would hold none of the tiles.
    MTLResourceStateCommandEncoder* mapping = context.GetStateEncoder();
    // Both encoders are fetched before either is written to, so a missing one leaves no mapping
    // without its copies.
    MTLBlitCommandEncoder* blit = context.GetUploadEncoder();
    if (mapping == nullptr || blit == nullptr)
        return SparseGrowth::kNotEncoded;

    std::vector<MTLRegion> regions;
    std::vector<NSUInteger> mips;
    // The three arrays run in parallel, entry i of each describing one tile. The texture is plain
    // 2D, so each slice is 0.
    std::vector<NSUInteger> slices(info.mapped.size(), 0);
    for (const SparseTileKey& key : info.mapped)
    {
        regions.push_back(TileRegion(key.x, key.y));
        mips.push_back(NSUInteger(key.mip));
    }
    mapping->updateTextureMappings(texture.get(), MTLSparseTextureMappingModeMap, regions.data(), mips.data(), slices.data(), regions.size());
    if (HasTail(old))
        MapTail(context, *texture);

    // Edge tiles are copied only as far as the level reaches.
    for (const SparseTileKey& key : info.mapped)
    {
        const SparseTileExtent extent = SparseTileExtentInLevel(old.width(), old.height(), uint32_t(old.mipmapLevelCount()), info.tileWidth,
                                                                info.tileHeight, key.x, key.y, key.mip);
        // Copies are placed in pixels: with tiles 128 wide, tile column 3 starts at pixel 384.
        const MTLOrigin origin = {NSUInteger(key.x) * NSUInteger(info.tileWidth), NSUInteger(key.y) * NSUInteger(info.tileHeight), 0};
        blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
            &old, 0, NSUInteger(key.mip), origin, {NSUInteger(extent.width), NSUInteger(extent.height), 1}, texture.get(), 0,
            NSUInteger(key.mip), origin);
    }
    // Tail levels are missing from info.mapped, so they are copied whole here. Sizes stop at 1: a
    // width of 5 at level 3 shifts to 0 and is raised to 1. Without a tail the loop does not run.
    for (NSUInteger level = texture->firstMipmapInTail(); level < texture->mipmapLevelCount(); ++level)
    {
        const MTLSize size = {std::max<NSUInteger>(1, old.width() >> level), std::max<NSUInteger>(1, old.height() >> level), 1};
        blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
            &old, 0, level, {0, 0, 0}, size, texture.get(), 0, level, {0, 0, 0});
    }
    // The id is moved to the new texture while the old one is still owned by info; the assignment
    // after it gives up that reference.
    ReplaceTextureObject(id, &old, texture, device.GetVersionCounter());
    info.texture = std::move(texture);
    info.heap = std::move(heap);
    info.capacity = capacity;
    return SparseGrowth::kGrown;
}

// The tile's pixels inside the level in a linear staging texture over a
// shared buffer; the caller checked that the data covers them. Null when the
// buffer or the texture could not be made.
std::shared_ptr<MTLTexture> StageTile(MTLDevice& metal, const SparseTextureInfo& info, SparseTileExtent extent, const void* data, uint32_t rowBytes)
{
    const uint32_t width = uint32_t(extent.width);
    const uint32_t rows = uint32_t(extent.height);
    const uint32_t stagingRowBytes = SparseStagingRowBytes(GetGraphicsFormatBlockSize(info.uploadFormat), width);
    // Options of 0 mean shared storage, which lets the CPU write through contents() below.
    std::shared_ptr<MTLBuffer> buffer = metal.newBufferWithLength(NSUInteger(rows) * stagingRowBytes, 0);
    if (buffer == nullptr)
        return nullptr;
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(info.texture->pixelFormat(), width, rows, false);
    std::shared_ptr<MTLTexture> staging = buffer->newTextureWithDescriptor(descriptor, 0, stagingRowBytes);
    if (staging == nullptr)
        return nullptr;
    // Without conversion Metal copies the rows itself, reading at the caller's rowBytes and
    // writing at the staging texture's own pitch.
    if (info.format == info.uploadFormat)
    {
        staging->replaceRegion({{0, 0, 0}, {width, rows, 1}}, 0, 0, data, rowBytes, NSUInteger(rowBytes) * rows);
    }
    else
    {
        const ImageReference source(info.format, int32_t(width), int32_t(rows), int32_t(rowBytes), const_cast<void*>(data));
        // The converted pixels go straight into the memory behind the staging texture, so this
        // image has to use the pitch that texture was made with.
        const ImageReference destination(info.uploadFormat, int32_t(width), int32_t(rows), int32_t(stagingRowBytes), buffer->contents());
        ImageBlitIfValid(destination, source, 0);
    }
    return staging;
}

// The source is the staging texture from its corner, the target the tile's corner in pixels. Only
// the extent is copied, because an edge tile reaches past the level.
void CopyIntoTile(MTLBlitCommandEncoder& blit, const SparseTextureInfo& info, MTLTexture& staging, int32_t x, int32_t y, int32_t mip,
                  SparseTileExtent extent)
{
    const MTLOrigin origin = {NSUInteger(x) * NSUInteger(info.tileWidth), NSUInteger(y) * NSUInteger(info.tileHeight), 0};
    blit.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
        &staging, 0, 0, {0, 0, 0}, {NSUInteger(extent.width), NSUInteger(extent.height), 1}, info.texture.get(), 0, NSUInteger(mip), origin);
}
}  // namespace

bool SparseTexturesAvailable(const GraphicsCaps& caps, int32_t osVersion) { return caps.sparseTextureLevel > 0 && osVersion >= kOS13; }

// Adds up the tiles of each level before the tail and counts the whole tail as one. A 1000x600
// texture with 128x128 tiles, two levels and a tail from level 1 gives 8 * 5 + 1 = 41.
uint64_t CountSparseTiles(uint64_t width, uint64_t height, uint32_t mipCount, uint32_t firstMipInTail, uint64_t tileWidth, uint64_t tileHeight)
{
    if (tileWidth == 0 || tileHeight == 0)
        return 0;
    uint64_t count = firstMipInTail < mipCount ? 1 : 0;
    for (uint32_t level = 0; level < std::min(firstMipInTail, mipCount); ++level)
    {
        count += ((height + tileHeight - 1) / tileHeight) * ((width + tileWidth - 1) / tileWidth);
        width /= 2;
        height /= 2;
    }
    return count;
}

// Pixels of the tile that lie inside the level, or an empty extent if there is no such tile. At
// mip 0 of a 1000x600 texture with 128x128 tiles, tile (7, 4) is 1000 - 896 = 104 by 600 - 512 =
// 88, and x = 8 is refused.
SparseTileExtent SparseTileExtentInLevel(uint64_t width, uint64_t height, uint32_t mipCount, uint64_t tileWidth, uint64_t tileHeight,
                                         int32_t x, int32_t y, int32_t mip)
{
    if (mip < 0 || uint32_t(mip) >= mipCount || x < 0 || y < 0 || tileWidth == 0 || tileHeight == 0)
        return {};
    // Shifting a 64-bit value by 64 or more is undefined, so such levels take 0, which is raised
    // to 1.
    const uint64_t levelWidth = std::max<uint64_t>(1, mip < 64 ? width >> mip : 0);
    const uint64_t levelHeight = std::max<uint64_t>(1, mip < 64 ? height >> mip : 0);
    // Also keeps the subtractions below from wrapping, since an accepted tile starts inside the
    // level.
    if (uint64_t(x) >= (levelWidth + tileWidth - 1) / tileWidth || uint64_t(y) >= (levelHeight + tileHeight - 1) / tileHeight)
        return {};
    return {std::min(tileWidth, levelWidth - uint64_t(x) * tileWidth), std::min(tileHeight, levelHeight - uint64_t(y) * tileHeight)};
}

bool SparseTileDataCovers(SparseTileExtent extent, GraphicsFormat format, uint32_t size, uint32_t rowBytes)
{
    // Compressed data comes in rows of blocks, each block covering several pixels each way.
    const uint32_t rowPitch = ComputeRowPitch(uint32_t(extent.width), format);
    const uint64_t blockHeight = GetGraphicsFormatBlockHeight(format);
    // A rowBytes that passes is at least rowPitch and so not zero, which the division below needs.
    if (rowPitch == 0 || rowBytes < rowPitch || blockHeight == 0)
        return false;
    // Only whole rows count. A 128x128 tile at 4 bytes a pixel needs 128 rows of 512 bytes; with
    // 4x4 blocks it needs 32 rows of blocks.
    return size / rowBytes >= (extent.height + blockHeight - 1) / blockHeight;
}

uint64_t GrowSparseCapacity(uint64_t capacity, uint64_t tileCount) { return std::min(tileCount, capacity * 2); }

uint32_t SparseStagingRowBytes(uint32_t uploadBlockBytes, uint32_t pixelsPerRow)
{
    // Narrow edge tiles would otherwise fall below the smallest row the staging texture is given.
    return std::max(uploadBlockBytes * pixelsPerRow, kSparseStagingMinRowBytes);
}

// Drops the registry's references to textures and heaps. Later updates for these ids find no entry
// and do nothing until the texture is created again.
void ClearSparseTextures() { Registry().clear(); }

// Returns the tile size in pixels, or {1, 1} when no sparse texture was made. The registry entry
// is written last, so a failed creation leaves none for updates to find.
SparseTileSize GfxDeviceMetal::CreateSparseTexture(TextureID id, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount)
{
    if (!Available() || m_MetalDevice == nullptr || width <= 0 || height <= 0 || mipCount <= 0)
        return {1, 1};
    GraphicsFormat uploadFormat = format;
    // May change uploadFormat, which starts out as the caller's format; a difference makes each
    // later upload convert.
    const MTLPixelFormat pixelFormat = MapGraphicsFormatToMetal(format, &uploadFormat);
    const MTLSize tile = m_MetalDevice->sparseTileSizeWithTextureType(MTLTextureType2D, pixelFormat, 1);
    if (tile.width == 0 || tile.height == 0)
        return {1, 1};
    std::shared_ptr<MTLHeap> heap = SparseHeap(*m_MetalDevice, kSparseHeapInitialTiles * m_MetalDevice->sparseTileSizeInBytes());
    if (heap == nullptr)
        return {1, 1};
    heap->setLabel("SparseHeap[" + std::to_string(id) + "]");
    std::shared_ptr<MTLTexture> texture = SparseTextureFromHeap(*heap, NSUInteger(width), NSUInteger(height), pixelFormat, uint32_t(mipCount));
    if (texture == nullptr)
        return {1, 1};
    texture->setLabel("SparseTexture_" + std::to_string(width) + "x" + std::to_string(height) + "[" + std::to_string(id) + "]");
    const uint32_t tail = uint32_t(texture->firstMipmapInTail());
    // Tail levels are never mapped later: without the mapping their data would go into unmapped memory.
    if (tail < uint32_t(mipCount) && !MapTail(m_Context, *texture))
    {
        LogFormat(kLogError, "Metal: the mip tail of sparse texture %d could not be mapped (no command buffer); the texture is not made\n", int32_t(id));
        return {1, 1};
    }
    // Has to come before the texture is moved into info below, which leaves this pointer empty.
    RegisterTextureObject(id, texture, GetVersionCounter());

    SparseTextureInfo info;
    info.tileWidth = tile.width;
    info.tileHeight = tile.height;
    info.tileDepth = tile.depth;
    info.tileCount = CountSparseTiles(uint64_t(width), uint64_t(height), uint32_t(mipCount), tail, tile.width, tile.height);
    info.format = format;
    info.uploadFormat = uploadFormat;
    info.texture = std::move(texture);
    info.heap = std::move(heap);
    // An entry already held under this id is replaced, its list of mapped tiles included.
    Registry()[id] = std::move(info);
    return {int32_t(tile.width), int32_t(tile.height)};
}

// Data maps the tile if needed and uploads to it; null data unmaps it. Each refusal returns before
// the tile is mapped or recorded, so the same update can be tried again.
void GfxDeviceMetal::UpdateSparseTextureTile(TextureID id, int32_t x, int32_t y, int32_t mip, const void* data, uint32_t size, uint32_t rowBytes)
{
    // Nothing is registered without sparse support, so before OS 13 no id is found.
    auto found = Registry().find(id);
    if (found == Registry().end())
        return;
    SparseTextureInfo& info = found->second;
    // Out-of-range tiles and short data would make the GPU map or write outside the level.
    const SparseTileExtent extent = SparseTileExtentInLevel(info.texture->width(), info.texture->height(), uint32_t(info.texture->mipmapLevelCount()),
                                                            info.tileWidth, info.tileHeight, x, y, mip);
    if (extent.width == 0)
    {
        LogFormat(kLogError, "Metal: sparse texture %d has no tile (%d, %d) at mip %d; the update is refused\n", int32_t(id), x, y, mip);
        return;
    }
    if (data != nullptr && !SparseTileDataCovers(extent, info.format, size, rowBytes))
    {
        LogFormat(kLogError, "Metal: %u bytes in rows of %u do not fill tile (%d, %d) at mip %d of sparse texture %d; the update is refused\n",
                  size, rowBytes, x, y, mip, int32_t(id));
        return;
    }
    // Data that cannot reach the tile is refused before the tile is mapped:
    // a mapped tile would be taken as holding it.
    std::shared_ptr<MTLTexture> staging;
    if (data != nullptr)
    {
        staging = StageTile(*m_MetalDevice, info, extent, data, rowBytes);
        if (staging == nullptr)
        {
            LogFormat(kLogError, "Metal: no staging for tile (%d, %d) at mip %d of sparse texture %d could be made; the update is refused\n", x, y,
                      mip, int32_t(id));
            return;
        }
    }
    const SparseTileKey key{x, y, mip};
    // Tail levels were mapped with the texture; only the levels before it map tile by tile.
    MTLResourceStateCommandEncoder* mapping = nullptr;
    if (NSUInteger(mip) < info.texture->firstMipmapInTail())
    {
        const bool mapped = info.mapped.count(key) != 0;
        // A tile that is already mapped skips all of this and just has its pixels overwritten.
        if (data != nullptr && !mapped)
        {
            // A full heap that cannot grow has no room for the tile.
            const SparseGrowth growth = info.mapped.size() == info.capacity ? GrowSparseTexture(*this, info, id) : SparseGrowth::kGrown;
            if (growth == SparseGrowth::kNoRoom)
            {
                LogFormat(kLogError, "Metal: the heap of sparse texture %d cannot grow past %llu tiles; tile (%d, %d) at mip %d is refused\n",
                          int32_t(id), static_cast<unsigned long long>(info.capacity), x, y, mip);
                return;
            }
            if (growth == SparseGrowth::kNotEncoded)
            {
                LogFormat(kLogError,
                          "Metal: the larger heap of sparse texture %d could not be encoded (no command buffer for its tiles); tile (%d, %d) at mip %d "
                          "is refused\n",
                          int32_t(id), x, y, mip);
                return;
            }
            // A tile never mapped would drop the data copied into it, and be taken for mapped from then on.
            mapping = m_Context.GetStateEncoder();
            if (mapping == nullptr)
            {
                LogFormat(kLogError, "Metal: the mapping of tile (%d, %d) at mip %d of sparse texture %d could not be encoded; the tile is refused\n",
                          x, y, mip, int32_t(id));
                return;
            }
        }
        else if (data == nullptr && mapped)
        {
            // A tile left mapped keeps its room in the heap.
            if (MTLResourceStateCommandEncoder* encoder = m_Context.GetStateEncoder())
            {
                encoder->updateTextureMapping(info.texture.get(), MTLSparseTextureMappingModeUnmap, TileRegion(x, y), NSUInteger(mip), 0);
                info.mapped.erase(key);
            }
            return;
        }
    }
    // Null data gets here for a tail level or for a tile that was not mapped; neither has anything
    // to unmap.
    if (data == nullptr)
        return;
    MTLBlitCommandEncoder* blit = m_Context.GetUploadEncoder();
    if (blit == nullptr)
    {
        LogFormat(kLogError, "Metal: the upload of tile (%d, %d) at mip %d of sparse texture %d could not be encoded; the update is refused\n", x, y,
                  mip, int32_t(id));
        return;
    }
    // The mapping waits until the upload encoder is known to exist, so no tile is recorded as
    // mapped without its data. It stays null for tail levels and tiles mapped before.
    if (mapping != nullptr)
    {
        mapping->updateTextureMapping(info.texture.get(), MTLSparseTextureMappingModeMap, TileRegion(x, y), NSUInteger(mip), 0);
        info.mapped.insert(key);
    }
    CopyIntoTile(*blit, info, *staging, x, y, mip, extent);
}
