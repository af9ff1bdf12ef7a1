#pragma once
// Closing a parallel render pass once every sub-encoder of it has ended: the
// store actions left open are chosen, the pass ends, and colour targets that
// generate their mips automatically get them on the same command buffer.

#include <memory>

#include "graphics/metal/MetalRenderPass.h"

struct GraphicsCaps;
struct RenderSurfaceMetal;
struct RenderTargetSetup;
struct MTLRenderPassDescriptor;
class MTLCommandBuffer;
class MTLParallelRenderCommandEncoder;
class MTLTexture;

// What ending the pass needs of its targets, taken by the thread that asks
// for the end: the pass may end on another thread after the targets are gone.
struct MetalParallelPassEnd
{
    MetalStoreActions storeActions;
    // The colour textures whose mips are generated after the pass.
    std::shared_ptr<MTLTexture> mipTextures[8];
};
// The surfaces record the store actions chosen.
MetalParallelPassEnd PrepareParallelPassEnd(const MTLRenderPassDescriptor& descriptor, const RenderTargetSetup& targets);

void EndParallelEncoderAndGenerateMips(MTLParallelRenderCommandEncoder& encoder, const MetalParallelPassEnd& end,
                                       MTLCommandBuffer& commandBuffer);

// Whether the surface's mips are generated after a pass renders into it:
// both mip flags set, a texture, and a format the GPU can filter (32-bit
// float formats only when the caps allow filtering them).
bool GeneratesMipsAfterPass(const RenderSurfaceMetal& surface, const GraphicsCaps& caps);
// The texture holding a surface's mips: a multisampled surface's resolved one.
const std::shared_ptr<MTLTexture>& MipmappedTextureOf(const RenderSurfaceMetal& surface);
