/*
 * Ends a parallel render pass in two steps that may run at different times. PrepareParallelPassEnd
 * must run while the targets are alive: it reads their surfaces and the device caps into a value
 * that shares ownership of the textures needing mips. EndParallelEncoderAndGenerateMips then works
 * from that value, the encoder and the command buffer, without looking at a surface.
 */
#include "graphics/metal/MetalParallelPassEnd.h"

#include <memory>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalRenderPass.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLResource.h"

// The reference points into the surface, so it must not outlive it; PrepareParallelPassEnd copies
// it to keep the texture.
const std::shared_ptr<MTLTexture>& MipmappedTextureOf(const RenderSurfaceMetal& surface)
{
    return surface.main.resolveTexture != nullptr ? surface.main.resolveTexture : surface.main.texture;
}

bool GeneratesMipsAfterPass(const RenderSurfaceMetal& surface, const GraphicsCaps& caps)
{
    constexpr uint32_t kAutoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips;
    const std::shared_ptr<MTLTexture>& texture = MipmappedTextureOf(surface);
    // Comparing against the whole mask rejects a surface with just one of the two flags. The null
    // test must come before pixelFormat() is read below.
    if ((surface.flags & kAutoMips) != kAutoMips || texture == nullptr)
        return false;
    switch (texture->pixelFormat())
    {
        case MTLPixelFormatR32Float:
        case MTLPixelFormatRG32Float:
        case MTLPixelFormatRGBA32Float:
            return caps.hasFloat32Filtering;
        default:
            return IsFilterableFormat(texture->pixelFormat());
    }
}

MetalParallelPassEnd PrepareParallelPassEnd(const MTLRenderPassDescriptor& descriptor, const RenderTargetSetup& targets)
{
    // The loop below indexes mipTextures up to kMaxColorRenderTargets, while the header spells the
    // array size as a literal; this breaks the build if they drift apart.
    static_assert(sizeof(MetalParallelPassEnd::mipTextures) / sizeof(MetalParallelPassEnd::mipTextures[0]) == kMaxColorRenderTargets);
    MetalParallelPassEnd end;
    end.storeActions = ChooseDeferredStoreActions(descriptor, targets);
    const GraphicsCaps& caps = GetGraphicsCaps();
    for (int32_t i = 0; i < targets.colorCount && i < kMaxColorRenderTargets; ++i)
    {
        const RenderSurfaceMetal* surface = static_cast<const RenderSurfaceMetal*>(GetResolvedRenderSurface(targets.color[i]));
        // Targets without mips leave their slot null, so the array can have gaps.
        if (surface != nullptr && GeneratesMipsAfterPass(*surface, caps))
            end.mipTextures[i] = MipmappedTextureOf(*surface);
    }
    return end;
}

void EndParallelEncoderAndGenerateMips(MTLParallelRenderCommandEncoder& encoder, const MetalParallelPassEnd& end,
                                       MTLCommandBuffer& commandBuffer)
{
    // Metal wants deferred store actions set before endEncoding.
    ApplyStoreActions(encoder, end.storeActions);
    // A command buffer takes one open encoder at a time, so the pass must end before the blit
    // encoder is opened.
    encoder.endEncoding();
    std::shared_ptr<MTLBlitCommandEncoder> blit;
    for (const std::shared_ptr<MTLTexture>& texture : end.mipTextures)
    {
        if (texture == nullptr)
            continue;
        // Opened at the first texture that needs it, so a pass without mips adds no blit encoder.
        if (blit == nullptr)
            blit = commandBuffer.blitCommandEncoder();
        blit->generateMipmapsForTexture(texture.get());
    }
    if (blit != nullptr)
        blit->endEncoding();
}
