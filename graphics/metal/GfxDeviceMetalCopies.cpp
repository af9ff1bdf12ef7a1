// The device's GPU copies: between textures, surface resolves and mipmaps.
// Every copy closes the current render pass and goes on the blit encoder.

#include <algorithm>
#include <cstdint>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFinalBlit.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextureCopy.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// The texture a copy reads for an id: its resolve texture when it has one.
std::shared_ptr<MTLTexture> CopySourceOf(TextureID id)
{
    const TextureMetal* record = GetTextureVersion(id, ~uint64_t(0));
    if (record == nullptr)
        return nullptr;
    return GetReadableTexture(*record);
}

// A multisampled target's samples take no copy from a texture of one
// sample: its resolve texture does, the one copies out of it read.
std::shared_ptr<MTLTexture> CopyDestinationOf(TextureID id, const MTLTexture* source)
{
    const TextureMetal* record = GetTextureVersion(id, ~uint64_t(0));
    if (record == nullptr)
        return nullptr;
    if (source != nullptr && record->texture != nullptr && record->secondaryTexture != nullptr &&
        source->sampleCount() != record->texture->sampleCount())
        return record->secondaryTexture;
    return record->texture;
}

TextureCopyDescriptor MakeIdCopyDescriptor(TextureID source, TextureID destination, bool plainCopy)
{
    std::shared_ptr<MTLTexture> from = CopySourceOf(source);
    std::shared_ptr<MTLTexture> to = CopyDestinationOf(destination, from.get());
    return MakeTextureCopyDescriptor(std::move(from), std::move(to), destination, plainCopy);
}

// Every slice and level from the origin, at the source's full size as far as the destination holds it.
TextureCopyRegion WholeTextureRegion(const TextureCopyDescriptor& descriptor)
{
    TextureCopyRegion region;
    region.sliceCount = descriptor.sliceCount;
    region.mipCount = descriptor.mipCount;
    if (descriptor.source != nullptr)
    {
        region.width = int32_t(descriptor.source->width());
        region.height = int32_t(descriptor.source->height());
        region.depth = int32_t(descriptor.source->depth());
    }
    FitCopyIntoDestination(descriptor, region);
    return region;
}
}  // namespace

void GfxDeviceMetal::CopyTextureCommon(TextureCopyDescriptor& descriptor, const TextureCopyRegion& region)
{
    EndCurrentRenderPass(kMetalCommitNoWait);
    if (descriptor.source == nullptr || descriptor.destination == nullptr || m_MetalDevice == nullptr)
        return;
    // Metal takes a level the texture lacks for a fault of the whole command buffer.
    if (region.sourceMip < 0 || region.sourceMip >= int32_t(descriptor.source->mipmapLevelCount()) || region.destinationMip < 0 ||
        region.destinationMip >= int32_t(descriptor.destination->mipmapLevelCount()))
    {
        LogFormat(kLogError, "Metal: CopyTexture from level %d into level %d names a level the textures do not have; nothing is copied\n",
                  region.sourceMip, region.destinationMip);
        return;
    }
    // Through a buffer the slice not read would still be written, with the buffer's stale bytes.
    const auto slicesExist = [&region](const MTLTexture& texture, int32_t first) {
        return first >= 0 && int64_t(first) + std::max(region.sliceCount, 1) <= int64_t(GetTextureSliceCount(texture));
    };
    if (!slicesExist(*descriptor.source, region.sourceSlice) || !slicesExist(*descriptor.destination, region.destinationSlice))
    {
        LogFormat(kLogError, "Metal: CopyTexture from slice %d into slice %d names a slice the textures do not have; nothing is copied\n",
                  region.sourceSlice, region.destinationSlice);
        return;
    }
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (encoder == nullptr)
        return;
    PrepareTextureCopyUsages(*m_MetalDevice, *encoder, descriptor, GetVersionCounter());
    if (IsRefusedPVRTCSubregion(descriptor, region))
        return;
    if (descriptor.method != kTextureCopyDraw)
    {
        EncodeTextureCopy(*m_MetalDevice, *encoder, descriptor, region);
        return;
    }
    if (m_CopyBlitter == nullptr)
        m_CopyBlitter = std::make_unique<FinalBlitter>();
    if (!m_CopyBlitter->EnsureBlitPipeline(*m_MetalDevice, descriptor.destination))
        return;
    for (int32_t slice = 0; slice < region.sliceCount; ++slice)
        for (int32_t mip = 0; mip < region.mipCount; ++mip)
            m_CopyBlitter->BlitTexture(*m_MetalDevice, this, nullptr, descriptor.source, uint32_t(region.sourceSlice + slice),
                                       uint32_t(region.sourceMip + mip), descriptor.destination, uint32_t(region.destinationSlice + slice),
                                       uint32_t(region.destinationMip + mip), false);
}

void GfxDeviceMetal::CopyTexture(TextureID source, TextureID destination)
{
    TextureCopyDescriptor descriptor = MakeIdCopyDescriptor(source, destination, false);
    CopyTextureCommon(descriptor, WholeTextureRegion(descriptor));
}

void GfxDeviceMetal::CopyNativeTexture(MTLTexture* source, MTLTexture* destination)
{
    if (source == nullptr || destination == nullptr)
        return;
    // The caller keeps both alive for the copy; the descriptor only borrows them.
    TextureCopyDescriptor descriptor = MakeTextureCopyDescriptor(std::shared_ptr<MTLTexture>(std::shared_ptr<MTLTexture>(), source),
                                                                 std::shared_ptr<MTLTexture>(std::shared_ptr<MTLTexture>(), destination), 0,
                                                                 false);
    CopyTextureCommon(descriptor, WholeTextureRegion(descriptor));
}

void GfxDeviceMetal::CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, TextureID destination,
                                        int32_t destinationElement, int32_t destinationMip)
{
    TextureCopyDescriptor descriptor = MakeIdCopyDescriptor(source, destination, false);
    TextureCopyRegion region = WholeTextureRegion(descriptor);
    region.sourceSlice = sourceElement;
    region.sourceMip = sourceMip;
    region.destinationSlice = destinationElement;
    region.destinationMip = destinationMip;
    region.sliceCount = 1;
    region.mipCount = 1;
    // A level no texture has is refused by the copy; its shift must stay defined till then.
    const int32_t shift = std::clamp(sourceMip, 0, 31);
    region.width = std::max(region.width >> shift, descriptor.minimumSize);
    region.height = std::max(region.height >> shift, descriptor.minimumHeight);
    // A volume's level is as deep as the level: the top level's depth does not fit it.
    region.depth = std::max(region.depth >> shift, 1);
    FitCopyIntoDestination(descriptor, region);
    CopyTextureCommon(descriptor, region);
}

void GfxDeviceMetal::CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y, int32_t width,
                                       int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip,
                                       int32_t destinationX, int32_t destinationY)
{
    TextureCopyDescriptor descriptor = MakeIdCopyDescriptor(source, destination, true);
    TextureCopyRegion region;
    region.sourceSlice = sourceElement;
    region.sourceMip = sourceMip;
    region.sourceX = x;
    region.sourceY = y;
    region.destinationSlice = destinationElement;
    region.destinationMip = destinationMip;
    region.destinationX = destinationX;
    region.destinationY = destinationY;
    region.sliceCount = 1;
    region.mipCount = 1;
    region.width = width;
    region.height = height;
    // A volume's only slice is 0: the element its callers pass names a depth plane of the level.
    const auto isVolume = [](const std::shared_ptr<MTLTexture>& texture) { return texture != nullptr && texture->textureType() == MTLTextureType3D; };
    if (isVolume(descriptor.source))
        std::swap(region.sourceSlice, region.sourceZ);
    if (isVolume(descriptor.destination))
        std::swap(region.destinationSlice, region.destinationZ);
    // Metal copies a rectangle at least a block a side, wherever it lies: one
    // reaching outside a texture would read or write texels it does not have.
    const bool levelsExist = descriptor.source != nullptr && descriptor.destination != nullptr && sourceMip >= 0 &&
                             NSUInteger(sourceMip) < descriptor.source->mipmapLevelCount() && destinationMip >= 0 &&
                             NSUInteger(destinationMip) < descriptor.destination->mipmapLevelCount();
    if (levelsExist && !RegionInsideTextures(descriptor, region))
    {
        LogFormat(kLogError,
                  "Metal: CopyTexture of %dx%d texels at (%d, %d) of slice %d into (%d, %d) of slice %d lies outside the textures; nothing is "
                  "copied\n",
                  width, height, x, y, sourceElement, destinationX, destinationY, destinationElement);
        return;
    }
    CopyTextureCommon(descriptor, region);
}

namespace
{
// A blit copies texels one for one: the samples and the bytes of a texel must match.
bool CanResolveInto(const MTLTexture& source, const MTLTexture& destination)
{
    const MTLPixelFormat from = source.pixelFormat(), to = destination.pixelFormat();
    const MetalBlockShape fromBlock = GetMetalFormatBlockShape(from), toBlock = GetMetalFormatBlockShape(to);
    return source.sampleCount() == destination.sampleCount() && GetMetalFormatPixelSize(from) == GetMetalFormatPixelSize(to) &&
           fromBlock.width == toBlock.width && fromBlock.height == toBlock.height;
}

// A smaller destination takes the corner that fits.
MTLSize ResolveSize(const RenderSurfaceMetal& source, MTLTexture& destination)
{
    return MTLSizeMake(std::min<NSUInteger>(NSUInteger(source.scaledWidth), destination.width()),
                       std::min<NSUInteger>(NSUInteger(source.scaledHeight), destination.height()), 1);
}
}  // namespace

void GfxDeviceMetal::ResolveColorSurface(RenderSurfaceBase* sourceBase, RenderSurfaceBase* destinationBase)
{
    RenderSurfaceMetal* source = sourceBase != nullptr ? AsMetalSurface(GetResolvedRenderSurface(sourceBase)) : nullptr;
    RenderSurfaceMetal* destination = destinationBase != nullptr ? AsMetalSurface(GetResolvedRenderSurface(destinationBase)) : nullptr;
    if (source == nullptr || destination == nullptr)
        return;
    const std::shared_ptr<MTLTexture>& sourceTexture = source->main.resolveTexture != nullptr ? source->main.resolveTexture : source->main.texture;
    // A memoryless source, or one the pass resolves on its own: the
    // destination takes the texture that already holds the result.
    const bool memoryless = (source->flags & kSurfaceCreateMemoryless) != 0;
    if (memoryless || source->resolveSurface != nullptr)
    {
        std::shared_ptr<MTLTexture> taken = sourceTexture;
        if (!memoryless)
        {
            // The pass resolves into the resolve surface's texture, not into the source's own.
            const TextureMetal* resolvedInto = GetLiveTextureVersion(source->resolveSurface->textureID, GetVersionCounter());
            taken = resolvedInto != nullptr ? resolvedInto->texture : nullptr;
        }
        if (taken == nullptr)
            return;
        destination->main.texture = taken;
        RegisterTextureObject(destination->textureID, taken, GetVersionCounter());
        return;
    }
    EndCurrentRenderPass(kMetalCommitNoWait);
    if (sourceTexture == nullptr || destination->main.texture == nullptr || destination->main.texture == source->main.resolveTexture)
        return;
    if (!CanResolveInto(*sourceTexture, *destination->main.texture))
    {
        LogFormat(kLogError, "Metal: cannot resolve a surface into one of another sample count or texel size; nothing is copied\n");
        return;
    }
    InitializeSurfaceIfNeeded(destination);
    if (MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder())
        encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
            sourceTexture.get(), 0, 0, MTLOriginMake(0, 0, 0), ResolveSize(*source, *destination->main.texture), destination->main.texture.get(), 0, 0,
            MTLOriginMake(0, 0, 0));
}

void GfxDeviceMetal::ResolveDepthSurface(RenderSurfaceBase* source, RenderSurfaceBase* destinationBase)
{
    (void)source;
    RenderSurfaceBase* bound = GetResolvedRenderSurface(GetActiveRenderDepthSurface());
    RenderSurfaceMetal* destination = destinationBase != nullptr ? AsMetalSurface(GetResolvedRenderSurface(destinationBase)) : nullptr;
    if (bound == nullptr || destination == nullptr)
        return;
    EndCurrentRenderPass(kMetalCommitNoWait);
    InitializeSurfaceIfNeeded(destination);
    RenderSurfaceMetal& depth = *AsMetalSurface(bound);
    MTLTexture* from = depth.main.resolveTexture != nullptr ? depth.main.resolveTexture.get() : depth.main.texture.get();
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (from == nullptr || destination->main.texture == nullptr || encoder == nullptr)
        return;
    if (!CanResolveInto(*from, *destination->main.texture))
    {
        LogFormat(kLogError, "Metal: cannot resolve a depth surface into one of another sample count or texel size; nothing is copied\n");
        return;
    }
    encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
        from, 0, 0, MTLOriginMake(0, 0, 0), ResolveSize(depth, *destination->main.texture), destination->main.texture.get(), 0, 0,
        MTLOriginMake(0, 0, 0));
}

void GfxDeviceMetal::GenerateMips(TextureID texture)
{
    const TextureMetal* record = GetTextureVersion(texture, ~uint64_t(0));
    if (record == nullptr || record->texture == nullptr || record->texture->mipmapLevelCount() < 2 ||
        !IsFilterableFormat(record->texture->pixelFormat()))
        return;
    EndCurrentRenderPass(kMetalCommitNoWait);
    if (MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder())
        encoder->generateMipmapsForTexture(record->texture.get());
}

void GfxDeviceMetal::CopyBuffer(GfxBufferID sourceId, GfxBufferID destinationId)
{
    BufferMetal* source = static_cast<BufferMetal*>(GetGfxBufferTable().Get(sourceId));
    BufferMetal* destination = static_cast<BufferMetal*>(GetGfxBufferTable().Get(destinationId));
    if (source == nullptr || destination == nullptr)
        return;
    EndCurrentRenderPass(kMetalCommitNoWait);
    // A smaller destination takes what fits rather than a copy past its end;
    // private storage's padding is none of either buffer's bytes.
    const uint64_t size = std::min(source->GetDesc().size, destination->GetDesc().size);
    uint64_t units = size & ~uint64_t(3);
    const uint64_t rounded = RoundUpToCopyUnit(size);
    BufferMetal::Version* from = source->GetCurrentVersion();
    BufferMetal::Version* to = destination->GetCurrentVersion();
    if (from == nullptr || to == nullptr || from->storage.buffer == nullptr || to->storage.buffer == nullptr || size == 0)
        return;
    // Every byte of the destination comes from the source: none of its own are left.
    bool whole = size == destination->GetDesc().size;
    // Metal copies whole 4-byte units: a last part unit goes along when both
    // allocations hold it and the destination has no bytes of its own there,
    // else its bytes go through the CPU, before the GPU copy of the units.
    if (units != size && from->storage.size >= rounded && to->storage.size >= rounded && destination->GetDesc().size == size)
        units = rounded;
    else if (units != size)
    {
        // Copies recorded before this one may still read the destination's
        // last bytes, which the CPU is about to write: they land first.
        WaitForGpuBufferWrites();
        // Bytes that could not be read are not written: the destination keeps its own.
        uint8_t tail[4];
        const bool tailCopied = source->GetData(tail, size - units, units) && destination->SetData(tail, size - units, units) == size - units;
        whole = whole && tailCopied;
        from = source->GetCurrentVersion();
        to = destination->GetCurrentVersion();
    }
    if (units == 0)
        return;
    MTLBlitCommandEncoder* blit = m_Context.GetBlitEncoder();
    if (blit == nullptr)
    {
        LogMessageOnce("Metal: a buffer copy could not be encoded; the bytes it was to fill are lost\n", kLogError, int32_t(destinationId));
        destination->NoteLostGpuWrite(*to);
        return;
    }
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(from->storage.buffer.get(), from->storage.offset, to->storage.buffer.get(),
                                                                  to->storage.offset, units);
    // The copy takes the source's bytes as its own GPU writes leave them.
    BufferMetal::CarryGpuWriters(*from, *to, whole);
    destination->NoteGpuWrite(*to, m_Context.GetCommandBufferRef());
}
