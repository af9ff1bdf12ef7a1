/*
 * Records the buffers, textures and samplers set for two shader stages and turns them into Vulkan
 * descriptors on demand. The setters change only slots and dirty bits in `stages_`, and hand newly
 * bound resources to the command buffer to retain; nothing is bound in Vulkan until `push`. That
 * call checks the dirty bits against the slots the pipeline layout reads, then either pushes
 * descriptors one at a time or writes and binds a whole set. `all_` and `pushedLayout_` carry over
 * from one push to the next whether the descriptors pushed earlier still hold.
 */
#include "sdk/apple/metal/vulkan/Bindings.h"

#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/CommandBuffer.h"
#include "sdk/apple/metal/vulkan/Pipelines.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

namespace {

// Binds `value` to `slot`; false when the slot held it already, which then
// needs neither a new descriptor nor a second reference.
template <class Value>
bool assign(Value& slot, const Value& value, uint32_t* dirty, size_t index) {
  if (slot == value) return false;
  slot = value;
  *dirty |= 1u << index;
  return true;
}

// Offset and size count as well as the handle, since each of them ends up in the descriptor. Two
// empty slots compare equal, so clearing an empty slot is no change.
bool sameBuffer(const StageSlots::BufferSlot& a, const StageSlots::BufferSlot& b) {
  return a.buffer == b.buffer && a.offset == b.offset && a.size == b.size;
}

// Whether a slot of the mask changed since the last push.
bool changed(const StageSlots& slots, const StageSlotMask& mask) {
  return ((slots.dirtyBuffers & mask.buffers) | (slots.dirtyTextures & mask.textures) | (slots.dirtySamplers & mask.samplers)) != 0;
}

// Index 1 is the fragment stage, here as in `push`. Changes to slots the layout doesn't read don't
// count.
bool anyChanged(const StageSlots (&stages)[2], const PipelineLayout& layout) {
  return changed(stages[0], layout.slotMask(0)) || changed(stages[1], layout.slotMask(1));
}

void clearChanges(StageSlots (&stages)[2]) {
  for (StageSlots& slots : stages) slots.dirtyBuffers = slots.dirtyTextures = slots.dirtySamplers = 0;
}

}  // namespace

// The smallest of the limits that apply. With a uniform limit of 65536, a slot of 100000 bytes
// gives 64 for a block of 64 bytes, 65536 for a uniform block of size 0 (no known bound), and
// 100000 for a storage buffer of size 0.
VkDeviceSize descriptorRange(const StageBinding& binding, VkDeviceSize slotSize, VkDeviceSize maxUniformRange) {
  VkDeviceSize range = slotSize;
  if (binding.blockSize != 0) range = std::min<VkDeviceSize>(range, binding.blockSize);
  if (binding.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) range = std::min(range, maxUniformRange);
  return range;
}

// Returns whether the slot held a buffer, which callers pass on as their own "something changed"
// result.
bool Bindings::emptyBuffer(int stage, size_t index) {
  StageSlots::BufferSlot& bound = stages_[stage].buffers[index];
  if (!bound.buffer) return false;
  bound = {};
  stages_[stage].dirtyBuffers |= 1u << index;
  return true;
}

// True means the slot changed, not that the call succeeded: a bad offset empties a bound slot and
// returns true, while a bad index or an identical binding returns false. The size kept is what
// remains after the offset.
bool Bindings::setBuffer(int stage, const std::shared_ptr<Buffer>& buffer, VkDeviceSize offset, size_t index) {
  if (index >= 31) return logError("buffer index %zu is above 30", index), false;
  if (buffer && offset >= buffer->length())
    return logError("buffer offset %lu is past its end", (unsigned long)offset), emptyBuffer(stage, index);
  const StageSlots::BufferSlot slot =
      buffer ? StageSlots::BufferSlot{buffer->handle(), offset, buffer->length() - offset} : StageSlots::BufferSlot{};
  StageSlots::BufferSlot& bound = stages_[stage].buffers[index];
  if (sameBuffer(bound, slot)) return false;
  // The buffer in the slot was retained when it was set.
  if (bound.buffer != slot.buffer) commandBuffer_->retain(buffer);
  bound = slot;
  stages_[stage].dirtyBuffers |= 1u << index;
  return true;
}

bool Bindings::setBufferOffset(int stage, VkDeviceSize offset, size_t index) {
  if (index >= 31) return logError("buffer index %zu is above 30", index), false;
  StageSlots::BufferSlot& slot = stages_[stage].buffers[index];
  // Offset plus size stays the same as the offset moves, so it can go back as well as forward. A
  // 256-byte buffer set at 64 has size 192 and end 256; moving to 128 leaves 128 bytes, and moving
  // to 0 gives all 256 again.
  const VkDeviceSize end = slot.offset + slot.size;
  if (!slot.buffer || offset >= end)
    return logError("buffer offset %lu without a buffer that long", (unsigned long)offset), emptyBuffer(stage, index);
  if (offset == slot.offset) return false;
  slot.offset = offset;
  slot.size = end - offset;
  stages_[stage].dirtyBuffers |= 1u << index;
  return true;
}

bool Bindings::setBytes(int stage, const void* bytes, size_t length, size_t index) {
  if (index >= 31) return logError("buffer index %zu is above 30", index), false;
  // No bytes make no buffer a shader could read (a descriptor covers at least one byte).
  if (length == 0) return logError("set*Bytes of no bytes at index %zu binds nothing", index), emptyBuffer(stage, index);
  StageSlots::BufferSlot& slot = stages_[stage].buffers[index];
  // The scratch allocation writes its handle and offset straight into the slot. On failure the
  // slot is emptied, so no earlier binding is read in place of these bytes.
  if (!commandBuffer_->scratch(bytes, length, &slot.buffer, &slot.offset)) return emptyBuffer(stage, index);
  slot.size = length;
  stages_[stage].dirtyBuffers |= 1u << index;
  return true;
}

// The slot keeps a raw pointer, so the command buffer's reference is what holds the texture while
// it is bound here.
void Bindings::setTexture(int stage, const std::shared_ptr<Texture>& texture, size_t index) {
  if (index >= 31) return logError("texture index %zu is above 30", index);
  if (assign(stages_[stage].textures[index], texture.get(), &stages_[stage].dirtyTextures, index))
    commandBuffer_->retain(texture);
}

void Bindings::setSampler(int stage, const std::shared_ptr<SamplerState>& sampler, size_t index) {
  if (index >= 16) return logError("sampler index %zu is above 15", index);
  const VkSampler handle = sampler ? sampler->handle() : VK_NULL_HANDLE;
  if (assign(stages_[stage].samplers[index], handle, &stages_[stage].dirtySamplers, index))
    commandBuffer_->retain(sampler);
}

// Fills `out` from the slots one binding reads, or logs what is missing and returns false. `push`
// must not use `out` after a false.
bool Bindings::describe(const StageBinding& b, const StageSlots& slots, VkDeviceSize maxUniformRange,
                        Descriptor* out) {
  switch (b.type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
      const StageSlots::BufferSlot& s = slots.buffers[b.slot];
      if (!s.buffer) return logError("shader buffer %u is not bound", b.slot), false;
      out->buffer = {s.buffer, s.offset, descriptorRange(b, s.size, maxUniformRange)};
      return true;
    }
    case VK_DESCRIPTOR_TYPE_SAMPLER:
      if (!slots.samplers[b.slot]) return logError("shader sampler %u is not bound", b.slot), false;
      out->image = {slots.samplers[b.slot], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
      return true;
    default: {
      // Sampled, storage and combined images all come here; a combined one takes its texture and
      // its sampler from the same slot number.
      Texture* texture = slots.textures[b.slot];
      const bool combined = b.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      if (!texture || (combined && !slots.samplers[b.slot]))
        return logError("shader texture %u is not bound%s", b.slot, combined ? " with a sampler" : ""), false;
      const bool storage = b.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      // Only an image made for shader writes can be one; the device would write it all the same.
      if (storage && !(texture->usage() & MTLTextureUsageShaderWrite))
        return logError("shader image %u is a texture made without shader-write usage", b.slot), false;
      if (storage) commandBuffer_->writes(texture);
      out->image = {combined ? slots.samplers[b.slot] : VK_NULL_HANDLE,
                    storage ? texture->storageView() : texture->sampledView(), VK_IMAGE_LAYOUT_GENERAL};
      return true;
    }
  }
}

bool Bindings::push(VkCommandBuffer cmd, VkPipelineBindPoint point, const PipelineLayout& layout) {
  // Returns before touching any state, so dirty bits stay set for the next layout that has
  // bindings.
  if (layout.bindings().empty()) return true;
  // A descriptor set is written whole each time; pushed descriptors stay until
  // the layout changes, so those are pushed again only where their slot changed.
  const bool all = all_ || !layout.pushed() || layout.handle() != pushedLayout_;
  const auto& bindings = layout.bindings();
  // This also drops the bits of slots this layout doesn't read. They aren't needed later: a
  // different layout makes `all` true and describes every binding from the slots.
  if (!all && !anyChanged(stages_, layout)) return clearChanges(stages_), true;
  all_ = false;
  // Null after a whole set, because binding that set replaces what was pushed. Going from pushed
  // layout A to a set and back to A therefore pushes everything again.
  pushedLayout_ = layout.pushed() ? layout.handle() : VK_NULL_HANDLE;
  const Context& context = commandBuffer_->context();
  const VkDeviceSize maxUniformRange = context.properties().limits.maxUniformBufferRange;
  bool complete = true;
  if (layout.pushed()) {
    for (size_t i = 0; i < bindings.size(); ++i) {
      const StageBinding& b = bindings[i];
      const StageSlots& slots = stages_[b.fragment ? 1 : 0];
      Descriptor descriptor;
      // Tested per binding, so one changed texture costs one push. Template `i` belongs to binding
      // `i`.
      if (!all && !changed(slots, b.slots)) continue;
      if (describe(b, slots, maxUniformRange, &descriptor))
        context.cmdPushDescriptorSetWithTemplate(cmd, layout.pushTemplate(i), layout.handle(), 0, &descriptor);
      else
        complete = false;
    }
    clearChanges(stages_);
    // The empty slot keeps no descriptor: the next push describes all again.
    if (!complete) all_ = true;
    return complete;
  }
  // More resources than a push holds: the whole set is written.
  writes_.clear();
  descriptors_.clear();
  // `writes_` keeps pointers into this vector, so it must not reallocate in the loop. At most one
  // element is added per binding, which the reservation covers.
  descriptors_.reserve(bindings.size());
  for (const StageBinding& b : bindings) {
    const StageSlots& slots = stages_[b.fragment ? 1 : 0];
    descriptors_.emplace_back();
    if (!describe(b, slots, maxUniformRange, &descriptors_.back())) {
      // The loop goes on after a failure so that every unbound resource gets logged.
      complete = false;
      continue;
    }
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstBinding = b.binding;
    write.descriptorCount = 1;
    write.descriptorType = b.type;
    const bool buffer = b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (buffer) write.pBufferInfo = &descriptors_.back().buffer;
    else write.pImageInfo = &descriptors_.back().image;
    writes_.push_back(write);
  }
  clearChanges(stages_);
  // No set is requested for an incomplete binding list. `all_` needs no reset here, since the null
  // `pushedLayout_` already forces a full description next time.
  if (!complete) return false;
  const VkDescriptorSet set = commandBuffer_->descriptorSet(layout.setLayout());
  if (!set) return false;
  // The set is obtained only once every descriptor is known to be complete, so its handle is
  // filled in afterwards.
  for (VkWriteDescriptorSet& write : writes_) write.dstSet = set;
  vkUpdateDescriptorSets(context.device(), uint32_t(writes_.size()), writes_.data(), 0, nullptr);
  vkCmdBindDescriptorSets(cmd, point, layout.handle(), 0, 1, &set, 0, nullptr);
  return true;
}

}  // namespace mtlvk
