#pragma once
// The buffers, textures and samplers bound to one stage's Metal slots, pushed
// as descriptors before a draw or dispatch when they or the pipeline changed.
// Between draws of one pipeline only the slots that changed are pushed again,
// so moving a buffer's offset costs one descriptor, as it does on Metal.

#include <memory>
#include <vector>

#include "sdk/apple/metal/vulkan/Context.h"

namespace mtlvk {

class Buffer;
class CommandBuffer;
class PipelineLayout;
class SamplerState;
class Texture;

struct StageSlots {
  struct BufferSlot {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;  // from offset to the end of the buffer
  };
  BufferSlot buffers[31];
  Texture* textures[31] = {};
  VkSampler samplers[16] = {};
  // Slots set since the last push, one bit a slot.
  uint32_t dirtyBuffers = 0;
  uint32_t dirtyTextures = 0;
  uint32_t dirtySamplers = 0;
};

struct StageBinding;

// The bytes a buffer descriptor covers: what the shader's block declares where
// the slot holds that much, else the rest of the slot; a uniform buffer within
// the device's limit. Drivers copy uniform ranges per draw, so binding to the
// end of a large buffer would copy what the shader never reads.
VkDeviceSize descriptorRange(const StageBinding& binding, VkDeviceSize slotSize, VkDeviceSize maxUniformRange);

class Bindings {
 public:
  explicit Bindings(CommandBuffer* commandBuffer) : commandBuffer_(commandBuffer) {}

  // Setting what a slot holds already changes nothing; the three buffer
  // setters return whether the slot changed. A refused setting empties the
  // slot, so that a draw reading it is refused instead of reading what the
  // slot held before.
  bool setBuffer(int stage, const std::shared_ptr<Buffer>& buffer, VkDeviceSize offset, size_t index);
  bool setBufferOffset(int stage, VkDeviceSize offset, size_t index);
  bool setBytes(int stage, const void* bytes, size_t length, size_t index);
  void setTexture(int stage, const std::shared_ptr<Texture>& texture, size_t index);
  void setSampler(int stage, const std::shared_ptr<SamplerState>& sampler, size_t index);
  const StageSlots& stage(int index) const { return stages_[index]; }

  // Descriptors of the layout from the slots: all of them after `invalidate` or
  // a change of layout, else only those whose slots changed since the last push.
  // False (logged) where a slot the layout reads is empty: the draw or dispatch
  // must not run, as it would read what an earlier one bound.
  bool push(VkCommandBuffer cmd, VkPipelineBindPoint point, const PipelineLayout& layout);
  void invalidate() { all_ = true; }

 private:
  // One descriptor as a template or a write reads it.
  union Descriptor {
    VkDescriptorBufferInfo buffer;
    VkDescriptorImageInfo image;
  };
  // Empties a buffer slot; whether it held a buffer.
  bool emptyBuffer(int stage, size_t index);
  // False (logged) where the slot the binding reads is empty.
  bool describe(const StageBinding& binding, const StageSlots& slots, VkDeviceSize maxUniformRange, Descriptor* out);

  CommandBuffer* commandBuffer_;
  StageSlots stages_[2];  // vertex (and compute), fragment
  bool all_ = true;
  VkPipelineLayout pushedLayout_ = VK_NULL_HANDLE;
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<Descriptor> descriptors_;
};

}  // namespace mtlvk
