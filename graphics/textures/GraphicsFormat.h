#pragma once

#include <cstddef>
#include <cstdint>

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
