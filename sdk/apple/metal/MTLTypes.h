/*
 * Gives the rest of the API its shared vocabulary: small aggregates passed by value and unscoped
 * enums with fixed numbers. Descriptors store these values, device calls take them, and resource
 * options pack several of them into one integer through the shift constants. Enum members convert
 * to integers silently, but a combined or shifted value needs an explicit cast to become an enum
 * again. Only standard headers are included, so the resource, pass and descriptor headers can
 * build on this one without a cycle.
 */
#pragma once
// Value types and enumerations of the Metal-shaped API. Numeric values follow the
// platform's published ones, since engine code stores and compares them.

#include <cstddef>
#include <cstdint>

using NSUInteger = unsigned long;
using NSInteger = long;

#ifndef VISTREL_NSRANGE_DEFINED
#define VISTREL_NSRANGE_DEFINED
// A half-open range: location 4 with length 3 covers 4, 5 and 6. The fields are unsigned, so
// location + length can wrap; a bounds check should test location first and then compare length
// with what remains. The guard macro lets another header that sets it supply the same type.
struct NSRange {
  NSUInteger location = 0;
  NSUInteger length = 0;
};
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return {location, length}; }
#endif

struct MTLOrigin {
  NSUInteger x = 0, y = 0, z = 0;
};
struct MTLSize {
  NSUInteger width = 0, height = 0, depth = 0;
};
// The end of the region is origin + size and lies outside it. A size of 0 on any axis makes the
// region empty.
struct MTLRegion {
  MTLOrigin origin;
  MTLSize size;
};
inline MTLOrigin MTLOriginMake(NSUInteger x, NSUInteger y, NSUInteger z) { return {x, y, z}; }
inline MTLSize MTLSizeMake(NSUInteger w, NSUInteger h, NSUInteger d) { return {w, h, d}; }
// A 2D region is one layer deep; a depth of 0 would cover no pixels.
inline MTLRegion MTLRegionMake2D(NSUInteger x, NSUInteger y, NSUInteger w, NSUInteger h) {
  return {{x, y, 0}, {w, h, 1}};
}
inline MTLRegion MTLRegionMake3D(NSUInteger x, NSUInteger y, NSUInteger z, NSUInteger w, NSUInteger h, NSUInteger d) {
  return {{x, y, z}, {w, h, d}};
}

// The default depth range is the full 0 to 1, but the default width and height are empty and have
// to be set.
struct MTLViewport {
  double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};
struct MTLScissorRect {
  NSUInteger x = 0, y = 0, width = 0, height = 0;
};
struct MTLClearColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
};
inline MTLClearColor MTLClearColorMake(double r, double g, double b, double a) { return {r, g, b, a}; }

// To place an item, round the current offset up to align, then advance by size: with align 256 and
// size 100, offset 300 becomes 512 and the next free byte is 612.
struct MTLSizeAndAlign {
  NSUInteger size = 0;
  NSUInteger align = 0;
};

// The uncompressed color formats from A8Unorm to RGBA32Float are ordered by pixel size, from 8 to
// 128 bits. The numbers have gaps and reach 555, so a table indexed by format needs 556 entries
// and a check for unused ones.
enum MTLPixelFormat : NSUInteger {
  MTLPixelFormatInvalid = 0,
  MTLPixelFormatA8Unorm = 1,
  MTLPixelFormatR8Unorm = 10,
  // Outside ASTC, an sRGB format here is its linear partner plus 1. The shader sees linear values,
  // as the conversion happens on reads and writes.
  MTLPixelFormatR8Unorm_sRGB = 11,
  MTLPixelFormatR8Snorm = 12,
  MTLPixelFormatR8Uint = 13,
  MTLPixelFormatR8Sint = 14,
  MTLPixelFormatR16Unorm = 20,
  MTLPixelFormatR16Snorm = 22,
  MTLPixelFormatR16Uint = 23,
  MTLPixelFormatR16Sint = 24,
  MTLPixelFormatR16Float = 25,
  MTLPixelFormatRG8Unorm = 30,
  MTLPixelFormatRG8Unorm_sRGB = 31,
  MTLPixelFormatRG8Snorm = 32,
  MTLPixelFormatRG8Uint = 33,
  MTLPixelFormatRG8Sint = 34,
  // The packed 16-bit formats hold several channels in one word, so channels cannot be addressed
  // as bytes.
  MTLPixelFormatB5G6R5Unorm = 40,
  MTLPixelFormatA1BGR5Unorm = 41,
  MTLPixelFormatABGR4Unorm = 42,
  MTLPixelFormatBGR5A1Unorm = 43,
  MTLPixelFormatR32Uint = 53,
  MTLPixelFormatR32Sint = 54,
  MTLPixelFormatR32Float = 55,
  MTLPixelFormatRG16Unorm = 60,
  MTLPixelFormatRG16Snorm = 62,
  MTLPixelFormatRG16Uint = 63,
  MTLPixelFormatRG16Sint = 64,
  MTLPixelFormatRG16Float = 65,
  MTLPixelFormatRGBA8Unorm = 70,
  MTLPixelFormatRGBA8Unorm_sRGB = 71,
  MTLPixelFormatRGBA8Snorm = 72,
  MTLPixelFormatRGBA8Uint = 73,
  MTLPixelFormatRGBA8Sint = 74,
  MTLPixelFormatBGRA8Unorm = 80,
  MTLPixelFormatBGRA8Unorm_sRGB = 81,
  MTLPixelFormatRGB10A2Unorm = 90,
  MTLPixelFormatRGB10A2Uint = 91,
  MTLPixelFormatRG11B10Float = 92,
  MTLPixelFormatRGB9E5Float = 93,
  MTLPixelFormatBGR10A2Unorm = 94,
  MTLPixelFormatRG32Uint = 103,
  MTLPixelFormatRG32Sint = 104,
  MTLPixelFormatRG32Float = 105,
  MTLPixelFormatRGBA16Unorm = 110,
  MTLPixelFormatRGBA16Snorm = 112,
  MTLPixelFormatRGBA16Uint = 113,
  MTLPixelFormatRGBA16Sint = 114,
  MTLPixelFormatRGBA16Float = 115,
  MTLPixelFormatRGBA32Uint = 123,
  MTLPixelFormatRGBA32Sint = 124,
  MTLPixelFormatRGBA32Float = 125,
  // Block-compressed formats store 4x4 texel blocks, so row sizes count blocks and round up. BC1
  // and BC4 take 8 bytes a block and the other BC formats 16: a BC1 row 10 texels wide is 3
  // blocks, or 24 bytes.
  MTLPixelFormatBC1_RGBA = 130,
  MTLPixelFormatBC1_RGBA_sRGB = 131,
  MTLPixelFormatBC3_RGBA = 134,
  MTLPixelFormatBC3_RGBA_sRGB = 135,
  MTLPixelFormatBC4_RUnorm = 140,
  MTLPixelFormatBC5_RGUnorm = 142,
  MTLPixelFormatBC6H_RGBUfloat = 151,
  MTLPixelFormatBC7_RGBAUnorm = 152,
  MTLPixelFormatBC7_RGBAUnorm_sRGB = 153,
  // Blocks are 8 bytes: 8x4 texels at 2 bits per pixel and 4x4 at 4 bits.
  MTLPixelFormatPVRTC_RGB_2BPP = 160,
  MTLPixelFormatPVRTC_RGB_2BPP_sRGB = 161,
  MTLPixelFormatPVRTC_RGB_4BPP = 162,
  MTLPixelFormatPVRTC_RGB_4BPP_sRGB = 163,
  MTLPixelFormatPVRTC_RGBA_2BPP = 164,
  MTLPixelFormatPVRTC_RGBA_2BPP_sRGB = 165,
  MTLPixelFormatPVRTC_RGBA_4BPP = 166,
  MTLPixelFormatPVRTC_RGBA_4BPP_sRGB = 167,
  // The EAC and ETC2 formats also use 4x4 blocks: 8 bytes for R11, RGB8 and RGB8A1, 16 bytes for
  // RG11 and RGBA8.
  MTLPixelFormatEAC_R11Unorm = 170,
  MTLPixelFormatEAC_R11Snorm = 172,
  MTLPixelFormatEAC_RG11Unorm = 174,
  MTLPixelFormatEAC_RG11Snorm = 176,
  MTLPixelFormatEAC_RGBA8 = 178,
  MTLPixelFormatEAC_RGBA8_sRGB = 179,
  MTLPixelFormatETC2_RGB8 = 180,
  MTLPixelFormatETC2_RGB8_sRGB = 181,
  MTLPixelFormatETC2_RGB8A1 = 182,
  MTLPixelFormatETC2_RGB8A1_sRGB = 183,
  // An ASTC block is 16 bytes whatever its footprint: a 100-texel row in 8x8 blocks is 13 blocks,
  // or 208 bytes. Here the LDR format is the sRGB one plus 18 and the HDR format plus 36, as in
  // 186, 204 and 222 for 4x4.
  MTLPixelFormatASTC_4x4_sRGB = 186,
  MTLPixelFormatASTC_5x5_sRGB = 188,
  MTLPixelFormatASTC_6x6_sRGB = 190,
  MTLPixelFormatASTC_8x8_sRGB = 194,
  MTLPixelFormatASTC_10x10_sRGB = 198,
  MTLPixelFormatASTC_12x12_sRGB = 200,
  MTLPixelFormatASTC_4x4_LDR = 204,
  MTLPixelFormatASTC_5x5_LDR = 206,
  MTLPixelFormatASTC_6x6_LDR = 208,
  MTLPixelFormatASTC_8x8_LDR = 212,
  MTLPixelFormatASTC_10x10_LDR = 216,
  MTLPixelFormatASTC_12x12_LDR = 218,
  MTLPixelFormatASTC_4x4_HDR = 222,
  MTLPixelFormatASTC_5x5_HDR = 224,
  MTLPixelFormatASTC_6x6_HDR = 226,
  MTLPixelFormatASTC_8x8_HDR = 230,
  MTLPixelFormatASTC_10x10_HDR = 234,
  MTLPixelFormatASTC_12x12_HDR = 236,
  // Two horizontal neighbours share their blue and red samples, so pixels are stored in pairs.
  MTLPixelFormatGBGR422 = 240,
  // Depth and stencil formats serve as depth or stencil attachments, not as color attachments.
  MTLPixelFormatDepth16Unorm = 250,
  MTLPixelFormatDepth32Float = 252,
  MTLPixelFormatStencil8 = 253,
  MTLPixelFormatDepth24Unorm_Stencil8 = 255,
  MTLPixelFormatDepth32Float_Stencil8 = 260,
  // Views the stencil part of a Depth32Float_Stencil8 texture, so that a shader can read it.
  MTLPixelFormatX32_Stencil8 = 261,
  // The XR formats hold extended-range values, which can lie below 0 and above 1.
  MTLPixelFormatBGRA10_XR = 552,
  MTLPixelFormatBGRA10_XR_sRGB = 553,
  MTLPixelFormatBGR10_XR = 554,
  MTLPixelFormatBGR10_XR_sRGB = 555,
};

// The order does not group related types: the multisample array comes after 3D, so range
// comparisons cannot test for arrays or multisampling.
enum MTLTextureType : NSUInteger {
  MTLTextureType1D = 0,
  MTLTextureType1DArray = 1,
  MTLTextureType2D = 2,
  MTLTextureType2DArray = 3,
  MTLTextureType2DMultisample = 4,
  MTLTextureTypeCube = 5,
  // Slices count faces, six to a cube: face 3 of cube 2 is slice 2 * 6 + 3 = 15.
  MTLTextureTypeCubeArray = 6,
  MTLTextureType3D = 7,
  MTLTextureType2DMultisampleArray = 8,
};

// Flags that can be combined: ShaderRead | RenderTarget is 0x5. MTLTexture::isFramebufferOnly
// compares the whole mask, so adding any other flag to RenderTarget makes it false.
enum MTLTextureUsage : NSUInteger {
  MTLTextureUsageUnknown = 0,
  MTLTextureUsageShaderRead = 0x1,
  MTLTextureUsageShaderWrite = 0x2,
  MTLTextureUsageRenderTarget = 0x4,
  // Needed for views that reinterpret the pixels in another format.
  MTLTextureUsagePixelFormatView = 0x10,
};

enum MTLCPUCacheMode : NSUInteger { MTLCPUCacheModeDefaultCache = 0, MTLCPUCacheModeWriteCombined = 1 };
// These values go into bits 4-7 of the resource options, so they must stay below 16.
enum MTLStorageMode : NSUInteger {
  MTLStorageModeShared = 0,
  // The CPU and GPU may hold separate copies, so CPU writes have to be announced with
  // didModifyRange.
  MTLStorageModeManaged = 1,
  MTLStorageModePrivate = 2,
  // Contents exist only within a render pass, which suits depth or multisample targets that are
  // never stored.
  MTLStorageModeMemoryless = 3,
};
enum MTLHazardTrackingMode : NSUInteger {
  MTLHazardTrackingModeDefault = 0,
  // The caller has to order conflicting accesses itself, with fences or events.
  MTLHazardTrackingModeUntracked = 1,
  MTLHazardTrackingModeTracked = 2,
};
// The name heap code uses for tracked hazards.
constexpr MTLHazardTrackingMode MTLHeapHazardTrackingModeTracked = MTLHazardTrackingModeTracked;

// Resource options pack the cache mode (bits 0-3), the storage mode (bits 4-7)
// and the hazard tracking mode (bits 8-9).
using MTLResourceOptions = NSUInteger;
// A shift of 4 leaves bits 0-3 for the cache mode; the getters mask with 0xf after shifting.
constexpr NSUInteger MTLResourceStorageModeShift = 4;
constexpr NSUInteger MTLResourceHazardTrackingModeShift = 8;
constexpr MTLResourceOptions MTLResourceCPUCacheModeDefaultCache = 0;
constexpr MTLResourceOptions MTLResourceCPUCacheModeWriteCombined = 1;
// Shared is 0, so testing it with & always fails; extract the storage field and compare it
// instead.
constexpr MTLResourceOptions MTLResourceStorageModeShared = 0;
constexpr MTLResourceOptions MTLResourceStorageModeManaged = 1 << MTLResourceStorageModeShift;
// Options combine with |: write-combined, private and untracked give 0x1 | 0x20 | 0x100 = 0x121.
constexpr MTLResourceOptions MTLResourceStorageModePrivate = 2 << MTLResourceStorageModeShift;
constexpr MTLResourceOptions MTLResourceStorageModeMemoryless = 3 << MTLResourceStorageModeShift;
constexpr MTLResourceOptions MTLResourceHazardTrackingModeUntracked = 1 << MTLResourceHazardTrackingModeShift;
constexpr MTLResourceOptions MTLResourceHazardTrackingModeTracked = 2 << MTLResourceHazardTrackingModeShift;

// A volatile resource may lose its contents at any time. Before using it again, set NonVolatile
// and look at the returned state: Empty means the data has to be written anew.
enum MTLPurgeableState : NSUInteger {
  MTLPurgeableStateKeepCurrent = 1,
  MTLPurgeableStateNonVolatile = 2,
  MTLPurgeableStateVolatile = 3,
  MTLPurgeableStateEmpty = 4,
};

// DontCare leaves the attachment undefined at the start of the pass, Load keeps the earlier pixels
// and Clear fills it with the attachment's clear value.
enum MTLLoadAction : NSUInteger { MTLLoadActionDontCare = 0, MTLLoadActionLoad = 1, MTLLoadActionClear = 2 };
// Values 0 to 3 act as two bits, 1 for storing the samples and 2 for resolving them, so 3 does
// both. Unknown lies outside this scheme and must be replaced before encoding ends.
enum MTLStoreAction : NSUInteger {
  MTLStoreActionDontCare = 0,
  MTLStoreActionStore = 1,
  MTLStoreActionMultisampleResolve = 2,
  MTLStoreActionStoreAndMultisampleResolve = 3,
  MTLStoreActionUnknown = 4,
};

// The incoming value is on the left of the comparison. The numbers act as bits, 1 for less, 2 for
// equal and 4 for greater: LessEqual is 1 | 2 = 3 and NotEqual is 1 | 4 = 5.
enum MTLCompareFunction : NSUInteger {
  MTLCompareFunctionNever = 0,
  MTLCompareFunctionLess = 1,
  MTLCompareFunctionEqual = 2,
  MTLCompareFunctionLessEqual = 3,
  MTLCompareFunctionGreater = 4,
  MTLCompareFunctionNotEqual = 5,
  MTLCompareFunctionGreaterEqual = 6,
  MTLCompareFunctionAlways = 7,
};

// On an 8-bit stencil, incrementing 255 gives 255 with Clamp and 0 with Wrap. Replace writes the
// reference value.
enum MTLStencilOperation : NSUInteger {
  MTLStencilOperationKeep = 0,
  MTLStencilOperationZero = 1,
  MTLStencilOperationReplace = 2,
  MTLStencilOperationIncrementClamp = 3,
  MTLStencilOperationDecrementClamp = 4,
  MTLStencilOperationInvert = 5,
  MTLStencilOperationIncrementWrap = 6,
  MTLStencilOperationDecrementWrap = 7,
};

// Each factor scales the source or destination before the blend operation. SourceAlpha with
// OneMinusSourceAlpha at alpha 0.25 gives 0.25 * source + 0.75 * destination.
enum MTLBlendFactor : NSUInteger {
  MTLBlendFactorZero = 0,
  MTLBlendFactorOne = 1,
  MTLBlendFactorSourceColor = 2,
  MTLBlendFactorOneMinusSourceColor = 3,
  MTLBlendFactorSourceAlpha = 4,
  MTLBlendFactorOneMinusSourceAlpha = 5,
  MTLBlendFactorDestinationColor = 6,
  MTLBlendFactorOneMinusDestinationColor = 7,
  MTLBlendFactorDestinationAlpha = 8,
  MTLBlendFactorOneMinusDestinationAlpha = 9,
  // Uses min(source alpha, 1 - destination alpha) for color and 1 for alpha.
  MTLBlendFactorSourceAlphaSaturated = 10,
  // The blend color and alpha factors read a constant set while encoding, not one from the
  // pipeline.
  MTLBlendFactorBlendColor = 11,
  MTLBlendFactorOneMinusBlendColor = 12,
  MTLBlendFactorBlendAlpha = 13,
  MTLBlendFactorOneMinusBlendAlpha = 14,
};

// Subtract is source minus destination, and ReverseSubtract the opposite. Min and Max ignore the
// blend factors.
enum MTLBlendOperation : NSUInteger {
  MTLBlendOperationAdd = 0,
  MTLBlendOperationSubtract = 1,
  MTLBlendOperationReverseSubtract = 2,
  MTLBlendOperationMin = 3,
  MTLBlendOperationMax = 4,
};

// Alpha is the lowest bit and red the highest, the reverse of Vulkan's order. Passing the mask
// through unchanged would swap red with alpha and green with blue.
enum MTLColorWriteMask : NSUInteger {
  MTLColorWriteMaskNone = 0,
  MTLColorWriteMaskAlpha = 0x1,
  MTLColorWriteMaskBlue = 0x2,
  MTLColorWriteMaskGreen = 0x4,
  MTLColorWriteMaskRed = 0x8,
  MTLColorWriteMaskAll = 0xf,
};

// Five vertices make one triangle as a list, with two left over, but three triangles as a strip.
enum MTLPrimitiveType : NSUInteger {
  MTLPrimitiveTypePoint = 0,
  MTLPrimitiveTypeLine = 1,
  MTLPrimitiveTypeLineStrip = 2,
  MTLPrimitiveTypeTriangle = 3,
  MTLPrimitiveTypeTriangleStrip = 4,
};
// Strips belong to the class of their basic shape. The numbers differ from MTLPrimitiveType, where
// Line is 1 and not 2, so a cast between the two is wrong.
enum MTLPrimitiveTopologyClass : NSUInteger {
  MTLPrimitiveTopologyClassUnspecified = 0,
  MTLPrimitiveTopologyClassPoint = 1,
  MTLPrimitiveTopologyClassLine = 2,
  MTLPrimitiveTopologyClassTriangle = 3,
};
// An index takes 2 << type bytes: 2 or 4.
enum MTLIndexType : NSUInteger { MTLIndexTypeUInt16 = 0, MTLIndexTypeUInt32 = 1 };
enum MTLCullMode : NSUInteger { MTLCullModeNone = 0, MTLCullModeFront = 1, MTLCullModeBack = 2 };
// Vulkan numbers its front-face values the other way round, so this needs a mapping rather than a
// cast.
enum MTLWinding : NSUInteger { MTLWindingClockwise = 0, MTLWindingCounterClockwise = 1 };
enum MTLTriangleFillMode : NSUInteger { MTLTriangleFillModeFill = 0, MTLTriangleFillModeLines = 1 };
// Clamp keeps fragments beyond the near and far planes and limits their depth, where Clip discards
// them.
enum MTLDepthClipMode : NSUInteger { MTLDepthClipModeClip = 0, MTLDepthClipModeClamp = 1 };

// Normalized formats map integers to floats, so UChar 255 reads as 1.0; the plain integer formats
// reach the shader as integers. Single-component 8-bit and 16-bit formats sit at the end, so a
// component count cannot be computed from the number.
enum MTLVertexFormat : NSUInteger {
  MTLVertexFormatInvalid = 0,
  MTLVertexFormatUChar2 = 1,
  MTLVertexFormatUChar3 = 2,
  MTLVertexFormatUChar4 = 3,
  MTLVertexFormatChar2 = 4,
  MTLVertexFormatChar3 = 5,
  MTLVertexFormatChar4 = 6,
  MTLVertexFormatUChar2Normalized = 7,
  MTLVertexFormatUChar3Normalized = 8,
  MTLVertexFormatUChar4Normalized = 9,
  MTLVertexFormatChar2Normalized = 10,
  MTLVertexFormatChar3Normalized = 11,
  MTLVertexFormatChar4Normalized = 12,
  MTLVertexFormatUShort2 = 13,
  MTLVertexFormatUShort3 = 14,
  MTLVertexFormatUShort4 = 15,
  MTLVertexFormatShort2 = 16,
  MTLVertexFormatShort3 = 17,
  MTLVertexFormatShort4 = 18,
  MTLVertexFormatUShort2Normalized = 19,
  MTLVertexFormatUShort3Normalized = 20,
  MTLVertexFormatUShort4Normalized = 21,
  MTLVertexFormatShort2Normalized = 22,
  MTLVertexFormatShort3Normalized = 23,
  MTLVertexFormatShort4Normalized = 24,
  MTLVertexFormatHalf2 = 25,
  MTLVertexFormatHalf3 = 26,
  MTLVertexFormatHalf4 = 27,
  MTLVertexFormatFloat = 28,
  MTLVertexFormatFloat2 = 29,
  MTLVertexFormatFloat3 = 30,
  MTLVertexFormatFloat4 = 31,
  MTLVertexFormatInt = 32,
  MTLVertexFormatInt2 = 33,
  MTLVertexFormatInt3 = 34,
  MTLVertexFormatInt4 = 35,
  MTLVertexFormatUInt = 36,
  MTLVertexFormatUInt2 = 37,
  MTLVertexFormatUInt3 = 38,
  MTLVertexFormatUInt4 = 39,
  // Memory holds blue, green, red, alpha; the shader receives them in RGBA order.
  MTLVertexFormatUChar4Normalized_BGRA = 42,
  MTLVertexFormatUChar = 45,
  MTLVertexFormatChar = 46,
  MTLVertexFormatUCharNormalized = 47,
  MTLVertexFormatCharNormalized = 48,
  MTLVertexFormatUShort = 49,
  MTLVertexFormatShort = 50,
  MTLVertexFormatUShortNormalized = 51,
  MTLVertexFormatShortNormalized = 52,
  MTLVertexFormatHalf = 53,
};
// Types of shader values, in the platform's order: scalars then vectors of 2
// to 4, float and half matrices from 2x2 to 4x4.
enum MTLDataType : NSUInteger {
  MTLDataTypeNone = 0,
  MTLDataTypeStruct = 1,
  MTLDataTypeArray = 2,
  // The first member of each group has an explicit value and the rest count up from it, so Float4
  // is 6. A member inserted in a group shifts those after it and can collide with the next group.
  MTLDataTypeFloat = 3, MTLDataTypeFloat2, MTLDataTypeFloat3, MTLDataTypeFloat4,
  // Matrix names give columns, then rows: Float2x3 is two columns of three floats. The nine shapes
  // fill 7 to 15, just before Half at 16.
  MTLDataTypeFloat2x2 = 7, MTLDataTypeFloat2x3, MTLDataTypeFloat2x4, MTLDataTypeFloat3x2, MTLDataTypeFloat3x3,
  MTLDataTypeFloat3x4, MTLDataTypeFloat4x2, MTLDataTypeFloat4x3, MTLDataTypeFloat4x4,
  MTLDataTypeHalf = 16, MTLDataTypeHalf2, MTLDataTypeHalf3, MTLDataTypeHalf4,
  MTLDataTypeHalf2x2 = 20, MTLDataTypeHalf2x3, MTLDataTypeHalf2x4, MTLDataTypeHalf3x2, MTLDataTypeHalf3x3,
  MTLDataTypeHalf3x4, MTLDataTypeHalf4x2, MTLDataTypeHalf4x3, MTLDataTypeHalf4x4,
  MTLDataTypeInt = 29, MTLDataTypeInt2, MTLDataTypeInt3, MTLDataTypeInt4,
  MTLDataTypeUInt = 33, MTLDataTypeUInt2, MTLDataTypeUInt3, MTLDataTypeUInt4,
  MTLDataTypeShort = 37, MTLDataTypeShort2, MTLDataTypeShort3, MTLDataTypeShort4,
  MTLDataTypeUShort = 41, MTLDataTypeUShort2, MTLDataTypeUShort3, MTLDataTypeUShort4,
  MTLDataTypeChar = 45, MTLDataTypeChar2, MTLDataTypeChar3, MTLDataTypeChar4,
  MTLDataTypeUChar = 49, MTLDataTypeUChar2, MTLDataTypeUChar3, MTLDataTypeUChar4,
  MTLDataTypeBool = 53, MTLDataTypeBool2, MTLDataTypeBool3, MTLDataTypeBool4,
};

enum MTLPatchType : NSUInteger { MTLPatchTypeNone = 0, MTLPatchTypeTriangle = 1, MTLPatchTypeQuad = 2 };

// Constant supplies the same element to each vertex, PerVertex advances with the vertex index and
// PerInstance with the instance index.
enum MTLVertexStepFunction : NSUInteger {
  MTLVertexStepFunctionConstant = 0,
  MTLVertexStepFunctionPerVertex = 1,
  MTLVertexStepFunctionPerInstance = 2,
};

enum MTLSamplerMinMagFilter : NSUInteger { MTLSamplerMinMagFilterNearest = 0, MTLSamplerMinMagFilterLinear = 1 };
// NotMipmapped samples the texture as if it had a single level; Linear blends the two nearest
// levels.
enum MTLSamplerMipFilter : NSUInteger {
  MTLSamplerMipFilterNotMipmapped = 0,
  MTLSamplerMipFilterNearest = 1,
  MTLSamplerMipFilterLinear = 2,
};
enum MTLSamplerAddressMode : NSUInteger {
  MTLSamplerAddressModeClampToEdge = 0,
  MTLSamplerAddressModeMirrorClampToEdge = 1,
  MTLSamplerAddressModeRepeat = 2,
  MTLSamplerAddressModeMirrorRepeat = 3,
  MTLSamplerAddressModeClampToZero = 4,
  // The only address mode that uses the sampler's border color.
  MTLSamplerAddressModeClampToBorderColor = 5,
};
enum MTLSamplerBorderColor : NSUInteger {
  MTLSamplerBorderColorTransparentBlack = 0,
  MTLSamplerBorderColorOpaqueBlack = 1,
  MTLSamplerBorderColorOpaqueWhite = 2,
};

// The values rise through a command buffer's life, and Error follows Completed. A wait for the end
// must accept both, or a failed buffer would never count as finished.
enum MTLCommandBufferStatus : NSUInteger {
  MTLCommandBufferStatusNotEnqueued = 0,
  MTLCommandBufferStatusEnqueued = 1,
  MTLCommandBufferStatusCommitted = 2,
  MTLCommandBufferStatusScheduled = 3,
  MTLCommandBufferStatusCompleted = 4,
  MTLCommandBufferStatusError = 5,
};

// Flags for copies; the first two select one part of a combined depth-stencil texture.
enum MTLBlitOption : NSUInteger {
  MTLBlitOptionNone = 0,
  MTLBlitOptionDepthFromDepthStencil = 1,
  MTLBlitOptionStencilFromDepthStencil = 2,
  MTLBlitOptionRowLinearPVRTC = 4,
};

enum MTLSparseTextureMappingMode : NSUInteger {
  MTLSparseTextureMappingModeMap = 0,
  MTLSparseTextureMappingModeUnmap = 1,
};

// An automatic heap chooses where each resource goes, while a placement heap leaves the offset to
// the caller.
enum MTLHeapType : NSInteger { MTLHeapTypeAutomatic = 0, MTLHeapTypePlacement = 1, MTLHeapTypeSparse = 2 };

// Support differs between devices, so ask MTLDevice::supportsCounterSampling about a point before
// sampling there.
enum MTLCounterSamplingPoint : NSUInteger {
  MTLCounterSamplingPointAtStageBoundary = 0,
  MTLCounterSamplingPointAtDrawBoundary = 1,
  MTLCounterSamplingPointAtDispatchBoundary = 2,
  MTLCounterSamplingPointAtTileDispatchBoundary = 3,
  MTLCounterSamplingPointAtBlitBoundary = 4,
};

// Pipeline stages named by fences and barriers.
enum MTLRenderStages : NSUInteger { MTLRenderStageVertex = 1, MTLRenderStageFragment = 2 };

// Apple GPU families answered by MTLDevice::supportsFamily.
enum MTLGPUFamily : NSInteger {
  // Family N has the value 1000 + N, so Apple5 is 1005.
  MTLGPUFamilyApple1 = 1001,
  MTLGPUFamilyApple2 = 1002,
  MTLGPUFamilyApple3 = 1003,
  MTLGPUFamilyApple4 = 1004,
  MTLGPUFamilyApple5 = 1005,
  MTLGPUFamilyApple6 = 1006,
  MTLGPUFamilyApple7 = 1007,
};
