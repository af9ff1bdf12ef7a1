/*
 * Records Metal compute work into a Vulkan command buffer. Setters hand resources to bindings_,
 * and each dispatch goes through prepare, which checks the pipeline and group size, pushes the
 * bindings and separates the dispatch from earlier ones with a barrier. A pipeline must therefore
 * be set before the first dispatch. Each public call first asks refusedAfterEnd and does nothing
 * when it is refused.
 */
#include "sdk/apple/metal/vulkan/ComputeEncoder.h"

#include <algorithm>
#include <cstdint>

#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/Pipelines.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

// A null state clears pipeline_, so later dispatches are refused in prepare until another pipeline
// is set.
void ComputeEncoder::setComputePipelineState(const std::shared_ptr<MTLComputePipelineState>& state) {
  if (refusedAfterEnd(__func__)) return;
  pipeline_ = std::static_pointer_cast<ComputePipelineState>(state);
  commandBuffer_->retain(pipeline_, true);
  if (pipeline_) vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->pipeline());
  // Descriptors pushed under the former pipeline's layout may not hold for the new one's, so the
  // next push must not rely on them.
  bindings_.invalidate();
}

void ComputeEncoder::setBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setBuffer(0, std::static_pointer_cast<Buffer>(buffer), offset, index);
}
void ComputeEncoder::setBufferOffset(NSUInteger offset, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setBufferOffset(0, offset, index);
}
// Both arrays must hold range.length entries, counted from 0, while the slots count from
// range.location: location 2 with length 3 puts buffers[0] to buffers[2] in slots 2 to 4.
void ComputeEncoder::setBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setBuffer(buffers[i], offsets[i], range.location + i);
}
void ComputeEncoder::setBytes(const void* bytes, NSUInteger length, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setBytes(0, bytes, length, index);
}
void ComputeEncoder::setTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setTexture(0, std::static_pointer_cast<Texture>(texture), index);
}
void ComputeEncoder::setTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setTexture(textures[i], range.location + i);
}
void ComputeEncoder::setSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setSampler(0, std::static_pointer_cast<SamplerState>(sampler), index);
}
void ComputeEncoder::setSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setSamplerState(samplers[i], range.location + i);
}

// Common gate of both dispatch calls; on false nothing may be dispatched. dispatched_ is set only
// after the push succeeded, so a dispatch refused here causes no barrier later.
bool ComputeEncoder::prepare(MTLSize threads) {
  if (!pipeline_) {
    logError("dispatch without a compute pipeline state");
    return false;
  }
  // Vulkan fixes the group size when the pipeline is made, while Metal passes it with each
  // dispatch, so the two have to agree exactly.
  const uint32_t* local = pipeline_->localSize();
  if (threads.width != local[0] || threads.height != local[1] || threads.depth != local[2]) {
    logError("dispatch with %lux%lux%lu threads per group; the function declares %ux%ux%u", threads.width,
             threads.height, threads.depth, local[0], local[1], local[2]);
    return false;
  }
  if (!bindings_.push(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout())) return false;
  // Metal orders dispatches of one encoder that touch the same resources.
  if (dispatched_) fullBarrier(cmd_);
  dispatched_ = true;
  return true;
}

// With a limit of 65535, a grid 100000 groups wide runs as 65535 groups from base 0 and 34465 from
// base 65535. A grid with a zero dimension enters no innermost loop and records no dispatch.
void ComputeEncoder::dispatchThreadgroups(MTLSize groups, MTLSize threadsPerThreadgroup) {
  if (refusedAfterEnd(__func__)) return;
  if (!prepare(threadsPerThreadgroup)) return;
  // Metal takes more groups per dimension than a Vulkan device may: the grid
  // runs in pieces from base groups, whose group ids count from the base. A
  // kernel reading the grid's group count would see a piece's, so it is refused.
  const uint32_t* limit = commandBuffer_->context().properties().limits.maxComputeWorkGroupCount;
  const NSUInteger counts[3] = {groups.width, groups.height, groups.depth};
  bool split = false, tooLarge = false;
  for (int k = 0; k < 3; ++k) {
    split |= counts[k] > limit[k];
    // Bases and counts are passed to Vulkan as 32-bit values, so even splitting cannot cover a
    // larger dimension.
    tooLarge |= counts[k] > UINT32_MAX;
  }
  if (tooLarge || (split && pipeline_->readsGroupCount())) {
    logError("dispatch of %lux%lux%lu groups refused: the device runs at most %ux%ux%u at once%s", counts[0],
             counts[1], counts[2], limit[0], limit[1], limit[2],
             tooLarge ? "" : " and the kernel reads the grid's group count");
    return;
  }
  // Size of the piece starting at base in dimension k: the full limit, or what is left at the
  // grid's edge.
  const auto piece = [&](int k, NSUInteger base) { return uint32_t(std::min<NSUInteger>(limit[k], counts[k] - base)); };
  for (NSUInteger z = 0; z < counts[2]; z += limit[2])
    for (NSUInteger y = 0; y < counts[1]; y += limit[1])
      for (NSUInteger x = 0; x < counts[0]; x += limit[0])
        vkCmdDispatchBase(cmd_, uint32_t(x), uint32_t(y), uint32_t(z), piece(0, x), piece(1, y), piece(2, z));
}

// The GPU reads the group counts when it runs the command, so they cannot be split here and must
// stay within the device's limit.
void ComputeEncoder::dispatchThreadgroupsWithIndirectBuffer(MTLBuffer* indirectBuffer, NSUInteger offset,
                                                            MTLSize threadsPerThreadgroup) {
  if (refusedAfterEnd(__func__)) return;
  // The arguments are checked before prepare, so a bad buffer or offset leaves the bindings
  // unpushed and dispatched_ unchanged.
  if (!indirectBuffer || !indirectArgumentsFit(*indirectBuffer, offset, sizeof(VkDispatchIndirectCommand)) ||
      !prepare(threadsPerThreadgroup))
    return;
  commandBuffer_->retain(indirectBuffer);
  vkCmdDispatchIndirect(cmd_, static_cast<Buffer*>(indirectBuffer)->handle(), offset);
}

}  // namespace mtlvk
