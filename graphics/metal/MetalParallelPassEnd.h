#pragma once
// Closing a parallel render pass once every sub-encoder of it has ended: the
// store actions left open are chosen, the pass ends, and colour targets that
// generate their mips automatically get them on the same command buffer.

struct GraphicsCaps;
struct RenderSurfaceMetal;
struct RenderTargetSetup;
struct MTLRenderPassDescriptor;
class MTLCommandBuffer;
class MTLParallelRenderCommandEncoder;

void EndParallelEncoderAndGenerateMips(MTLParallelRenderCommandEncoder& encoder, const MTLRenderPassDescriptor& descriptor,
                                       const RenderTargetSetup& targets, MTLCommandBuffer& commandBuffer);

// Whether the surface's mips are generated after a pass renders into it:
// both mip flags set, a texture, and a format the GPU can filter (32-bit
// float formats only when the caps allow filtering them).
bool GeneratesMipsAfterPass(const RenderSurfaceMetal& surface, const GraphicsCaps& caps);
