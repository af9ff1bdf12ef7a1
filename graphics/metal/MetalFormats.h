#pragma once
// Translations between the engine's formats and Metal's pixel and vertex
// formats, and the property tables of Metal pixel formats.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"
#include "sdk/apple/metal/MTLTypes.h"

struct GraphicsCaps;
class MTLDevice;

// What the translations depend on: the GPU kind and whether the OS has the
// formats that came with version 13.
struct MetalFormatTarget
{
    bool appleGPU = false;
    bool os13 = true;
};

// The target of the running device (the caps' GPU kind and the OS version).
MetalFormatTarget GetCurrentMetalFormatTarget();

// Invalid (0) means unsupported; `uploadFormat` receives the format the data
// must be supplied in.
MTLPixelFormat MapGraphicsFormatToMetal(GraphicsFormat format, GraphicsFormat* uploadFormat, const MetalFormatTarget& target);
MTLPixelFormat MapGraphicsFormatToMetal(GraphicsFormat format, GraphicsFormat* uploadFormat);
MTLPixelFormat MapGraphicsFormatToMetalFormat(GraphicsFormat format);
GraphicsFormat MapMetalToGraphicsFormat(MTLPixelFormat format, const MetalFormatTarget& target);
GraphicsFormat MapMetalToGraphicsFormat(MTLPixelFormat format);
MTLPixelFormat GetStencilViewFormat(GraphicsFormat depthFormat);

// Bytes of a texel; of a block for compressed formats.
uint32_t GetMetalFormatPixelSize(MTLPixelFormat format, bool os13 = true);
uint32_t GetMetalFormatMinSize(MTLPixelFormat format);
// Texel rows of one block: the minimum size, but for ASTC blocks of other heights than widths.
uint32_t GetMetalFormatBlockHeight(MTLPixelFormat format);
// Texels one block of bytes covers, which row and image byte counts go by.
// PVRTC levels never shrink below two blocks a side, so its blocks are
// smaller than its minimum size.
struct MetalBlockShape
{
    uint32_t width = 1, height = 1;
};
MetalBlockShape GetMetalFormatBlockShape(MTLPixelFormat format);
bool IsBlitConvertibleFormat(MTLPixelFormat format);
bool IsBlendableFormat(MTLPixelFormat format);
bool IsFilterableFormat(MTLPixelFormat format);
bool IsPVRTCMetalFormat(MTLPixelFormat format);
bool IsStencilMetalFormat(MTLPixelFormat format);
bool AreFormatsCopyCompatible(MTLPixelFormat a, MTLPixelFormat b);

// Fills the caps' per-format usage masks for the device.
void InitMetalFormatCaps(GraphicsCaps& caps, const MTLDevice& device, const MetalFormatTarget& target);

// Vertex channel formats: 0 float, 1 half, 2 UNorm8, 3 SNorm8, 4 UNorm16,
// 5 SNorm16, 6 UInt8, 7 SInt8, 8 UInt16, 9 SInt16, 10 UInt32, 11 SInt32, 12 float.
MTLVertexFormat GetMetalVertexFormat(int32_t channelFormat, int32_t dimension);
// Bytes of a value of the type, rounded up to a power of two; matrices report no vertex format.
uint32_t GetMetalDataTypeSize(MTLDataType type, MTLVertexFormat* vertexFormat);
