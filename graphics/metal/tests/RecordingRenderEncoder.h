#pragma once
// A render encoder that records the binding calls the device makes, so that
// tests can count them; everything else does nothing.

#include <string>
#include <vector>

#include "sdk/apple/metal/MTLCommandEncoder.h"

class RecordingRenderEncoder : public MTLRenderCommandEncoder
{
public:
    struct Call
    {
        // "buffer", "offset", "buffers", "viewport", "scissor".
        std::string kind;
        // 1 vertex, 2 fragment.
        int32_t stage = 0;
        NSUInteger first = 0;
        NSUInteger count = 0;
        std::vector<NSUInteger> offsets;
        MTLViewport viewport{};
        MTLScissorRect scissor{};
    };
    std::vector<Call> calls;

    MTLDevice* device() const override { return nullptr; }
    void endEncoding() override {}
    void sampleCountersInBuffer(MTLCounterSampleBuffer*, NSUInteger, bool) override {}
    void setRenderPipelineState(const std::shared_ptr<MTLRenderPipelineState>&) override {}
    void setDepthStencilState(const std::shared_ptr<MTLDepthStencilState>&) override {}
    void setViewport(MTLViewport viewport) override { calls.push_back({"viewport", 0, 0, 0, {}, viewport, {}}); }
    void setScissorRect(MTLScissorRect rect) override { calls.push_back({"scissor", 0, 0, 0, {}, {}, rect}); }
    void setCullMode(MTLCullMode) override {}
    void setFrontFacingWinding(MTLWinding) override {}
    void setTriangleFillMode(MTLTriangleFillMode) override {}
    void setDepthClipMode(MTLDepthClipMode) override {}
    void setDepthBias(float, float, float) override {}
    void setStencilReferenceValue(uint32_t) override {}
    void setBlendColorRed(float, float, float, float) override {}

    void setVertexBuffer(const std::shared_ptr<MTLBuffer>&, NSUInteger offset, NSUInteger index) override { Buffer(1, offset, index); }
    void setVertexBufferOffset(NSUInteger offset, NSUInteger index) override { Offset(1, offset, index); }
    void setVertexBuffers(const std::shared_ptr<MTLBuffer>*, const NSUInteger* offsets, NSRange range) override
    {
        Buffers(1, offsets, range);
    }
    void setVertexBytes(const void*, NSUInteger, NSUInteger) override {}
    void setVertexTexture(const std::shared_ptr<MTLTexture>&, NSUInteger) override {}
    void setVertexTextures(const std::shared_ptr<MTLTexture>*, NSRange) override {}
    void setVertexSamplerState(const std::shared_ptr<MTLSamplerState>&, NSUInteger) override {}
    void setVertexSamplerStates(const std::shared_ptr<MTLSamplerState>*, NSRange) override {}
    void setFragmentBuffer(const std::shared_ptr<MTLBuffer>&, NSUInteger offset, NSUInteger index) override { Buffer(2, offset, index); }
    void setFragmentBufferOffset(NSUInteger offset, NSUInteger index) override { Offset(2, offset, index); }
    void setFragmentBuffers(const std::shared_ptr<MTLBuffer>*, const NSUInteger* offsets, NSRange range) override
    {
        Buffers(2, offsets, range);
    }
    void setFragmentBytes(const void*, NSUInteger, NSUInteger) override {}
    void setFragmentTexture(const std::shared_ptr<MTLTexture>&, NSUInteger) override {}
    void setFragmentTextures(const std::shared_ptr<MTLTexture>*, NSRange) override {}
    void setFragmentSamplerState(const std::shared_ptr<MTLSamplerState>&, NSUInteger) override {}
    void setFragmentSamplerStates(const std::shared_ptr<MTLSamplerState>*, NSRange) override {}
    void drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveType, NSUInteger, NSUInteger, NSUInteger) override {}
    void drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveType, MTLBuffer*, NSUInteger) override {}
    void drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(MTLPrimitiveType, NSUInteger, MTLIndexType,
                                                                                        const std::shared_ptr<MTLBuffer>&, NSUInteger,
                                                                                        NSUInteger) override
    {
    }
    void drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(MTLPrimitiveType, MTLIndexType,
                                                                                                    const std::shared_ptr<MTLBuffer>&,
                                                                                                    NSUInteger, MTLBuffer*,
                                                                                                    NSUInteger) override
    {
    }
    void setTessellationFactorBuffer(const std::shared_ptr<MTLBuffer>&, NSUInteger, NSUInteger) override {}
    void setTessellationFactorScale(float) override {}
    void drawPatches(NSUInteger, NSUInteger, NSUInteger, MTLBuffer*, NSUInteger, NSUInteger, NSUInteger) override {}
    void setColorStoreAction(MTLStoreAction, NSUInteger) override {}
    void setDepthStoreAction(MTLStoreAction) override {}
    void setStencilStoreAction(MTLStoreAction) override {}

private:
    void Buffer(int32_t stage, NSUInteger offset, NSUInteger index) { calls.push_back({"buffer", stage, index, 1, {offset}, {}, {}}); }
    void Offset(int32_t stage, NSUInteger offset, NSUInteger index) { calls.push_back({"offset", stage, index, 1, {offset}, {}, {}}); }
    void Buffers(int32_t stage, const NSUInteger* offsets, NSRange range)
    {
        calls.push_back({"buffers", stage, range.location, range.length, {offsets, offsets + range.length}, {}, {}});
    }
};
