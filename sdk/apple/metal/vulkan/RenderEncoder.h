#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/vulkan/Bindings.h"
#include "sdk/apple/metal/vulkan/EncoderBase.h"
#include "sdk/apple/metal/vulkan/Formats.h"

namespace mtlvk {

class RenderPipelineState;
struct SecondaryRecording;
class Texture;
class DepthStencilState;

// The Vulkan form of a render pass descriptor: attachments, their formats,
// the area they cover, and what happens when the pass ends.
struct RenderPass {
  static bool build(CommandBuffer& commandBuffer, const MTLRenderPassDescriptor& descriptor, RenderPass* out);
  VkRenderingInfo info() const;
  // The store action of a colour attachment begun with Unknown.
  void chooseColorStoreAction(MTLStoreAction action, NSUInteger index);
  // The store action of the depth or stencil attachment begun with Unknown.
  void chooseDepthStoreAction(MTLStoreAction action) { depthLater.chosen = action; }
  void chooseStencilStoreAction(MTLStoreAction action) { stencilLater.chosen = action; }
  // After the pass: end timestamps and the resolves chosen at the end.
  void finish(CommandBuffer& commandBuffer, VkCommandBuffer cmd) const;

  std::vector<VkRenderingAttachmentInfo> colors;
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  AttachmentFormats formats;
  VkExtent2D extent{};
  // Timestamps taken when the pass begins and ends (sample buffer attachments).
  std::vector<std::pair<MTLCounterSampleBuffer*, NSUInteger>> startSamples, endSamples;
  void sample(CommandBuffer& commandBuffer, VkCommandBuffer cmd, bool start) const;

  // A multisample colour attachment whose resolve waits for the store action
  // chosen before the encoder ends, or goes into a 3D texture; the pass stores
  // it and resolves afterwards.
  struct DeferredResolve {
    NSUInteger index;
    Texture* source;
    NSUInteger level, slice;
    Texture* target;
    NSUInteger targetLevel, targetSlice;  // the depth plane of a 3D target
    MTLStoreAction chosen = MTLStoreActionStore;
  };
  std::vector<DeferredResolve> deferred;

  // A depth or stencil attachment begun with Unknown and a resolve texture is
  // stored; its resolve, unless the choice drops it, runs in an empty pass
  // after this one (the device resolves depth only at the end of a pass).
  struct LaterResolve {
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};  // no view: none
    MTLStoreAction chosen = MTLStoreActionStoreAndMultisampleResolve;
    bool runs() const;
  };
  LaterResolve depthLater, stencilLater;
};

class RenderEncoder : public EncoderBase<MTLRenderCommandEncoder> {
 public:
  // Begins the pass in the command buffer.
  static std::shared_ptr<RenderEncoder> create(std::shared_ptr<CommandBuffer> commandBuffer,
                                               const MTLRenderPassDescriptor& descriptor);
  // Records into `secondary` inside a pass a parallel encoder began.
  RenderEncoder(std::shared_ptr<CommandBuffer> commandBuffer, VkCommandBuffer secondary, const RenderPass& pass);
  ~RenderEncoder() override { endIfOpen(); }
  using EncoderBase::ended;

  void sampleCountersInBuffer(MTLCounterSampleBuffer* buffer, NSUInteger sampleIndex, bool) override {
    if (refusedAfterEnd(__func__)) return;
    commandBuffer_->retain(buffer);
    writeTimestamp(*commandBuffer_, cmd_, buffer, sampleIndex, true);
  }
  void setRenderPipelineState(const std::shared_ptr<MTLRenderPipelineState>& state) override;
  void setDepthStencilState(const std::shared_ptr<MTLDepthStencilState>& state) override;
  void setViewport(MTLViewport viewport) override;
  void setScissorRect(MTLScissorRect rect) override;
  void setCullMode(MTLCullMode mode) override;
  void setFrontFacingWinding(MTLWinding winding) override;
  void setTriangleFillMode(MTLTriangleFillMode mode) override {
    if (refusedAfterEnd(__func__)) return;
    fillMode_ = mode;
    pipelineStale_ = true;
  }
  void setDepthClipMode(MTLDepthClipMode mode) override;
  void setDepthBias(float depthBias, float slopeScale, float clamp) override;
  void setStencilReferenceValue(uint32_t value) override;
  void setBlendColorRed(float red, float green, float blue, float alpha) override;

  void setVertexBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) override;
  void setVertexBufferOffset(NSUInteger offset, NSUInteger index) override;
  void setVertexBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets, NSRange range) override;
  void setVertexBytes(const void* bytes, NSUInteger length, NSUInteger index) override;
  void setVertexTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) override;
  void setVertexTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) override;
  void setVertexSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) override;
  void setVertexSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) override;
  void setFragmentBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) override;
  void setFragmentBufferOffset(NSUInteger offset, NSUInteger index) override;
  void setFragmentBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets, NSRange range) override;
  void setFragmentBytes(const void* bytes, NSUInteger length, NSUInteger index) override;
  void setFragmentTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) override;
  void setFragmentTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) override;
  void setFragmentSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) override;
  void setFragmentSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) override;

  void drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveType type, NSUInteger vertexStart,
                                                          NSUInteger vertexCount, NSUInteger instanceCount) override;
  void drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveType type, MTLBuffer* indirectBuffer,
                                                         NSUInteger indirectBufferOffset) override;
  void drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
      MTLPrimitiveType type, NSUInteger indexCount, MTLIndexType indexType, const std::shared_ptr<MTLBuffer>& indexBuffer,
      NSUInteger indexBufferOffset, NSUInteger instanceCount) override;
  void drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(
      MTLPrimitiveType type, MTLIndexType indexType, const std::shared_ptr<MTLBuffer>& indexBuffer,
      NSUInteger indexBufferOffset, MTLBuffer* indirectBuffer, NSUInteger indirectBufferOffset) override;

  void setTessellationFactorBuffer(const std::shared_ptr<MTLBuffer>&, NSUInteger, NSUInteger) override {}
  void setTessellationFactorScale(float) override {}
  void drawPatches(NSUInteger, NSUInteger, NSUInteger, MTLBuffer*, NSUInteger, NSUInteger, NSUInteger) override;

  // An attachment begun with Unknown is stored, and resolved at the end when
  // the choice asks for it (depth and stencil also when nothing is chosen).
  void setColorStoreAction(MTLStoreAction action, NSUInteger index) override;
  void setDepthStoreAction(MTLStoreAction action) override;
  void setStencilStoreAction(MTLStoreAction action) override;

 protected:
  void finish() override;

 private:
  void setDefaults(VkExtent2D extent);
  void setBuffers(int stage, const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets, NSRange range);
  // False when the draw must not run (refused, or nothing to draw into).
  bool prepareDraw(MTLPrimitiveType type);
  // Whether the bound vertex buffers hold what a draw fetches: vertices below
  // `vertexEnd` (0 when indices choose them) and `instanceCount` instances.
  // Logged when not: the fetch would read past a buffer's end.
  bool streamsHold(NSUInteger vertexEnd, NSUInteger instanceCount) const;
  void bindIndexBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, MTLIndexType type);

  RenderPass pass_;  // of a pass this encoder began itself
  AttachmentFormats passFormats_;  // of the pass it draws in, its own or a parallel encoder's
  Bindings bindings_;
  VkExtent2D area_;  // of the pass it draws in, its own or a parallel encoder's
  std::shared_ptr<RenderPipelineState> pipeline_;
  VkPipeline boundPipeline_ = VK_NULL_HANDLE;
  MTLTriangleFillMode fillMode_ = MTLTriangleFillModeFill;
  bool pipelineStale_ = true;  // the state, fill mode or primitive class changed
  bool viewportEmpty_ = false;  // no area, or refused: draws draw nothing
  int topology_ = -1;
  uint32_t dirtyVertexBuffers_ = ~0u;
  VkBuffer indexBuffer_ = VK_NULL_HANDLE;
  VkDeviceSize indexOffset_ = 0;
  MTLIndexType indexType_ = MTLIndexTypeUInt16;
};

// Hands out render encoders that record into secondary command buffers of
// their own; ending runs them in creation order inside one pass.
class ParallelRenderEncoder : public EncoderBase<MTLParallelRenderCommandEncoder> {
 public:
  static std::shared_ptr<ParallelRenderEncoder> create(std::shared_ptr<CommandBuffer> commandBuffer,
                                                       const MTLRenderPassDescriptor& descriptor);
  ~ParallelRenderEncoder() override;
  std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoder() override;
  // After the end the pass has run: a choice then would change nothing.
  void setColorStoreAction(MTLStoreAction action, NSUInteger index) override {
    if (!refusedAfterEnd(__func__)) pass_.chooseColorStoreAction(action, index);
  }
  void setDepthStoreAction(MTLStoreAction action) override {
    if (!refusedAfterEnd(__func__)) pass_.chooseDepthStoreAction(action);
  }
  void setStencilStoreAction(MTLStoreAction action) override {
    if (!refusedAfterEnd(__func__)) pass_.chooseStencilStoreAction(action);
  }

 protected:
  void finish() override;

 private:
  using EncoderBase::EncoderBase;
  RenderPass pass_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SecondaryRecording>> secondaries_;
  std::vector<std::shared_ptr<RenderEncoder>> encoders_;
};

}  // namespace mtlvk
