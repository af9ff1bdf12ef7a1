#include "sdk/apple/metal/vulkan/Bindings.h"

#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/CommandBuffer.h"
#include "sdk/apple/metal/vulkan/Pipelines.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

void Bindings::setBuffer(int stage, const std::shared_ptr<Buffer>& buffer, VkDeviceSize offset, size_t index) {
  if (index >= 31) return logError("buffer index %zu is above 30", index);
  StageSlots::BufferSlot& slot = stages_[stage].buffers[index];
  if (buffer && offset >= buffer->length()) return logError("buffer offset %lu is past its end", (unsigned long)offset);
  slot = buffer ? StageSlots::BufferSlot{buffer->handle(), offset, buffer->length() - offset} : StageSlots::BufferSlot{};
  commandBuffer_->retain(buffer);
  stages_[stage].dirtyBuffers |= 1u << index;
}

void Bindings::setBufferOffset(int stage, VkDeviceSize offset, size_t index) {
  if (index >= 31) return logError("buffer index %zu is above 30", index);
  StageSlots::BufferSlot& slot = stages_[stage].buffers[index];
  const VkDeviceSize end = slot.offset + slot.size;
  if (!slot.buffer || offset >= end) return logError("buffer offset %lu without a buffer that long", (unsigned long)offset);
  slot.offset = offset;
  slot.size = end - offset;
  stages_[stage].dirtyBuffers |= 1u << index;
}

void Bindings::setBytes(int stage, const void* bytes, size_t length, size_t index) {
  if (index >= 31) return logError("buffer index %zu is above 30", index);
  StageSlots::BufferSlot& slot = stages_[stage].buffers[index];
  if (!commandBuffer_->scratch(bytes, length, &slot.buffer, &slot.offset)) return;
  slot.size = length;
  stages_[stage].dirtyBuffers |= 1u << index;
}

void Bindings::setTexture(int stage, const std::shared_ptr<Texture>& texture, size_t index) {
  if (index >= 31) return logError("texture index %zu is above 30", index);
  stages_[stage].textures[index] = texture.get();
  commandBuffer_->retain(texture);
  stages_[stage].dirtyTextures |= 1u << index;
}

void Bindings::setSampler(int stage, const std::shared_ptr<SamplerState>& sampler, size_t index) {
  if (index >= 16) return logError("sampler index %zu is above 15", index);
  stages_[stage].samplers[index] = sampler ? sampler->handle() : VK_NULL_HANDLE;
  commandBuffer_->retain(sampler);
  stages_[stage].dirtySamplers |= 1u << index;
}

bool Bindings::changed(const StageBinding& b) const {
  const StageSlots& slots = stages_[b.fragment ? 1 : 0];
  switch (b.type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      return (slots.dirtyBuffers >> b.slot) & 1u;
    case VK_DESCRIPTOR_TYPE_SAMPLER:
      return (slots.dirtySamplers >> b.slot) & 1u;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
      return ((slots.dirtyTextures >> b.slot) & 1u) || (b.slot < 16 && ((slots.dirtySamplers >> b.slot) & 1u));
    default:
      return (slots.dirtyTextures >> b.slot) & 1u;
  }
}

void Bindings::clearChanges() {
  for (StageSlots& slots : stages_) slots.dirtyBuffers = slots.dirtyTextures = slots.dirtySamplers = 0;
}

void Bindings::push(VkCommandBuffer cmd, VkPipelineBindPoint point, const PipelineLayout& layout) {
  if (layout.bindings().empty()) return;
  // A descriptor set is written whole each time; pushed descriptors stay until
  // the layout changes, so those are pushed again only where their slot changed.
  const bool all = all_ || !layout.pushed() || layout.handle() != pushedLayout_;
  const auto& bindings = layout.bindings();
  if (!all) {
    bool any = false;
    for (const StageBinding& b : bindings) any = any || changed(b);
    if (!any) return clearChanges();
  }
  all_ = false;
  pushedLayout_ = layout.pushed() ? layout.handle() : VK_NULL_HANDLE;
  writes_.clear();
  bufferInfos_.clear();
  imageInfos_.clear();
  bufferInfos_.reserve(bindings.size());
  imageInfos_.reserve(bindings.size());
  const VkDeviceSize maxUniformRange = commandBuffer_->context().properties().limits.maxUniformBufferRange;
  for (const StageBinding& b : bindings) {
    if (!all && !changed(b)) continue;
    const StageSlots& slots = stages_[b.fragment ? 1 : 0];
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstBinding = b.binding;
    write.descriptorCount = 1;
    write.descriptorType = b.type;
    switch (b.type) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
        const StageSlots::BufferSlot& s = slots.buffers[b.slot];
        if (!s.buffer) {
          logError("shader buffer %u is not bound", b.slot);
          continue;
        }
        VkDeviceSize range = s.size;
        if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) range = std::min(range, maxUniformRange);
        bufferInfos_.push_back({s.buffer, s.offset, range});
        write.pBufferInfo = &bufferInfos_.back();
        break;
      }
      case VK_DESCRIPTOR_TYPE_SAMPLER: {
        if (!slots.samplers[b.slot]) {
          logError("shader sampler %u is not bound", b.slot);
          continue;
        }
        imageInfos_.push_back({slots.samplers[b.slot], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL});
        write.pImageInfo = &imageInfos_.back();
        break;
      }
      default: {
        Texture* texture = slots.textures[b.slot];
        const bool combined = b.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        if (!texture || (combined && !slots.samplers[b.slot])) {
          logError("shader texture %u is not bound%s", b.slot, combined ? " with a sampler" : "");
          continue;
        }
        const bool storage = b.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        if (storage) commandBuffer_->writes(texture);
        imageInfos_.push_back({combined ? slots.samplers[b.slot] : VK_NULL_HANDLE,
                               storage ? texture->storageView() : texture->sampledView(), VK_IMAGE_LAYOUT_GENERAL});
        write.pImageInfo = &imageInfos_.back();
        break;
      }
    }
    writes_.push_back(write);
  }
  clearChanges();
  if (writes_.empty()) return;
  if (layout.pushed()) {
    commandBuffer_->context().cmdPushDescriptorSet(cmd, point, layout.handle(), 0, uint32_t(writes_.size()),
                                                   writes_.data());
    return;
  }
  const VkDescriptorSet set = commandBuffer_->descriptorSet(layout.setLayout());
  if (!set) return;
  for (VkWriteDescriptorSet& write : writes_) write.dstSet = set;
  vkUpdateDescriptorSets(commandBuffer_->context().device(), uint32_t(writes_.size()), writes_.data(), 0, nullptr);
  vkCmdBindDescriptorSets(cmd, point, layout.handle(), 0, 1, &set, 0, nullptr);
}

}  // namespace mtlvk
