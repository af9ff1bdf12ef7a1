// Copies of block-compressed textures, checked against the published block
// shapes and sizes of each format rather than against the device's own tables:
// every region must lie in whole blocks of its level and every buffer row and
// image must hold the blocks the platform writes into it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/metal/MetalTextureCopy.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/tests/ShapeOnlyTexture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// Shapes the engine's own formats never take, only native textures.
constexpr NSUInteger kASTC5x4sRGB = 187, kASTC8x5sRGB = 192, kASTC5x4LDR = 205, kASTC8x5LDR = 210, kASTC12x10LDR = 217, kASTC12x10HDR = 235;

// Sides are in texels and `bytes` covers one whole block. A plain texel counts as a 1x1 block, so
// uncompressed formats go through the same arithmetic as compressed ones.
struct Block
{
    NSUInteger width, height, bytes;
};

// Block width, height and bytes as the formats define them.
const std::map<NSUInteger, Block> kPublishedBlocks = {
    {MTLPixelFormatRG32Uint, {1, 1, 8}},  // a texel as many bytes as the 8-byte blocks
    {MTLPixelFormatEAC_R11Unorm, {4, 4, 8}},      {MTLPixelFormatEAC_RG11Unorm, {4, 4, 16}}, {MTLPixelFormatEAC_RGBA8, {4, 4, 16}},
    {MTLPixelFormatEAC_RGBA8_sRGB, {4, 4, 16}},   {MTLPixelFormatETC2_RGB8, {4, 4, 8}},      {MTLPixelFormatETC2_RGB8_sRGB, {4, 4, 8}},
    {MTLPixelFormatETC2_RGB8A1, {4, 4, 8}},       {MTLPixelFormatASTC_4x4_LDR, {4, 4, 16}},  {kASTC5x4LDR, {5, 4, 16}},
    {kASTC5x4sRGB, {5, 4, 16}},    {kASTC8x5LDR, {8, 5, 16}},  {kASTC8x5sRGB, {8, 5, 16}},
    {kASTC12x10HDR, {12, 10, 16}}, {kASTC12x10LDR, {12, 10, 16}},
    // PVRTC blocks are 8 bytes: 8x4 texels at 2 bits a texel, 4x4 at 4.
    {MTLPixelFormatPVRTC_RGB_2BPP, {8, 4, 8}},    {MTLPixelFormatPVRTC_RGB_2BPP_sRGB, {8, 4, 8}},
    {MTLPixelFormatPVRTC_RGBA_4BPP, {4, 4, 8}},   {MTLPixelFormatPVRTC_RGBA_4BPP_sRGB, {4, 4, 8}},
};

// Rounds up, so a part block counts as a whole one: 10 texels at side 4 give (10 + 3) / 4 = 3
// blocks, and 0 texels give 0. `side` must not be zero.
NSUInteger Blocks(NSUInteger texels, NSUInteger side) { return (texels + side - 1) / side; }

// Whether a region lies in whole blocks of the level, as the platform requires.
::testing::AssertionResult InBlocksOfLevel(const MTLTexture& texture, NSUInteger level, MTLOrigin origin, MTLSize size)
{
    // `at` throws for a format missing from the table, so a format newly used in a checked copy
    // has to be added there first.
    const Block& block = kPublishedBlocks.at(texture.pixelFormat());
    // Each level halves the sides, rounding down, and stops at 1: a side of 20 goes 20, 10, 5, 2,
    // 1.
    const NSUInteger width = std::max<NSUInteger>(texture.width() >> level, 1), height = std::max<NSUInteger>(texture.height() >> level, 1);
    const auto fits = [](NSUInteger at, NSUInteger length, NSUInteger levelLength, NSUInteger side) {
        // The start must be on a block, the end may reach into the padding of the last block but
        // no further, and a length that isn't whole blocks must reach the level's edge. With a
        // level of 10 and blocks of 4, offset 8 takes length 2 (ends at the edge) or 4 (12 is
        // three whole blocks), while length 2 at offset 0 fails.
        return at % side == 0 && at + length <= Blocks(levelLength, side) * side && (length % side == 0 || at + length >= levelLength);
    };
    // The level has to exist as well. Slices and depth aren't looked at here, only the two sides
    // that blocks divide.
    if (level < texture.mipmapLevelCount() && fits(origin.x, size.width, width, block.width) && fits(origin.y, size.height, height, block.height))
        return ::testing::AssertionSuccess();
    // Prints the level's own sides, not the texture's, since those are what the region was
    // measured against.
    return ::testing::AssertionFailure() << size.width << "x" << size.height << " at " << origin.x << "," << origin.y << " of level " << level
                                         << " (" << width << "x" << height << ", blocks " << block.width << "x" << block.height << ")";
}

// Whether the buffer's rows and images hold the region's blocks.
::testing::AssertionResult HoldsBlocks(const MTLTexture& texture, MTLSize size, const MTLBuffer& buffer, NSUInteger bytesPerRow,
                                       NSUInteger bytesPerImage)
{
    const Block& block = kPublishedBlocks.at(texture.pixelFormat());
    // The least a row can be: 10 texels of ETC2 RGB8 are 3 blocks of 8 bytes, so 24 bytes.
    const NSUInteger row = Blocks(size.width, block.width) * block.bytes;
    // Counts rows of blocks, not of texels, and uses the stride given rather than the least one,
    // so padding between rows is part of the image. Ten texel rows at 256 bytes a row need 3 * 256
    // = 768 bytes, not 2560.
    const NSUInteger image = Blocks(size.height, block.height) * bytesPerRow;
    // A zero `bytesPerImage` is accepted as no image stride given. A depth of zero counts as one
    // image, so the buffer's length is still checked for it.
    if (bytesPerRow >= row && (bytesPerImage == 0 || bytesPerImage >= image) && buffer.length() >= image * std::max<NSUInteger>(size.depth, 1))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << size.width << "x" << size.height << " needs rows of " << row << " bytes and " << image
                                         << " bytes an image; given " << bytesPerRow << ", " << bytesPerImage << " in a buffer of "
                                         << buffer.length();
}

// Checks every copy as it is encoded; runs none.
class CheckingBlitEncoder final : public MTLBlitCommandEncoder
{
public:
    // Counts each copy that has a texture on either side. A level copied through a buffer
    // therefore adds two, one out of the source and one into the destination, and a direct blit
    // adds one.
    int copies = 0;
    // The size of the first copy into `target`, in its texels.
    const MTLTexture* target = nullptr;
    // A width of zero means nothing is recorded yet, so later copies into `target` leave the first
    // size alone. It stays zero while `target` is null or is never copied into.
    MTLSize firstInto{};

    MTLDevice* device() const override { return nullptr; }
    void endEncoding() override {}
    void sampleCountersInBuffer(MTLCounterSampleBuffer*, NSUInteger, bool) override {}
    // Copies between two buffers have no block shape to check and don't add to `copies`.
    void copyFromBufferSourceOffsetToBufferDestinationOffsetSize(MTLBuffer*, NSUInteger, MTLBuffer*, NSUInteger, NSUInteger) override {}
    void fillBuffer(MTLBuffer*, NSRange, uint8_t) override {}
    void generateMipmapsForTexture(MTLTexture*) override {}
    void copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
        MTLBuffer* source, NSUInteger, NSUInteger bytesPerRow, NSUInteger bytesPerImage, MTLSize size, MTLTexture* destination, NSUInteger,
        NSUInteger level, MTLOrigin origin, NSUInteger) override
    {
        // The comma operator counts the copy first, whatever the condition then gives, so copies
        // into textures other than `target` are counted too.
        if (++copies, destination == target && firstInto.width == 0)
            firstInto = size;
        // The size is in the texels of the destination, the only texture here, so its blocks
        // decide both the region and the buffer layout. These are EXPECTs, so one bad level
        // doesn't hide the ones after it.
        EXPECT_TRUE(InBlocksOfLevel(*destination, level, origin, size)) << "buffer into the texture";
        EXPECT_TRUE(HoldsBlocks(*destination, size, *source, bytesPerRow, bytesPerImage)) << "buffer into the texture";
    }
    void copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
        MTLTexture* source, NSUInteger, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize size, MTLTexture* destination, NSUInteger,
        NSUInteger destinationLevel, MTLOrigin destinationOrigin) override
    {
        if (++copies, destination == target && firstInto.width == 0)
            firstInto = size;
        // A direct blit has one size for both sides, so that size has to fit the blocks and the
        // level's edge of each texture on its own.
        EXPECT_TRUE(InBlocksOfLevel(*source, sourceLevel, sourceOrigin, size)) << "out of the source";
        EXPECT_TRUE(InBlocksOfLevel(*destination, destinationLevel, destinationOrigin, size)) << "into the destination";
    }
    void copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
        MTLTexture* source, NSUInteger, NSUInteger level, MTLOrigin origin, MTLSize size, MTLBuffer* destination, NSUInteger, NSUInteger bytesPerRow,
        NSUInteger bytesPerImage) override
    {
        // The destination is a buffer, so `firstInto` is left alone; only the source's blocks say
        // how much the buffer must hold.
        ++copies;
        EXPECT_TRUE(InBlocksOfLevel(*source, level, origin, size)) << "texture into the buffer";
        EXPECT_TRUE(HoldsBlocks(*source, size, *destination, bytesPerRow, bytesPerImage)) << "texture into the buffer";
    }
};

// Makes a texture that has only a shape. No device is asked for it, so formats the machine's GPU
// lacks can be tested as well.
std::shared_ptr<MTLTexture> Shape(NSUInteger format, NSUInteger width, NSUInteger height, NSUInteger mips)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat(format), width, height, mips > 1);
    // Set after the factory call so the count is the one asked for and not a full chain: a 16x8
    // texture could have 5 levels, while its case here wants 3.
    descriptor.mipmapLevelCount = mips;
    return std::make_shared<ShapeOnlyTexture>(descriptor, mips);
}

// Both textures get the same sides and level count, so the formats are the only difference between
// them. `what` names the case in a failure.
struct BlockCopyCase
{
    const char* what;
    NSUInteger source, destination;
    NSUInteger width, height, mips;
};

// Formats of one block size copy through a buffer when the destination has no
// view usage, as these shapes have not; equal formats blit.
const BlockCopyCase kBlockCopies[] = {
    {"ETC2 RGB8 into its sRGB twin", MTLPixelFormatETC2_RGB8, MTLPixelFormatETC2_RGB8_sRGB, 16, 8, 3},
    {"EAC R11 into ETC2 RGB8A1, both 8-byte blocks", MTLPixelFormatEAC_R11Unorm, MTLPixelFormatETC2_RGB8A1, 8, 8, 2},
    {"EAC RGBA8 into its sRGB twin", MTLPixelFormatEAC_RGBA8, MTLPixelFormatEAC_RGBA8_sRGB, 8, 8, 2},
    {"EAC RG11 into ASTC 4x4, both 16-byte blocks", MTLPixelFormatEAC_RG11Unorm, MTLPixelFormatASTC_4x4_LDR, 8, 8, 2},
    {"ASTC 5x4 into its sRGB twin", kASTC5x4LDR, kASTC5x4sRGB, 20, 20, 5},
    {"ASTC 8x5, a level of a part block", kASTC8x5sRGB, kASTC8x5LDR, 16, 15, 4},
    {"ASTC 12x10 HDR into LDR", kASTC12x10HDR, kASTC12x10LDR, 24, 30, 3},
    {"PVRTC 4bpp into its sRGB twin", MTLPixelFormatPVRTC_RGBA_4BPP, MTLPixelFormatPVRTC_RGBA_4BPP_sRGB, 32, 16, 2},
    {"PVRTC 2bpp into its sRGB twin", MTLPixelFormatPVRTC_RGB_2BPP, MTLPixelFormatPVRTC_RGB_2BPP_sRGB, 64, 32, 2},
    {"ASTC 5x4 blitted", kASTC5x4LDR, kASTC5x4LDR, 20, 20, 5},
    {"ASTC 8x5 blitted", kASTC8x5LDR, kASTC8x5LDR, 16, 15, 4},
};

// Encodes a copy of every level for each case and lets the encoder check each region as it
// arrives; the test itself adds the number of copies and the log. Many lower levels are smaller
// than a block or end in a part of one: 16x15 in 8x5 blocks goes 16x15, 8x7, 4x3, 2x1.
TEST(MetalBlockFormatCopies, WholeTexturesCopyInWholeBlocksOfTheirFormats)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    ASSERT_NE(metal, nullptr);
    for (const BlockCopyCase& c : kBlockCopies)
    {
        SCOPED_TRACE(c.what);
        // Made anew for each case and before any copy call, so a refusal is charged to the case
        // that caused it.
        LogCapture log;
        CheckingBlitEncoder encoder;
        TextureCopyDescriptor descriptor =
            MakeTextureCopyDescriptor(Shape(c.source, c.width, c.height, c.mips), Shape(c.destination, c.width, c.height, c.mips), 0, false);
        // Takes the same encoder as the copy itself, so any copy it encoded would be counted in
        // the total below.
        PrepareTextureCopyUsages(*metal, encoder, descriptor, 1);
        TextureCopyRegion region;
        region.sliceCount = descriptor.sliceCount;
        region.mipCount = descriptor.mipCount;
        // The region holds the top level's sides, in texels; the source and destination offsets
        // stay at their defaults.
        region.width = int32_t(c.width);
        region.height = int32_t(c.height);
        EXPECT_TRUE(EncodeTextureCopy(*metal, encoder, descriptor, region));
        // Read from the descriptor after preparation, since the route isn't fixed by the table.
        // Through a buffer, 5 levels make 10 copies; blitted, they make 5.
        const int perLevel = descriptor.method == kTextureCopyThroughBuffer ? 2 : 1;
        EXPECT_EQ(encoder.copies, perLevel * int(c.mips)) << "every level copied";
        EXPECT_FALSE(log.Contains("incompatible pixel formats")) << "formats of one block size refused";
    }
}

// A whole copy into a texture of other sides, fitted to the destination,
// takes every block the two hold in common, a destination's last part
// block included, and still lies in whole blocks of both.
TEST(MetalBlockFormatCopies, WholeCopiesFittedToTheDestinationTakeTheBlocksBothHold)
{
    // All textures are square with one level. The expected count is the smaller of the two sides
    // in blocks: 16 texels of ETC2 are 4 blocks and a side of 10 holds 3, so 3 are copied; a
    // source of 2 plain texels has just 2 to give.
    const struct
    {
        const char* what;
        NSUInteger source, sourceSide, destination, destinationSide;
        NSUInteger blocks;  // per side, into the destination's top level
    } cases[] = {
        {"8-byte texels into ETC2 ending in a part block", MTLPixelFormatRG32Uint, 4, MTLPixelFormatETC2_RGB8, 10, 3},
        {"8-byte texels into a larger ETC2", MTLPixelFormatRG32Uint, 2, MTLPixelFormatETC2_RGB8, 10, 2},
        {"ETC2 into a smaller ETC2 ending in a part block", MTLPixelFormatETC2_RGB8, 16, MTLPixelFormatETC2_RGB8, 10, 3},
        {"EAC RG11 into a smaller ASTC 4x4 ending in a part block", MTLPixelFormatEAC_RG11Unorm, 16, MTLPixelFormatASTC_4x4_LDR, 10, 3},
        {"ETC2 into 8-byte texels", MTLPixelFormatETC2_RGB8, 16, MTLPixelFormatRG32Uint, 3, 3},
    };
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    ASSERT_NE(metal, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CheckingBlitEncoder encoder;
        TextureCopyDescriptor descriptor = MakeTextureCopyDescriptor(Shape(c.source, c.sourceSide, c.sourceSide, 1),
                                                                     Shape(c.destination, c.destinationSide, c.destinationSide, 1), 0, false);
        PrepareTextureCopyUsages(*metal, encoder, descriptor, 1);
        // Read after preparation, so it is the texture the descriptor holds by then. Without it
        // `firstInto` would stay zero and the block counts below would fail.
        encoder.target = descriptor.destination.get();
        TextureCopyRegion region;
        region.sliceCount = descriptor.sliceCount;
        region.mipCount = descriptor.mipCount;
        // Starts as the whole source in the source's own texels, which may be more than the
        // destination holds until the next call fits it.
        region.width = region.height = int32_t(c.sourceSide);
        FitCopyIntoDestination(descriptor, region);
        EXPECT_TRUE(EncodeTextureCopy(*metal, encoder, descriptor, region));
        const Block& block = kPublishedBlocks.at(descriptor.destination->pixelFormat());
        // Compared in blocks because a last part block may be given either by its texels or by its
        // full side: 10 and 12 texels are both 3 blocks of 4.
        EXPECT_EQ(Blocks(encoder.firstInto.width, block.width), c.blocks);
        EXPECT_EQ(Blocks(encoder.firstInto.height, block.height), c.blocks);
    }
}

// The copy made when a texture is remade with another usage takes every level.
TEST(MetalBlockFormatCopies, RemadeTexturesCopyEveryLevelInWholeBlocks)
{
    // Six levels take 40 down to 1 (40, 20, 10, 5, 2, 1), so every format here meets levels that
    // end in a part block. The cast gives the list a single element type.
    for (NSUInteger format : {kASTC5x4LDR, kASTC8x5sRGB, kASTC12x10LDR, NSUInteger(MTLPixelFormatETC2_RGB8)})
    {
        SCOPED_TRACE(format);
        CheckingBlitEncoder encoder;
        const std::shared_ptr<MTLTexture> texture = Shape(format, 40, 40, 6);
        // The second texture is a temporary that lives until the end of this statement, long
        // enough for the call to encode its copies.
        CopyAllTextureSubresources(encoder, *texture, *Shape(format, 40, 40, 6));
        EXPECT_EQ(encoder.copies, 6);
    }
}
}  // namespace

// A region copy lies in whole blocks of both textures: it starts on a block
// and ends on one or at the level's edge. Any other is refused before Metal
// sees it, which would take it for a fault of the whole command buffer.
TEST(MetalBlockFormatCopies, RegionsOffTheBlocksOfEitherTextureAreRefused)
{
    // `x` and `y` start the region in the source, the destination pair starts it in the other
    // texture, and the extent is shared. `inside` is the answer expected.
    const struct
    {
        const char* what;
        NSUInteger format, side;
        int32_t x, y, width, height, destinationX, destinationY;
        bool inside;
    } cases[] = {
        {"whole blocks", MTLPixelFormatETC2_RGB8, 8, 4, 4, 4, 4, 0, 0, true},
        {"the whole level", MTLPixelFormatETC2_RGB8, 8, 0, 0, 8, 8, 0, 0, true},
        {"up to the edge of a level of part blocks", MTLPixelFormatETC2_RGB8, 10, 8, 8, 2, 2, 8, 8, true},
        {"a level's last part block into the middle of another", MTLPixelFormatETC2_RGB8, 10, 8, 8, 2, 2, 0, 0, false},
        {"a source column off the blocks", MTLPixelFormatETC2_RGB8, 8, 2, 0, 4, 4, 0, 0, false},
        {"a source row off the blocks", MTLPixelFormatETC2_RGB8, 8, 0, 1, 4, 4, 0, 0, false},
        {"a destination column off the blocks", MTLPixelFormatETC2_RGB8, 8, 0, 0, 4, 4, 2, 0, false},
        {"a destination row off the blocks", MTLPixelFormatETC2_RGB8, 8, 0, 0, 4, 4, 0, 3, false},
        {"a part block short of the edge", MTLPixelFormatETC2_RGB8, 8, 0, 0, 2, 4, 0, 0, false},
        {"ASTC 5x4 blocks", kASTC5x4LDR, 20, 5, 4, 5, 8, 10, 0, true},
        {"ASTC 5x4 off a block column", kASTC5x4LDR, 20, 4, 4, 5, 4, 0, 0, false},
        {"ASTC 5x4 a row of part blocks", kASTC5x4LDR, 20, 5, 0, 5, 5, 0, 0, false},
        {"plain texels anywhere", MTLPixelFormatRGBA8Unorm, 8, 3, 1, 3, 5, 1, 2, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both textures have the same format and side, so a refusal can only come from where the
        // region lies.
        TextureCopyDescriptor descriptor =
            MakeTextureCopyDescriptor(Shape(c.format, c.side, c.side, 1), Shape(c.format, c.side, c.side, 1), 0, true);
        TextureCopyRegion region;
        region.sourceX = c.x;
        region.sourceY = c.y;
        region.destinationX = c.destinationX;
        region.destinationY = c.destinationY;
        region.width = c.width;
        region.height = c.height;
        region.sliceCount = region.mipCount = 1;
        // No encoder takes part: the answer comes from the shapes alone. In a level of 10, a 2x2
        // region at 8,8 ends at the source's edge, but at 0,0 of the destination it would end at
        // 2, neither on a block nor at the edge, so it is refused. ASTC 5x4 refuses a height of 5
        // at row 0 of 20 for the same reason.
        EXPECT_EQ(RegionInsideTextures(descriptor, region), c.inside);
    }
}
