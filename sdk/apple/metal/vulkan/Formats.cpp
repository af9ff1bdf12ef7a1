/*
 * Maps Metal enumeration values to their Vulkan counterparts through switches and constant tables.
 * The functions keep no state and ask no device, so they can be called in any order and from any
 * thread, and a format they return may still be one the device cannot use. The two format lookups
 * report a value they do not know as VK_FORMAT_UNDEFINED, which the pipeline code tests for, while
 * the state lookups fall back to a usable Vulkan value and give no sign of it. vertexFormat and
 * vertexFormatSize cover the same list of formats and have to grow together.
 */
#include "sdk/apple/metal/vulkan/Formats.h"

namespace mtlvk {

namespace {
// Short names that keep each row of the pixel format table on one line; a format with both depth
// and stencil combines two of them with a bitwise or.
constexpr VkImageAspectFlags kColor = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr VkImageAspectFlags kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkImageAspectFlags kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;
}  // namespace

// Each row fills PixelFormatInfo in member order: Vulkan format, bytes per block, block edge in
// pixels, aspects. An uncompressed format counts as a block of one pixel, so one formula sizes
// both kinds: blocks across times blocks down times bytes per block. A 100x20 RGBA8Unorm image
// takes 100 * 20 * 4 = 8000 bytes. Reordering the members of the struct would silently swap the
// two numbers in the rows below.
PixelFormatInfo pixelFormatInfo(MTLPixelFormat format) {
  switch (format) {
    // The alpha byte is stored in Vulkan's red channel, and the result equals that of R8Unorm on
    // the next row. Code that has to tell the two apart, for instance to route red into alpha,
    // must look at the Metal format and not at this result.
    case MTLPixelFormatA8Unorm: return {VK_FORMAT_R8_UNORM, 1, 1, kColor};
    case MTLPixelFormatR8Unorm: return {VK_FORMAT_R8_UNORM, 1, 1, kColor};
    // The sRGB rows differ from their plain neighbours in the Vulkan format alone; size, block and
    // aspect stay the same, because the encoding changes how a texel is converted and not how it
    // is stored.
    case MTLPixelFormatR8Unorm_sRGB: return {VK_FORMAT_R8_SRGB, 1, 1, kColor};
    case MTLPixelFormatR8Snorm: return {VK_FORMAT_R8_SNORM, 1, 1, kColor};
    case MTLPixelFormatR8Uint: return {VK_FORMAT_R8_UINT, 1, 1, kColor};
    case MTLPixelFormatR8Sint: return {VK_FORMAT_R8_SINT, 1, 1, kColor};
    case MTLPixelFormatR16Unorm: return {VK_FORMAT_R16_UNORM, 2, 1, kColor};
    case MTLPixelFormatR16Snorm: return {VK_FORMAT_R16_SNORM, 2, 1, kColor};
    case MTLPixelFormatR16Uint: return {VK_FORMAT_R16_UINT, 2, 1, kColor};
    case MTLPixelFormatR16Sint: return {VK_FORMAT_R16_SINT, 2, 1, kColor};
    case MTLPixelFormatR16Float: return {VK_FORMAT_R16_SFLOAT, 2, 1, kColor};
    case MTLPixelFormatRG8Unorm: return {VK_FORMAT_R8G8_UNORM, 2, 1, kColor};
    case MTLPixelFormatRG8Unorm_sRGB: return {VK_FORMAT_R8G8_SRGB, 2, 1, kColor};
    case MTLPixelFormatRG8Snorm: return {VK_FORMAT_R8G8_SNORM, 2, 1, kColor};
    case MTLPixelFormatRG8Uint: return {VK_FORMAT_R8G8_UINT, 2, 1, kColor};
    case MTLPixelFormatRG8Sint: return {VK_FORMAT_R8G8_SINT, 2, 1, kColor};
    // The names look reversed but describe the same bits. Metal lists the components of a packed
    // format from the lowest bit up, Vulkan's PACK16 and PACK32 names list them from the highest
    // bit down. Here blue sits in bits 0-4, green in 5-10 and red in 11-15, so 0xF800 is pure red
    // under both names. Matching the letters instead of the bits would swap red and blue.
    case MTLPixelFormatB5G6R5Unorm: return {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, 1, kColor};
    case MTLPixelFormatA1BGR5Unorm: return {VK_FORMAT_R5G5B5A1_UNORM_PACK16, 2, 1, kColor};
    case MTLPixelFormatABGR4Unorm: return {VK_FORMAT_R4G4B4A4_UNORM_PACK16, 2, 1, kColor};
    // Alpha is the top bit here, whereas A1BGR5Unorm above keeps it in bit 0, so the two need
    // different Vulkan formats although both are 5-5-5-1.
    case MTLPixelFormatBGR5A1Unorm: return {VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2, 1, kColor};
    case MTLPixelFormatR32Uint: return {VK_FORMAT_R32_UINT, 4, 1, kColor};
    case MTLPixelFormatR32Sint: return {VK_FORMAT_R32_SINT, 4, 1, kColor};
    case MTLPixelFormatR32Float: return {VK_FORMAT_R32_SFLOAT, 4, 1, kColor};
    case MTLPixelFormatRG16Unorm: return {VK_FORMAT_R16G16_UNORM, 4, 1, kColor};
    case MTLPixelFormatRG16Snorm: return {VK_FORMAT_R16G16_SNORM, 4, 1, kColor};
    case MTLPixelFormatRG16Uint: return {VK_FORMAT_R16G16_UINT, 4, 1, kColor};
    case MTLPixelFormatRG16Sint: return {VK_FORMAT_R16G16_SINT, 4, 1, kColor};
    case MTLPixelFormatRG16Float: return {VK_FORMAT_R16G16_SFLOAT, 4, 1, kColor};
    case MTLPixelFormatRGBA8Unorm: return {VK_FORMAT_R8G8B8A8_UNORM, 4, 1, kColor};
    case MTLPixelFormatRGBA8Unorm_sRGB: return {VK_FORMAT_R8G8B8A8_SRGB, 4, 1, kColor};
    case MTLPixelFormatRGBA8Snorm: return {VK_FORMAT_R8G8B8A8_SNORM, 4, 1, kColor};
    case MTLPixelFormatRGBA8Uint: return {VK_FORMAT_R8G8B8A8_UINT, 4, 1, kColor};
    case MTLPixelFormatRGBA8Sint: return {VK_FORMAT_R8G8B8A8_SINT, 4, 1, kColor};
    // An array of bytes, not a packed word, so Metal and Vulkan name the components in the same
    // memory order and the letters match directly.
    case MTLPixelFormatBGRA8Unorm: return {VK_FORMAT_B8G8R8A8_UNORM, 4, 1, kColor};
    case MTLPixelFormatBGRA8Unorm_sRGB: return {VK_FORMAT_B8G8R8A8_SRGB, 4, 1, kColor};
    // Packed again, with red in the lowest ten bits and alpha in the top two: the word 0x000003FF
    // is full red with zero alpha. BGR10A2Unorm below has blue in those lowest bits and therefore
    // maps to the A2R10G10B10 layout.
    case MTLPixelFormatRGB10A2Unorm: return {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1, kColor};
    case MTLPixelFormatRGB10A2Uint: return {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, 1, kColor};
    case MTLPixelFormatRG11B10Float: return {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, 1, kColor};
    case MTLPixelFormatRGB9E5Float: return {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4, 1, kColor};
    case MTLPixelFormatBGR10A2Unorm: return {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 4, 1, kColor};
    case MTLPixelFormatRG32Uint: return {VK_FORMAT_R32G32_UINT, 8, 1, kColor};
    case MTLPixelFormatRG32Sint: return {VK_FORMAT_R32G32_SINT, 8, 1, kColor};
    case MTLPixelFormatRG32Float: return {VK_FORMAT_R32G32_SFLOAT, 8, 1, kColor};
    case MTLPixelFormatRGBA16Unorm: return {VK_FORMAT_R16G16B16A16_UNORM, 8, 1, kColor};
    case MTLPixelFormatRGBA16Snorm: return {VK_FORMAT_R16G16B16A16_SNORM, 8, 1, kColor};
    case MTLPixelFormatRGBA16Uint: return {VK_FORMAT_R16G16B16A16_UINT, 8, 1, kColor};
    case MTLPixelFormatRGBA16Sint: return {VK_FORMAT_R16G16B16A16_SINT, 8, 1, kColor};
    case MTLPixelFormatRGBA16Float: return {VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1, kColor};
    case MTLPixelFormatRGBA32Uint: return {VK_FORMAT_R32G32B32A32_UINT, 16, 1, kColor};
    case MTLPixelFormatRGBA32Sint: return {VK_FORMAT_R32G32B32A32_SINT, 16, 1, kColor};
    case MTLPixelFormatRGBA32Float: return {VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1, kColor};
    // From here to the ASTC row a block covers 4x4 pixels, and the second number is the size of
    // that whole block, not of a pixel. A 256x256 BC1 image has 64 * 64 blocks of 8 bytes, 32768
    // in all. An edge that is not a multiple of 4 has to be rounded up to whole blocks: 10 pixels
    // need 3 blocks, so a BC1 row of them takes 24 bytes.
    case MTLPixelFormatBC1_RGBA: return {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4, kColor};
    case MTLPixelFormatBC1_RGBA_sRGB: return {VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, 4, kColor};
    case MTLPixelFormatBC3_RGBA: return {VK_FORMAT_BC3_UNORM_BLOCK, 16, 4, kColor};
    case MTLPixelFormatBC3_RGBA_sRGB: return {VK_FORMAT_BC3_SRGB_BLOCK, 16, 4, kColor};
    case MTLPixelFormatBC4_RUnorm: return {VK_FORMAT_BC4_UNORM_BLOCK, 8, 4, kColor};
    case MTLPixelFormatBC5_RGUnorm: return {VK_FORMAT_BC5_UNORM_BLOCK, 16, 4, kColor};
    case MTLPixelFormatBC6H_RGBUfloat: return {VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4, kColor};
    case MTLPixelFormatBC7_RGBAUnorm: return {VK_FORMAT_BC7_UNORM_BLOCK, 16, 4, kColor};
    case MTLPixelFormatBC7_RGBAUnorm_sRGB: return {VK_FORMAT_BC7_SRGB_BLOCK, 16, 4, kColor};
    case MTLPixelFormatETC2_RGB8: return {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 8, 4, kColor};
    case MTLPixelFormatASTC_4x4_LDR: return {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 16, 4, kColor};
    case MTLPixelFormatDepth16Unorm: return {VK_FORMAT_D16_UNORM, 2, 1, kDepth};
    case MTLPixelFormatDepth32Float: return {VK_FORMAT_D32_SFLOAT, 4, 1, kDepth};
    case MTLPixelFormatStencil8: return {VK_FORMAT_S8_UINT, 1, 1, kStencil};
    // Depth and stencil share one Vulkan format, so both aspect bits are set. The render pipeline
    // tests these bits to decide whether a format may fill its depth slot, its stencil slot or
    // both.
    case MTLPixelFormatDepth24Unorm_Stencil8: return {VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, kDepth | kStencil};
    // The size of 8 counts 4 bytes of depth, 1 of stencil and 3 of padding, as Metal lays the pair
    // out. Vulkan copies one aspect at a time between buffers and images, so this number does not
    // describe such a copy.
    case MTLPixelFormatDepth32Float_Stencil8: return {VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1, kDepth | kStencil};
    // A stencil view of a combined depth-stencil texture.
    case MTLPixelFormatX32_Stencil8: return {VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1, kStencil};
    // An unknown or invalid format gets the member defaults: undefined format, 0 bytes, block edge
    // 1 and no aspect. The edge of 1 keeps a division by it defined, but sizes come out as 0, so
    // callers have to test the format first.
    default: return {};
  }
}

// True when at least one of the two aspects is present, so a stencil-only format such as Stencil8
// counts as well as a combined one. A format missing from the table has no aspect and gives false,
// the same answer as a colour format.
bool isDepthOrStencil(MTLPixelFormat format) { return (pixelFormatInfo(format).aspect & (kDepth | kStencil)) != 0; }

// The Vulkan format fixes both the bytes fetched and the type the shader sees: plain integer
// formats map to UINT or SINT and arrive as integers, the normalized ones map to UNORM or SNORM
// and arrive as floats.
VkFormat vertexFormat(MTLVertexFormat format) {
  switch (format) {
    case MTLVertexFormatUChar2: return VK_FORMAT_R8G8_UINT;
    case MTLVertexFormatUChar3: return VK_FORMAT_R8G8B8_UINT;
    case MTLVertexFormatUChar4: return VK_FORMAT_R8G8B8A8_UINT;
    case MTLVertexFormatChar2: return VK_FORMAT_R8G8_SINT;
    case MTLVertexFormatChar3: return VK_FORMAT_R8G8B8_SINT;
    case MTLVertexFormatChar4: return VK_FORMAT_R8G8B8A8_SINT;
    // Normalized: a stored byte of 255 reaches the shader as 1.0, where UChar2 would deliver the
    // integer 255.
    case MTLVertexFormatUChar2Normalized: return VK_FORMAT_R8G8_UNORM;
    case MTLVertexFormatUChar3Normalized: return VK_FORMAT_R8G8B8_UNORM;
    case MTLVertexFormatUChar4Normalized: return VK_FORMAT_R8G8B8A8_UNORM;
    case MTLVertexFormatChar2Normalized: return VK_FORMAT_R8G8_SNORM;
    case MTLVertexFormatChar3Normalized: return VK_FORMAT_R8G8B8_SNORM;
    case MTLVertexFormatChar4Normalized: return VK_FORMAT_R8G8B8A8_SNORM;
    case MTLVertexFormatUShort2: return VK_FORMAT_R16G16_UINT;
    case MTLVertexFormatUShort3: return VK_FORMAT_R16G16B16_UINT;
    case MTLVertexFormatUShort4: return VK_FORMAT_R16G16B16A16_UINT;
    case MTLVertexFormatShort2: return VK_FORMAT_R16G16_SINT;
    case MTLVertexFormatShort3: return VK_FORMAT_R16G16B16_SINT;
    case MTLVertexFormatShort4: return VK_FORMAT_R16G16B16A16_SINT;
    case MTLVertexFormatUShort2Normalized: return VK_FORMAT_R16G16_UNORM;
    case MTLVertexFormatUShort3Normalized: return VK_FORMAT_R16G16B16_UNORM;
    case MTLVertexFormatUShort4Normalized: return VK_FORMAT_R16G16B16A16_UNORM;
    case MTLVertexFormatShort2Normalized: return VK_FORMAT_R16G16_SNORM;
    case MTLVertexFormatShort3Normalized: return VK_FORMAT_R16G16B16_SNORM;
    case MTLVertexFormatShort4Normalized: return VK_FORMAT_R16G16B16A16_SNORM;
    case MTLVertexFormatHalf2: return VK_FORMAT_R16G16_SFLOAT;
    case MTLVertexFormatHalf3: return VK_FORMAT_R16G16B16_SFLOAT;
    case MTLVertexFormatHalf4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case MTLVertexFormatFloat: return VK_FORMAT_R32_SFLOAT;
    case MTLVertexFormatFloat2: return VK_FORMAT_R32G32_SFLOAT;
    case MTLVertexFormatFloat3: return VK_FORMAT_R32G32B32_SFLOAT;
    case MTLVertexFormatFloat4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case MTLVertexFormatInt: return VK_FORMAT_R32_SINT;
    case MTLVertexFormatInt2: return VK_FORMAT_R32G32_SINT;
    case MTLVertexFormatInt3: return VK_FORMAT_R32G32B32_SINT;
    case MTLVertexFormatInt4: return VK_FORMAT_R32G32B32A32_SINT;
    case MTLVertexFormatUInt: return VK_FORMAT_R32_UINT;
    case MTLVertexFormatUInt2: return VK_FORMAT_R32G32_UINT;
    case MTLVertexFormatUInt3: return VK_FORMAT_R32G32B32_UINT;
    case MTLVertexFormatUInt4: return VK_FORMAT_R32G32B32A32_UINT;
    // Vulkan puts the components back in order during the fetch: bytes stored as blue, green, red,
    // alpha reach the shader as red, green, blue, alpha.
    case MTLVertexFormatUChar4Normalized_BGRA: return VK_FORMAT_B8G8R8A8_UNORM;
    case MTLVertexFormatUChar: return VK_FORMAT_R8_UINT;
    case MTLVertexFormatChar: return VK_FORMAT_R8_SINT;
    case MTLVertexFormatUCharNormalized: return VK_FORMAT_R8_UNORM;
    case MTLVertexFormatCharNormalized: return VK_FORMAT_R8_SNORM;
    case MTLVertexFormatUShort: return VK_FORMAT_R16_UINT;
    case MTLVertexFormatShort: return VK_FORMAT_R16_SINT;
    case MTLVertexFormatUShortNormalized: return VK_FORMAT_R16_UNORM;
    case MTLVertexFormatShortNormalized: return VK_FORMAT_R16_SNORM;
    case MTLVertexFormatHalf: return VK_FORMAT_R16_SFLOAT;
    // Covers MTLVertexFormatInvalid and formats without a case above. RenderPipelineState::create
    // turns this result into an error before a pipeline is built.
    default: return VK_FORMAT_UNDEFINED;
  }
}

// The Metal enumerations below list their cases in Vulkan's order.
uint32_t vertexFormatSize(MTLVertexFormat format) {
  // Grouped by total size, which is component count times component size: Short3 is 3 * 2 = 6,
  // Float3 is 3 * 4 = 12. These are the bytes read and leave out padding, so a format of 3 or 6
  // bytes is not rounded up. RenderPipelineState::create adds the result to the attribute's offset
  // to learn how far into an element it reads.
  switch (format) {
    case MTLVertexFormatUChar: case MTLVertexFormatChar: case MTLVertexFormatUCharNormalized:
    case MTLVertexFormatCharNormalized:
      return 1;
    case MTLVertexFormatUChar2: case MTLVertexFormatChar2: case MTLVertexFormatUChar2Normalized:
    case MTLVertexFormatChar2Normalized: case MTLVertexFormatUShort: case MTLVertexFormatShort:
    case MTLVertexFormatUShortNormalized: case MTLVertexFormatShortNormalized: case MTLVertexFormatHalf:
      return 2;
    case MTLVertexFormatUChar3: case MTLVertexFormatChar3: case MTLVertexFormatUChar3Normalized:
    case MTLVertexFormatChar3Normalized:
      return 3;
    case MTLVertexFormatUChar4: case MTLVertexFormatChar4: case MTLVertexFormatUChar4Normalized:
    case MTLVertexFormatChar4Normalized: case MTLVertexFormatUChar4Normalized_BGRA: case MTLVertexFormatUShort2:
    case MTLVertexFormatShort2: case MTLVertexFormatUShort2Normalized: case MTLVertexFormatShort2Normalized:
    case MTLVertexFormatHalf2: case MTLVertexFormatFloat: case MTLVertexFormatInt: case MTLVertexFormatUInt:
      return 4;
    case MTLVertexFormatUShort3: case MTLVertexFormatShort3: case MTLVertexFormatUShort3Normalized:
    case MTLVertexFormatShort3Normalized: case MTLVertexFormatHalf3:
      return 6;
    case MTLVertexFormatUShort4: case MTLVertexFormatShort4: case MTLVertexFormatUShort4Normalized:
    case MTLVertexFormatShort4Normalized: case MTLVertexFormatHalf4: case MTLVertexFormatFloat2:
    case MTLVertexFormatInt2: case MTLVertexFormatUInt2:
      return 8;
    case MTLVertexFormatFloat3: case MTLVertexFormatInt3: case MTLVertexFormatUInt3:
      return 12;
    case MTLVertexFormatFloat4: case MTLVertexFormatInt4: case MTLVertexFormatUInt4:
      return 16;
    default:
      return 0;
  }
}

// Indexes the table by Metal's numeric value, so the entries must stay in Metal's order, from
// Never at 0 to Always at 7. A value of 8 or more is not looked up and compares as ALWAYS.
VkCompareOp compareOp(MTLCompareFunction function) {
  static constexpr VkCompareOp ops[] = {VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,
                                        VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL,
                                        VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
  return function < 8 ? ops[function] : VK_COMPARE_OP_ALWAYS;
}

// The same lookup by Metal's value; a value past the eight entries keeps the stencil unchanged.
VkStencilOp stencilOp(MTLStencilOperation operation) {
  static constexpr VkStencilOp ops[] = {VK_STENCIL_OP_KEEP,
                                        VK_STENCIL_OP_ZERO,
                                        VK_STENCIL_OP_REPLACE,
                                        VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                        VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                        VK_STENCIL_OP_INVERT,
                                        VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                        VK_STENCIL_OP_DECREMENT_AND_WRAP};
  return operation < 8 ? ops[operation] : VK_STENCIL_OP_KEEP;
}

// The table is needed because the two enumerations number the factors differently: source alpha is
// 4 in Metal and 6 in Vulkan, where 4 means destination colour. A plain cast would therefore blend
// with the wrong factor. Entries follow Metal's order, and a value of 15 or more gives ONE.
VkBlendFactor blendFactor(MTLBlendFactor factor) {
  static constexpr VkBlendFactor factors[] = {VK_BLEND_FACTOR_ZERO,
                                              VK_BLEND_FACTOR_ONE,
                                              VK_BLEND_FACTOR_SRC_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                              VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                              VK_BLEND_FACTOR_DST_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                              VK_BLEND_FACTOR_DST_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                                              VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                                              VK_BLEND_FACTOR_CONSTANT_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                              VK_BLEND_FACTOR_CONSTANT_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA};
  return factor < 15 ? factors[factor] : VK_BLEND_FACTOR_ONE;
}

// Subtract is source minus destination and reverse subtract is destination minus source in both
// APIs, so no swap of operands is needed. Values past the table add.
VkBlendOp blendOp(MTLBlendOperation operation) {
  static constexpr VkBlendOp ops[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                      VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
  return operation < 5 ? ops[operation] : VK_BLEND_OP_ADD;
}

// Gives the exact list or strip topology of a draw. A pipeline built by RenderPipelineState fixes
// just the class (points, lines or triangles) and leaves the exact topology dynamic.
VkPrimitiveTopology topology(MTLPrimitiveType type) {
  static constexpr VkPrimitiveTopology topologies[] = {
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
  return type < 5 ? topologies[type] : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

VkImageViewType imageViewType(MTLTextureType type) {
  switch (type) {
    case MTLTextureType1D: return VK_IMAGE_VIEW_TYPE_1D;
    case MTLTextureType1DArray: return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case MTLTextureType2DArray:
    // Vulkan has no separate view type for multisampled images, since the sample count belongs to
    // the image; a multisampled array is viewed as a plain 2D array.
    case MTLTextureType2DMultisampleArray: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case MTLTextureTypeCube: return VK_IMAGE_VIEW_TYPE_CUBE;
    case MTLTextureTypeCubeArray: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    case MTLTextureType3D: return VK_IMAGE_VIEW_TYPE_3D;
    // Serves 2D and 2D multisample textures, and also any type that has no case above.
    default: return VK_IMAGE_VIEW_TYPE_2D;
  }
}

VkSamplerAddressMode addressMode(MTLSamplerAddressMode mode) {
  switch (mode) {
    case MTLSamplerAddressModeMirrorClampToEdge: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    case MTLSamplerAddressModeRepeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case MTLSamplerAddressModeMirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case MTLSamplerAddressModeClampToZero:
    // Both modes read the border; they differ in its colour, which is not part of the address
    // mode. SamplerState::create picks that colour and forces transparent black when an axis
    // clamps to zero.
    case MTLSamplerAddressModeClampToBorderColor: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // Clamp-to-edge arrives here along with any value not listed.
    default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

}  // namespace mtlvk
