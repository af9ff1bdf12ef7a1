#pragma once
// Translation of Metal enumerations into Vulkan ones.

#include <vulkan/vulkan.h>

#include <vector>

#include "sdk/apple/metal/MTLTypes.h"

namespace mtlvk {

struct PixelFormatInfo {
  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t bytesPerBlock = 0;
  uint32_t blockSize = 1;  // width and height of a compressed block
  VkImageAspectFlags aspect = 0;
};

// The attachments a pass has or a pipeline draws into: their formats (undefined
// where there is none) and samples.
struct AttachmentFormats {
  std::vector<VkFormat> colors;
  VkFormat depth = VK_FORMAT_UNDEFINED, stencil = VK_FORMAT_UNDEFINED;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
};

// format == VK_FORMAT_UNDEFINED for formats without a Vulkan equivalent.
PixelFormatInfo pixelFormatInfo(MTLPixelFormat format);
bool isDepthOrStencil(MTLPixelFormat format);

VkFormat vertexFormat(MTLVertexFormat format);
// Bytes one attribute of the format reads (0 for formats without a Vulkan equivalent).
uint32_t vertexFormatSize(MTLVertexFormat format);
VkCompareOp compareOp(MTLCompareFunction function);
VkStencilOp stencilOp(MTLStencilOperation operation);
VkBlendFactor blendFactor(MTLBlendFactor factor);
VkBlendOp blendOp(MTLBlendOperation operation);
VkPrimitiveTopology topology(MTLPrimitiveType type);
VkImageViewType imageViewType(MTLTextureType type);
VkSamplerAddressMode addressMode(MTLSamplerAddressMode mode);

}  // namespace mtlvk
