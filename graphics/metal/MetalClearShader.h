#pragma once
// Clears the bound targets by drawing a full-target quad that writes a
// colour, a depth and a stencil value: for clears that arrive while a pass is
// running, when load actions can no longer do them.

#include <cstdint>
#include <memory>
#include <vector>

class MTLDepthStencilState;
class MTLDevice;
class MTLFunction;
class MTLRenderCommandEncoder;
class MTLRenderPipelineState;
struct MTLRenderPassDescriptor;
struct ColorRGBA;

class MetalClearShader
{
public:
    MetalClearShader();
    ~MetalClearShader();
    MetalClearShader(const MetalClearShader&) = delete;
    MetalClearShader& operator=(const MetalClearShader&) = delete;

    // Draws into the encoder's pass, whose attachments `pass` describes.
    // Flags: 1 colour (colorTarget, all channels), 2 depth, 4 stencil.
    void Clear(MTLDevice& device, MTLRenderCommandEncoder& encoder, const MTLRenderPassDescriptor& pass, uint32_t flags, const ColorRGBA& color,
               int32_t colorTarget, int32_t stencil, float depth);

private:
    struct Pipeline;
    bool EnsureFunctions(MTLDevice& device);
    std::shared_ptr<MTLRenderPipelineState> GetPipeline(MTLDevice& device, const MTLRenderPassDescriptor& pass, int32_t colorTarget);
    std::shared_ptr<MTLDepthStencilState> GetDepthStencilState(MTLDevice& device, bool writeDepth, bool writeStencil);

    std::shared_ptr<MTLFunction> m_Vertex;
    std::shared_ptr<MTLFunction> m_Fragment;
    std::vector<Pipeline> m_Pipelines;
    std::shared_ptr<MTLDepthStencilState> m_DepthStencilStates[4];
};
