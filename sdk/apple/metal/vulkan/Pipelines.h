#pragma once
// Render and compute pipeline states. Their resources live in one push
// descriptor set whose layout is the union of the stages' bindings.

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/vulkan/Formats.h"
#include "sdk/apple/metal/vulkan/Library.h"

namespace mtlvk {

// The Metal slots descriptors read, one bit a slot.
struct StageSlotMask {
  uint32_t buffers = 0;
  uint32_t textures = 0;
  uint32_t samplers = 0;
};

struct StageBinding : ShaderBinding {
  bool fragment = false;
  // The slots this descriptor reads: a combined image sampler below slot 16 reads its sampler too.
  StageSlotMask slots;
};

// The descriptor set and pipeline layout shared by a pipeline's stages.
class PipelineLayout {
 public:
  ~PipelineLayout();
  static std::unique_ptr<PipelineLayout> create(std::shared_ptr<Context> context,
                                                const std::vector<const Function*>& functions, std::string* error);
  VkPipelineLayout handle() const { return layout_; }
  VkDescriptorSetLayout setLayout() const { return setLayout_; }
  // Whether the descriptors are pushed (else written into a descriptor set).
  bool pushed() const { return pushed_; }
  const std::vector<StageBinding>& bindings() const { return bindings_; }
  // A pushed layout's template for binding `index` alone: one descriptor, read
  // from the start of the data.
  VkDescriptorUpdateTemplate pushTemplate(size_t index) const { return pushTemplates_[index]; }
  // Stage 0 is the vertex (or compute) stage, 1 the fragment stage.
  const StageSlotMask& slotMask(int stage) const { return slotMasks_[stage]; }

 private:
  bool createPushTemplates(bool compute);

  std::shared_ptr<Context> context_;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  bool pushed_ = true;
  std::vector<StageBinding> bindings_;
  std::vector<VkDescriptorUpdateTemplate> pushTemplates_;
  StageSlotMask slotMasks_[2];
};

class RenderPipelineState : public MTLRenderPipelineState {
 public:
  static std::shared_ptr<RenderPipelineState> create(std::shared_ptr<Context> context, MTLDevice* device,
                                                     const MTLRenderPipelineDescriptor& descriptor, NSErrorPtr* error);
  ~RenderPipelineState() override;
  MTLDevice* device() const override { return device_; }

  // The pipeline for a fill mode and the class of the primitives drawn. The
  // first variant is made with the state; the others on first use, since the
  // descriptor may leave the class open while Vulkan fixes it per pipeline.
  VkPipeline pipeline(MTLTriangleFillMode mode, MTLPrimitiveType type);
  const PipelineLayout& layout() const { return *layout_; }
  // Vertex buffer slots the vertex descriptor reads, as a bit mask.
  uint32_t vertexBufferSlots() const { return vertexBufferSlots_; }
  // What the vertex fetch reads of one slot: `stride` bytes apart per vertex
  // or instance (one element when constant), `elementBytes` of each element.
  struct VertexStream {
    NSUInteger stride = 0;
    MTLVertexStepFunction stepFunction = MTLVertexStepFunctionPerVertex;
    NSUInteger elementBytes = 0;
  };
  const VertexStream& vertexStream(uint32_t slot) const { return vertexStreams_[slot]; }
  // The attachments the pipeline draws into: a pass must have these for its draws.
  const AttachmentFormats& targets() const { return targets_; }

 private:
  RenderPipelineState(std::shared_ptr<Context> context, MTLDevice* device, const MTLRenderPipelineDescriptor& d);
  VkPipeline build(MTLTriangleFillMode mode, MTLPrimitiveTopologyClass topology) const;

  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  MTLRenderPipelineDescriptor descriptor_;
  std::unique_ptr<PipelineLayout> layout_;
  uint32_t vertexBufferSlots_ = 0;
  std::array<VertexStream, kMTLMaxBufferBindings> vertexStreams_{};
  AttachmentFormats targets_;
  std::mutex mutex_;
  VkPipeline pipelines_[2][4] = {};  // [fill mode][topology class]
};

class ComputePipelineState : public MTLComputePipelineState {
 public:
  static std::shared_ptr<ComputePipelineState> create(std::shared_ptr<Context> context, MTLDevice* device,
                                                      const MTLComputePipelineDescriptor& descriptor, NSErrorPtr* error);
  ~ComputePipelineState() override;
  MTLDevice* device() const override { return device_; }
  NSUInteger maxTotalThreadsPerThreadgroup() const override;
  NSUInteger threadExecutionWidth() const override { return 32; }
  NSUInteger staticThreadgroupMemoryLength() const override { return function_->compiled().sharedMemoryLength; }

  VkPipeline pipeline() const { return pipeline_; }
  const PipelineLayout& layout() const { return *layout_; }
  const uint32_t* localSize() const { return function_->compiled().localSize; }
  bool readsGroupCount() const { return function_->compiled().readsGroupCount; }

 private:
  ComputePipelineState(std::shared_ptr<Context> context, MTLDevice* device) : context_(std::move(context)), device_(device) {}
  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  std::shared_ptr<Function> function_;
  std::unique_ptr<PipelineLayout> layout_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
};

class DepthStencilState : public MTLDepthStencilState {
 public:
  explicit DepthStencilState(MTLDevice* device, const MTLDepthStencilDescriptor& descriptor);
  MTLDevice* device() const override { return device_; }
  const MTLDepthStencilDescriptor& descriptor() const { return descriptor_; }
  bool stencilEnabled() const { return descriptor_.frontFaceStencil || descriptor_.backFaceStencil; }

 private:
  MTLDevice* device_;
  MTLDepthStencilDescriptor descriptor_;
};

class SamplerState : public MTLSamplerState {
 public:
  static std::shared_ptr<SamplerState> create(std::shared_ptr<Context> context, MTLDevice* device,
                                              const MTLSamplerDescriptor& descriptor);
  ~SamplerState() override;
  MTLDevice* device() const override { return device_; }
  VkSampler handle() const { return sampler_; }

 private:
  SamplerState(std::shared_ptr<Context> context, MTLDevice* device) : context_(std::move(context)), device_(device) {}
  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  VkSampler sampler_ = VK_NULL_HANDLE;
};

}  // namespace mtlvk
