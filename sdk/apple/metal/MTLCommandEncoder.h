/*
 * Abstract interfaces for recording rendering, compute, copy and sparse-mapping work. A command
 * buffer hands out one encoder at a time: the caller sets state, issues draws, dispatches or
 * copies, then calls endEncoding before asking for the next encoder. A concrete encoder implements
 * the pure virtual methods, while calls that need no command have empty bodies here. Two
 * intermediate classes share counter sampling and fence handling among the encoder kinds.
 */
#pragma once
// Encoders record GPU work into a command buffer.

#include <memory>
#include <string>

#include "sdk/apple/metal/MTLResource.h"

// Declared, not included, because the signatures below only pass these by pointer or shared_ptr
// reference. Code that uses their members needs their full definitions.
class MTLBuffer;
class MTLComputePipelineState;
class MTLCounterSampleBuffer;
class MTLDepthStencilState;
class MTLFence;
class MTLRenderPipelineState;
class MTLSamplerState;
class MTLTexture;

// Common base, also used directly by the parallel and resource-state encoders, which therefore
// have no counter sampling or fence calls.
class MTLCommandEncoder : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  // While this encoder is open the command buffer returns null for any further one, so a forgotten
  // call surfaces as a null encoder later.
  virtual void endEncoding() = 0;
  // The three debug calls drop their input unless overridden. No depth is counted here, so an
  // unmatched pop does nothing in this base version.
  virtual void insertDebugSignpost(const std::string& name) { (void)name; }
  virtual void pushDebugGroup(const std::string& name) { (void)name; }
  virtual void popDebugGroup() {}
};

// Render, compute and blit encoders record GPU timestamps into sample buffers.
class MTLCounterSamplingEncoder : public MTLCommandEncoder {
 public:
  // A true barrier makes the sample wait for work encoded earlier in this encoder; without it,
  // that work may still be running when the sample is taken.
  virtual void sampleCountersInBuffer(MTLCounterSampleBuffer* buffer, NSUInteger sampleIndex, bool barrier) = 0;
};

// Encoders of one queue run one after another, each seeing all memory writes of
// the ones before, so fences are satisfied by construction and record nothing.
class MTLFencedEncoder : public MTLCounterSamplingEncoder {
 public:
  // Not virtual: a subclass method of the same name would only hide it, and calls through this
  // type would still land here. The pointer is never read, so null is accepted. If encoders of a
  // queue could ever overlap, both fence calls would have to record something.
  void updateFence(MTLFence* fence) { (void)fence; }
  void waitForFence(MTLFence* fence) { (void)fence; }
};

// A sibling of MTLFencedEncoder, not a subclass: its fence calls take a stage argument and are
// virtual, so it cannot be passed where an MTLFencedEncoder is expected.
class MTLRenderCommandEncoder : public MTLCounterSamplingEncoder {
 public:
  // State set here applies to the draws that follow, so it must precede them. The shared_ptr
  // reference adds no owner by itself; an implementation that needs the object later has to copy
  // the pointer.
  virtual void setRenderPipelineState(const std::shared_ptr<MTLRenderPipelineState>& state) = 0;
  virtual void setDepthStencilState(const std::shared_ptr<MTLDepthStencilState>& state) = 0;
  virtual void setViewport(MTLViewport viewport) = 0;
  virtual void setScissorRect(MTLScissorRect rect) = 0;
  virtual void setCullMode(MTLCullMode mode) = 0;
  virtual void setFrontFacingWinding(MTLWinding winding) = 0;
  virtual void setTriangleFillMode(MTLTriangleFillMode mode) = 0;
  virtual void setDepthClipMode(MTLDepthClipMode mode) = 0;
  virtual void setDepthBias(float depthBias, float slopeScale, float clamp) = 0;
  // One value for front and back faces; there is no call here that sets them apart.
  virtual void setStencilReferenceValue(uint32_t value) = 0;
  virtual void setBlendColorRed(float red, float green, float blue, float alpha) = 0;

  virtual void setVertexBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) = 0;
  // Moves the offset of the buffer already bound at this index, so a buffer has to be bound there
  // first.
  virtual void setVertexBufferOffset(NSUInteger offset, NSUInteger index) = 0;
  // Both arrays hold range.length entries and are read from element 0, not from range.location.
  // With location 2 and length 3, elements 0 to 2 go to indices 2, 3 and 4.
  virtual void setVertexBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets,
                                NSRange range) = 0;
  // Shares its indices with setVertexBuffer, so data set at an index takes the place of a buffer
  // bound there.
  virtual void setVertexBytes(const void* bytes, NSUInteger length, NSUInteger index) = 0;
  // Textures and samplers each have their own index space: texture 0 does not displace buffer 0.
  virtual void setVertexTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) = 0;
  virtual void setVertexTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) = 0;
  virtual void setVertexSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) = 0;
  virtual void setVertexSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) = 0;

  // Fragment bindings are separate from the vertex ones; a resource that both stages read must be
  // bound through both sets of calls.
  virtual void setFragmentBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) = 0;
  virtual void setFragmentBufferOffset(NSUInteger offset, NSUInteger index) = 0;
  virtual void setFragmentBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets,
                                  NSRange range) = 0;
  virtual void setFragmentBytes(const void* bytes, NSUInteger length, NSUInteger index) = 0;
  virtual void setFragmentTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) = 0;
  virtual void setFragmentTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) = 0;
  virtual void setFragmentSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) = 0;
  virtual void setFragmentSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) = 0;

  // vertexStart 3 with vertexCount 6 draws vertices 3 to 8, once per instance.
  virtual void drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveType type, NSUInteger vertexStart,
                                                                  NSUInteger vertexCount,
                                                                  NSUInteger instanceCount) = 0;
  // The GPU reads the counts from the buffer when it runs the draw, so earlier GPU work can write
  // them. The raw pointer passes no ownership, unlike the index buffer in the indexed draws.
  virtual void drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveType type, MTLBuffer* indirectBuffer,
                                                                 NSUInteger indirectBufferOffset) = 0;
  // indexCount counts indices but indexBufferOffset is in bytes: skipping the first 6 indices of
  // 16 bits takes an offset of 12.
  virtual void drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
      MTLPrimitiveType type, NSUInteger indexCount, MTLIndexType indexType, const std::shared_ptr<MTLBuffer>& indexBuffer,
      NSUInteger indexBufferOffset, NSUInteger instanceCount) = 0;
  // Forwards with an instance count of 1. It is not virtual, so an implementation overrides just
  // the longer form and both stay in step.
  void drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveType type,
                                                                            NSUInteger indexCount,
                                                                            MTLIndexType indexType,
                                                                            const std::shared_ptr<MTLBuffer>& indexBuffer,
                                                                            NSUInteger indexBufferOffset) {
    drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(type, indexCount, indexType,
                                                                                      indexBuffer, indexBufferOffset, 1);
  }
  virtual void drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(
      MTLPrimitiveType type, MTLIndexType indexType, const std::shared_ptr<MTLBuffer>& indexBuffer,
      NSUInteger indexBufferOffset, MTLBuffer* indirectBuffer, NSUInteger indirectBufferOffset) = 0;

  // Tessellation: the stand-in reports the draw as unsupported and draws nothing.
  virtual void setTessellationFactorBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset,
                                           NSUInteger instanceStride) = 0;
  virtual void setTessellationFactorScale(float scale) = 0;
  virtual void drawPatches(NSUInteger numberOfPatchControlPoints, NSUInteger patchStart, NSUInteger patchCount,
                           MTLBuffer* patchIndexBuffer, NSUInteger patchIndexBufferOffset, NSUInteger instanceCount,
                           NSUInteger baseInstance) = 0;

  // Chooses the store action of an attachment described with Unknown.
  virtual void setColorStoreAction(MTLStoreAction action, NSUInteger index) = 0;
  // No index, unlike the colour call, since a pass has at most one depth and one stencil
  // attachment.
  virtual void setDepthStoreAction(MTLStoreAction action) = 0;
  virtual void setStencilStoreAction(MTLStoreAction action) = 0;

  // Gives no barrier between draws unless the concrete encoder overrides it.
  virtual void memoryBarrierWithScope(NSUInteger scope) { (void)scope; }
  // See MTLFencedEncoder: fences need no commands here (virtual so that tests can watch the order).
  virtual void updateFence(MTLFence* fence, NSUInteger afterStages) { (void)fence, (void)afterStages; }
  virtual void waitForFence(MTLFence* fence, NSUInteger beforeStages) { (void)fence, (void)beforeStages; }
};

// Hands out render encoders that record one render pass from several threads;
// their work runs in the order the encoders were made.
class MTLParallelRenderCommandEncoder : public MTLCommandEncoder {
 public:
  // Call this in the order the work should run, before handing the encoders to threads; the order
  // in which threads record does not matter. End each one before ending the parallel encoder.
  virtual std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoder() = 0;
  virtual void setColorStoreAction(MTLStoreAction action, NSUInteger index) = 0;
  virtual void setDepthStoreAction(MTLStoreAction action) = 0;
  virtual void setStencilStoreAction(MTLStoreAction action) = 0;
};

// Has a single set of bindings, as there is just one stage, and inherits the empty fence calls.
class MTLComputeCommandEncoder : public MTLFencedEncoder {
 public:
  virtual void setComputePipelineState(const std::shared_ptr<MTLComputePipelineState>& state) = 0;
  virtual void setBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) = 0;
  virtual void setBufferOffset(NSUInteger offset, NSUInteger index) = 0;
  // Same array convention as setVertexBuffers: element i goes to index range.location + i.
  virtual void setBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets, NSRange range) = 0;
  virtual void setBytes(const void* bytes, NSUInteger length, NSUInteger index) = 0;
  virtual void setTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) = 0;
  virtual void setTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) = 0;
  virtual void setSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) = 0;
  virtual void setSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) = 0;
  // The group size must match the local size the compute function declares.
  virtual void dispatchThreadgroups(MTLSize threadgroups, MTLSize threadsPerThreadgroup) = 0;
  // Only the group counts come from the buffer; the group size is still passed here and must match
  // the function as above. Counts of 4, 2, 1 with groups of 8 by 8 by 1 run 8 groups, 512 threads.
  virtual void dispatchThreadgroupsWithIndirectBuffer(MTLBuffer* indirectBuffer, NSUInteger offset,
                                                      MTLSize threadsPerThreadgroup) = 0;
  // The ordering described at MTLFencedEncoder holds between encoders and says nothing about two
  // dispatches within one.
  virtual void memoryBarrierWithScope(NSUInteger scope) { (void)scope; }
  // The grid region a kernel's stage input reads. Kernels here read no stage input, so it records nothing.
  virtual void setStageInRegion(MTLRegion region) { (void)region; }
};

// Resources arrive as raw pointers, so these signatures give the encoder no share in their
// lifetime.
class MTLBlitCommandEncoder : public MTLFencedEncoder {
 public:
  virtual void copyFromBufferSourceOffsetToBufferDestinationOffsetSize(MTLBuffer* source, NSUInteger sourceOffset,
                                                                     MTLBuffer* destination,
                                                                     NSUInteger destinationOffset, NSUInteger size) = 0;
  // The source strides are in bytes and may exceed the packed size. Rows of 30 four-byte pixels
  // aligned to 64 take 128 bytes, not 120, and 7 such rows make an image stride of 896.
  virtual void copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
      MTLBuffer* source, NSUInteger sourceOffset, NSUInteger sourceBytesPerRow, NSUInteger sourceBytesPerImage,
      MTLSize sourceSize, MTLTexture* destination, NSUInteger destinationSlice, NSUInteger destinationLevel,
      MTLOrigin destinationOrigin, NSUInteger options) = 0;
  // One size serves both sides, so the copy cannot scale.
  virtual void copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
      MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
      MTLTexture* destination, NSUInteger destinationSlice, NSUInteger destinationLevel,
      MTLOrigin destinationOrigin) = 0;
  // The reverse of the buffer-to-texture copy: here the strides describe how rows and images are
  // spaced in the destination.
  virtual void copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
      MTLBuffer* destination, NSUInteger destinationOffset, NSUInteger destinationBytesPerRow,
      NSUInteger destinationBytesPerImage) = 0;
  // The value is a single byte repeated over the range, which is in bytes: filling with 1 makes
  // each 32-bit word 0x01010101, not 1.
  virtual void fillBuffer(MTLBuffer* buffer, NSRange range, uint8_t value) = 0;
  // Fills levels 1 and up of every slice from level 0.
  virtual void generateMipmapsForTexture(MTLTexture* texture) = 0;
  // Managed resources need no synchronisation here: CPU and GPU share memory.
  virtual void synchronizeResource(MTLResource* resource) { (void)resource; }
  virtual void optimizeContentsForGPUAccess(MTLTexture* texture) { (void)texture; }
};

// Maps tiles of sparse textures. No device here supports them, so encoding is
// accepted and does nothing.
class MTLResourceStateCommandEncoder : public MTLCommandEncoder {
 public:
  // Reads none of its arguments and cannot be overridden. The encoder still occupies the command
  // buffer until endEncoding.
  void updateTextureMapping(MTLTexture* texture, NSUInteger mode, MTLRegion region, NSUInteger mipLevel,
                            NSUInteger slice) {
    (void)texture, (void)mode, (void)region, (void)mipLevel, (void)slice;
  }
  void updateTextureMappings(MTLTexture* texture, NSUInteger mode, const MTLRegion* regions,
                             const NSUInteger* mipLevels, const NSUInteger* slices, NSUInteger numRegions) {
    (void)texture, (void)mode, (void)regions, (void)mipLevels, (void)slices, (void)numRegions;
  }
};
