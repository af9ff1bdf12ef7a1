#pragma once

#include <map>
#include <mutex>

#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Formats.h"
#include "sdk/apple/metal/vulkan/Resource.h"

namespace mtlvk {

class Buffer;

// A VkImage kept in the GENERAL layout for its whole life, so encoders need no
// layout tracking. A view shares its parent's image.
class Texture : public ResourceBase<MTLTexture>, public std::enable_shared_from_this<Texture> {
 public:
  static std::shared_ptr<Texture> create(std::shared_ptr<Context> context, MTLDevice* device,
                                         const MTLTextureDescriptor& descriptor, std::shared_ptr<Heap> heap = nullptr);
  // Linear image over one plane of the surface's memory; null when the device
  // cannot import it or its row layout differs from the surface's.
  static std::shared_ptr<Texture> createOnSurface(std::shared_ptr<Context> context, MTLDevice* device,
                                                  const MTLTextureDescriptor& descriptor, IOSurface* surface,
                                                  NSUInteger plane);
  // Linear image over a buffer's memory, with its rows `bytesPerRow` apart.
  static std::shared_ptr<Texture> createOnBuffer(std::shared_ptr<Context> context, MTLDevice* device,
                                                 const MTLTextureDescriptor& descriptor,
                                                 const std::shared_ptr<Buffer>& buffer, NSUInteger offset,
                                                 NSUInteger bytesPerRow);
  ~Texture() override;
  // The image a descriptor makes, and whether the device can make it.
  static VkImageCreateInfo imageInfo(const MTLTextureDescriptor& descriptor, VkImageTiling tiling);
  static bool supports(const Context& context, const VkImageCreateInfo& info);

  MTLTextureType textureType() const override { return descriptor_.textureType; }
  MTLPixelFormat pixelFormat() const override { return descriptor_.pixelFormat; }
  NSUInteger width() const override { return descriptor_.width; }
  NSUInteger height() const override { return descriptor_.height; }
  NSUInteger depth() const override { return descriptor_.depth; }
  NSUInteger mipmapLevelCount() const override { return descriptor_.mipmapLevelCount; }
  NSUInteger arrayLength() const override { return descriptor_.arrayLength; }
  NSUInteger sampleCount() const override { return descriptor_.sampleCount; }
  MTLTextureUsage usage() const override { return descriptor_.usage; }
  IOSurface* iosurface() const override { return surface_.get(); }
  NSUInteger iosurfacePlane() const override { return surfacePlane_; }
  MTLTexture* parentTexture() const override { return parent_.get(); }

  void replaceRegion(MTLRegion region, NSUInteger mipmapLevel, NSUInteger slice, const void* bytes,
                     NSUInteger bytesPerRow, NSUInteger bytesPerImage) override;
  void getBytes(void* bytes, NSUInteger bytesPerRow, MTLRegion region, NSUInteger mipmapLevel) override;
  std::shared_ptr<MTLTexture> newTextureViewWithPixelFormat(MTLPixelFormat format) override;
  std::shared_ptr<MTLTexture> newTextureViewWithPixelFormatTextureTypeLevelsSlices(MTLPixelFormat format,
                                                                                  MTLTextureType type, NSRange levels,
                                                                                  NSRange slices) override;

  VkImage image() const { return image_; }
  VkFormat format() const { return info_.format; }
  VkImageAspectFlags aspect() const { return info_.aspect; }
  const PixelFormatInfo& formatInfo() const { return info_; }
  // The whole texture as a shader sees it.
  VkImageView sampledView() const { return view_; }
  // Level 0 of the texture for shader writes (storage views hold one level).
  VkImageView storageView();
  // One level and slice (or depth plane) for a render pass attachment.
  VkImageView attachmentView(NSUInteger level, NSUInteger slice);
  // Whether `size` texels at `origin` lie within one level and slice (a 3D
  // texture's slice is 0 and its depth counts; other textures are one deep).
  // A compressed region starts on a block and ends on one or at the level's
  // edge, and may be rounded up to whole blocks past that edge.
  bool holds(MTLOrigin origin, MTLSize size, NSUInteger level, NSUInteger slice) const;
  // The texels of a held region that lie in the level, as the device copies
  // them: a region rounded up to whole blocks ends at the level's edge.
  VkExtent3D texelExtent(MTLOrigin origin, MTLSize size, NSUInteger level) const;
  // Bytes of one row of `width` texels, in whole blocks.
  NSUInteger rowBytes(NSUInteger width) const;
  // Subresource of the parent image for a level and slice of this texture.
  VkImageSubresourceLayers layers(NSUInteger level, NSUInteger slice, NSUInteger count = 1) const;
  uint32_t layerCount() const { return layerCount_; }
  // The IOSurface the texture writes into, kept alive by the texture.
  const std::shared_ptr<IOSurface>& surface() const { return surface_; }

 private:
  Texture(std::shared_ptr<Context> context, MTLDevice* device, const MTLTextureDescriptor& descriptor);
  bool createImage(VkImageTiling tiling, VkImageLayout initialLayout);
  // Moves the whole image into the GENERAL layout and makes its view.
  bool finish(VkImageLayout initialLayout);
  VkImageSubresourceRange range() const;
  // Binds a linear image at `offset` of the placement's memory, which must end
  // before `end` (0: the end of the allocation).
  bool bindLinear(Placement placement, VkDeviceSize offset, VkDeviceSize bytesPerRow, VkDeviceSize end = 0);
  VkImageView makeView(VkImageViewType type, MTLPixelFormat format, uint32_t baseLevel, uint32_t levels,
                       uint32_t baseLayer, uint32_t layers) const;
  void copy(MTLRegion region, NSUInteger level, NSUInteger slice, NSUInteger bytesPerRow, NSUInteger bytesPerImage,
            void* bytes, bool upload);
  // Copies `size` bytes at `bytes` into the image straight from the caller's
  // pages, imported for the copy; false when they cannot be imported.
  bool uploadInPlace(const void* bytes, NSUInteger size, VkBufferImageCopy copy);

  MTLTextureDescriptor descriptor_;
  PixelFormatInfo info_;
  VkImage image_ = VK_NULL_HANDLE;
  bool ownsImage_ = true;
  uint32_t baseLevel_ = 0;  // within the image (views)
  uint32_t baseLayer_ = 0;
  uint32_t layerCount_ = 1;
  VkImageView view_ = VK_NULL_HANDLE;
  std::shared_ptr<Texture> parent_;
  std::shared_ptr<IOSurface> surface_;
  NSUInteger surfacePlane_ = 0;

  std::mutex viewsMutex_;
  VkImageView storageView_ = VK_NULL_HANDLE;
  std::map<std::pair<NSUInteger, NSUInteger>, VkImageView> attachmentViews_;
};

}  // namespace mtlvk
