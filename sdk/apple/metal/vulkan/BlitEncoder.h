/*
 * Declares the encoder for copies, fills and mipmaps, which records into the command buffer that
 * opened it. The base class carries the shared state, such as the Vulkan command buffer and the
 * check that refuses calls after the end; this class adds one flag that puts barriers between its
 * commands.
 */
#pragma once

#include "sdk/apple/metal/vulkan/EncoderBase.h"

namespace mtlvk {

class Texture;

// Its methods record at once and return nothing, so a refused command shows only as a logged
// error. The work itself runs after the command buffer has been committed.
class BlitEncoder : public EncoderBase<MTLBlitCommandEncoder> {
 public:
  using EncoderBase::EncoderBase;
  // Ends an encoder that is dropped while still open. The command buffer refuses another encoder
  // until it is told of the end.
  ~BlitEncoder() override { endIfOpen(); }

  // The unnamed flag is not read. The sample buffer is retained even in a command buffer that does
  // not retain references, since the GPU writes the sample later.
  void sampleCountersInBuffer(MTLCounterSampleBuffer* buffer, NSUInteger sampleIndex, bool) override {
    if (refusedAfterEnd(__func__)) return;
    commandBuffer_->retain(buffer);
    writeTimestamp(*commandBuffer_, cmd_, buffer, sampleIndex, false);
  }
  void copyFromBufferSourceOffsetToBufferDestinationOffsetSize(MTLBuffer* source, NSUInteger sourceOffset,
                                                             MTLBuffer* destination, NSUInteger destinationOffset,
                                                             NSUInteger size) override;
  void copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
      MTLBuffer* source, NSUInteger sourceOffset, NSUInteger sourceBytesPerRow, NSUInteger sourceBytesPerImage,
      MTLSize sourceSize, MTLTexture* destination, NSUInteger destinationSlice, NSUInteger destinationLevel,
      MTLOrigin destinationOrigin, NSUInteger options) override;
  void copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
      MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
      MTLTexture* destination, NSUInteger destinationSlice, NSUInteger destinationLevel,
      MTLOrigin destinationOrigin) override;
  void copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
      MTLBuffer* destination, NSUInteger destinationOffset, NSUInteger destinationBytesPerRow,
      NSUInteger destinationBytesPerImage) override;
  void fillBuffer(MTLBuffer* buffer, NSRange range, uint8_t value) override;
  void generateMipmapsForTexture(MTLTexture* texture) override;

 private:
  // Copies in one blit encoder run in order, like the platform's.
  void between();
  // Defined in the source file, so it can be used only there.
  template <class Source, class Destination>
  void keep(Source* source, Destination* destination);
  // For compressed copies whose extents differ on the two sides. It expects checked arguments and
  // a barrier already recorded by between().
  void copyBlocksThroughBuffer(const Texture& from, NSUInteger sourceSlice, NSUInteger sourceLevel,
                               MTLOrigin sourceOrigin, MTLSize size, const Texture& to, NSUInteger destinationSlice,
                               NSUInteger destinationLevel, MTLOrigin destinationOrigin);
  // Set by the first command that calls between(), and left set for the rest of the encoder's
  // life.
  bool copied_ = false;
};

}  // namespace mtlvk
