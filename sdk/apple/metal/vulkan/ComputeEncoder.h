/*
 * Declares the compute encoder, which pairs the command buffer it inherits from EncoderBase with
 * its own bindings, current pipeline and dispatch state. Setters change that state, and the
 * dispatch calls turn it into commands.
 */
#pragma once

#include "sdk/apple/metal/vulkan/Bindings.h"
#include "sdk/apple/metal/vulkan/EncoderBase.h"

namespace mtlvk {

// Only a shared_ptr to it is held here, so the declaration is enough.
class ComputePipelineState;

class ComputeEncoder : public EncoderBase<MTLComputeCommandEncoder> {
 public:
  // The base is built first and has taken over the argument, so bindings_ must get its pointer
  // from commandBuffer_.
  explicit ComputeEncoder(std::shared_ptr<CommandBuffer> commandBuffer)
      : EncoderBase(std::move(commandBuffer)), bindings_(commandBuffer_.get()) {}
  // Ends the encoder here, while bindings_ and pipeline_ still exist.
  ~ComputeEncoder() override { endIfOpen(); }

  void sampleCountersInBuffer(MTLCounterSampleBuffer* buffer, NSUInteger sampleIndex, bool) override {
    if (refusedAfterEnd(__func__)) return;
    commandBuffer_->retain(buffer);
    writeTimestamp(*commandBuffer_, cmd_, buffer, sampleIndex, false);
  }
  void setComputePipelineState(const std::shared_ptr<MTLComputePipelineState>& state) override;
  void setBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) override;
  void setBufferOffset(NSUInteger offset, NSUInteger index) override;
  void setBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets, NSRange range) override;
  void setBytes(const void* bytes, NSUInteger length, NSUInteger index) override;
  void setTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) override;
  void setTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) override;
  void setSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) override;
  void setSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) override;
  void dispatchThreadgroups(MTLSize threadgroups, MTLSize threadsPerThreadgroup) override;
  void dispatchThreadgroupsWithIndirectBuffer(MTLBuffer* indirectBuffer, NSUInteger offset,
                                              MTLSize threadsPerThreadgroup) override;
  // Dispatches inside one encoder see each other's writes, as on the platform.
  void memoryBarrierWithScope(NSUInteger) override {
    // The scope is not read: the barrier covers all memory writes whatever was asked for.
    if (!refusedAfterEnd(__func__)) fullBarrier(cmd_);
  }

 private:
  bool prepare(MTLSize threadsPerThreadgroup);
  Bindings bindings_;
  std::shared_ptr<ComputePipelineState> pipeline_;
  // Once true, each further dispatch that passes prepare is preceded by a full barrier.
  bool dispatched_ = false;
};

}  // namespace mtlvk
