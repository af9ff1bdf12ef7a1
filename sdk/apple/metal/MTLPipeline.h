/*
 * Plain structs describe pipeline and depth-stencil states, and abstract classes stand for the
 * objects a device makes from them. A caller fills a descriptor, passes it to the matching
 * MTLDevice call and keeps the returned shared pointer; the state interfaces offer no way to
 * change what was described. Copying a descriptor copies its arrays of attributes, layouts and
 * color attachments, but shares the functions and nested descriptors it points to. Sampler states
 * follow the same path, with their descriptor declared beside the texture descriptor.
 */
#pragma once
// Pipeline, depth-stencil and sampler states and their descriptors.

#include <array>
#include <memory>

#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

class MTLFunction;

// Places one shader input in memory: the entry's index is the shader location, and bufferIndex
// also picks the layout that gives the stride. With offset 12 and a stride of 32, vertex 2 is read
// at byte 2 * 32 + 12 = 76.
struct MTLVertexAttributeDescriptor {
  MTLVertexFormat format = MTLVertexFormatInvalid;
  NSUInteger offset = 0;
  NSUInteger bufferIndex = 0;
};
// With the per-instance step function, stepRate is the number of instances that share one element:
// at 2, instances 0 and 1 read element 0.
struct MTLVertexBufferLayoutDescriptor {
  NSUInteger stride = 0;
  MTLVertexStepFunction stepFunction = MTLVertexStepFunctionPerVertex;
  NSUInteger stepRate = 1;
};
// Both limits size std::arrays, so valid indices are 0 to 30.
constexpr NSUInteger kMTLMaxVertexAttributes = 31;
constexpr NSUInteger kMTLMaxBufferBindings = 31;

struct MTLVertexDescriptor {
  std::array<MTLVertexAttributeDescriptor, kMTLMaxVertexAttributes> attributes;
  std::array<MTLVertexBufferLayoutDescriptor, kMTLMaxBufferBindings> layouts;
  static MTLVertexDescriptor vertexDescriptor() { return {}; }
  // Restores the member defaults, so the 31 attributes go back to the Invalid format.
  void reset() { *this = {}; }
};

// The default factors compute source * 1 + destination * 0, so turning blending on without
// changing them still just replaces the pixel.
struct MTLRenderPipelineColorAttachmentDescriptor {
  MTLPixelFormat pixelFormat = MTLPixelFormatInvalid;
  bool blendingEnabled = false;
  MTLBlendFactor sourceRGBBlendFactor = MTLBlendFactorOne;
  MTLBlendFactor destinationRGBBlendFactor = MTLBlendFactorZero;
  MTLBlendOperation rgbBlendOperation = MTLBlendOperationAdd;
  MTLBlendFactor sourceAlphaBlendFactor = MTLBlendFactorOne;
  MTLBlendFactor destinationAlphaBlendFactor = MTLBlendFactorZero;
  MTLBlendOperation alphaBlendOperation = MTLBlendOperationAdd;
  MTLColorWriteMask writeMask = MTLColorWriteMaskAll;
};

struct MTLRenderPipelineDescriptor {
  std::shared_ptr<MTLFunction> vertexFunction;
  std::shared_ptr<MTLFunction> fragmentFunction;
  // Without a vertex descriptor the vertex shader fetches its own inputs.
  std::shared_ptr<MTLVertexDescriptor> vertexDescriptor;
  // The length must stay equal to kMTLMaxColorAttachments, since index N here describes attachment
  // N of the render pass.
  std::array<MTLRenderPipelineColorAttachmentDescriptor, 8> colorAttachments;
  MTLPixelFormat depthAttachmentPixelFormat = MTLPixelFormatInvalid;
  MTLPixelFormat stencilAttachmentPixelFormat = MTLPixelFormatInvalid;
  NSUInteger rasterSampleCount = 1;
  bool alphaToCoverageEnabled = false;
  bool rasterizationEnabled = true;
  MTLPrimitiveTopologyClass inputPrimitiveTopology = MTLPrimitiveTopologyClassUnspecified;
  std::string label;
  // Releases this descriptor's references to its functions and vertex descriptor; other holders
  // keep theirs.
  void reset() { *this = {}; }
};

class MTLRenderPipelineState : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
};

// The values have gaps, so they cannot index a dense table.
enum MTLStepFunction : NSUInteger {
  MTLStepFunctionConstant = 0,
  MTLStepFunctionThreadPositionInGridX = 5,
  MTLStepFunctionThreadPositionInGridXIndexed = 7,
};
// Attribute formats have the values of the vertex formats.
struct MTLAttributeDescriptor {
  MTLVertexFormat format = MTLVertexFormatInvalid;
  NSUInteger offset = 0;
  NSUInteger bufferIndex = 0;
};
struct MTLBufferLayoutDescriptor {
  NSUInteger stride = 0;
  MTLStepFunction stepFunction = MTLStepFunctionThreadPositionInGridX;
  NSUInteger stepRate = 1;
};

// Vertex data a kernel reads per thread. Kernels here fetch their own inputs
// from their buffers, so the device records the description and needs nothing of it.
struct MTLStageInputOutputDescriptor {
  std::array<MTLAttributeDescriptor, kMTLMaxVertexAttributes> attributes;
  std::array<MTLBufferLayoutDescriptor, kMTLMaxBufferBindings> layouts;
  MTLIndexType indexType = MTLIndexTypeUInt16;
  NSUInteger indexBufferIndex = 0;
};

struct MTLComputePipelineDescriptor {
  std::shared_ptr<MTLFunction> computeFunction;
  std::shared_ptr<MTLStageInputOutputDescriptor> stageInputDescriptor;
  bool threadGroupSizeIsMultipleOfThreadExecutionWidth = false;
  NSUInteger maxTotalThreadsPerThreadgroup = 0;
  std::string label;
};

class MTLComputePipelineState : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  virtual NSUInteger maxTotalThreadsPerThreadgroup() const = 0;
  virtual NSUInteger threadExecutionWidth() const = 0;
  virtual NSUInteger staticThreadgroupMemoryLength() const = 0;
};

// The defaults always pass and keep the stored value, so an untouched descriptor has no visible
// effect. The read mask applies to both sides of the comparison: with 0x0f, reference 0x13 equals
// stored 0x23, as both become 0x03.
struct MTLStencilDescriptor {
  MTLCompareFunction stencilCompareFunction = MTLCompareFunctionAlways;
  MTLStencilOperation stencilFailureOperation = MTLStencilOperationKeep;
  MTLStencilOperation depthFailureOperation = MTLStencilOperationKeep;
  MTLStencilOperation depthStencilPassOperation = MTLStencilOperationKeep;
  uint32_t readMask = 0xffffffff;
  uint32_t writeMask = 0xffffffff;
};

// By default the depth test passes everything and writes nothing, so depth has to be enabled
// through both fields.
struct MTLDepthStencilDescriptor {
  MTLCompareFunction depthCompareFunction = MTLCompareFunctionAlways;
  bool depthWriteEnabled = false;
  // Absent descriptors leave the stencil test off for that face.
  std::shared_ptr<MTLStencilDescriptor> frontFaceStencil;
  // Both faces may point to the same descriptor when they need the same test.
  std::shared_ptr<MTLStencilDescriptor> backFaceStencil;
  std::string label;
};

class MTLDepthStencilState : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
};

class MTLSamplerState : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
};
