/*
 * Packs several textures into one atlas with power-of-two sides and reports where each landed, as
 * rectangles in fractions of the atlas size. PackTexturesIntoAtlas sets aside nulls and duplicates
 * and passes the rest to PackTexturesCore, which chooses a format, estimates a size, and then
 * grows the atlas or shrinks the textures until PlaceAll fits them. Only after that is the atlas
 * initialised again and filled, with the shared stores of the sources retained meanwhile.
 * ApplyPackedAtlas runs last, on request.
 */
#include "graphics/textures/TextureAtlas.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/log/Log.h"
#include "core/math/Rectf.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureAtlasPacking.h"
#include "graphics/textures/TextureAtlasTexels.h"
#include "graphics/textures/TextureFormat.h"

namespace
{
// Texture formats the atlas can keep.
constexpr int32_t kARGB16 = 2;
constexpr int32_t kRGBA32 = 4;
constexpr int32_t kDXT1 = 10;
constexpr int32_t kDXT5 = 12;
constexpr int32_t kRGBA16 = 13;
constexpr int32_t kETC = 34;
constexpr int32_t kETC2RGB = 45;
constexpr int32_t kETC2RGBA = 47;
// The graphics formats that sample the two 16-bit texture formats.
constexpr GraphicsFormat kARGB16GraphicsFormat = 67;
constexpr GraphicsFormat kRGBA16GraphicsFormat = 66;
constexpr int32_t kMaximumReductions = 100;

struct PackSize
{
    int32_t width, height;
};

int32_t TextureFormatOf(const Texture2D& texture)
{
    const SharedTextureData* store = texture.GetSharedTextureData();
    return store != nullptr ? store->GetTextureFormat() : texture.GetTextureFormat();
}

bool IsOneOf(int32_t value, std::initializer_list<int32_t> values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// A side above the largest is halved until it fits (the last half taken).
int32_t FitSide(int32_t size, int32_t largest, bool& reduced)
{
    if (size <= largest || size <= 4)
        return size;
    int32_t value = size, half = value / 2;
    // For a size of 5000 and a limit of 1024 the halves are 2500, 1250 and 625, and 625 is
    // returned.
    while (half > largest && value > 9)
        value = half, half = value / 2;
    reduced = true;
    return half;
}

int32_t PowerOfTwoAtLeast(uint64_t value, int32_t largest)
{
    // Zero counts as 1. The cap comes after rounding up, so 300 gives 512, or 256 when the largest
    // is 256; the result is a power of two as long as the largest is one.
    return static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(largest), std::bit_ceil(std::max<uint64_t>(value, 1))));
}

// Descending by area, by width then height, or by height then width; ties keep input order.
void SortForAttempt(std::vector<int32_t>& order, const std::vector<PackSize>& sizes, int32_t key)
{
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const PackSize& l = sizes[size_t(a)];
        const PackSize& r = sizes[size_t(b)];
        // The area is formed in 64 bits because 65536 x 65536 does not fit in an int32_t.
        if (key == 0)
            return int64_t(l.width) * l.height > int64_t(r.width) * r.height;
        if (key == 1)
            return l.width != r.width ? l.width > r.width : l.height > r.height;
        return l.height != r.height ? l.height > r.height : l.width > r.width;
    });
}

// A tree that holds every size, tried in the three orders; null when none fits.
AtlasPackNode* PlaceAll(const std::vector<PackSize>& sizes, int32_t width, int32_t height, bool alignTo4, int32_t padding,
                        std::vector<int32_t>& order, std::vector<AtlasPackNode*>& leaves)
{
    const float pad = static_cast<float>(padding);
    for (int32_t key = 0; key < 3; ++key)
    {
        // Each order starts with an empty tree, and a failed one is freed before the next. The
        // caller must free the root that is returned, after it has read the leaves.
        AtlasPackNode* root = AtlasPackNode::NewRoot(static_cast<float>(width), static_cast<float>(height));
        SortForAttempt(order, sizes, key);
        bool placed = true;
        for (int32_t index : order)
        {
            float w = static_cast<float>(sizes[size_t(index)].width), h = static_cast<float>(sizes[size_t(index)].height);
            // Leaves are stored by texture index, not by sorted position, so they line up with
            // sizes in all three orders.
            leaves[size_t(index)] = root->Insert(w, h, alignTo4, false, pad, pad);
            if (leaves[size_t(index)] == nullptr)
            {
                placed = false;
                break;
            }
        }
        if (placed)
            return root;
        AtlasPackNode::Free(root);
    }
    return nullptr;
}

// Only the two 16-bit formats depend on device support here. kARGB16 is tried first even when the
// sources were kRGBA16, then kRGBA16, then kRGBA32.
int32_t FinalAtlasFormat(int32_t format)
{
    if (format != kARGB16 && format != kRGBA16)
        return format;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.IsFormatSupported(kARGB16GraphicsFormat, kUsageSample, 0))
        return kARGB16;
    return caps.IsFormatSupported(kRGBA16GraphicsFormat, kUsageSample, 0) ? kRGBA16 : kRGBA32;
}
}

// Folds the source formats together one at a time. kRGBA32 is final: the default case returns it
// whatever comes next. kDXT1 followed by kDXT5 gives kDXT5, and so does the reverse, while kDXT1
// followed by kETC gives kRGBA32. Of the two 16-bit formats the first one met is kept.
int32_t MergeAtlasTextureFormat(int32_t atlasFormat, int32_t next)
{
    switch (atlasFormat)
    {
        case kARGB16:
        case kRGBA16:
            return IsOneOf(next, {kARGB16, kRGBA16}) ? atlasFormat : kRGBA32;
        case kDXT1:
            return IsOneOf(next, {kDXT1, kDXT5}) ? next : kRGBA32;
        case kDXT5:
            return IsOneOf(next, {kDXT1, kDXT5}) ? kDXT5 : kRGBA32;
        case kETC:
            return IsOneOf(next, {kETC, kETC2RGB, kETC2RGBA}) ? next : kRGBA32;
        case kETC2RGB:
            return IsOneOf(next, {kETC, kETC2RGB}) ? kETC2RGB : next == kETC2RGBA ? kETC2RGBA : kRGBA32;
        case kETC2RGBA:
            return IsOneOf(next, {kETC, kETC2RGB, kETC2RGBA}) ? kETC2RGBA : kRGBA32;
        default:
            return kRGBA32;
    }
}

// Needs at least one texture and no null pointers, since the first is read at once. Returns false
// when repeated shrinking does not help or the atlas cannot be initialised; in the second case the
// rectangles have already been written.
bool PackTexturesCore(Texture2D& atlas, int32_t maximumSize, size_t count, Texture2D* const* textures, Rectf* rectangles, int32_t padding)
{
    // The limit is rounded up to a power of two and is at least 8: 1000 becomes 1024 and 3 becomes
    // 8. The clamp first turns zero and negative limits into 1.
    const int32_t largest = std::max(8, PowerOfTwoAtLeast(static_cast<uint64_t>(std::clamp(maximumSize, 1, 1 << 30)), 1 << 30));

    int32_t format = TextureFormatOf(*textures[0]);
    if (!IsOneOf(format, {kARGB16, kDXT1, kDXT5, kRGBA16, kETC, kETC2RGB, kETC2RGBA}))
        format = kRGBA32;
    std::vector<PackSize> sizes(count);
    size_t withMips = 0;
    for (size_t i = 0; i < count; ++i)
    {
        bool reduced = false;
        sizes[i] = {FitSide(textures[i]->GetImageWidth(), largest, reduced), FitSide(textures[i]->GetImageHeight(), largest, reduced)};
        // Set before the merge below, which keeps kRGBA32 whatever the remaining formats are.
        if (reduced)
            format = kRGBA32;
        format = MergeAtlasTextureFormat(format, TextureFormatOf(*textures[i]));
        withMips += textures[i]->HasMipmaps() ? 1 : 0;
    }
    const bool atlasMips = withMips != 0;
    // A block format is given up when only some sources have mips, or when mips are combined with
    // padding. Other formats stay as they are.
    if ((withMips != 0 && withMips != count) || (atlasMips && padding > 0))
        format = IsBlockCompressedTextureFormat(format) ? kRGBA32 : format;

    uint64_t area = 0;
    int32_t widest = 0, tallest = 0;
    for (const PackSize& size : sizes)
    {
        area += uint64_t(size.width) * uint64_t(size.height);
        widest = std::max(widest, size.width), tallest = std::max(tallest, size.height);
    }
    // The first guess is roughly square and no narrower than the widest texture, up to the limit.
    // Four 100x100 textures have an area of 40000 and a root of 200, so the width is 256; 40000 /
    // 256 is 156, so the height is 256 as well.
    int32_t width = PowerOfTwoAtLeast(std::max<uint64_t>(uint64_t(widest), uint64_t(std::sqrt(double(area)))), largest);
    int32_t height = PowerOfTwoAtLeast(std::max<uint64_t>(uint64_t(tallest), area / uint64_t(width)), largest);

    std::vector<int32_t> order(count);
    std::vector<AtlasPackNode*> leaves(count);
    int32_t reductions = 0;
    AtlasPackNode* root = nullptr;
    while ((root = PlaceAll(sizes, width, height, IsBlockCompressedTextureFormat(format), padding, order, leaves)) == nullptr)
    {
        if (width != largest || height != largest)
        {
            // The sides grow in turn: 256x256 becomes 256x512, then 512x512. Once one side is at
            // the limit only the other grows. Both sides and the limit are powers of two, so
            // doubling cannot step past it.
            if (width == largest || (height != largest && width >= height))
                height *= 2;
            else
                width *= 2;
            continue;
        }
        // The atlas is at its limit, so the textures lose a quarter of each side: 300x200 becomes
        // 225x150. One with a side of 4 or less keeps its size.
        for (PackSize& size : sizes)
            if (size.width > 4 && size.height > 4)
                size = {size.width * 3 / 4, size.height * 3 / 4};
        // Leaving the block format also ends the alignment to 4 in the next PlaceAll.
        if (IsBlockCompressedTextureFormat(format))
            format = kRGBA32;
        // Bounds the loop, because textures that can shrink no further would fail the same way
        // forever. No tree is held at this point.
        if (++reductions == kMaximumReductions)
            return false;
    }

    std::vector<AtlasPlacement> placements;
    placements.reserve(count);
    const float atlasWidth = static_cast<float>(width), atlasHeight = static_cast<float>(height);
    for (int32_t index : order)
    {
        const AtlasPackNode& leaf = *leaves[size_t(index)];
        const PackSize& size = sizes[size_t(index)];
        const float x = leaf.x, y = leaf.y;
        // The sides come from the texture's own size, not from the leaf. At x 64 in an atlas 512
        // wide, a texture 128 wide starts at 0.125 and gets a width of 192/512 - 64/512 = 0.25.
        rectangles[index] = {x / atlasWidth, y / atlasHeight, (x + float(size.width)) / atlasWidth - x / atlasWidth,
                             (y + float(size.height)) / atlasHeight - y / atlasHeight};
        SharedTextureData* store = textures[index]->GetSharedTextureData();
        // Held across the re-initialisation: the atlas may be one of its own sources.
        if (store != nullptr)
            store->Retain();
        placements.push_back({textures[index], store, static_cast<int32_t>(x), static_cast<int32_t>(y), size.width, size.height,
                              static_cast<int32_t>(leaf.width), static_cast<int32_t>(leaf.height)});
    }
    // The placements hold copies of the leaf positions and sizes, so the tree is not needed for
    // filling.
    AtlasPackNode::Free(root);

    format = FinalAtlasFormat(format);
    const bool made = atlas.InitTexture(width, height, format, atlasMips ? uint32_t(kTextureCreateMipChain) : 0u, 1, atlasMips ? -1 : 1, nullptr, 2);
    if (!made)
        LogFormat(kLogError, "Unable to init atlas texture");
    else if (IsBlockCompressedTextureFormat(format))
        FillCompressedAtlas(atlas, placements.data(), placements.size());
    else
        FillUncompressedAtlas(atlas, placements.data(), placements.size());
    // Runs after a failed initialisation too, so each Retain above is matched by one Release.
    for (const AtlasPlacement& placement : placements)
        if (placement.store != nullptr)
            const_cast<SharedTextureData*>(placement.store)->Release();
    return made;
}

bool PackTexturesIntoAtlas(Texture2D& atlas, int32_t maximumAtlasSize, Texture2D* const* textures, size_t count, Rectf* rectangles,
                           int32_t padding, bool apply, bool makeNoLongerReadable)
{
    // A negative padding would let rectangles overlap and run past the atlas.
    if (padding < 0)
        return false;
    const int32_t usable = std::min(maximumAtlasSize, GetGraphicsCaps().maxTextureSize);

    std::vector<Texture2D*> distinct;
    // An index of -1 marks a null texture, which ends up with an empty rectangle.
    std::vector<int32_t> distinctIndex(count, -1);
    for (size_t i = 0; i < count; ++i)
    {
        if (textures[i] == nullptr)
            continue;
        auto found = std::find(distinct.begin(), distinct.end(), textures[i]);
        // Computed before push_back, which may invalidate the iterator. For a new texture the
        // distance to the end is the slot it is about to take, so inputs A, B, A get 0, 1, 0.
        distinctIndex[i] = static_cast<int32_t>(found - distinct.begin());
        if (found == distinct.end())
            distinct.push_back(textures[i]);
    }
    // Results are collected here first, so a failed pack leaves the caller's rectangles unchanged.
    std::vector<Rectf> packed(distinct.size());
    // With no usable texture the packing is skipped and the call still succeeds, including the
    // apply step.
    if (!distinct.empty() && !PackTexturesCore(atlas, usable, distinct.size(), distinct.data(), packed.data(), padding))
        return false;
    for (size_t i = 0; i < count; ++i)
        rectangles[i] = distinctIndex[i] < 0 ? Rectf{} : packed[size_t(distinctIndex[i])];

    if (apply)
        ApplyPackedAtlas(atlas, makeNoLongerReadable);
    return true;
}

void ApplyPackedAtlas(Texture2D& atlas, bool makeNoLongerReadable)
{
    // Decided by the format the atlas ended up with, which can differ from that of its sources.
    if (!IsBlockCompressedTextureFormat(TextureFormatOf(atlas)))
        atlas.RebuildMipMaps();
    // Done before AwakeFromLoad, so that call already finds the texture marked.
    if (makeNoLongerReadable)
        atlas.MarkNonReadable();
    atlas.AwakeFromLoad(0);
}
