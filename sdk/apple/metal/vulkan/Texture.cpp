/*
 * Makes Vulkan images and views from Metal texture descriptors and copies texels between them and
 * CPU memory. An image gets its memory from the device, a heap, a surface or a buffer; the
 * creation paths then meet in finish, which moves it to the general layout that the copies here
 * count on. A texture view shares the image of its root texture and adds its own base level and
 * layer to what it passes to Vulkan. Uploads first try to let the device read the caller's pages
 * directly and fall back to a staging buffer, which readbacks use as well.
 */
#include "sdk/apple/metal/vulkan/Texture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/Heap.h"

namespace mtlvk {

namespace {

// In 64 bits, so that imageInfo can refuse a count past 32 (held below a wrap).
NSUInteger layersOf(const MTLTextureDescriptor& d) {
  // A cube counts its faces as layers: a cube array of length 2 has 12.
  switch (d.textureType) {
    case MTLTextureType1DArray:
    case MTLTextureType2DArray:
    case MTLTextureType2DMultisampleArray: return d.arrayLength;
    case MTLTextureTypeCube: return 6;
    // Even the capped product, 6 * (2^32 - 1), is past 32 bits, so an oversized array is still
    // refused and not wrapped into a small count.
    case MTLTextureTypeCubeArray: return 6 * std::min<NSUInteger>(d.arrayLength, UINT32_MAX);
    default: return 1;
  }
}

// Cubes, 2D arrays and multisample textures are 2D images in Vulkan; layers, flags and sample
// count tell them apart.
VkImageType imageType(MTLTextureType type) {
  switch (type) {
    case MTLTextureType1D:
    case MTLTextureType1DArray: return VK_IMAGE_TYPE_1D;
    case MTLTextureType3D: return VK_IMAGE_TYPE_3D;
    default: return VK_IMAGE_TYPE_2D;
  }
}

bool isCube(MTLTextureType type) { return type == MTLTextureTypeCube || type == MTLTextureTypeCubeArray; }

// Halves once a level and stops at 1: a size of 10 gives 10, 5, 2, 1, 1.
NSUInteger levelSize(NSUInteger size, NSUInteger level) { return std::max<NSUInteger>(1, size >> level); }

bool isOneDimensional(MTLTextureType type) { return type == MTLTextureType1D || type == MTLTextureType1DArray; }

// Whether an image made for `from` can be seen as `to` over `slices` layers: 1D,
// 3D and the rest are apart, cube views need an image made with cube faces, and
// the types without slices take one.
bool viewTypeFits(MTLTextureType from, MTLTextureType to, NSUInteger slices) {
  if (isOneDimensional(from) != isOneDimensional(to) ||
      (from == MTLTextureType3D) != (to == MTLTextureType3D))
    return false;
  switch (to) {
    case MTLTextureTypeCube: return isCube(from) && slices == 6;
    // Twelve slices make two cubes, eight are refused. Zero would pass here, so the caller rules
    // out empty ranges first.
    case MTLTextureTypeCubeArray: return isCube(from) && slices % 6 == 0;
    case MTLTextureType1DArray:
    case MTLTextureType2DArray:
    case MTLTextureType2DMultisampleArray: return true;
    default: return slices == 1;
  }
}

// Whether a view format reads the image's texels as texels of the same kind:
// the same block, colour for colour, and depth or stencil only in the image's own format.
bool viewFormatFits(const PixelFormatInfo& image, const PixelFormatInfo& view) {
  // Comparing bytes and block size lets an RGBA8 image be seen as its sRGB twin, 4 bytes a texel
  // in both, but not as a format of 8 bytes.
  if (view.format == VK_FORMAT_UNDEFINED || view.bytesPerBlock != image.bytesPerBlock ||
      view.blockSize != image.blockSize)
    return false;
  return (image.aspect & VK_IMAGE_ASPECT_COLOR_BIT) ? (view.aspect & VK_IMAGE_ASPECT_COLOR_BIT) != 0
                                                    : view.format == image.format;
}

}  // namespace

// Asks nothing of the device. A descriptor that cannot be expressed comes back with an undefined
// format, which supports refuses, so pass the result through supports before making an image. The
// initial layout and any extension structures are left to the caller.
VkImageCreateInfo Texture::imageInfo(const MTLTextureDescriptor& d, VkImageTiling tiling) {
  const PixelFormatInfo format = pixelFormatInfo(d.pixelFormat);
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = imageType(d.textureType);
  info.format = format.format;
  info.extent = {uint32_t(d.width), uint32_t(d.height), uint32_t(d.depth)};
  info.mipLevels = uint32_t(d.mipmapLevelCount);
  info.arrayLayers = uint32_t(layersOf(d));
  // Vulkan's sample bits equal their counts, 4 samples being the value 4, so the cast holds for
  // powers of two; supports refuses the rest.
  info.samples = VkSampleCountFlagBits(d.sampleCount);
  // The device takes 32-bit counts: a larger one would be cut to its low bits and
  // make an image smaller than the texture says, so no format makes it.
  if (std::max({d.width, d.height, d.depth, d.mipmapLevelCount, d.sampleCount, layersOf(d)}) > UINT32_MAX)
    info.format = VK_FORMAT_UNDEFINED;
  info.tiling = tiling;
  // Transfers and sampling are asked for whatever the descriptor's usage says, since CPU copies
  // and the default view need them.
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (d.usage & MTLTextureUsageShaderWrite) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (d.usage & MTLTextureUsageRenderTarget)
    info.usage |= (format.aspect & VK_IMAGE_ASPECT_COLOR_BIT) ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                                              : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (isCube(d.textureType)) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Passes render into one depth plane of a 3D texture through a 2D array view.
  if (d.textureType == MTLTextureType3D && (d.usage & MTLTextureUsageRenderTarget))
    info.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  // Metal lets any colour texture be viewed as its sRGB or linear twin.
  if (format.aspect & VK_IMAGE_ASPECT_COLOR_BIT) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  return info;
}

// Checks the rules that hold on all devices first, then asks this device about the exact mix of
// format, type, tiling, usage and flags.
bool Texture::supports(const Context& context, const VkImageCreateInfo& info) {
  const uint32_t largest = std::max({info.extent.width, info.extent.height, info.extent.depth});
  const uint32_t samples = info.samples;
  // The zero tests come before __builtin_clz, which is undefined for 0. A largest side of 10 has
  // 28 leading zero bits, so 32 - 28 = 4 levels are allowed: 10, 5, 2, 1. The last test takes
  // powers of two: 4 & 3 is 0, while 6 & 5 is 4 and refused.
  if (info.format == VK_FORMAT_UNDEFINED || !info.extent.width || !info.extent.height || !info.extent.depth ||
      !info.arrayLayers || !info.mipLevels || info.mipLevels > 32u - uint32_t(__builtin_clz(largest)) || !samples ||
      (samples & (samples - 1)))
    return false;
  // Multisample images have one level, cube faces are square.
  if ((samples > 1 && info.mipLevels != 1) ||
      ((info.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) && info.extent.width != info.extent.height))
    return false;
  VkImageFormatProperties limits;
  // The limits are filled in by a successful query, so they are read after that test.
  return vkGetPhysicalDeviceImageFormatProperties(context.physicalDevice(), info.format, info.imageType, info.tiling,
                                                  info.usage, info.flags, &limits) == VK_SUCCESS &&
         (limits.sampleCounts & info.samples) && info.extent.width <= limits.maxExtent.width &&
         info.extent.height <= limits.maxExtent.height && info.extent.depth <= limits.maxExtent.depth &&
         info.arrayLayers <= limits.maxArrayLayers && info.mipLevels <= limits.maxMipLevels;
}

// Makes no Vulkan object. The image, its memory and its views are added by the creation functions,
// and a texture dropped halfway is cleaned up by the destructor.
Texture::Texture(std::shared_ptr<Context> context, MTLDevice* device, const MTLTextureDescriptor& descriptor)
    : ResourceBase(std::move(context), device, descriptor.resourceOptions),
      descriptor_(descriptor),
      info_(pixelFormatInfo(descriptor.pixelFormat)),
      layerCount_(uint32_t(layersOf(descriptor))) {}

Texture::~Texture() {
  if (context_->inForkedChild()) return;
  VkDevice device = context_->device();
  // Views go before the image they look at. The memory's placement is a member, so it is let go
  // after this body, when the image is gone.
  for (auto& entry : attachmentViews_) vkDestroyImageView(device, entry.second, nullptr);
  if (storageView_) vkDestroyImageView(device, storageView_, nullptr);
  if (view_) vkDestroyImageView(device, view_, nullptr);
  // A texture view borrows the image of its root and must not destroy it.
  if (image_ && ownsImage_) vkDestroyImage(device, image_, nullptr);
}

// Makes the image without memory. The caller still has to bind some and call finish.
bool Texture::createImage(VkImageTiling tiling, VkImageLayout initialLayout) {
  const MTLTextureDescriptor& d = descriptor_;
  VkImageCreateInfo info = imageInfo(d, tiling);
  info.initialLayout = initialLayout;
  if (!supports(*context_, info)) {
    logError("the device cannot make a %lux%lux%lu texture of type %lu, pixel format %lu, usage %lu, %lu levels, "
             "%lu slices, %lu samples",
             d.width, d.height, d.depth, d.textureType, d.pixelFormat, d.usage, d.mipmapLevelCount, layersOf(d),
             d.sampleCount);
    return false;
  }
  VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
  // An image bound to imported host memory must say so when it is made. The structure is declared
  // outside the condition because the create call reads it through pNext.
  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  if (surface_) info.pNext = &external;
  return vkCreateImage(context_->device(), &info, nullptr, &image_) == VK_SUCCESS;
}

// The last step of creation, to be called once memory is bound. The layout passed in must be the
// one the image was created with: from an undefined layout the old bytes may be lost, from a
// preinitialized one they are kept.
bool Texture::finish(VkImageLayout initialLayout) {
  // Covers all levels and layers of the texture, so that no later use has to track a layout for
  // each.
  const VkImageSubresourceRange all = range();
  const bool ran = context_->runNow([&](VkCommandBuffer cmd) {
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.oldLayout = initialLayout;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image_;
    barrier.subresourceRange = all;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
  });
  if (!ran) return false;
  // The default view, with the texture's own type and format over its full range.
  view_ = makeView(imageViewType(descriptor_.textureType), descriptor_.pixelFormat, 0,
                   uint32_t(descriptor_.mipmapLevelCount), 0, layerCount_);
  return view_ != VK_NULL_HANDLE;
}

std::shared_ptr<Texture> Texture::create(std::shared_ptr<Context> context, MTLDevice* device,
                                         const MTLTextureDescriptor& descriptor, std::shared_ptr<Heap> heap) {
  // Owned from the start: on an early return below, the destructor destroys whatever was made so
  // far.
  std::shared_ptr<Texture> texture(new Texture(context, device, descriptor));
  if (!texture->createImage(VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_LAYOUT_UNDEFINED)) return nullptr;
  VkMemoryRequirements requirements;
  // Size, alignment and memory types are known once the image exists, so the allocation comes
  // after it.
  vkGetImageMemoryRequirements(context->device(), texture->image_, &requirements);
  Allocation allocation;
  if (!(heap ? heap->allocate(requirements, &allocation) : context->allocate(requirements, false, &allocation))) {
    logError("out of memory for a %lux%lu texture%s", descriptor.width, descriptor.height, heap ? " in its heap" : "");
    return nullptr;
  }
  // The offset matters where several resources share one block of memory, as in a heap.
  vkBindImageMemory(context->device(), texture->image_, allocation.memory, allocation.offset);
  texture->placement_ = Placement(context, allocation, std::move(heap), nullptr);
  return texture->finish(VK_IMAGE_LAYOUT_UNDEFINED) ? texture : nullptr;
}

std::shared_ptr<Texture> Texture::createOnSurface(std::shared_ptr<Context> context, MTLDevice* device,
                                                  const MTLTextureDescriptor& descriptor, IOSurface* surface,
                                                  NSUInteger plane) {
  if (!surface || plane >= surface->getPlaneCount()) {
    logError("a texture over a surface needs a surface and one of its planes");
    return nullptr;
  }
  std::shared_ptr<Texture> texture(new Texture(context, device, descriptor));
  // The element sizes must be equal, while the texture may be smaller than the plane. Whether the
  // device agrees with the plane's row length is found out in bindLinear.
  if (texture->info_.bytesPerBlock != surface->getBytesPerElementOfPlane(plane) ||
      descriptor.width > surface->getWidthOfPlane(plane) || descriptor.height > surface->getHeightOfPlane(plane)) {
    logError("a %lux%lu texture of pixel format %lu does not fit plane %lu of surface %u", descriptor.width,
             descriptor.height, descriptor.pixelFormat, plane, surface->getID());
    return nullptr;
  }
  // Must be set before bindLinear: createImage declares the host memory and bindLinear picks the
  // initial layout by it. The reference also keeps the surface alive as long as the texture.
  texture->surface_ = surface->shared_from_this();
  texture->surfacePlane_ = plane;
  char* base = static_cast<char*>(surface->getBaseAddress());
  // The import begins at the surface's base address, so the plane's distance from it is the offset
  // to bind at.
  const VkDeviceSize offset = static_cast<char*>(surface->getBaseAddressOfPlane(plane)) - base;
  Allocation imported;
  // The whole surface is imported: its start and size are page aligned.
  if (!context->importHostMemory(base, surface->getAllocSize(), ~0u, &imported)) {
    logError("cannot import the memory of surface %u", surface->getID());
    return nullptr;
  }
  Placement placement(context, imported, nullptr, texture->surface_);
  // No end is passed, so the image may reach to the end of the imported memory.
  if (!texture->bindLinear(std::move(placement), offset, surface->getBytesPerRowOfPlane(plane))) return nullptr;
  return texture;
}

std::shared_ptr<Texture> Texture::createOnBuffer(std::shared_ptr<Context> context, MTLDevice* device,
                                                 const MTLTextureDescriptor& descriptor,
                                                 const std::shared_ptr<Buffer>& buffer, NSUInteger offset,
                                                 NSUInteger bytesPerRow) {
  std::shared_ptr<Texture> texture(new Texture(context, device, descriptor));
  const Allocation& memory = buffer->placementAllocation();
  // The texture lies in memory the buffer already has, so nothing is allocated here.
  Placement placement(context, memory, nullptr, buffer, false);
  // Offsets count from the start of the allocation, where the buffer itself may begin further in:
  // a buffer at 4096 and an offset of 256 bind at 4352. The end passed is the buffer's own, which
  // keeps the image out of whatever follows it in the same memory.
  if (offset >= buffer->length() ||
      !texture->bindLinear(std::move(placement), memory.offset + offset, bytesPerRow, memory.offset + buffer->length()))
    return nullptr;
  return texture;
}

// Lays a linear image over existing bytes. The device alone decides how a linear image is laid
// out, so the image is made first and then compared with the memory; a mismatch is refused, not
// converted. An end of 0 stands for the end of the allocation.
bool Texture::bindLinear(Placement placement, VkDeviceSize offset, VkDeviceSize bytesPerRow, VkDeviceSize end) {
  const MTLTextureDescriptor& d = descriptor_;
  if (d.textureType != MTLTextureType2D || d.mipmapLevelCount != 1 || d.sampleCount != 1 || info_.blockSize != 1) {
    logError("textures over memory are single 2D images of uncompressed formats");
    return false;
  }
  // Imported memory needs an undefined initial layout; memory of a buffer keeps
  // its bytes through the preinitialized one.
  const VkImageLayout initial = surface_ ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_PREINITIALIZED;
  if (!createImage(VK_IMAGE_TILING_LINEAR, initial)) return false;
  VkImageSubresource subresource{info_.aspect, 0, 0};
  VkSubresourceLayout layout;
  vkGetImageSubresourceLayout(context_->device(), image_, &subresource, &layout);
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(context_->device(), image_, &requirements);
  const Allocation& memory = placement.allocation();
  if (!end) end = memory.offset + memory.size;
  // The rows must match exactly: if the device puts rows of 100 four-byte texels 448 bytes apart,
  // memory with rows of 400 bytes cannot be used. The offset must also suit the image's alignment,
  // the image must end within the memory, and the memory's type must be one the image accepts.
  if (layout.rowPitch != bytesPerRow || layout.offset != 0 || offset % requirements.alignment != 0 ||
      offset + requirements.size > end || !(requirements.memoryTypeBits & (1u << memory.typeIndex))) {
    logError("the device lays out rows %lu bytes apart at %lu-byte boundaries in %lu bytes; the memory has rows of "
             "%lu bytes at offset %lu of %lu",
             (unsigned long)layout.rowPitch, (unsigned long)requirements.alignment, (unsigned long)requirements.size,
             (unsigned long)bytesPerRow, (unsigned long)offset, (unsigned long)end);
    return false;
  }
  vkBindImageMemory(context_->device(), image_, memory.memory, offset);
  // The reference named memory points into this placement, so the move comes after its last use.
  placement_ = std::move(placement);
  return finish(initial);
}

// Levels and layers count from this texture's own first ones; the bases of a texture view are
// added here. A failure is logged and gives null.
VkImageView Texture::makeView(VkImageViewType type, MTLPixelFormat format, uint32_t baseLevel, uint32_t levels,
                              uint32_t baseLayer, uint32_t layers) const {
  const PixelFormatInfo viewInfo = pixelFormatInfo(format);
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = image_;
  info.viewType = type;
  info.format = viewInfo.format;
  // The texel's value sits in the red channel of the Vulkan format, so alpha is read from red and
  // the colours read as zero.
  if (format == MTLPixelFormatA8Unorm)
    info.components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                       VK_COMPONENT_SWIZZLE_R};
  // A shader sees one aspect: the depth of a combined format.
  VkImageAspectFlags aspect = viewInfo.aspect;
  if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  info.subresourceRange = {aspect, baseLevel_ + baseLevel, levels, baseLayer_ + baseLayer, layers};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(context_->device(), &info, nullptr, &view) != VK_SUCCESS) logError("cannot make an image view");
  return view;
}

// Made on first use and kept until the destructor; the lock stops two threads from making it
// twice. It shows level 0 alone, and a cube appears as a 2D array with its six faces as layers.
// After a failure the member is still null, so the next call tries again.
VkImageView Texture::storageView() {
  std::lock_guard<std::mutex> guard(viewsMutex_);
  if (!storageView_) {
    const VkImageViewType type = imageViewType(descriptor_.textureType);
    storageView_ = makeView(type == VK_IMAGE_VIEW_TYPE_CUBE || type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY
                                ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                : type,
                            descriptor_.pixelFormat, 0, 1, 0, layerCount_);
  }
  return storageView_;
}

// Keeps one view for each level and slice used as an attachment, made under the same lock as the
// storage view. For a 3D texture the slice is a depth plane.
VkImageView Texture::attachmentView(NSUInteger level, NSUInteger slice) {
  std::lock_guard<std::mutex> guard(viewsMutex_);
  VkImageView& view = attachmentViews_[{level, slice}];
  if (!view) {
    // A depth plane of a 3D texture is a layer of a 2D array view of it.
    const bool is3D = descriptor_.textureType == MTLTextureType3D;
    view = makeView(is3D ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D, descriptor_.pixelFormat,
                    uint32_t(level), 1, uint32_t(slice), 1);
    if (!view) attachmentViews_.erase({level, slice});
  }
  return view;
}

// Turns a level and slice of this texture into those of the image: in a view that starts at level
// 2, level 1 is the image's level 3.
VkImageSubresourceLayers Texture::layers(NSUInteger level, NSUInteger slice, NSUInteger count) const {
  VkImageAspectFlags aspect = info_.aspect;
  // A copy between a buffer and an image may name just one aspect, so a combined format copies its
  // depth.
  if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  return {aspect, baseLevel_ + uint32_t(level), baseLayer_ + uint32_t(slice), uint32_t(count)};
}

// Keeps both aspects of a combined depth and stencil format, unlike layers, because the layout
// change in finish has to cover both.
VkImageSubresourceRange Texture::range() const {
  return {info_.aspect, baseLevel_, uint32_t(descriptor_.mipmapLevelCount), baseLayer_, layerCount_};
}

// Tells whether a region lies within one level and slice. Empty widths and heights are refused, a
// depth of 0 counts as 1, and textures other than 3D take a depth of 1.
bool Texture::holds(MTLOrigin origin, MTLSize size, NSUInteger level, NSUInteger slice) const {
  const MTLTextureDescriptor& d = descriptor_;
  const NSUInteger depth = std::max<NSUInteger>(size.depth, 1);
  const bool is3D = d.textureType == MTLTextureType3D;
  // A compressed level is stored in whole blocks, and a region may reach the
  // end of the level's last block (a 2x2 level is copied as one 4x4 block).
  // It starts on a block and ends on one or at the level's edge.
  const NSUInteger block = info_.blockSize;
  // Rounds up to whole blocks: with blocks of 4, a level 10 texels wide is stored as 12.
  const auto blocksWide = [block](NSUInteger texels) { return (texels + block - 1) / block * block; };
  // In that level of 10, a region at 8 of length 2 is accepted, as it ends at the edge. One at 4
  // of length 2 is refused, as it stops inside a block.
  const auto inBlocks = [block](NSUInteger at, NSUInteger length, NSUInteger levelLength) {
    return at % block == 0 && (length % block == 0 || at + length >= levelLength);
  };
  const NSUInteger width = levelSize(d.width, level), height = levelSize(d.height, level);
  return level < d.mipmapLevelCount && slice < layerCount_ && size.width != 0 && size.height != 0 &&
         fitsWithin(origin.x, size.width, blocksWide(width)) && fitsWithin(origin.y, size.height, blocksWide(height)) &&
         inBlocks(origin.x, size.width, width) && inBlocks(origin.y, size.height, height) &&
         (is3D ? fitsWithin(origin.z, depth, levelSize(d.depth, level)) : depth == 1);
}

// Cuts a region that holds reached by rounding up back to the level's real texels, as Vulkan wants
// it: a 4x4 block copied to a 2x2 level becomes an extent of 2x2. The inner minimum keeps the
// subtraction from wrapping when the origin is past the level.
VkExtent3D Texture::texelExtent(MTLOrigin origin, MTLSize size, NSUInteger level) const {
  const MTLTextureDescriptor& d = descriptor_;
  const auto within = [](NSUInteger at, NSUInteger length, NSUInteger levelLength) {
    return uint32_t(std::min(length, levelLength - std::min(at, levelLength)));
  };
  return {within(origin.x, size.width, levelSize(d.width, level)),
          within(origin.y, size.height, levelSize(d.height, level)), uint32_t(std::max<NSUInteger>(size.depth, 1))};
}

// Counts whole blocks: 10 texels in blocks of 4 with 16 bytes each are 3 blocks, 48 bytes.
NSUInteger Texture::rowBytes(NSUInteger width) const {
  return (width + info_.blockSize - 1) / info_.blockSize * info_.bytesPerBlock;
}

// Moves a region in either direction, to the texture when upload is set. Whatever does not fit is
// logged and dropped before a byte is touched. Offsets and strides describe the caller's memory,
// and a separate device stride is used where Vulkan cannot express the caller's.
void Texture::copy(MTLRegion region, NSUInteger level, NSUInteger slice, NSUInteger bytesPerRow,
                   NSUInteger bytesPerImage, void* bytes, bool upload) {
  const MTLTextureDescriptor& d = descriptor_;
  const uint32_t block = info_.blockSize;
  // Rows of blocks, not of texels: a height of 10 in blocks of 4 gives 3.
  const NSUInteger rows = (region.size.height + block - 1) / block;
  const NSUInteger depth = std::max<NSUInteger>(region.size.depth, 1);
  const bool is3D = d.textureType == MTLTextureType3D;
  if (d.sampleCount != 1) {
    logError("texture copy to or from a texture of %lu samples a texel is not possible", d.sampleCount);
    return;
  }
  // Past this test the width is not zero and a row has at least its bytes, so the divisions by
  // bytesPerRow below never divide by zero. Rows must be whole blocks because Vulkan takes their
  // length in texels.
  if (!holds(region.origin, region.size, level, slice) || bytesPerRow < rowBytes(region.size.width) ||
      bytesPerRow % info_.bytesPerBlock != 0 || !bytes) {
    logError("texture copy of region (%lu,%lu,%lu)+(%lux%lux%lu) at level %lu, slice %lu with %lu bytes per row "
             "does not fit the texture",
             region.origin.x, region.origin.y, region.origin.z, region.size.width, region.size.height, depth, level,
             slice, bytesPerRow);
    return;
  }
  // The last row ends with its texels: the caller's memory may end there too.
  const NSUInteger rowLength = rowBytes(region.size.width);
  NSUInteger rowsBytes = 0, images = 0, size = 0;
  bool wraps = __builtin_mul_overflow(bytesPerRow, rows, &rowsBytes);
  // A plane stride too small for its rows, such as the 0 that getBytes passes, becomes tightly
  // packed planes. With a single plane the caller's value is ignored.
  const NSUInteger imageStride = depth > 1 ? std::max(bytesPerImage, rowsBytes) : rowsBytes;
  // The device counts an image in whole rows: where the caller's planes are
  // not, staging memory lays them out a whole number of rows apart.
  const bool wholeRows = imageStride % bytesPerRow == 0;
  NSUInteger deviceStride = imageStride;
  // Rounds up to the next whole row: with 4 rows of 256 bytes and planes 1100 bytes apart, 1100 /
  // 256 is 4, so the device's planes lie 1024 + 256 = 1280 bytes apart.
  if (!wholeRows) wraps |= __builtin_add_overflow(imageStride / bytesPerRow * bytesPerRow, bytesPerRow, &deviceStride);
  // The device counts a row's texels and an image's rows in 32 bits.
  if (wraps || __builtin_mul_overflow(deviceStride, depth - 1, &images) ||
      __builtin_add_overflow(images, rowsBytes - bytesPerRow + rowLength, &size) ||
      bytesPerRow / info_.bytesPerBlock * block > UINT32_MAX || deviceStride / bytesPerRow * block > UINT32_MAX) {
    logError("texture copy with %lu bytes per row and %lu per image spans more bytes than there are", bytesPerRow,
             bytesPerImage);
    return;
  }
  VkBufferImageCopy copy{};
  // Both fields are in texels: rows of 256 bytes with 16-byte blocks of 4 are 64 texels long.
  copy.bufferRowLength = uint32_t(bytesPerRow / info_.bytesPerBlock * block);
  copy.bufferImageHeight = uint32_t(deviceStride / bytesPerRow * block);
  // A 3D texture has a single layer and finds its planes through the z offset; the other types
  // pick the slice as a layer and leave z at 0.
  copy.imageSubresource = layers(level, is3D ? 0 : slice);
  copy.imageOffset = {int32_t(region.origin.x), int32_t(region.origin.y), int32_t(is3D ? region.origin.z : 0)};
  copy.imageExtent = texelExtent(region.origin, region.size, level);
  // Works on the caller's own strides, so it is tried when no plane has to be moved. If it returns
  // false, nothing was uploaded and the staging path does the work.
  if (upload && wholeRows && uploadInPlace(bytes, size, copy)) return;
  std::shared_ptr<Buffer> staging = Buffer::create(context_, device_, size, MTLResourceStorageModeShared);
  if (!staging) return;
  // Row by row: the bytes between the caller's rows are not the texture's.
  char* const stagingBytes = static_cast<char*>(staging->mapped());
  char* const callerBytes = static_cast<char*>(bytes);
  // Copies the texels of each row and skips the padding, so a readback leaves the caller's padding
  // bytes alone. Rows are equally far apart on both sides; the planes may not be.
  const auto eachRow = [&](char* to, NSUInteger toStride, const char* from, NSUInteger fromStride) {
    for (NSUInteger z = 0; z < depth; ++z)
      for (NSUInteger y = 0; y < rows; ++y)
        std::memcpy(to + z * toStride + y * bytesPerRow, from + z * fromStride + y * bytesPerRow, rowLength);
  };
  // The staging bytes must be in place before the commands run.
  if (upload) eachRow(stagingBytes, deviceStride, callerBytes, imageStride);
  // The readback below reads the staging buffer as soon as this returns, and the buffer is freed
  // at the end of the function, so both count on runNow having waited for the device.
  const bool ran = context_->runNow([&](VkCommandBuffer cmd) {
    if (upload)
      vkCmdCopyBufferToImage(cmd, staging->handle(), image_, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
    else
      vkCmdCopyImageToBuffer(cmd, image_, VK_IMAGE_LAYOUT_GENERAL, staging->handle(), 1, &copy);
  });
  // A readback that did not run leaves the caller's bytes as they were.
  if (!upload && ran) eachRow(callerBytes, imageStride, stagingBytes, deviceStride);
}

// Uploads straight from the caller's memory by wrapping its pages in a temporary buffer. False
// means that the caller should use staging. The copy description is taken by value, so the buffer
// offset set here does not reach the staging copy.
bool Texture::uploadInPlace(const void* bytes, NSUInteger size, VkBufferImageCopy copy) {
  const VkDeviceSize alignment = context_->hostPointerAlignment();
  if (!context_->hasHostMemoryImport() || alignment == 0) return false;
  // Whole pages around the bytes: every page holding one of them is mapped.
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  // With pages of 4096, 5000 bytes at address 10000 give a base of 8192 and a distance of 1808.
  // The length is (1808 + 5000 + 4095) / 4096 = 2 pages, which cover 8192 up to 16384.
  const uintptr_t base = start / alignment * alignment;
  const VkDeviceSize length = (start - base + size + alignment - 1) / alignment * alignment;
  // Buffer offsets of copies are whole texels, and multiples of 4.
  copy.bufferOffset = start - base;
  if (copy.bufferOffset % info_.bytesPerBlock != 0 || copy.bufferOffset % 4 != 0) return false;
  VkExternalMemoryBufferCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &external};
  info.size = length;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkDevice device = context_->device();
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device, buffer, &requirements);
  Allocation memory;
  // The buffer may need more memory than its own size. Since just these pages are imported, a
  // larger need ends the attempt instead of reaching past them.
  const bool imported =
      requirements.size <= length &&
      context_->importHostMemory(reinterpret_cast<void*>(base), length, requirements.memoryTypeBits, &memory) &&
      vkBindBufferMemory(device, buffer, memory.memory, 0) == VK_SUCCESS;
  // A copy that did not run is tried again through a staging buffer.
  const bool copied = imported && context_->runNow([&](VkCommandBuffer cmd) {
    vkCmdCopyBufferToImage(cmd, buffer, image_, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
  });
  // Reached whether or not the import or the copy worked. The buffer goes before the memory bound
  // to it, and the import ends before the caller gets its bytes back.
  vkDestroyBuffer(device, buffer, nullptr);
  context_->release(memory);
  return copied;
}

void Texture::replaceRegion(MTLRegion region, NSUInteger mipmapLevel, NSUInteger slice, const void* bytes,
                            NSUInteger bytesPerRow, NSUInteger bytesPerImage) {
  if (storageMode() == MTLStorageModePrivate || storageMode() == MTLStorageModeMemoryless) {
    logError("replaceRegion on a texture the CPU cannot access (private storage)");
    return;
  }
  // The cast drops const for the shared signature; with upload set, copy does not write to the
  // bytes.
  copy(region, mipmapLevel, slice, bytesPerRow, bytesPerImage, const_cast<void*>(bytes), true);
}

void Texture::getBytes(void* bytes, NSUInteger bytesPerRow, MTLRegion region, NSUInteger mipmapLevel) {
  if (storageMode() == MTLStorageModePrivate || storageMode() == MTLStorageModeMemoryless) {
    logError("getBytes on a texture the CPU cannot access (private storage)");
    return;
  }
  // Reads slice 0. The image stride of 0 makes copy expect the planes of a 3D region packed one
  // after another.
  copy(region, mipmapLevel, 0, bytesPerRow, 0, bytes, false);
}

std::shared_ptr<MTLTexture> Texture::newTextureViewWithPixelFormat(MTLPixelFormat format) {
  // Same type, all levels and all slices of this texture; just the format changes.
  return newTextureViewWithPixelFormatTextureTypeLevelsSlices(format, descriptor_.textureType,
                                                              {0, descriptor_.mipmapLevelCount}, {0, layerCount_});
}

// Makes a texture over part of this one without copying texels. Levels and slices count from this
// texture's own first ones, so a view of a view narrows it further. Returns null, with a log line,
// when the format, type or ranges do not fit.
std::shared_ptr<MTLTexture> Texture::newTextureViewWithPixelFormatTextureTypeLevelsSlices(MTLPixelFormat format,
                                                                                         MTLTextureType type,
                                                                                         NSRange levels,
                                                                                         NSRange slices) {
  const PixelFormatInfo viewInfo = pixelFormatInfo(format);
  // A view's own type stands for its image's: views of views see the same image.
  const MTLTextureType imageType = parent_ ? parent_->textureType() : descriptor_.textureType;
  if (!viewFormatFits(info_, viewInfo) || levels.length == 0 || slices.length == 0 ||
      !fitsWithin(levels.location, levels.length, descriptor_.mipmapLevelCount) ||
      !fitsWithin(slices.location, slices.length, layerCount_) || !viewTypeFits(imageType, type, slices.length)) {
    logError("texture view of format %lu, type %lu, levels %lu+%lu, slices %lu+%lu does not fit its texture", format,
             type, levels.location, levels.length, slices.location, slices.length);
    return nullptr;
  }
  MTLTextureDescriptor d = descriptor_;
  d.pixelFormat = format;
  d.textureType = type;
  d.mipmapLevelCount = levels.length;
  // The view's level 0 is the chosen level, so its size is that level's: a view from level 1 of a
  // 256-wide texture is 128 wide.
  d.width = levelSize(descriptor_.width, levels.location);
  d.height = levelSize(descriptor_.height, levels.location);
  d.depth = levelSize(descriptor_.depth, levels.location);
  // The array length of cubes counts cubes, not faces: 12 slices become a length of 2.
  d.arrayLength = (type == MTLTextureTypeCube || type == MTLTextureTypeCubeArray) ? slices.length / 6 : slices.length;
  std::shared_ptr<Texture> view(new Texture(context_, device_, d));
  // Keeps the image's own format, so that a later view of this view is still checked against the
  // image, while the aspect is that of the view.
  view->info_ = {info_.format, info_.bytesPerBlock, info_.blockSize, viewInfo.aspect};
  view->layerCount_ = uint32_t(slices.length);
  view->image_ = image_;
  view->ownsImage_ = false;
  // Bases add up: a view from level 2 of a view from level 1 begins at the image's level 3.
  view->baseLevel_ = baseLevel_ + uint32_t(levels.location);
  view->baseLayer_ = baseLayer_ + uint32_t(slices.location);
  // Points at the root texture, never at another view. The reference keeps the image's owner alive
  // while the view is in use.
  view->parent_ = parent_ ? parent_ : shared_from_this();
  view->surface_ = surface_;
  view->surfacePlane_ = surfacePlane_;
  // The image and the bases must be set by now, because makeView reads them; the range passed
  // starts at 0 since it adds the bases itself.
  view->view_ = view->makeView(imageViewType(type), format, 0, uint32_t(levels.length), 0, uint32_t(slices.length));
  if (!view->view_) return nullptr;
  return view;
}

}  // namespace mtlvk
