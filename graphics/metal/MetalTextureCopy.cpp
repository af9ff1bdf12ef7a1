#include "graphics/metal/MetalTextureCopy.h"

#include <algorithm>
#include <cstdint>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// A copy that leaves part of a level out, which PVRTC blocks cannot express.
bool IsPartial(const MTLTexture& texture, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return !(x <= 0 && y <= 0 && width >= int32_t(texture.width() >> mip) && height >= int32_t(texture.height() >> mip));
}

bool EncodeThroughBuffer(MTLDevice& device, MTLBlitCommandEncoder& encoder, const TextureCopyDescriptor& d, const TextureCopyRegion& r)
{
    MTLTexture& source = *d.source;
    MTLTexture& destination = *d.destination;
    const uint32_t sourcePixel = GetMetalFormatPixelSize(source.pixelFormat());
    const uint32_t destinationPixel = GetMetalFormatPixelSize(destination.pixelFormat());
    if (sourcePixel != destinationPixel)
    {
        LogFormat(kLogError, "Data size for textures with incompatible pixel formats should match\n");
        return false;
    }
    // Depth and stencil lie in planes of their own, which a buffer takes one at
    // a time in bytes of their own: one copy of the whole texel takes neither.
    if (source.pixelFormat() == MTLPixelFormatDepth32Float_Stencil8 || destination.pixelFormat() == MTLPixelFormatDepth32Float_Stencil8)
    {
        LogFormat(kLogError, "Metal: CopyTexture cannot copy a depth and stencil texture into or out of another format\n");
        return false;
    }
    // Levels never shrink below the minimum sizes; ASTC blocks may be taller
    // or shorter than wide, so heights have their own.
    const uint64_t sourceMin = GetMetalFormatMinSize(source.pixelFormat());
    const uint64_t destinationMin = GetMetalFormatMinSize(destination.pixelFormat());
    const uint64_t sourceMinHeight = GetMetalFormatBlockHeight(source.pixelFormat());
    const uint64_t destinationMinHeight = GetMetalFormatBlockHeight(destination.pixelFormat());
    const MetalBlockShape sourceBlock = GetMetalFormatBlockShape(source.pixelFormat());
    const MetalBlockShape destinationBlock = GetMetalFormatBlockShape(destination.pixelFormat());
    const auto levelSize = [&](int32_t mip) {
        return MTLSizeMake(NSUInteger(std::max<int64_t>(r.width >> mip, int64_t(sourceMin))),
                           NSUInteger(std::max<int64_t>(r.height >> mip, int64_t(sourceMinHeight))), NSUInteger(std::max(r.depth >> mip, 1)));
    };
    // Each level's rows in whole blocks of its own width: halving the top
    // level's pitch misses once a side is odd.
    const auto rowBytesOf = [&](const MTLSize& size) {
        return (uint64_t(size.width) + sourceBlock.width - 1) / sourceBlock.width * sourcePixel;
    };
    const auto imageBytesOf = [&](const MTLSize& size) {
        return rowBytesOf(size) * ((uint64_t(size.height) + sourceBlock.height - 1) / sourceBlock.height);
    };
    // A volume's planes go through the buffer in one copy each level; the top level is the largest.
    const MTLSize top = levelSize(0);
    std::shared_ptr<MTLBuffer> buffer = NewMetalBuffer(device, nullptr, imageBytesOf(top) * uint64_t(top.depth), 0);
    if (buffer == nullptr)
        return false;
    // The same blocks, counted in the destination's texels.
    const auto inDestination = [&](int32_t value, int32_t mip, uint64_t sourceSide, uint64_t destinationSide, uint64_t destinationFloor) {
        const uint64_t converted = (uint64_t(value) * destinationSide + sourceSide - 1) / sourceSide;
        return NSUInteger(std::max<uint64_t>(converted >> mip, destinationFloor));
    };
    const int32_t mips = ClampCopyMipCount(r.mipCount, r.sourceMip, int32_t(source.mipmapLevelCount()), r.destinationMip,
                                           int32_t(destination.mipmapLevelCount()));
    for (int32_t mip = 0; mip < mips; ++mip)
    {
        const MTLSize size = levelSize(mip);
        const uint64_t bytesPerRow = rowBytesOf(size), bytesPerImage = imageBytesOf(size);
        const MTLSize destinationSize =
            MTLSizeMake(inDestination(r.width, mip, sourceBlock.width, destinationBlock.width, destinationMin),
                        inDestination(r.height, mip, sourceBlock.height, destinationBlock.height, destinationMinHeight), size.depth);
        for (int32_t slice = 0; slice < r.sliceCount; ++slice)
        {
            encoder.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
                &source, NSUInteger(r.sourceSlice + slice), NSUInteger(r.sourceMip + mip),
                MTLOriginMake(NSUInteger(r.sourceX >> mip), NSUInteger(r.sourceY >> mip), NSUInteger(r.sourceZ >> mip)), size, buffer.get(), 0,
                bytesPerRow, bytesPerImage);
            encoder.copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
                buffer.get(), 0, bytesPerRow, bytesPerImage, destinationSize, &destination, NSUInteger(r.destinationSlice + slice),
                NSUInteger(r.destinationMip + mip),
                MTLOriginMake(NSUInteger(r.destinationX >> mip), NSUInteger(r.destinationY >> mip), NSUInteger(r.destinationZ >> mip)), 0);
        }
    }
    return true;
}

// A rectangle of a level's texels, sides rounded up to whole blocks as the
// last blocks of a level are.
bool RectangleInsideLevel(const MTLTexture& texture, int32_t mip, int32_t slice, int64_t x, int64_t y, int64_t z, uint64_t width,
                          uint64_t height)
{
    if (mip < 0 || NSUInteger(mip) >= texture.mipmapLevelCount() || slice < 0 || uint32_t(slice) >= GetTextureSliceCount(texture) || x < 0 ||
        y < 0 || width == 0 || height == 0 || z < 0 || uint64_t(z) >= std::max<uint64_t>(uint64_t(texture.depth()) >> mip, 1))
        return false;
    const auto blocksUp = [](NSUInteger side, uint32_t block) {
        block = std::max<uint32_t>(block, 1);
        return (uint64_t(std::max<NSUInteger>(side, 1)) + block - 1) / block * block;
    };
    const MTLPixelFormat format = texture.pixelFormat();
    // Blocks are copied whole: a side starts on a block and ends on one or at the level's edge.
    const MetalBlockShape block = GetMetalFormatBlockShape(format);
    const auto onBlocks = [](int64_t at, uint64_t length, NSUInteger levelSide, uint32_t side) {
        side = std::max<uint32_t>(side, 1);
        return uint64_t(at) % side == 0 && (length % side == 0 || uint64_t(at) + length >= uint64_t(std::max<NSUInteger>(levelSide, 1)));
    };
    return uint64_t(x) + width <= blocksUp(texture.width() >> mip, GetMetalFormatMinSize(format)) &&
           uint64_t(y) + height <= blocksUp(texture.height() >> mip, GetMetalFormatBlockHeight(format)) &&
           onBlocks(x, width, texture.width() >> mip, block.width) && onBlocks(y, height, texture.height() >> mip, block.height);
}

// Every level and slice of the texture, seen in another format.
std::shared_ptr<MTLTexture> ViewInFormat(MTLTexture& texture, MTLPixelFormat format)
{
    return texture.newTextureViewWithPixelFormatTextureTypeLevelsSlices(format, texture.textureType(), NSRange{0, texture.mipmapLevelCount()},
                                                                        NSRange{0, GetTextureSliceCount(texture)});
}

void EncodeBlit(MTLBlitCommandEncoder& encoder, const TextureCopyDescriptor& d, const TextureCopyRegion& r)
{
    const int32_t mips = ClampCopyMipCount(r.mipCount, r.sourceMip, int32_t(d.source->mipmapLevelCount()), r.destinationMip,
                                           int32_t(d.destination->mipmapLevelCount()));
    for (int32_t slice = 0; slice < r.sliceCount; ++slice)
        for (int32_t mip = 0; mip < mips; ++mip)
            encoder.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
                d.source.get(), NSUInteger(r.sourceSlice + slice), NSUInteger(r.sourceMip + mip),
                MTLOriginMake(NSUInteger(r.sourceX >> mip), NSUInteger(r.sourceY >> mip), NSUInteger(r.sourceZ >> mip)),
                MTLSizeMake(NSUInteger(std::max(r.width >> mip, d.minimumSize)), NSUInteger(std::max(r.height >> mip, d.minimumHeight)),
                            NSUInteger(std::max(r.depth >> mip, 1))),
                d.destination.get(), NSUInteger(r.destinationSlice + slice), NSUInteger(r.destinationMip + mip),
                MTLOriginMake(NSUInteger(r.destinationX >> mip), NSUInteger(r.destinationY >> mip), NSUInteger(r.destinationZ >> mip)));
}
}  // namespace

int32_t ChooseTextureCopyMethod(MTLPixelFormat source, MTLPixelFormat destination, bool plainCopy)
{
    if (source == destination)
        return kTextureCopyBlit;
    if (!AreFormatsCopyCompatible(source, destination))
        return kTextureCopyThroughBuffer;
    return IsBlitConvertibleFormat(destination) && !plainCopy ? kTextureCopyDraw : kTextureCopyBlit;
}

TextureCopyDescriptor MakeTextureCopyDescriptor(std::shared_ptr<MTLTexture> source, std::shared_ptr<MTLTexture> destination,
                                                TextureID destinationId, bool plainCopy)
{
    TextureCopyDescriptor descriptor;
    descriptor.destinationId = destinationId;
    if (source != nullptr && destination != nullptr)
    {
        descriptor.sliceCount = int32_t(std::min(GetTextureSliceCount(*source), GetTextureSliceCount(*destination)));
        descriptor.mipCount = int32_t(std::min(source->mipmapLevelCount(), destination->mipmapLevelCount()));
        descriptor.minimumSize = int32_t(GetMetalFormatMinSize(source->pixelFormat()));
        descriptor.minimumHeight = int32_t(GetMetalFormatBlockHeight(source->pixelFormat()));
        descriptor.method = ChooseTextureCopyMethod(source->pixelFormat(), destination->pixelFormat(), plainCopy);
    }
    descriptor.source = std::move(source);
    descriptor.destination = std::move(destination);
    return descriptor;
}

int32_t ClampCopyMipCount(int32_t mipCount, int32_t sourceMip, int32_t sourceLevels, int32_t destinationMip, int32_t destinationLevels)
{
    return std::max(std::min({mipCount, sourceLevels - sourceMip, destinationLevels - destinationMip}), 0);
}

void PrepareTextureCopyUsages(MTLDevice& device, MTLBlitCommandEncoder& encoder, TextureCopyDescriptor& d, uint64_t frame)
{
    const bool sameFormat = d.source->pixelFormat() == d.destination->pixelFormat();
    if (d.method != kTextureCopyDraw && sameFormat)
        return;
    if (d.method == kTextureCopyDraw && d.sliceCount == 0 && d.mipCount == 0 && d.source->textureType() == MTLTextureType2D)
        return;
    const auto ensureUsage = [&](std::shared_ptr<MTLTexture>& texture, MTLTextureUsage usage, bool isDestination) {
        if ((texture->usage() & usage) != 0)
            return;
        std::shared_ptr<MTLTexture> copy = NewTextureLike(device, *texture, usage, -1);
        if (copy == nullptr)
            return;
        CopyAllTextureSubresources(encoder, *texture, *copy);
        // A copy rebound to the id goes back to the heap with the id's versions;
        // one made for this copy alone has no one to give it back later (the
        // command buffer keeps it while the GPU copies).
        if (isDestination && d.destinationId != 0)
            ReplaceTextureObject(d.destinationId, texture.get(), copy, frame);
        else
            ReleaseHeapTexture(copy.get());
        texture = std::move(copy);
    };
    if (d.method == kTextureCopyBlit)
    {
        // A replacement would part the id from the texture others hold (a render
        // surface goes on drawing into the old one).
        if ((d.destination->usage() & MTLTextureUsagePixelFormatView) == 0)
        {
            // Texels of a known size, the same bytes in either format, go through a
            // buffer. No buffer copy takes a multisampled texture's samples.
            const uint32_t pixelSize = GetMetalFormatPixelSize(d.source->pixelFormat());
            if (pixelSize != 0 && pixelSize == GetMetalFormatPixelSize(d.destination->pixelFormat()) && d.source->sampleCount() <= 1 &&
                d.destination->sampleCount() <= 1)
            {
                d.method = kTextureCopyThroughBuffer;
                return;
            }
            // A multisampled target keeps its samples: the source, in the
            // destination's format, blits into every one of them.
            if (d.destination->sampleCount() > 1)
            {
                ensureUsage(d.source, MTLTextureUsagePixelFormatView, false);
                if (std::shared_ptr<MTLTexture> view = ViewInFormat(*d.source, d.destination->pixelFormat()))
                    d.source = std::move(view);
                return;
            }
        }
        ensureUsage(d.destination, MTLTextureUsagePixelFormatView, true);
        // Every level: a copy may go into a level past the source's count.
        if (std::shared_ptr<MTLTexture> view = ViewInFormat(*d.destination, d.source->pixelFormat()))
            d.destination = std::move(view);
        return;
    }
    ensureUsage(d.source, MTLTextureUsagePixelFormatView, false);
    ensureUsage(d.destination, MTLTextureUsageRenderTarget, true);
}

void FitCopyIntoDestination(const TextureCopyDescriptor& descriptor, TextureCopyRegion& region)
{
    if (descriptor.source == nullptr || descriptor.destination == nullptr)
        return;
    const MetalBlockShape from = GetMetalFormatBlockShape(descriptor.source->pixelFormat());
    const MetalBlockShape to = GetMetalFormatBlockShape(descriptor.destination->pixelFormat());
    const int32_t shift = std::clamp(region.destinationMip, 0, 31);
    // The destination's side in the source's texels, as the copy converts it:
    // a level ending in a part block still holds that block, and a side cut
    // inside a block would leave the copy in no whole blocks of the source.
    const auto held = [shift](NSUInteger side, uint32_t sourceBlock, uint32_t destinationBlock) {
        const uint64_t texels = std::max<uint64_t>(uint64_t(side) >> shift, 1);
        destinationBlock = std::max<uint32_t>(destinationBlock, 1);
        const uint64_t blocks = (texels + destinationBlock - 1) / destinationBlock;
        return int32_t(std::min<uint64_t>(blocks * std::max<uint32_t>(sourceBlock, 1), INT32_MAX));
    };
    region.width = std::min(region.width, held(descriptor.destination->width(), from.width, to.width));
    region.height = std::min(region.height, held(descriptor.destination->height(), from.height, to.height));
    region.depth = std::min(region.depth, held(descriptor.destination->depth(), 1, 1));
}

bool RegionInsideTextures(const TextureCopyDescriptor& descriptor, const TextureCopyRegion& region)
{
    if (region.width <= 0 || region.height <= 0)
        return false;
    const MetalBlockShape from = GetMetalFormatBlockShape(descriptor.source->pixelFormat());
    const MetalBlockShape to = GetMetalFormatBlockShape(descriptor.destination->pixelFormat());
    const auto inDestination = [](int32_t value, uint32_t sourceSide, uint32_t destinationSide) {
        sourceSide = std::max<uint32_t>(sourceSide, 1);
        return (uint64_t(value) * destinationSide + sourceSide - 1) / sourceSide;
    };
    return RectangleInsideLevel(*descriptor.source, region.sourceMip, region.sourceSlice, region.sourceX, region.sourceY, region.sourceZ,
                                uint64_t(region.width), uint64_t(region.height)) &&
           RectangleInsideLevel(*descriptor.destination, region.destinationMip, region.destinationSlice, region.destinationX,
                                region.destinationY, region.destinationZ, inDestination(region.width, from.width, to.width),
                                inDestination(region.height, from.height, to.height));
}

bool IsRefusedPVRTCSubregion(const TextureCopyDescriptor& d, const TextureCopyRegion& r)
{
    if ((IsPVRTCMetalFormat(d.source->pixelFormat()) && IsPartial(*d.source, r.sourceMip, r.sourceX, r.sourceY, r.width, r.height)) ||
        (IsPVRTCMetalFormat(d.destination->pixelFormat()) &&
         IsPartial(*d.destination, r.destinationMip, r.destinationX, r.destinationY, r.width, r.height)))
    {
        PrintToConsole("Metal: CopyTexture cannot be used with a subregion of a texture that has a PVRTC pixel format\n");
        return true;
    }
    return false;
}

bool EncodeTextureCopy(MTLDevice& device, MTLBlitCommandEncoder& encoder, TextureCopyDescriptor& d, const TextureCopyRegion& r)
{
    switch (d.method)
    {
        case kTextureCopyBlit: EncodeBlit(encoder, d, r); return true;
        case kTextureCopyThroughBuffer: return EncodeThroughBuffer(device, encoder, d, r);
        default: LogFormat(kLogError, "Invalid CopyTexture method"); return false;
    }
}
