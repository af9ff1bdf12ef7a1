#pragma once
// The row-conversion machinery behind the image operations: the table of
// kernels between the blit formats, routes through intermediate formats, and
// the runner that pushes one row through a route.

#include <cstddef>
#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

struct ImageReference;

// The single argument block of every row kernel.
struct RowKernelParams
{
    uint8_t* dst;
    const uint8_t* src;
    const uint8_t* src2; // second source row (bilinear kernels)
    uint8_t dstBytesPerPixel;
    uint8_t srcBytesPerPixel;
    uint64_t count; // pixels to produce
    uint64_t srcWidth; // pixels in the source row; scaling kernels clamp to it
    // Source position of the first output pixel and the step per pixel, 16.16 fixed
    // point. 64 bits wide so that rows of 32768 pixels and more keep their positions.
    uint64_t x;
    uint64_t xStep;
    union
    {
        uint32_t yFraction; // low 16 bits of the 16.16 row position (integer kernels)
        float yFractionFloat; // float kernels
    };
};

using RowKernel = void (*)(const RowKernelParams& params);

struct ConversionKernelEntry
{
    RowKernel scalarKernel; // null: no direct conversion
    RowKernel vectorKernel; // whole blocks only; may be null
    uint8_t blockPixels;
    uint8_t marginBytes; // how far past its last block the vector kernel may read or write
};

// A kernel ready to run: a plain kernel, or a vector kernel with its scalar tail.
struct KernelCall
{
    void (*runner)(const RowKernelParams& params, const void* argument) = nullptr;
    const void* argument = nullptr;

    bool IsEmpty() const { return runner == nullptr; }
    void Run(const RowKernelParams& params) const { runner(params, argument); }
};

constexpr int32_t kBlitFormatCount = 26;

// 1..26 for a blit format, 0 for any other value.
int32_t GetBlitFormatIndex(GraphicsFormat format);
bool IsBlitFormat(GraphicsFormat format);
GraphicsFormat GetBlitFormat(int32_t index);
// Bytes per pixel of a blit format; 1 for any other format.
int32_t GetBlitBytesPerPixel(GraphicsFormat format);

// The direct conversion between two blit formats, or an empty entry.
const ConversionKernelEntry& GetConversionKernelEntry(GraphicsFormat from, GraphicsFormat to);
KernelCall GetConversionKernel(const ConversionKernelEntry& entry);
// Scalar kernels only; what vector kernels are compared with.
KernelCall GetScalarConversionKernel(GraphicsFormat from, GraphicsFormat to);
// Runs the vector kernel on whole blocks clear of the row's end, the scalar kernel on the rest.
void RunVectorThenScalarKernel(const RowKernelParams& params, const ConversionKernelEntry& entry);

struct ConversionPath
{
    uint8_t stepCount = 0;
    KernelCall steps[3];
    uint8_t* buffers[2] = {nullptr, nullptr};
    uint32_t bufferPixels = 0;
    uint8_t intermediateBytesPerPixel[2] = {0, 0};

    ConversionPath() = default;
    ~ConversionPath();
    ConversionPath(const ConversionPath&) = delete;
    ConversionPath& operator=(const ConversionPath&) = delete;

    bool HasEmptyStep() const;
};

// One or two formats to route a conversion through.
struct ConversionIntermediates
{
    GraphicsFormat formats[2];
    int32_t count;
};
ConversionIntermediates ChooseConversionIntermediates(GraphicsFormat from, GraphicsFormat to);
void BuildConversionPath(GraphicsFormat from, GraphicsFormat to, ConversionPath& path);
void RunConversionPath(ConversionPath& path, const RowKernelParams& params);

// Logs the refusal of a conversion (once per call).
void LogUnsupportedConversion(GraphicsFormat from, GraphicsFormat to);
// Same-size conversion; crops to the smaller size.
void ImageBlitConvert(const ImageReference& source, const ImageReference& destination);

// Kernel tables filled by the kernel files.
struct ConversionPair
{
    GraphicsFormat from, to;
    RowKernel kernel;
};
struct VectorConversionPair
{
    GraphicsFormat from, to;
    RowKernel kernel;
    uint8_t blockPixels, marginBytes;
};
const ConversionPair* GetScalarConversionPairs(size_t& count);
// The kernel from a format outside the blit formats to the one a texture is
// made in instead of it; null for any other pair.
RowKernel GetSubstituteConversionKernel(GraphicsFormat from, GraphicsFormat to);
// Null when the processor lacks the instructions the vector kernels need.
const VectorConversionPair* GetVectorConversionPairs(size_t& count);
