/*
 * Turns Metal render passes and draws into Vulkan dynamic rendering commands. RenderPass::build
 * checks a pass descriptor and works out the attachments, formats and extent; a RenderEncoder then
 * begins rendering, records fixed-function state as it is set, and leaves the pipeline, vertex
 * buffers and descriptors to prepareDraw, which runs just before a draw is recorded.
 * ParallelRenderEncoder opens the same kind of pass for secondary command buffers, gives each one
 * to a nested RenderEncoder, and executes them together when it finishes. Resolves that cannot be
 * settled when a pass begins are kept in the RenderPass, and its finish() records them once
 * rendering has ended.
 */
#include "sdk/apple/metal/vulkan/RenderEncoder.h"

#include <algorithm>

#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/CommandQueue.h"
#include "sdk/apple/metal/vulkan/Pipelines.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

namespace {

// Whether `count` indices of the type at `offset` lie whole in the buffer; the
// device binds the buffer at the offset even for no indices, so one must fit.
bool indicesFit(const MTLBuffer& buffer, NSUInteger offset, MTLIndexType type, NSUInteger count) {
  // Besides sizing the range, this is the alignment the offset must have: an offset of 6 suits
  // 16-bit indices and is refused for 32-bit ones.
  const NSUInteger size = type == MTLIndexTypeUInt32 ? 4 : 2;
  NSUInteger bytes = 0;
  // The product is checked for overflow before it is compared, so a huge count cannot wrap into a
  // small range that seems to fit. Three 16-bit indices at offset 6 need a buffer of 12 bytes; a
  // count of 0 at offset 6 still needs 8.
  if (offset % size == 0 && !__builtin_mul_overflow(std::max<NSUInteger>(count, 1), size, &bytes) &&
      fitsWithin(offset, bytes, buffer.length()))
    return true;
  logError("%lu indices of %lu bytes at offset %lu do not fit an index buffer of %lu bytes", count, size, offset,
           buffer.length());
  return false;
}

// Whether a draw's counts and its last vertex fit the device's 32 bits; logged
// when not: cut down, they would draw a different, smaller draw.
bool countsFit(NSUInteger vertexEnd, NSUInteger count, NSUInteger instanceCount) {
  // The limit itself still passes; the first refused value is 2^32, which a cast to uint32_t would
  // turn into 0.
  constexpr NSUInteger kLimit = 0xFFFFFFFFu;
  if (vertexEnd <= kLimit && count <= kLimit && instanceCount <= kLimit) return true;
  logError("a draw of %lu vertices or indices ending at %lu, %lu instances, is beyond the device's 32-bit counts",
           (unsigned long)count, (unsigned long)vertexEnd, (unsigned long)instanceCount);
  return false;
}

// Whether a pipeline's draws fit a pass: the same formats for every attachment,
// and the same samples unless the pass has no attachments to hold them.
bool drawsInto(const AttachmentFormats& pipeline, const AttachmentFormats& pass) {
  // A pass without attachments takes its size from the descriptor and never has a sample count
  // filled in by attachment(), so there is nothing meaningful to compare a pipeline's samples
  // with.
  const bool attachmentless =
      pass.colors.empty() && pass.depth == VK_FORMAT_UNDEFINED && pass.stencil == VK_FORMAT_UNDEFINED;
  // The colour lists are compared whole, so their length and any UNDEFINED gaps must match as well
  // as the formats in use.
  return pipeline.colors == pass.colors && pipeline.depth == pass.depth && pipeline.stencil == pass.stencil &&
         (attachmentless || pipeline.samples == pass.samples);
}

// Stage indices for bindings_, in the same order as PipelineLayout::slotMask: vertex first, then
// fragment.
constexpr int kVertex = 0, kFragment = 1;

VkAttachmentLoadOp loadOp(MTLLoadAction action) {
  // Any action other than Load and Clear leaves the old contents undefined, so a pass using it
  // must draw every pixel it cares about.
  return action == MTLLoadActionLoad    ? VK_ATTACHMENT_LOAD_OP_LOAD
         : action == MTLLoadActionClear ? VK_ATTACHMENT_LOAD_OP_CLEAR
                                        : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
}

// Whether a level and slice (depth plane of a 3D texture) of the texture can be
// rendered into; logged when not.
bool attachable(const Texture& texture, NSUInteger level, NSUInteger slice) {
  // A 3D texture loses depth planes with each level: one 16 planes deep has 4 at level 2, and
  // never fewer than 1. Array layers do not shrink with the level.
  const NSUInteger slices = texture.textureType() == MTLTextureType3D
                                ? std::max<NSUInteger>(1, texture.depth() >> level)
                                : texture.layerCount();
  if ((texture.usage() & MTLTextureUsageRenderTarget) && level < texture.mipmapLevelCount() && slice < slices)
    return true;
  logError("a pass cannot render into level %lu, slice %lu of a texture of %lu levels and %lu slices%s", level, slice,
           texture.mipmapLevelCount(), slices,
           texture.usage() & MTLTextureUsageRenderTarget ? "" : " made without render-target usage");
  return false;
}

// The layer an attachment names: its depth plane in a 3D texture, else its slice.
NSUInteger sliceOrPlane(const Texture& texture, NSUInteger slice, NSUInteger depthPlane) {
  return texture.textureType() == MTLTextureType3D ? depthPlane : slice;
}

// Fills one attachment, which holds the `aspect` of its texture; false when it
// names a texture the pass cannot use. A colour attachment of Unknown store
// action with a resolve texture, or one resolving into a 3D texture, is stored
// and its resolve left to `deferred`.
bool attachment(CommandBuffer& commandBuffer, const MTLRenderPassAttachmentDescriptor& d, VkImageAspectFlags aspect,
                VkRenderingAttachmentInfo* out, VkExtent2D* extent, VkSampleCountFlagBits* samples,
                RenderPass::DeferredResolve* deferred = nullptr) {
  // The caller has checked that d.texture is set; only the resolve texture may be null here.
  auto* texture = static_cast<Texture*>(d.texture.get());
  auto* resolveTexture = static_cast<Texture*>(d.resolveTexture.get());
  // The test asks for one shared aspect bit, so a combined depth and stencil texture passes both
  // as the depth and as the stencil attachment.
  if (!(texture->aspect() & aspect)) {
    logError("a pass cannot use a texture of pixel format %lu as its %s attachment", NSUInteger(texture->pixelFormat()),
             aspect == VK_IMAGE_ASPECT_COLOR_BIT ? "colour" : aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? "depth" : "stencil");
    return false;
  }
  const NSUInteger layer = sliceOrPlane(*texture, d.slice, d.depthPlane);
  const NSUInteger resolveLayer = resolveTexture ? sliceOrPlane(*resolveTexture, d.resolveSlice, d.resolveDepthPlane) : 0;
  // Both textures are checked before anything is written to `out` or reported to the command
  // buffer.
  if (!attachable(*texture, d.level, layer) ||
      (resolveTexture && !attachable(*resolveTexture, d.resolveLevel, resolveLayer)))
    return false;
  // A resolve averages samples into one texture of the same format; the
  // driver has no meaning for any other.
  const bool mayResolve = d.storeAction == MTLStoreActionUnknown || d.storeAction == MTLStoreActionMultisampleResolve ||
                          d.storeAction == MTLStoreActionStoreAndMultisampleResolve;
  // A resolve texture given along with an action that does not resolve, such as Store, is not held
  // to these rules because no resolve will read from it.
  if (resolveTexture && mayResolve &&
      (texture->sampleCount() < 2 || resolveTexture->sampleCount() != 1 ||
       resolveTexture->pixelFormat() != texture->pixelFormat())) {
    logError("a pass cannot resolve a texture of %lu samples and format %lu into one of %lu samples and format %lu",
             texture->sampleCount(), NSUInteger(texture->pixelFormat()), resolveTexture->sampleCount(),
             NSUInteger(resolveTexture->pixelFormat()));
    return false;
  }
  out->imageView = texture->attachmentView(d.level, layer);
  if (!out->imageView) return false;
  // Attachments stay in the general layout during and after the pass, which is also the layout
  // RenderPass::finish names when it resolves them, so no transition is needed in between.
  out->imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  out->loadOp = loadOp(d.loadAction);
  MTLStoreAction store = d.storeAction;
  // A resolve attachment over a depth plane lands in plane 0 on lavapipe, so
  // a 3D target is resolved after the pass too.
  const bool resolveAfterPass = resolveTexture && deferred &&
                                (store == MTLStoreActionUnknown || resolveTexture->textureType() == MTLTextureType3D);
  // The leading 0 is a placeholder: this function does not know the colour index, and build()
  // fills it in. An Unknown action is noted as Store, so no resolve runs unless
  // setColorStoreAction later picks a resolving action.
  if (resolveAfterPass) {
    *deferred = {0, texture, d.level, d.slice, resolveTexture, d.resolveLevel, resolveLayer,
                 store == MTLStoreActionUnknown ? MTLStoreActionStore : store};
    // The samples must outlive the pass even if the descriptor asked only for a resolve, because
    // the resolve in finish() reads them from the texture afterwards.
    store = MTLStoreActionStore;
  } else if (store == MTLStoreActionUnknown) {
    // With a resolve texture this is reached only for depth and stencil, which pass no `deferred`.
    // Asking for both store and resolve gives resolveLater a complete resolve attachment to lift
    // out of the pass.
    store = d.resolveTexture ? MTLStoreActionStoreAndMultisampleResolve : MTLStoreActionStore;
  }
  const bool keeps = store == MTLStoreActionStore || store == MTLStoreActionStoreAndMultisampleResolve;
  // A plain MultisampleResolve drops the samples themselves; only the resolve target keeps a
  // result.
  out->storeOp = keeps ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  if (keeps) commandBuffer.writes(texture);
  const bool resolves = store == MTLStoreActionMultisampleResolve || store == MTLStoreActionStoreAndMultisampleResolve;
  // A resolve deferred above has had its action changed to Store, so it is not also attached here
  // and cannot run twice.
  if (resolves && resolveTexture) {
    out->resolveImageView = resolveTexture->attachmentView(d.resolveLevel, resolveLayer);
    out->resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Averaging is meant for colour. Depth and stencil take sample zero, the one mode Vulkan
    // requires of every device that resolves them.
    out->resolveMode = (texture->aspect() & VK_IMAGE_ASPECT_COLOR_BIT) ? VK_RESOLVE_MODE_AVERAGE_BIT
                                                                       : VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    commandBuffer.writes(resolveTexture);
  }
  // The attachment info holds only view handles and a deferred resolve only bare pointers, so the
  // command buffer is what keeps both textures alive for them.
  commandBuffer.retain(d.resolveTexture);
  commandBuffer.retain(d.texture);
  // The pass covers what every attachment and resolve target holds.
  const auto fit = [extent](const Texture& t, NSUInteger level) {
    // The extent only ever shrinks. Beginning at UINT32_MAX, a 1024x768 texture at level 1 makes
    // it 512x384, and a further 400x400 attachment makes it 400x384. A level never counts as less
    // than one pixel wide or high.
    extent->width = std::min<uint32_t>(extent->width, uint32_t(std::max<NSUInteger>(1, t.width() >> level)));
    extent->height = std::min<uint32_t>(extent->height, uint32_t(std::max<NSUInteger>(1, t.height() >> level)));
  };
  fit(*texture, d.level);
  if (resolveTexture) fit(*resolveTexture, d.resolveLevel);
  *samples = VkSampleCountFlagBits(texture->sampleCount());
  // Sample counts convert directly because each Vulkan sample count flag has the value of the
  // count it stands for.
  return true;
}

}  // namespace

namespace {

// The two actions that write a resolve target. Unknown is not among them, so an undecided action
// resolves nothing.
bool resolves(MTLStoreAction action) {
  return action == MTLStoreActionMultisampleResolve || action == MTLStoreActionStoreAndMultisampleResolve;
}

// Moves the resolve of a depth or stencil attachment begun with Unknown to
// `later`, which loads and stores the attachment around it.
void resolveLater(MTLStoreAction begun, VkRenderingAttachmentInfo* attachment, RenderPass::LaterResolve* later) {
  // Nothing moves when the action was known from the start, as the resolve then runs inside the
  // pass, or when there is no resolve target.
  if (begun != MTLStoreActionUnknown || !attachment->resolveImageView) return;
  // The copy is taken before the resolve is cleared below, so `later` keeps the view, layout and
  // mode that the pass itself gives up. The pass stores the attachment, which is what makes the
  // later load find its contents.
  later->attachment = *attachment;
  later->attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  later->attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // Left in place, the resolve would run at the end of the pass whatever action is chosen
  // afterwards.
  attachment->resolveImageView = VK_NULL_HANDLE;
  attachment->resolveMode = VK_RESOLVE_MODE_NONE;
}

}  // namespace

// Both halves are needed: an attachment was moved here by resolveLater, and the action chosen
// since then resolves. A choice made for an attachment that never began as Unknown therefore has
// no effect.
bool RenderPass::LaterResolve::runs() const { return attachment.imageView && resolves(chosen); }

// On failure `out` may be partly filled and some textures already retained, so callers must drop
// the pass and begin no rendering with it.
bool RenderPass::build(CommandBuffer& commandBuffer, const MTLRenderPassDescriptor& d, RenderPass* out) {
  // Every attachment of a pass holds as many samples as the first.
  NSUInteger passSamples = 0;
  // Zero means that no attachment has been seen yet, so the first one present sets the count and
  // absent ones are passed over. The check covers all attachments before any is prepared.
  const auto sameSamples = [&passSamples](const std::shared_ptr<MTLTexture>& t) {
    if (!t) return true;
    if (!passSamples) passSamples = t->sampleCount();
    if (t->sampleCount() == passSamples) return true;
    logError("a pass cannot mix attachments of %lu and %lu samples", passSamples, t->sampleCount());
    return false;
  };
  for (const auto& c : d.colorAttachments)
    if (!sameSamples(c.texture)) return false;
  if (!sameSamples(d.depthAttachment.texture) || !sameSamples(d.stencilAttachment.texture)) return false;
  // The largest value serves as the start for taking minimums and, if it is still there after the
  // attachments, as the sign that there were none.
  VkExtent2D extent{UINT32_MAX, UINT32_MAX};
  for (size_t i = 0; i < d.colorAttachments.size(); ++i) {
    const MTLRenderPassColorAttachmentDescriptor& c = d.colorAttachments[i];
    if (!c.texture) continue;
    // Growing only for textures that are present leaves gaps but no empty tail. With textures at 0
    // and 2 there are three entries, and entry 1 has a null view and an UNDEFINED format so that
    // output 2 keeps its index.
    out->colors.resize(i + 1, VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO});
    out->formats.colors.resize(i + 1, VK_FORMAT_UNDEFINED);
    // The reference is taken after the resize, which may move the elements, and is used only
    // within this turn of the loop.
    VkRenderingAttachmentInfo& a = out->colors[i];
    RenderPass::DeferredResolve deferred{};
    if (!attachment(commandBuffer, c, VK_IMAGE_ASPECT_COLOR_BIT, &a, &extent, &out->formats.samples, &deferred))
      return false;
    // The target stays null unless attachment() postponed the resolve, so it doubles as the flag
    // for that.
    if (deferred.target) {
      deferred.index = i;
      out->deferred.push_back(deferred);
    }
    // The clear value is set whatever the load action is; Vulkan reads it only for a clearing
    // load.
    a.clearValue.color = {{float(c.clearColor.red), float(c.clearColor.green), float(c.clearColor.blue),
                           float(c.clearColor.alpha)}};
    out->formats.colors[i] = pixelFormatInfo(c.texture->pixelFormat()).format;
  }
  if (d.depthAttachment.texture) {
    if (!attachment(commandBuffer, d.depthAttachment, VK_IMAGE_ASPECT_DEPTH_BIT, &out->depth, &extent,
                    &out->formats.samples))
      return false;
    // Moving the resolve before the clear value is set loses nothing: the copy loads its contents
    // and never clears.
    resolveLater(d.depthAttachment.storeAction, &out->depth, &out->depthLater);
    out->depth.clearValue.depthStencil.depth = float(d.depthAttachment.clearDepth);
    out->formats.depth = pixelFormatInfo(d.depthAttachment.texture->pixelFormat()).format;
  }
  if (d.stencilAttachment.texture) {
    if (!attachment(commandBuffer, d.stencilAttachment, VK_IMAGE_ASPECT_STENCIL_BIT, &out->stencil, &extent,
                    &out->formats.samples))
      return false;
    resolveLater(d.stencilAttachment.storeAction, &out->stencil, &out->stencilLater);
    out->stencil.clearValue.depthStencil.stencil = d.stencilAttachment.clearStencil;
    out->formats.stencil = pixelFormatInfo(d.stencilAttachment.texture->pixelFormat()).format;
  }
  // No attachment narrowed the extent, so the area has to come from the descriptor, and a zero in
  // either dimension is refused.
  if (extent.width == UINT32_MAX) {
    if (!d.renderTargetWidth || !d.renderTargetHeight) {
      logError("a render pass without attachments needs renderTargetWidth and renderTargetHeight");
      return false;
    }
    // Past the device's framebuffer, or cut to 32 bits, the size would not be the area asked for.
    const VkPhysicalDeviceLimits& limits = commandBuffer.context().properties().limits;
    if (d.renderTargetWidth > limits.maxFramebufferWidth || d.renderTargetHeight > limits.maxFramebufferHeight) {
      logError("a render pass without attachments of %lux%lu is larger than the device renders (%ux%u)",
               d.renderTargetWidth, d.renderTargetHeight, limits.maxFramebufferWidth, limits.maxFramebufferHeight);
      return false;
    }
    extent = {uint32_t(d.renderTargetWidth), uint32_t(d.renderTargetHeight)};
  }
  out->extent = extent;
  // Vertex and fragment boundaries each give their own entry, so a descriptor that names both
  // start indices gets two timestamps before the pass.
  for (const MTLRenderPassSampleBufferAttachmentDescriptor& a : d.sampleBufferAttachments) {
    if (!a.sampleBuffer) continue;
    commandBuffer.retain(a.sampleBuffer, true);
    // Stages run back to back here, so vertex and fragment boundaries coincide.
    for (NSUInteger index : {a.startOfVertexSampleIndex, a.startOfFragmentSampleIndex})
      if (index != MTLCounterDontSample) out->startSamples.push_back({a.sampleBuffer.get(), index});
    for (NSUInteger index : {a.endOfVertexSampleIndex, a.endOfFragmentSampleIndex})
      if (index != MTLCounterDontSample) out->endSamples.push_back({a.sampleBuffer.get(), index});
  }
  return true;
}

void RenderPass::sample(CommandBuffer& commandBuffer, VkCommandBuffer cmd, bool start) const {
  // The pass's sample buffers were retained when the pass was built; these
  // samples are taken just before the pass begins and just after it ends.
  for (const auto& [buffer, index] : start ? startSamples : endSamples)
    writeTimestamp(commandBuffer, cmd, buffer, index, false);
}

// Only a resolve postponed by attachment() can still be changed. For any other index this does
// nothing, since its store and resolve were fixed when rendering began.
void RenderPass::chooseColorStoreAction(MTLStoreAction action, NSUInteger index) {
  for (DeferredResolve& d : deferred)
    if (d.index == index) d.chosen = action;
}

// Must be called after vkCmdEndRendering: Vulkan allows no vkCmdResolveImage inside rendering, and
// the depth and stencil resolve begins a rendering of its own.
void RenderPass::finish(CommandBuffer& commandBuffer, VkCommandBuffer cmd) const {
  // Taken first, so that the end timestamps come before the resolves below.
  sample(commandBuffer, cmd, false);
  bool barrier = false;
  for (const DeferredResolve& d : deferred) {
    if (!resolves(d.chosen)) continue;
    // The pass's attachment writes must be finished before a resolve reads them. One barrier ahead
    // of the first resolve covers them all, and none is recorded when nothing resolves.
    if (!barrier) fullBarrier(cmd);
    barrier = true;
    VkImageResolve region{};
    region.srcSubresource = d.source->layers(d.level, d.slice);
    // A 3D target's plane is a depth offset, not an array layer.
    const bool planes = d.target->textureType() == MTLTextureType3D;
    region.dstSubresource = d.target->layers(d.targetLevel, planes ? 0 : d.targetSlice);
    // Plane 5 of a 3D target becomes array layer 0 with a z offset of 5; slice 5 of an array
    // target becomes layer 5 with a z offset of 0.
    region.dstOffset.z = planes ? int32_t(d.targetSlice) : 0;
    // The pass extent is the minimum over all attachments and resolve targets at their levels, so
    // this region lies inside both images.
    region.extent = {extent.width, extent.height, 1};
    vkCmdResolveImage(cmd, d.source->image(), VK_IMAGE_LAYOUT_GENERAL, d.target->image(), VK_IMAGE_LAYOUT_GENERAL, 1,
                      &region);
    commandBuffer.writes(d.target);
  }
  if (!depthLater.runs() && !stencilLater.runs()) return;
  // If a colour resolve has already put in a barrier, it came after the whole pass and covers the
  // depth and stencil writes too.
  if (!barrier) fullBarrier(cmd);
  // This rendering contains no draws. Its attachments are loaded, and ending it performs the
  // resolves set on them, so an empty begin and end is all that is needed.
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, extent};
  info.layerCount = 1;
  if (depthLater.runs()) info.pDepthAttachment = &depthLater.attachment;
  if (stencilLater.runs()) info.pStencilAttachment = &stencilLater.attachment;
  vkCmdBeginRendering(cmd, &info);
  vkCmdEndRendering(cmd);
}

// The result points into this RenderPass, so the pass must be neither moved nor changed until
// vkCmdBeginRendering has read it.
VkRenderingInfo RenderPass::info() const {
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, extent};
  info.layerCount = 1;
  info.colorAttachmentCount = uint32_t(colors.size());
  info.pColorAttachments = colors.data();
  // A null view means that the pass has no such attachment, and the pointer then stays null.
  if (depth.imageView) info.pDepthAttachment = &depth;
  if (stencil.imageView) info.pStencilAttachment = &stencil;
  return info;
}

std::shared_ptr<RenderEncoder> RenderEncoder::create(std::shared_ptr<CommandBuffer> commandBuffer,
                                                     const MTLRenderPassDescriptor& descriptor) {
  RenderPass pass;
  // Building comes first, so a refused descriptor returns null before any timestamp or rendering
  // has been recorded.
  if (!RenderPass::build(*commandBuffer, descriptor, &pass)) return nullptr;
  const VkRenderingInfo info = pass.info();
  pass.sample(*commandBuffer, commandBuffer->recordingCommandBuffer(), true);
  vkCmdBeginRendering(commandBuffer->recordingCommandBuffer(), &info);
  // The constructor records default state into the rendering just begun and copies the formats and
  // extent it needs. The pass is moved into the encoder only after that, when `info` has also been
  // used.
  auto encoder = std::shared_ptr<RenderEncoder>(new RenderEncoder(commandBuffer, VK_NULL_HANDLE, pass));
  encoder->pass_ = std::move(pass);
  return encoder;
}

// Without a secondary the encoder records where its base class does. With one it is nested inside
// a parallel encoder, which owns the pass; pass_ then stays empty here.
RenderEncoder::RenderEncoder(std::shared_ptr<CommandBuffer> commandBuffer, VkCommandBuffer secondary,
                             const RenderPass& pass)
    : EncoderBase(std::move(commandBuffer)),
      passFormats_(pass.formats),
      bindings_(commandBuffer_.get()),
      area_(pass.extent) {
  if (secondary) {
    cmd_ = secondary;
    nested_ = true;
  }
  // This has to follow the switch of cmd_, or a nested encoder would write its defaults into the
  // parent's command buffer. A secondary inherits no dynamic state, so it needs its own full set.
  setDefaults(pass.extent);
}

// Dynamic state set earlier in a command buffer stays in force, so each encoder sets its defaults
// explicitly and does not begin with values left by whatever was recorded before.
void RenderEncoder::setDefaults(VkExtent2D extent) {
  // Going through the setter gives the default viewport the same flip and checks as one set by the
  // caller.
  setViewport({0, 0, double(extent.width), double(extent.height), 0, 1});
  VkRect2D scissor{{0, 0}, extent};
  vkCmdSetScissor(cmd_, 0, 1, &scissor);
  setCullMode(MTLCullModeNone);
  setFrontFacingWinding(MTLWindingClockwise);
  vkCmdSetDepthTestEnable(cmd_, VK_FALSE);
  vkCmdSetDepthWriteEnable(cmd_, VK_FALSE);
  vkCmdSetDepthCompareOp(cmd_, VK_COMPARE_OP_ALWAYS);
  vkCmdSetStencilTestEnable(cmd_, VK_FALSE);
  vkCmdSetStencilOp(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                    VK_COMPARE_OP_ALWAYS);
  vkCmdSetStencilCompareMask(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, 0xff);
  vkCmdSetStencilWriteMask(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, 0xff);
  vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
  setDepthBias(0, 0, 0);
  setBlendColorRed(0, 0, 0, 0);
  // On other devices depth is clipped already and the call would record nothing.
  if (commandBuffer_->context().hasDynamicDepthClamp()) setDepthClipMode(MTLDepthClipModeClip);
}

void RenderEncoder::finish() {
  // A nested encoder only closes its own recording. The parallel encoder ends the rendering and
  // finishes the pass, once for all of them.
  if (nested_) {
    vkEndCommandBuffer(cmd_);
  } else {
    vkCmdEndRendering(cmd_);
    pass_.finish(*commandBuffer_, cmd_);
  }
}

void RenderEncoder::setColorStoreAction(MTLStoreAction action, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  // A nested encoder holds no pass, so the choice has to be made on the parallel encoder. Nothing
  // is recorded here: the choice is kept until pass_.finish reads it.
  if (!nested_) pass_.chooseColorStoreAction(action, index);
}
void RenderEncoder::setDepthStoreAction(MTLStoreAction action) {
  if (refusedAfterEnd(__func__)) return;
  if (!nested_) pass_.chooseDepthStoreAction(action);
}
void RenderEncoder::setStencilStoreAction(MTLStoreAction action) {
  if (refusedAfterEnd(__func__)) return;
  if (!nested_) pass_.chooseStencilStoreAction(action);
}

void RenderEncoder::setRenderPipelineState(const std::shared_ptr<MTLRenderPipelineState>& state) {
  if (refusedAfterEnd(__func__)) return;
  // Nothing is bound yet, because the Vulkan pipeline also depends on the primitive type, which is
  // known only at the draw. The stale flag makes prepareDraw check the attachments and look the
  // pipeline up.
  pipeline_ = std::static_pointer_cast<RenderPipelineState>(state);
  pipelineStale_ = true;
  commandBuffer_->retain(pipeline_, true);
}

void RenderEncoder::setDepthStencilState(const std::shared_ptr<MTLDepthStencilState>& state) {
  if (refusedAfterEnd(__func__)) return;
  // A null state puts the defaults back, and both descriptors must live until the end of the
  // function because they are used by reference.
  MTLDepthStencilDescriptor defaults;
  const MTLDepthStencilDescriptor& d =
      state ? static_cast<DepthStencilState*>(state.get())->descriptor() : defaults;
  // Vulkan writes depth only while the depth test is on. A state that always passes but writes
  // depth therefore needs the test enabled with ALWAYS; with Always and no writes it can be off.
  vkCmdSetDepthTestEnable(cmd_, d.depthCompareFunction != MTLCompareFunctionAlways || d.depthWriteEnabled);
  vkCmdSetDepthWriteEnable(cmd_, d.depthWriteEnabled);
  vkCmdSetDepthCompareOp(cmd_, compareOp(d.depthCompareFunction));
  // Vulkan has a single switch for both faces. When only one face has a descriptor the test still
  // runs on the other, which takes its values from the default descriptor `off`.
  vkCmdSetStencilTestEnable(cmd_, d.frontFaceStencil || d.backFaceStencil);
  const MTLStencilDescriptor off;
  const std::pair<VkStencilFaceFlags, const MTLStencilDescriptor*> faces[] = {
      {VK_STENCIL_FACE_FRONT_BIT, d.frontFaceStencil ? d.frontFaceStencil.get() : &off},
      {VK_STENCIL_FACE_BACK_BIT, d.backFaceStencil ? d.backFaceStencil.get() : &off}};
  for (const auto& [face, s] : faces) {
    // Vulkan's argument order is fail, pass, depth fail, so the pass operation stands in the
    // middle.
    vkCmdSetStencilOp(cmd_, face, stencilOp(s->stencilFailureOperation), stencilOp(s->depthStencilPassOperation),
                      stencilOp(s->depthFailureOperation), compareOp(s->stencilCompareFunction));
    vkCmdSetStencilCompareMask(cmd_, face, s->readMask);
    vkCmdSetStencilWriteMask(cmd_, face, s->writeMask);
  }
}

void RenderEncoder::setViewport(MTLViewport v) {
  if (refusedAfterEnd(__func__)) return;
  // Metal draws nothing through a viewport without area; Vulkan refuses a
  // width of 0, so the draws are skipped until a viewport with area comes.
  viewportEmpty_ = v.width == 0 || v.height == 0;
  // The viewport recorded earlier stays in the command buffer; prepareDraw returns false while the
  // flag is set, so no draw uses it.
  if (viewportEmpty_) return;
  // The device has no meaning for a negative or non-finite viewport, one past
  // its bounds or a depth range outside 0..1: refused, drawing nothing too.
  const VkPhysicalDeviceLimits& limits = commandBuffer_->context().properties().limits;
  // Comparisons with NaN are false, so a NaN in any field fails this test like a value out of
  // range. Both the origin and the far edge are tested, since either can lie past the bounds.
  const auto within = [](double value, double low, double high) { return value >= low && value <= high; };
  const double low = limits.viewportBoundsRange[0], high = limits.viewportBoundsRange[1];
  if (!within(v.width, 0, limits.maxViewportDimensions[0]) || !within(v.height, 0, limits.maxViewportDimensions[1]) ||
      !within(v.originX, low, high) || !within(v.originX + v.width, low, high) || !within(v.originY, low, high) ||
      !within(v.originY + v.height, low, high) || !within(v.znear, 0, 1) || !within(v.zfar, 0, 1)) {
    logError("viewport %g,%g %gx%g with depth %g..%g is not one the device can take; draws draw nothing until the next",
             v.originX, v.originY, v.width, v.height, v.znear, v.zfar);
    viewportEmpty_ = true;
    return;
  }
  // A negative height puts Metal's y-up clip space on rows stored top first.
  VkViewport viewport{float(v.originX), float(v.originY + v.height), float(v.width), float(-v.height),
                      float(v.znear), float(v.zfar)};
  // For origin y 0 and height 600 the device gets y 600 and height -600, so clip-space y of +1
  // lands on row 0 and -1 on row 600.
  vkCmdSetViewport(cmd_, 0, 1, &viewport);
}

void RenderEncoder::setScissorRect(MTLScissorRect r) {
  if (refusedAfterEnd(__func__)) return;
  // Cut to the pass, as Metal's hardware cuts it to the target: the device
  // has no meaning for a rectangle past 32 bits, or for one past the pass.
  const auto cut = [](NSUInteger at, NSUInteger length, uint32_t limit, int32_t* offset, uint32_t* extent) {
    // In a pass 800 wide, x 700 with width 300 gives offset 700 and extent 100. An x of 900 gives
    // offset 800 and extent 0, which draws nothing. As `begin` never exceeds the limit, the
    // subtraction cannot wrap.
    const NSUInteger begin = std::min<NSUInteger>(at, limit);
    *offset = int32_t(begin);
    *extent = uint32_t(std::min<NSUInteger>(length, limit - begin));
  };
  VkRect2D scissor{};
  cut(r.x, r.width, area_.width, &scissor.offset.x, &scissor.extent.width);
  cut(r.y, r.height, area_.height, &scissor.offset.y, &scissor.extent.height);
  vkCmdSetScissor(cmd_, 0, 1, &scissor);
}

void RenderEncoder::setCullMode(MTLCullMode mode) {
  if (refusedAfterEnd(__func__)) return;
  vkCmdSetCullMode(cmd_, mode == MTLCullModeFront  ? VK_CULL_MODE_FRONT_BIT
                         : mode == MTLCullModeBack ? VK_CULL_MODE_BACK_BIT
                                                   : VK_CULL_MODE_NONE);
}

void RenderEncoder::setFrontFacingWinding(MTLWinding winding) {
  if (refusedAfterEnd(__func__)) return;
  // The winding needs no swap: the negative viewport height already puts triangles on screen the
  // way Metal does, and Vulkan judges the winding by their position there.
  vkCmdSetFrontFace(cmd_, winding == MTLWindingClockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE);
}

void RenderEncoder::setDepthClipMode(MTLDepthClipMode mode) {
  if (refusedAfterEnd(__func__)) return;
  Context& context = commandBuffer_->context();
  if (context.hasDynamicDepthClamp()) {
    context.cmdSetDepthClampEnable(cmd_, mode == MTLDepthClipModeClamp);
  } else if (mode == MTLDepthClipModeClamp) {
    // The flag is shared by all encoders, so the message appears once per process. Clip mode needs
    // no action here, as depth is clipped anyway.
    static std::once_flag reported;
    std::call_once(reported, [] { logError("the device cannot clamp depth per encoder; depth is clipped"); });
  }
}

void RenderEncoder::setDepthBias(float depthBias, float slopeScale, float clamp) {
  if (refusedAfterEnd(__func__)) return;
  // A clamp by itself does not turn the bias on, since with no constant and no slope there is
  // nothing to clamp.
  vkCmdSetDepthBiasEnable(cmd_, depthBias != 0 || slopeScale != 0);
  // A clamp needs a device feature; without it the bias is not clamped.
  vkCmdSetDepthBias(cmd_, depthBias, commandBuffer_->context().features().depthBiasClamp ? clamp : 0.0f, slopeScale);
}

void RenderEncoder::setStencilReferenceValue(uint32_t value) {
  if (refusedAfterEnd(__func__)) return;
  vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, value);
}

void RenderEncoder::setBlendColorRed(float red, float green, float blue, float alpha) {
  if (refusedAfterEnd(__func__)) return;
  const float constants[4] = {red, green, blue, alpha};
  vkCmdSetBlendConstants(cmd_, constants);
}

void RenderEncoder::setVertexBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  // A vertex-stage buffer can also feed the vertex fetch, which is bound apart from the
  // descriptors. The dirty bit tells prepareDraw to bind it again, and it is set only when
  // bindings_ returns true.
  if (bindings_.setBuffer(kVertex, std::static_pointer_cast<Buffer>(buffer), offset, index))
    dirtyVertexBuffers_ |= 1u << index;
}
void RenderEncoder::setVertexBufferOffset(NSUInteger offset, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  // The offset is part of the vertex buffer binding, so changing it alone still calls for a new
  // bind.
  if (bindings_.setBufferOffset(kVertex, offset, index)) dirtyVertexBuffers_ |= 1u << index;
}
void RenderEncoder::setVertexBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets,
                                     NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  setBuffers(kVertex, buffers, offsets, range);
}
void RenderEncoder::setVertexBytes(const void* bytes, NSUInteger length, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  // Inline bytes fill a buffer slot too, and a vertex descriptor may read that slot, so it is
  // marked like a real buffer.
  if (bindings_.setBytes(kVertex, bytes, length, index)) dirtyVertexBuffers_ |= 1u << index;
}
void RenderEncoder::setVertexTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setTexture(kVertex, std::static_pointer_cast<Texture>(texture), index);
}
void RenderEncoder::setVertexTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setVertexTexture(textures[i], range.location + i);
}
void RenderEncoder::setVertexSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setSampler(kVertex, std::static_pointer_cast<SamplerState>(sampler), index);
}
void RenderEncoder::setVertexSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setVertexSamplerState(samplers[i], range.location + i);
}
void RenderEncoder::setFragmentBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  // There is no dirty bit on the fragment side: these buffers reach the shader only through the
  // descriptors that bindings_.push writes.
  bindings_.setBuffer(kFragment, std::static_pointer_cast<Buffer>(buffer), offset, index);
}
void RenderEncoder::setFragmentBufferOffset(NSUInteger offset, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setBufferOffset(kFragment, offset, index);
}
void RenderEncoder::setFragmentBuffers(const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets,
                                       NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  setBuffers(kFragment, buffers, offsets, range);
}
void RenderEncoder::setFragmentBytes(const void* bytes, NSUInteger length, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setBytes(kFragment, bytes, length, index);
}
void RenderEncoder::setFragmentTexture(const std::shared_ptr<MTLTexture>& texture, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setTexture(kFragment, std::static_pointer_cast<Texture>(texture), index);
}
void RenderEncoder::setFragmentTextures(const std::shared_ptr<MTLTexture>* textures, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setFragmentTexture(textures[i], range.location + i);
}
void RenderEncoder::setFragmentSamplerState(const std::shared_ptr<MTLSamplerState>& sampler, NSUInteger index) {
  if (refusedAfterEnd(__func__)) return;
  bindings_.setSampler(kFragment, std::static_pointer_cast<SamplerState>(sampler), index);
}
void RenderEncoder::setFragmentSamplerStates(const std::shared_ptr<MTLSamplerState>* samplers, NSRange range) {
  if (refusedAfterEnd(__func__)) return;
  for (NSUInteger i = 0; i < range.length; ++i) setFragmentSamplerState(samplers[i], range.location + i);
}

void RenderEncoder::setBuffers(int stage, const std::shared_ptr<MTLBuffer>* buffers, const NSUInteger* offsets,
                               NSRange range) {
  // Array entries count from 0 while slots count from the range's start: a range at 2 of length 3
  // puts entries 0, 1 and 2 into slots 2, 3 and 4. Only vertex slots are marked dirty, as in the
  // single setters.
  for (NSUInteger i = 0; i < range.length; ++i) {
    const NSUInteger index = range.location + i;
    if (bindings_.setBuffer(stage, std::static_pointer_cast<Buffer>(buffers[i]), offsets[i], index) && stage == kVertex)
      dirtyVertexBuffers_ |= 1u << index;
  }
}

// Brings the command buffer up to date for one draw, and returns false when the draw must not be
// recorded. State already recorded by then stays recorded, and the members that track it agree
// with it, so the next draw can go on from there.
bool RenderEncoder::prepareDraw(MTLPrimitiveType type) {
  if (viewportEmpty_) return false;
  if (!pipeline_) {
    logError("draw without a render pipeline state");
    return false;
  }
  // The formats of the pass never change, so a pipeline is checked only after it has been set. On
  // a mismatch the flag stays set, and later draws are refused too until another state is set.
  if (pipelineStale_ && !drawsInto(pipeline_->targets(), passFormats_)) {
    logError("draw with a render pipeline state made for other attachments than its pass has");
    return false;
  }
  // A new primitive type can belong to another topology class and so need another variant, even
  // though the pipeline state is the same.
  if (pipelineStale_ || int(type) != topology_) {
    const VkPipeline pipeline = pipeline_->pipeline(fillMode_, type);
    if (!pipeline) return false;
    // Types of one class give back the same handle, and then nothing is bound again. A different
    // pipeline may come with a different layout, so all descriptors and vertex buffers are treated
    // as unset.
    if (pipeline != boundPipeline_) {
      vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      boundPipeline_ = pipeline;
      bindings_.invalidate();
      dirtyVertexBuffers_ = ~0u;
    }
    pipelineStale_ = false;
  }
  // A pipeline variant fixes only the class; the exact type, such as a list or a strip, is dynamic
  // state and is recorded here.
  if (int(type) != topology_) {
    vkCmdSetPrimitiveTopology(cmd_, topology(type));
    topology_ = int(type);
  }
  const uint32_t needed = pipeline_->vertexBufferSlots();
  // Visits the slots that are both read by the pipeline and changed, lowest first, clearing one
  // bit a turn. If the pipeline reads slots 1 and 2 (0b110) and only slot 2 is dirty (0b100), one
  // buffer is bound.
  for (uint32_t slots = needed & dirtyVertexBuffers_; slots; slots &= slots - 1) {
    const int slot = __builtin_ctz(slots);
    const StageSlots::BufferSlot& b = bindings_.stage(kVertex).buffers[slot];
    if (!b.buffer) {
      logError("vertex buffer %d of the vertex descriptor is not bound", slot);
      // Leaving before the dirty bits are cleared means the next draw looks at these slots again.
      return false;
    }
    vkCmdBindVertexBuffers(cmd_, uint32_t(slot), 1, &b.buffer, &b.offset);
  }
  // Slots that this pipeline does not read keep their dirty bit, so a later pipeline that reads
  // them still gets them bound.
  dirtyVertexBuffers_ &= ~needed;
  return bindings_.push(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->layout());
}

// Checks that the bound vertex buffers hold what a draw will fetch. It must follow a successful
// prepareDraw, which ensures that there is a pipeline and that the slots it reads are filled.
bool RenderEncoder::streamsHold(NSUInteger vertexEnd, NSUInteger instanceCount) const {
  if (instanceCount == 0) return true;
  for (uint32_t slots = pipeline_->vertexBufferSlots(); slots; slots &= slots - 1) {
    const uint32_t slot = __builtin_ctz(slots);
    const RenderPipelineState::VertexStream& stream = pipeline_->vertexStream(slot);
    // Per-vertex streams are read up to the end of the vertex range and per-instance ones up to
    // the instance count; any other step function counts as one constant element.
    const NSUInteger elements = stream.stepFunction == MTLVertexStepFunctionPerVertex     ? vertexEnd
                                : stream.stepFunction == MTLVertexStepFunctionPerInstance ? instanceCount
                                                                                          : 1;
    // Zero elements read nothing, and the subtraction below would wrap. Indexed draws pass a
    // vertexEnd of 0, because their vertices are known only from the index data, so their
    // per-vertex streams are passed over here.
    if (elements == 0) continue;
    const NSUInteger bound = bindings_.stage(kVertex).buffers[slot].size;
    NSUInteger bytes = 0;
    // The last element needs only its own bytes, not a full stride: 3 vertices 16 bytes apart with
    // 12 bytes read need 2 * 16 + 12 = 44 bytes, not 48. A size that overflows counts as not
    // fitting.
    if (!__builtin_mul_overflow(elements - 1, stream.stride, &bytes) &&
        !__builtin_add_overflow(bytes, stream.elementBytes, &bytes) && bytes <= bound)
      continue;
    logError("vertex buffer %u holds %lu bytes from its offset; %lu elements of %lu bytes, %lu apart, do not fit",
             slot, (unsigned long)bound, elements, stream.elementBytes, stream.stride);
    return false;
  }
  return true;
}

void RenderEncoder::drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveType type, NSUInteger vertexStart,
                                                                       NSUInteger vertexCount,
                                                                       NSUInteger instanceCount) {
  if (refusedAfterEnd(__func__)) return;
  // One past the last vertex read: start 10 with 6 vertices gives 16. It stays 0 for an empty
  // draw, whose start then does not matter.
  NSUInteger vertexEnd = 0;
  // A range that wraps around fits no buffer.
  if (vertexCount && __builtin_add_overflow(vertexStart, vertexCount, &vertexEnd)) vertexEnd = ~NSUInteger(0);
  // The order matters: countsFit makes the casts below exact and turns away a range that wrapped,
  // and streamsHold relies on the pipeline and slots that prepareDraw has checked.
  if (!countsFit(vertexEnd, vertexCount, instanceCount) || !prepareDraw(type) || !streamsHold(vertexEnd, instanceCount))
    return;
  vkCmdDraw(cmd_, uint32_t(vertexCount), uint32_t(instanceCount), uint32_t(vertexStart), 0);
}

void RenderEncoder::drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveType type, MTLBuffer* indirectBuffer,
                                                                      NSUInteger indirectBufferOffset) {
  if (refusedAfterEnd(__func__)) return;
  // Only the place of the arguments can be checked, since the counts are read by the GPU. Metal's
  // and Vulkan's argument structs both hold vertex count, instance count, first vertex and first
  // instance in that order, so the buffer is used as it is.
  if (!indirectBuffer || !indirectArgumentsFit(*indirectBuffer, indirectBufferOffset, sizeof(VkDrawIndirectCommand)) ||
      !prepareDraw(type))
    return;
  commandBuffer_->retain(indirectBuffer);
  vkCmdDrawIndirect(cmd_, static_cast<Buffer*>(indirectBuffer)->handle(), indirectBufferOffset, 1, 0);
}

void RenderEncoder::bindIndexBuffer(const std::shared_ptr<MTLBuffer>& buffer, NSUInteger offset, MTLIndexType type) {
  auto* b = static_cast<Buffer*>(buffer.get());
  // Compared before indexBuffer_ is overwritten, because the answer is needed again at the end to
  // decide on retaining. The caller has already ruled out a null buffer.
  const bool sameBuffer = b->handle() == indexBuffer_;
  // Draws that repeat the same buffer, offset and type record no new bind. A change of offset
  // alone does bind again, but without retaining.
  if (sameBuffer && offset == indexOffset_ && type == indexType_) return;
  vkCmdBindIndexBuffer(cmd_, b->handle(), offset, type == MTLIndexTypeUInt32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
  indexBuffer_ = b->handle();
  indexOffset_ = offset;
  indexType_ = type;
  // The bound buffer is retained already: parallel sub-encoders drawing ranges
  // of one index buffer would otherwise queue on the command buffer's lock per draw.
  if (!sameBuffer) commandBuffer_->retain(buffer);
}

void RenderEncoder::drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
    MTLPrimitiveType type, NSUInteger indexCount, MTLIndexType indexType, const std::shared_ptr<MTLBuffer>& indexBuffer,
    NSUInteger indexBufferOffset, NSUInteger instanceCount) {
  if (refusedAfterEnd(__func__)) return;
  // The vertex range passed on is 0, so countsFit looks at the index and instance counts, and
  // streamsHold at the per-instance and constant streams.
  if (!indexBuffer || !indicesFit(*indexBuffer, indexBufferOffset, indexType, indexCount) ||
      !countsFit(0, indexCount, instanceCount) || !prepareDraw(type) || !streamsHold(0, instanceCount))
    return;
  bindIndexBuffer(indexBuffer, indexBufferOffset, indexType);
  // The first index is 0 because the byte offset is already part of the index buffer binding.
  vkCmdDrawIndexed(cmd_, uint32_t(indexCount), uint32_t(instanceCount), 0, 0, 0);
}

void RenderEncoder::drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(
    MTLPrimitiveType type, MTLIndexType indexType, const std::shared_ptr<MTLBuffer>& indexBuffer,
    NSUInteger indexBufferOffset, MTLBuffer* indirectBuffer, NSUInteger indirectBufferOffset) {
  if (refusedAfterEnd(__func__)) return;
  // The index count lies in GPU memory: at least the first index must be in the buffer.
  if (!indexBuffer || !indirectBuffer || !indicesFit(*indexBuffer, indexBufferOffset, indexType, 1) ||
      !indirectArgumentsFit(*indirectBuffer, indirectBufferOffset, sizeof(VkDrawIndexedIndirectCommand)) ||
      !prepareDraw(type))
    return;
  bindIndexBuffer(indexBuffer, indexBufferOffset, indexType);
  commandBuffer_->retain(indirectBuffer);
  vkCmdDrawIndexedIndirect(cmd_, static_cast<Buffer*>(indirectBuffer)->handle(), indirectBufferOffset, 1, 0);
}

void RenderEncoder::drawPatches(NSUInteger, NSUInteger, NSUInteger, MTLBuffer*, NSUInteger, NSUInteger, NSUInteger) {
  // The arguments are unused. The message is logged once per process, so an application that draws
  // patches every frame does not fill the log.
  static std::once_flag reported;
  std::call_once(reported, [] { logError("tessellated draws (drawPatches) are not supported; nothing is drawn"); });
}

std::shared_ptr<ParallelRenderEncoder> ParallelRenderEncoder::create(std::shared_ptr<CommandBuffer> commandBuffer,
                                                                     const MTLRenderPassDescriptor& descriptor) {
  std::shared_ptr<ParallelRenderEncoder> encoder(new ParallelRenderEncoder(commandBuffer));
  // The pass is built straight into the encoder's own member, so the pointers that info() returns
  // below stay valid without a later move.
  if (!RenderPass::build(*commandBuffer, descriptor, &encoder->pass_)) {
    encoder->nested_ = true;  // nothing to end
    encoder->endEncoding();
    return nullptr;
  }
  VkRenderingInfo info = encoder->pass_.info();
  // With this flag the primary may hold only vkCmdExecuteCommands until rendering ends, so draws
  // have to go through renderCommandEncoder().
  info.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
  encoder->pass_.sample(*encoder->commandBuffer_, encoder->cmd_, true);
  vkCmdBeginRendering(encoder->cmd_, &info);
  return encoder;
}

ParallelRenderEncoder::~ParallelRenderEncoder() { endIfOpen(); }

std::shared_ptr<MTLRenderCommandEncoder> ParallelRenderEncoder::renderCommandEncoder() {
  // Its pass has run: a recording begun now would never run, nor go back to the queue.
  if (ended()) {
    logError("render encoder requested from a parallel encoder that has ended");
    return nullptr;
  }
  std::unique_ptr<SecondaryRecording> secondary = commandBuffer_->queue()->takeSecondary();
  if (!secondary) return nullptr;

  // A secondary that runs inside dynamic rendering must be told the formats and samples of that
  // rendering, and they must match the primary's. Both come from pass_.formats, so they agree.
  VkCommandBufferInheritanceRenderingInfo rendering{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
  rendering.colorAttachmentCount = uint32_t(pass_.formats.colors.size());
  rendering.pColorAttachmentFormats = pass_.formats.colors.data();
  rendering.depthAttachmentFormat = pass_.formats.depth;
  rendering.stencilAttachmentFormat = pass_.formats.stencil;
  rendering.rasterizationSamples = pass_.formats.samples;
  VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, &rendering};
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // The continue flag says that the recording runs wholly inside a rendering begun elsewhere,
  // which is what makes Vulkan read the inheritance info chained above.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT | VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
  begin.pInheritanceInfo = &inheritance;
  vkBeginCommandBuffer(secondary->commandBuffer, &begin);

  auto encoder = std::make_shared<RenderEncoder>(commandBuffer_, secondary->commandBuffer, pass_);
  // The lock covers only the two lists, so beginning a recording and setting its defaults can run
  // on several threads at once. The order of arrival here becomes the order in which the passes'
  // draws execute.
  std::lock_guard<std::mutex> guard(mutex_);
  secondaries_.push_back(std::move(secondary));
  encoders_.push_back(encoder);
  return encoder;
}

void ParallelRenderEncoder::finish() {
  // The pass runs the recordings whole: one still recording is ended first.
  for (const auto& encoder : encoders_)
    if (!encoder->ended()) {
      logError("a parallel encoder ended with one of its render encoders open; that one is ended first");
      // Vulkan executes only secondaries whose recording has ended, and ending the nested encoder
      // calls for vkEndCommandBuffer on its own.
      encoder->endEncoding();
    }
  std::vector<VkCommandBuffer> secondaries;
  // Execution follows the order in which the encoders were made, not the order in which they
  // ended.
  for (const auto& secondary : secondaries_) secondaries.push_back(secondary->commandBuffer);
  // Vulkan does not allow a count of 0, so a parallel encoder that never made an encoder skips the
  // call; its pass still loads, clears and stores.
  if (!secondaries.empty()) vkCmdExecuteCommands(cmd_, uint32_t(secondaries.size()), secondaries.data());
  vkCmdEndRendering(cmd_);
  // Resolves and end timestamps come after the rendering has ended, just as for a single encoder.
  pass_.finish(*commandBuffer_, cmd_);
  // The secondaries go back to the queue once the GPU is done with them.
  for (auto& secondary : secondaries_) {
    // The deleter below holds this shared pointer, so the queue still exists when the recording
    // comes back, however late that is.
    std::shared_ptr<CommandQueue> queue = commandBuffer_->queue();
    // Ownership passes from the unique pointer to a shared pointer whose deleter does not free the
    // recording but hands it to recycleSecondary when the last reference goes.
    commandBuffer_->retain(std::shared_ptr<void>(secondary.release(),
                                                 [queue](void* done) {
                                                   queue->recycleSecondary(std::unique_ptr<SecondaryRecording>(
                                                       static_cast<SecondaryRecording*>(done)));
                                                 }),
                           true);
  }
  // The pointers left in this list are empty by now, as each was released above.
  secondaries_.clear();
  encoders_.clear();
}

}  // namespace mtlvk
