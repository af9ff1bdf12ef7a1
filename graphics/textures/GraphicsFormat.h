#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/String.h"

// The engine's pixel formats, 0 (none) to 150. Values are stored in serialized
// data and passed across the device interface, so they never change.
using GraphicsFormat = uint32_t;

constexpr GraphicsFormat kGraphicsFormatNone = 0;
constexpr GraphicsFormat kGraphicsFormatLast = 150;
constexpr uint32_t kGraphicsFormatCount = kGraphicsFormatLast + 1;

enum GraphicsFormatFlags : uint32_t
{
    kFormatCompressed = 0x0001,
    kFormatPacked = 0x0002,
    kFormatSRGB = 0x0004,
    kFormatNormalized = 0x0008,
    kFormatUnsigned = 0x0010,
    kFormatSigned = 0x0020,
    kFormatInteger = 0x0040,
    kFormatFloat = 0x0080,
    kFormatDepth = 0x0100,
    kFormatStencil = 0x0200,
    kFormatMinimumTwoBlocks = 0x0400,
    kFormatAlphaTest = 0x1000,
    kFormatExtendedRange = 0x2000,
    kFormatHasFallbackList = 0x4000,
    kFormatDeprecated = 0x8000,
};

// Swizzle sources: stored components 0 to 3, or a constant.
constexpr uint32_t kFormatSwizzleZero = 4;
constexpr uint32_t kFormatSwizzleOne = 5;

struct FormatDesc
{
    uint8_t blockSize;
    uint8_t blockWidth, blockHeight, blockDepth;
    uint32_t swizzle[4];
    GraphicsFormat fallbackFormat;
    GraphicsFormat alphaFormat;
    GraphicsFormat linearFormat;
    GraphicsFormat srgbFormat;
    uint32_t textureFormat;
    uint32_t renderTextureFormat;
    uint8_t colorComponents;
    uint8_t alphaComponents;
    const char* name;
    uint32_t flags;
    const GraphicsFormat* fallbackList;
    size_t fallbackListLength;
};

// Any value above the last format reads the row of "None".
const FormatDesc& GetGraphicsFormatDesc(GraphicsFormat format);

inline bool IsValidGraphicsFormat(GraphicsFormat format) { return format <= kGraphicsFormatLast; }
inline bool HasGraphicsFormatFlags(GraphicsFormat format, uint32_t flags) { return (GetGraphicsFormatDesc(format).flags & flags) == flags; }
inline bool IsCompressedGraphicsFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatCompressed); }
inline bool IsSRGBFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatSRGB); }
inline bool IsDepthGraphicsFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatDepth); }
inline bool IsStencilGraphicsFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatStencil); }
inline bool HasAlphaChannel(GraphicsFormat format) { return GetGraphicsFormatDesc(format).alphaComponents != 0; }
inline GraphicsFormat GetGraphicsFormatLinearFormat(GraphicsFormat format) { return GetGraphicsFormatDesc(format).linearFormat; }
inline GraphicsFormat GetSRGBFormat(GraphicsFormat format) { return GetGraphicsFormatDesc(format).srgbFormat; }
inline uint32_t GetGraphicsFormatBlockSize(GraphicsFormat format) { return GetGraphicsFormatDesc(format).blockSize; }
inline uint32_t GetGraphicsFormatBlockWidth(GraphicsFormat format) { return GetGraphicsFormatDesc(format).blockWidth; }
inline uint32_t GetGraphicsFormatBlockHeight(GraphicsFormat format) { return GetGraphicsFormatDesc(format).blockHeight; }
inline uint32_t GetColorComponentCount(GraphicsFormat format) { return GetGraphicsFormatDesc(format).colorComponents; }
inline uint32_t GetAlphaComponentCount(GraphicsFormat format) { return GetGraphicsFormatDesc(format).alphaComponents; }
inline uint32_t GetComponentCount(GraphicsFormat format) { return GetColorComponentCount(format) + GetAlphaComponentCount(format); }
inline uint32_t GetSwizzleR(GraphicsFormat format) { return GetGraphicsFormatDesc(format).swizzle[0]; }
inline uint32_t GetSwizzleG(GraphicsFormat format) { return GetGraphicsFormatDesc(format).swizzle[1]; }
inline uint32_t GetSwizzleB(GraphicsFormat format) { return GetGraphicsFormatDesc(format).swizzle[2]; }
inline uint32_t GetSwizzleA(GraphicsFormat format) { return GetGraphicsFormatDesc(format).swizzle[3]; }
inline uint32_t GraphicsFormatToTextureFormat(GraphicsFormat format) { return GetGraphicsFormatDesc(format).textureFormat; }
inline uint32_t GetRenderTextureFormat(GraphicsFormat format) { return GetGraphicsFormatDesc(format).renderTextureFormat; }
inline bool IsUnsignedFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatUnsigned); }
inline bool IsFloatFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatFloat); }
inline bool IsUNormFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatNormalized | kFormatUnsigned); }
inline bool IsSNormFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatNormalized | kFormatSigned); }
inline bool IsUIntFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatInteger | kFormatUnsigned); }
inline bool IsSIntFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatInteger | kFormatSigned); }
inline bool IsDepthOnlyFormat(GraphicsFormat format) { return IsDepthGraphicsFormat(format) && !IsStencilGraphicsFormat(format); }
inline bool IsAlphaTestFormat(GraphicsFormat format) { return HasGraphicsFormatFlags(format, kFormatAlphaTest); }
inline bool IsAlphaOnlyFormat(GraphicsFormat format) { return GetAlphaComponentCount(format) == 1 && GetColorComponentCount(format) == 0; }
// Uncompressed float formats whose components are all 32-bit (respectively 16-bit) floats.
bool IsFloat32Format(GraphicsFormat format);
bool IsHalfFloatFormat(GraphicsFormat format);
inline bool IsDXTGraphicsFormat(GraphicsFormat format) { return format >= 96 && format <= 109; }
inline bool IsPVRTCGraphicsFormat(GraphicsFormat format) { return format >= 110 && format <= 117; }
inline bool IsETCGraphicsFormat(GraphicsFormat format) { return format >= 118 && format <= 124; }
inline bool IsEACGraphicsFormat(GraphicsFormat format) { return format >= 125 && format <= 128; }
inline bool IsASTCHDRGraphicsFormat(GraphicsFormat format) { return format >= 145 && format <= 150; }
inline bool IsASTCGraphicsFormat(GraphicsFormat format) { return (format >= 129 && format <= 140) || IsASTCHDRGraphicsFormat(format); }
// Whether the processor can decode the format; PVRTC only as a whole image.
bool CanDecompressFormat(GraphicsFormat format, bool wholeImage);
uint32_t GetGraphicsFormatDepthBits(GraphicsFormat format);
core::string GetGraphicsFormatString(GraphicsFormat format);

// Multisampled render-target rows: usage code and sample count.
uint32_t GetSampleCountUsage(int32_t index);
// The row of a sample count, 0 for a count not in the table.
int32_t FindSampleCountIndex(int32_t sampleCount);

// TextureFormat to GraphicsFormat: the linear entry, or the sRGB one when asked and present.
GraphicsFormat GetGraphicsFormatFromTextureFormat(uint32_t textureFormat, bool srgb);

// Sizes in bytes. Non-positive extents and format 0 give 0.
int32_t ComputeGraphicsFormatRowSize(int32_t texels, GraphicsFormat format);
uint32_t ComputeRowPitch(uint32_t width, GraphicsFormat format);
// Bytes of one packed row of pixels (of blocks when compressed), as images hold them.
uint32_t ComputePackedRowBytes(uint32_t width, GraphicsFormat format);
uint32_t RoundUpToBlockWidth(uint32_t size, GraphicsFormat format);
uint32_t RoundUpToBlockHeight(uint32_t size, GraphicsFormat format);
// 1, or twice the larger block side for formats that need two blocks per side (PVRTC).
uint32_t GetMinimumTextureSize(GraphicsFormat format);
uint64_t ComputeImageSize(int32_t width, int32_t height, GraphicsFormat format);
uint64_t ComputeImageSizeWithDepth(int32_t width, int32_t height, int32_t depth, GraphicsFormat format);
// A side of level `mip`: max(1, size >> mip), and 1 past the 31st level (no shift by 32 or
// more). A level below 0 has no side: 1 here, and callers refuse it.
int32_t GetMipLevelSide(int32_t size, int32_t mip);
// 0 for a level below 0.
uint64_t ComputeMipImageSize(int32_t width, int32_t height, GraphicsFormat format, int32_t mip);
uint64_t ComputeMipChainSize(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, int32_t mipCount);
// Whole blocks per level, without the PVRTC minimum.
uint64_t ComputeBlockMipChainSize(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, int32_t mipCount);
uint64_t ComputeVolumeSliceOffset(int32_t slice, int32_t width, int32_t height, int32_t depth, int32_t mip, GraphicsFormat format);
void ConvertSizeBetweenBlockFormats(GraphicsFormat from, int32_t width, int32_t height, GraphicsFormat to, int32_t& outWidth,
                                    int32_t& outHeight);

// Shared-exponent packing: 9-bit mantissas, 5-bit exponent, bias 15.
uint32_t PackRGB9E5(float r, float g, float b);
// Red, green, blue and alpha 1.
void UnpackRGB9E5(uint32_t packed, float out[4]);

// Console note for a compressed format that the device must receive decoded.
void WarnFormatNotSupportedDecompressing(GraphicsFormat format);
