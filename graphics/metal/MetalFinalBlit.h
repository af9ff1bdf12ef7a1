#pragma once
// Copies one level and slice of a texture into one level and slice of
// another by drawing it with linear filtering, optionally fitted into the
// target with its aspect ratio kept and black bars around it. The display
// path presents render textures into drawables with it, converting pixel
// formats where a plain copy cannot.

#include <cstdint>
#include <memory>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GfxDeviceUtilities.h"

class GfxDeviceMetalBase;
class MTLBuffer;
class MTLCommandBuffer;
class MTLDevice;
class MTLFunction;
class MTLRenderPipelineState;
class MTLSamplerState;
class MTLTexture;
struct MTLVertexDescriptor;

class FinalBlitter
{
public:
    FinalBlitter();
    ~FinalBlitter();
    FinalBlitter(const FinalBlitter&) = delete;
    FinalBlitter& operator=(const FinalBlitter&) = delete;

    // Compiles the blit once and makes a pipeline for the target's pixel
    // format when it changed; false when the blit functions do not exist or
    // no pipeline can be made for that format (tried again only once the
    // target's format changes).
    bool EnsureBlitPipeline(MTLDevice& device, const std::shared_ptr<MTLTexture>& target);
    // With a device the blit runs as a pass of the device's command buffer
    // (ending its current pass first), else on `commandBuffer`. Only 2D,
    // 2D-array, cube and cube-array sources are blitted.
    void BlitTexture(MTLDevice& metal, GfxDeviceMetalBase* device, MTLCommandBuffer* commandBuffer, const std::shared_ptr<MTLTexture>& source,
                     uint32_t sourceSlice, uint32_t sourceLevel, const std::shared_ptr<MTLTexture>& target, uint32_t targetSlice,
                     uint32_t targetLevel, bool keepAspect);
    // The texture object of the id (its resolved texture when it has one),
    // level 0 slice 0 into level 0 slice 0 of the target.
    void BlitTextureId(MTLDevice& metal, GfxDeviceMetalBase& device, TextureID texture, const std::shared_ptr<MTLTexture>& target, bool keepAspect);

private:
    std::shared_ptr<MTLFunction> m_VertexFunction;
    std::shared_ptr<MTLFunction> m_FragmentFunction;
    std::shared_ptr<MTLBuffer> m_QuadVertices;
    std::shared_ptr<MTLBuffer> m_QuadIndices;
    std::shared_ptr<MTLRenderPipelineState> m_Pipeline;
    std::shared_ptr<MTLVertexDescriptor> m_VertexDescriptor;
    std::shared_ptr<MTLSamplerState> m_LinearClamp;
    uint64_t m_TargetPixelFormat = 0;
    bool m_PipelineFailed = false;
};
