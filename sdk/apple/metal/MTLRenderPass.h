/*
 * Describes the targets of one render pass, how their contents are loaded and stored, and where
 * its timestamps go. The descriptor holds its textures and sample buffers by shared pointer, so
 * they live at least as long as it does, and a copy refers to the same ones.
 */
#pragma once

#include <array>
#include <memory>

#include "sdk/apple/metal/MTLTypes.h"

class MTLTexture;
class MTLCounterSampleBuffer;

// Level, slice and depthPlane select the one image drawn into; the resolve fields do the same for
// the target of a multisample resolve store action. With the default load action earlier contents
// are undefined, so a pass that draws on top must ask for Load.
struct MTLRenderPassAttachmentDescriptor {
  std::shared_ptr<MTLTexture> texture;
  NSUInteger level = 0;
  NSUInteger slice = 0;
  NSUInteger depthPlane = 0;
  std::shared_ptr<MTLTexture> resolveTexture;
  NSUInteger resolveLevel = 0;
  NSUInteger resolveSlice = 0;
  NSUInteger resolveDepthPlane = 0;
  MTLLoadAction loadAction = MTLLoadActionDontCare;
  // Unknown defers the choice to the encoder's set*StoreAction before it ends.
  MTLStoreAction storeAction = MTLStoreActionStore;
};

struct MTLRenderPassColorAttachmentDescriptor : MTLRenderPassAttachmentDescriptor {
  // Used only when loadAction is Clear. The default is opaque black, unlike a bare MTLClearColor,
  // whose alpha is 0.
  MTLClearColor clearColor = {0, 0, 0, 1};
};
struct MTLRenderPassDepthAttachmentDescriptor : MTLRenderPassAttachmentDescriptor {
  double clearDepth = 1.0;
};
struct MTLRenderPassStencilAttachmentDescriptor : MTLRenderPassAttachmentDescriptor {
  uint32_t clearStencil = 0;
};

constexpr NSUInteger kMTLMaxColorAttachments = 8;

// Index 0 is a real sample, so the largest integer marks a timestamp that is not wanted.
constexpr NSUInteger MTLCounterDontSample = ~NSUInteger(0);

// Timestamps a render pass takes into a sample buffer as its stages start and end.
struct MTLRenderPassSampleBufferAttachmentDescriptor {
  std::shared_ptr<MTLCounterSampleBuffer> sampleBuffer;
  NSUInteger startOfVertexSampleIndex = MTLCounterDontSample;
  NSUInteger endOfVertexSampleIndex = MTLCounterDontSample;
  NSUInteger startOfFragmentSampleIndex = MTLCounterDontSample;
  NSUInteger endOfFragmentSampleIndex = MTLCounterDontSample;
};

struct MTLRenderPassDescriptor {
  std::array<MTLRenderPassColorAttachmentDescriptor, kMTLMaxColorAttachments> colorAttachments;
  MTLRenderPassDepthAttachmentDescriptor depthAttachment;
  MTLRenderPassStencilAttachmentDescriptor stencilAttachment;
  std::array<MTLRenderPassSampleBufferAttachmentDescriptor, 4> sampleBufferAttachments;
  // Size of a pass without attachments.
  NSUInteger renderTargetWidth = 0;
  NSUInteger renderTargetHeight = 0;
  NSUInteger renderTargetArrayLength = 0;
  NSUInteger defaultRasterSampleCount = 0;

  static MTLRenderPassDescriptor renderPassDescriptor() { return {}; }
};
