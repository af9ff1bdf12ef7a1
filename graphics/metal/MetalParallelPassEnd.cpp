#include "graphics/metal/MetalParallelPassEnd.h"

#include <memory>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/MetalRenderPass.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLResource.h"

bool GeneratesMipsAfterPass(const RenderSurfaceMetal& surface, const GraphicsCaps& caps)
{
    constexpr uint32_t kAutoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips;
    if ((surface.flags & kAutoMips) != kAutoMips || surface.main.texture == nullptr)
        return false;
    switch (surface.main.texture->pixelFormat())
    {
        case MTLPixelFormatR32Float:
        case MTLPixelFormatRG32Float:
        case MTLPixelFormatRGBA32Float:
            return caps.hasFloat32Filtering;
        default:
            return true;
    }
}

void EndParallelEncoderAndGenerateMips(MTLParallelRenderCommandEncoder& encoder, const MTLRenderPassDescriptor& descriptor,
                                       const RenderTargetSetup& targets, MTLCommandBuffer& commandBuffer)
{
    FixStoreActions(encoder, descriptor, targets);
    encoder.endEncoding();
    const GraphicsCaps& caps = GetGraphicsCaps();
    std::shared_ptr<MTLBlitCommandEncoder> blit;
    for (int32_t i = 0; i < targets.colorCount; ++i)
    {
        const RenderSurfaceMetal* surface = static_cast<const RenderSurfaceMetal*>(GetResolvedRenderSurface(targets.color[i]));
        if (surface == nullptr || !GeneratesMipsAfterPass(*surface, caps))
            continue;
        if (blit == nullptr)
            blit = commandBuffer.blitCommandEncoder();
        blit->generateMipmapsForTexture(surface->main.texture.get());
    }
    if (blit != nullptr)
        blit->endEncoding();
}
