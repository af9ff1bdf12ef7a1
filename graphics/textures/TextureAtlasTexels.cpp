/*
 * Fills an atlas's CPU image from the packed sources, either by blitting texels or by moving whole
 * compressed blocks. Both fills clear the atlas bytes first, so whatever no source covers, such as
 * padding, unreadable textures and skipped levels, stays zero. The uncompressed path wraps each
 * level as an image and goes through one shared scratch image when a source level cannot be
 * referenced directly. The compressed path picks a kind of block copy from the two formats, then
 * goes down the levels for as long as the place still falls on block boundaries.
 */
#include "graphics/textures/TextureAtlasTexels.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureFormat.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// The scratch image that compressed sources are decoded into.
constexpr GraphicsFormat kScratchFormat = 8;

void LogUnreadable(const Texture2D& texture)
{
    LogFormat(kLogError,
              "Could not read texture data for texture '%s'. Make sure that Read/Write access is enabled in the texture importer advanced "
              "settings\n",
              texture.GetName());
}

SharedTextureData* ZeroedAtlasStore(Texture2D& atlas)
{
    SharedTextureData* store = atlas.GetSharedTextureData();
    // Both fills take null as nothing to do and return without logging.
    if (store == nullptr || store->GetDataMutable() == nullptr)
        return nullptr;
    // Bounded by the smaller of the two sizes, so the clear stays inside the allocation even if
    // the computed image size is larger.
    std::memset(store->GetDataMutable(), 0, std::min<uint64_t>(store->GetImageSize(), store->GetDataSize()));
    return store;
}

void BlitInto(const ImageReference& target, const ImageReference& source)
{
    ImageBlitIfValid(target, source, source.width == target.width && source.height == target.height ? 0 : 2);
}

// The smallest level of `store` still at least width x height. The store's fit by
// rounded-up logarithms would take a smaller one, scaled up, where a side is no power
// of two (the 1 x 1 level of a 20-wide source for its 2 x 2 one).
int32_t LargeEnoughLevel(const SharedTextureData& store, int32_t width, int32_t height)
{
    // For a 20 x 20 store with levels 20, 10, 5, 2, 1 and a 2 x 2 request, the walk stops at level
    // 3, because level 4 would be 1 texel wide. Level 0 is the answer even when it is already
    // smaller than asked.
    int32_t level = 0;
    while (level + 1 < store.GetMipCount() && std::max(1, store.GetWidth() >> (level + 1)) >= width &&
           std::max(1, store.GetHeight() >> (level + 1)) >= height)
        ++level;
    return level;
}

int32_t Blocks(int32_t texels)
{
    // Rounds up, so a partly filled block counts whole: 5 texels take 2 blocks.
    return (texels + 3) / 4;
}

enum class BlockCopy
{
    kNone,
    kSame,
    kOpaqueAlpha, // an 8-byte colour block after an opaque 8-byte alpha block
};

BlockCopy BlockCopyFor(TextureFormat source, TextureFormat atlas)
{
    // ETC blocks are valid ETC2 colour blocks.
    if (source == atlas || (source == 34 && atlas == 45))
        return BlockCopy::kSame;
    if ((source == 10 && atlas == 12) || ((source == 34 || source == 45) && atlas == 47))
        return BlockCopy::kOpaqueAlpha;
    // No block of this pair can be moved as it is; CopyBlocks then returns and the place stays
    // zero.
    return BlockCopy::kNone;
}

// One level's block rows into the atlas level; false when they would not fit either side.
bool CopyBlockRows(uint8_t* atlasLevel, uint64_t atlasLevelBytes, int32_t atlasPitch, int32_t x, int32_t y, const uint8_t* source,
                   uint64_t sourceBytes, int32_t sourcePitch, int32_t columns, int32_t rows, uint32_t blockBytes, BlockCopy copy)
{
    // With an added alpha block the source has 8 bytes per block while the atlas has 16, so the
    // two sides are measured separately.
    const uint32_t sourceBlockBytes = copy == BlockCopy::kOpaqueAlpha ? 8 : blockBytes;
    // The atlas side is checked up to the last block written. With a pitch of 16 blocks, x = 4, y
    // = 8 and 2 x 2 blocks of 8 bytes, that is (3 * 16 + 3) * 8 = 408 bytes. The 64-bit products
    // keep large sizes from overflowing before the comparison.
    if (columns > sourcePitch || uint64_t(rows) * uint64_t(sourcePitch) * sourceBlockBytes > sourceBytes || x / 4 + columns > atlasPitch ||
        (uint64_t(y / 4 + rows - 1) * uint64_t(atlasPitch) + uint64_t(x / 4 + columns)) * blockBytes > atlasLevelBytes)
        return false;
    for (int32_t row = 0; row < rows; ++row)
    {
        // Dividing by 4 turns texels into blocks and is exact only for multiples of 4. CopyBlocks
        // keeps to that on lower levels; at level 0 the placement must already be aligned.
        uint8_t* target = atlasLevel + (uint64_t(y / 4 + row) * uint64_t(atlasPitch) + uint64_t(x / 4)) * blockBytes;
        const uint8_t* from = source + uint64_t(row) * uint64_t(sourcePitch) * sourceBlockBytes;
        if (copy == BlockCopy::kSame)
        {
            std::memcpy(target, from, size_t(columns) * blockBytes);
            continue;
        }
        // The fixed strides of 16 and 8 rely on CopyBlocks passing 16 block bytes for both atlas
        // formats that lead to kOpaqueAlpha.
        for (int32_t column = 0; column < columns; ++column, target += 16, from += 8)
        {
            std::memset(target, 0xFF, 8);
            std::memcpy(target + 8, from, 8);
        }
    }
    return true;
}

void CopyBlocks(const SharedTextureData& atlas, uint8_t* atlasBytes, int32_t atlasMips, const AtlasPlacement& placement)
{
    const SharedTextureData& source = *placement.store;
    const TextureFormat atlasFormat = atlas.GetTextureFormat(), sourceFormat = source.GetTextureFormat();
    const BlockCopy copy = BlockCopyFor(sourceFormat, atlasFormat);
    if (copy == BlockCopy::kNone)
        return;
    const uint32_t blockBytes = atlasFormat == 12 || atlasFormat == 47 ? 16 : 8;
    const int32_t levels = std::min(atlasMips, source.GetMipCount());
    int32_t x = placement.x, y = placement.y, width = placement.width, height = placement.height;
    int32_t leafWidth = placement.leafWidth, leafHeight = placement.leafHeight;
    int32_t atlasWidth = atlas.GetWidth();
    for (int32_t level = 0; level < levels; ++level)
    {
        // The size of the first `level` levels of the chain is the byte offset where this level
        // starts.
        const uint64_t atlasOffset = GetTextureFormatMipChainSize(atlas.GetWidth(), atlas.GetHeight(), atlasFormat, level);
        const uint64_t sourceOffset = GetTextureFormatMipChainSize(source.GetWidth(), source.GetHeight(), sourceFormat, level);
        // Must come before the subtractions below: they are unsigned and would wrap to a huge
        // remaining size if an offset lay past the end.
        if (sourceOffset >= source.GetDataSize() || atlasOffset >= atlas.GetImageSize())
            return;
        const int32_t sourcePitch = Blocks(std::max(1, source.GetWidth() >> level));
        if (!CopyBlockRows(atlasBytes + atlasOffset, atlas.GetImageSize() - atlasOffset, Blocks(atlasWidth), x, y,
                           source.GetData(sourceOffset), source.GetDataSize() - sourceOffset, sourcePitch, Blocks(width), Blocks(height),
                           blockBytes, copy))
            return;
        x /= 2, y /= 2;
        // Blocks cannot be shifted by part of a block, and a halved leaf must still hold one. A
        // place at x = 8, y = 0 with a 16 x 16 leaf gets level 0 and level 1 (x = 4), then stops
        // at x = 2; its smaller levels stay zero.
        if (x % 4 != 0 || y % 4 != 0 || leafWidth < 8 || leafHeight < 8)
            return;
        leafWidth /= 2, leafHeight /= 2;
        // A level smaller than a block still occupies one, so the sides never go below 4.
        width = std::max(4, width / 2), height = std::max(4, height / 2);
        atlasWidth = std::max(4, atlasWidth / 2);
    }
}
}

void FillUncompressedAtlas(Texture2D& atlas, const AtlasPlacement* placements, size_t count)
{
    SharedTextureData* store = ZeroedAtlasStore(atlas);
    if (store == nullptr)
        return;
    // Shared by all placements: constructed at the first level that needs decoding, then only
    // reformatted.
    Image scratch;
    for (size_t i = 0; i < count; ++i)
    {
        const AtlasPlacement& placement = placements[i];
        if (placement.store == nullptr)
        {
            LogUnreadable(*placement.texture);
            continue;
        }
        // Atlas levels beyond the source's own chain get nothing from it.
        const int32_t levels = std::min(store->GetMipCount(), placement.store->GetMipCount());
        for (int32_t level = 0; level < levels; ++level)
        {
            ImageReference atlasLevel;
            if (!store->GetImageReference(0, level, atlasLevel))
                break;
            const ImageReference target = atlasLevel.ClipImage(placement.x >> level, placement.y >> level, placement.width >> level,
                                                               placement.height >> level);
            // A small place vanishes on low levels: a width of 4 is 0 from level 3 on.
            if (target.width == 0 || target.height == 0)
                continue;
            ImageReference sourceLevel;
            if (placement.store->GetImageReference(0, level, sourceLevel))
            {
                BlitInto(target, sourceLevel);
                continue;
            }
            const int32_t width = std::max(1, placement.width >> level), height = std::max(1, placement.height >> level);
            if (scratch.data == nullptr)
                scratch.Construct(width, height, kScratchFormat, MemLabelId::TempAlloc);
            else
                scratch.Reformat(width, height, kScratchFormat, false);
            // If the extraction fails, the place keeps its zeros at this level and the loop goes
            // on.
            if (placement.store->ExtractLevel(scratch, 2, LargeEnoughLevel(*placement.store, width, height), 0))
                BlitInto(target, scratch);
        }
    }
}

void FillCompressedAtlas(Texture2D& atlas, const AtlasPlacement* placements, size_t count)
{
    SharedTextureData* store = ZeroedAtlasStore(atlas);
    if (store == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
    {
        const AtlasPlacement& placement = placements[i];
        // CopyBlocks reads the source bytes directly, so a store without data is turned away here
        // as well as a missing store. `texture` must be valid in both cases, as its name is
        // logged.
        if (placement.store == nullptr || placement.store->GetData() == nullptr)
            LogUnreadable(*placement.texture);
        else
            CopyBlocks(*store, store->GetDataMutable(), store->GetMipCount(), placement);
    }
}
