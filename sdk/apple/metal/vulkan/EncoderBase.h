#pragma once
// What every encoder shares: its command buffer, ending, and timestamps.

#include <memory>

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/vulkan/CommandBuffer.h"

namespace mtlvk {

// Writes a GPU timestamp of `commandBuffer`'s work, recorded in `cmd`, into a
// counter sample buffer; the sample is reset first in queue order.
void writeTimestamp(CommandBuffer& commandBuffer, VkCommandBuffer cmd, MTLCounterSampleBuffer* buffer,
                    NSUInteger sampleIndex, bool insideRenderPass);

// Whether `size` bytes of indirect arguments at `offset` lie whole in the
// buffer at a multiple of 4 bytes, as the device reads them; logged when not.
inline bool indirectArgumentsFit(const MTLBuffer& buffer, NSUInteger offset, NSUInteger size) {
  if (offset % 4 == 0 && fitsWithin(offset, size, buffer.length())) return true;
  logError("indirect arguments of %lu bytes at offset %lu do not fit a buffer of %lu bytes at a multiple of 4", size,
           offset, buffer.length());
  return false;
}

template <class Interface>
class EncoderBase : public Interface {
 public:
  explicit EncoderBase(std::shared_ptr<CommandBuffer> commandBuffer)
      : commandBuffer_(std::move(commandBuffer)), cmd_(commandBuffer_->recordingCommandBuffer()) {}

  MTLDevice* device() const override { return commandBuffer_->device(); }
  void endEncoding() override {
    if (ended_) return logError("endEncoding called twice");
    ended_ = true;
    finish();
    if (!nested_) commandBuffer_->encoderEnded();
  }

 protected:
  virtual void finish() {}
  // Ends an encoder its user forgot to end, so the command buffer stays valid.
  // Called by the destructors of the concrete encoders, while finish() works.
  void endIfOpen() {
    if (ended_) return;
    logError("an encoder was released without endEncoding; it is ended now");
    endEncoding();
  }
  bool ended() const { return ended_; }
  // Every call of an ended encoder is refused: its commands would land among
  // later encoders' work, or, once committed, in a recording the queue hands
  // to a later command buffer.
  bool refusedAfterEnd(const char* call) const {
    if (!ended_) return false;
    logError("%s called on an encoder that has ended; it is ignored", call);
    return true;
  }
  std::shared_ptr<CommandBuffer> commandBuffer_;
  VkCommandBuffer cmd_;
  // Part of a parallel encoder: the command buffer's encoder stays open.
  bool nested_ = false;

 private:
  bool ended_ = false;
};

class ResourceStateEncoder : public EncoderBase<MTLResourceStateCommandEncoder> {
 public:
  using EncoderBase::EncoderBase;
  ~ResourceStateEncoder() override { endIfOpen(); }
};

}  // namespace mtlvk
