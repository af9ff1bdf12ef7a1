#include "graphics/meshes/ImageConversion.h"
#include "graphics/meshes/ImageOps.h"

#include <algorithm>
#include <mutex>

#include "core/log/Log.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
// The blit formats in index order 1..26: the order fixes the kernel table.
constexpr GraphicsFormat kBlitFormats[kBlitFormatCount] = {88, 54, 69, 7, 67, 58, 66, 59, 8, 5, 6, 21, 49,
                                                           50, 51, 52, 89, 45, 46, 48, 73, 74, 84, 22, 23, 24};
constexpr int32_t kBlitBytesPerPixel[kBlitFormatCount] = {4, 1, 2, 3, 2, 3, 2, 4, 4, 1, 2, 2, 4, 8, 12, 16, 16, 2, 4, 8, 4, 4, 4, 4, 6, 8};

struct ConversionTables
{
    int8_t formatIndex[kGraphicsFormatCount] = {};
    ConversionKernelEntry kernels[kBlitFormatCount + 1][kBlitFormatCount + 1] = {};
    ConversionKernelEntry scalarOnly[kBlitFormatCount + 1][kBlitFormatCount + 1] = {};
};

ConversionTables BuildTables()
{
    ConversionTables tables;
    for (int32_t i = 0; i < kBlitFormatCount; ++i)
        tables.formatIndex[kBlitFormats[i]] = static_cast<int8_t>(i + 1);
    size_t count = 0;
    const ConversionPair* pairs = GetScalarConversionPairs(count);
    for (size_t i = 0; i < count; ++i)
    {
        const int32_t from = tables.formatIndex[pairs[i].from] - 1, to = tables.formatIndex[pairs[i].to] - 1;
        tables.kernels[from][to].scalarKernel = pairs[i].kernel;
        tables.scalarOnly[from][to].scalarKernel = pairs[i].kernel;
    }
    const VectorConversionPair* vectors = GetVectorConversionPairs(count);
    for (size_t i = 0; vectors != nullptr && i < count; ++i)
    {
        ConversionKernelEntry& entry = tables.kernels[tables.formatIndex[vectors[i].from] - 1][tables.formatIndex[vectors[i].to] - 1];
        entry.vectorKernel = vectors[i].kernel;
        entry.blockPixels = vectors[i].blockPixels;
        entry.marginBytes = vectors[i].marginBytes;
    }
    return tables;
}

// Built once, on first use, then only read.
const ConversionTables& Tables()
{
    static const ConversionTables tables = BuildTables();
    return tables;
}

const ConversionKernelEntry kEmptyEntry = {};

void RunPlain(const RowKernelParams& params, const void* argument)
{
    static_cast<const ConversionKernelEntry*>(argument)->scalarKernel(params);
}

void RunVector(const RowKernelParams& params, const void* argument)
{
    RunVectorThenScalarKernel(params, *static_cast<const ConversionKernelEntry*>(argument));
}

bool IsFloat(GraphicsFormat format)
{
    return IsFloatFormat(format);
}

bool HasKernel(GraphicsFormat from, GraphicsFormat to)
{
    return GetConversionKernelEntry(from, to).scalarKernel != nullptr;
}

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}
} // namespace

int32_t GetBlitFormatIndex(GraphicsFormat format)
{
    return IsValidGraphicsFormat(format) ? Tables().formatIndex[format] : 0;
}

bool IsBlitFormat(GraphicsFormat format)
{
    return GetBlitFormatIndex(format) != 0;
}

GraphicsFormat GetBlitFormat(int32_t index)
{
    return index >= 1 && index <= kBlitFormatCount ? kBlitFormats[index - 1] : kGraphicsFormatNone;
}

int32_t GetBlitBytesPerPixel(GraphicsFormat format)
{
    const int32_t index = GetBlitFormatIndex(format);
    return index == 0 ? 1 : kBlitBytesPerPixel[index - 1];
}

const ConversionKernelEntry& GetConversionKernelEntry(GraphicsFormat from, GraphicsFormat to)
{
    const int32_t a = GetBlitFormatIndex(from), b = GetBlitFormatIndex(to);
    return a == 0 || b == 0 ? kEmptyEntry : Tables().kernels[a - 1][b - 1];
}

KernelCall GetConversionKernel(const ConversionKernelEntry& entry)
{
    KernelCall call;
    if (entry.scalarKernel == nullptr)
        return call;
    call.runner = entry.vectorKernel != nullptr ? &RunVector : &RunPlain;
    call.argument = &entry;
    return call;
}

KernelCall GetScalarConversionKernel(GraphicsFormat from, GraphicsFormat to)
{
    const int32_t a = GetBlitFormatIndex(from), b = GetBlitFormatIndex(to);
    return GetConversionKernel(a == 0 || b == 0 ? kEmptyEntry : Tables().scalarOnly[a - 1][b - 1]);
}

void RunVectorThenScalarKernel(const RowKernelParams& params, const ConversionKernelEntry& entry)
{
    uint64_t blocks = params.count / entry.blockPixels;
    if (blocks > 1 && entry.marginBytes != 0)
    {
        const uint64_t keep = std::max(CeilDiv(entry.marginBytes, params.srcBytesPerPixel), CeilDiv(entry.marginBytes, params.dstBytesPerPixel));
        blocks = params.count > keep ? (params.count - keep) / entry.blockPixels : 0;
    }
    if (blocks <= 1)
    {
        entry.scalarKernel(params);
        return;
    }
    RowKernelParams vector = params;
    vector.count = blocks * entry.blockPixels;
    entry.vectorKernel(vector);

    RowKernelParams rest = params;
    rest.src += vector.count * params.srcBytesPerPixel;
    rest.dst += vector.count * params.dstBytesPerPixel;
    rest.count -= vector.count;
    entry.scalarKernel(rest);
}

ConversionPath::~ConversionPath()
{
    delete[] buffers[0];
    delete[] buffers[1];
}

bool ConversionPath::HasEmptyStep() const
{
    for (int32_t i = 0; i < stepCount; ++i)
    {
        if (steps[i].IsEmpty())
            return true;
    }
    return false;
}

ConversionIntermediates ChooseConversionIntermediates(GraphicsFormat a, GraphicsFormat b)
{
    const auto either = [a, b](GraphicsFormat f) { return a == f || b == f; };
    const auto one = [](GraphicsFormat f) { return ConversionIntermediates {{f, 0}, 1}; };
    const auto two = [](GraphicsFormat f, GraphicsFormat g) { return ConversionIntermediates {{f, g}, 2}; };
    // Single-channel float routes keep shared-exponent data in four floats on its side.
    const auto throughFloat = [&](GraphicsFormat floatFormat) {
        if (a == 73)
            return two(52, floatFormat);
        if (b == 73)
            return two(floatFormat, 52);
        return one(floatFormat);
    };

    const bool floatA = IsFloat(a), floatB = IsFloat(b);
    if (floatA && floatB)
        return one(52);
    if (!floatA && !floatB)
        return one(88);
    if (either(66) || either(67) || either(69))
        return one(52);
    if (either(5) || either(21))
        return throughFloat(49);
    if (either(6) || either(22))
        return throughFloat(50);
    if (either(23))
        return throughFloat(51);
    if (either(24))
        return one(52);
    if (either(52))
        return one(88);
    if (floatA)
    {
        if (HasKernel(a, 88))
            return one(88);
        if (HasKernel(52, b))
            return one(52);
        return two(52, 88);
    }
    if (HasKernel(a, 52))
        return one(52);
    if (HasKernel(88, b))
        return one(88);
    return two(88, 52);
}

void BuildConversionPath(GraphicsFormat from, GraphicsFormat to, ConversionPath& path)
{
    const auto step = [](GraphicsFormat a, GraphicsFormat b) { return GetConversionKernel(GetConversionKernelEntry(a, b)); };
    if (HasKernel(from, to))
    {
        path.stepCount = 1;
        path.steps[0] = step(from, to);
        return;
    }
    const ConversionIntermediates via = ChooseConversionIntermediates(from, to);
    path.stepCount = static_cast<uint8_t>(via.count + 1);
    GraphicsFormat previous = from;
    for (int32_t i = 0; i < via.count; ++i)
    {
        path.steps[i] = step(previous, via.formats[i]);
        path.intermediateBytesPerPixel[i] = static_cast<uint8_t>(GetBlitBytesPerPixel(via.formats[i]));
        previous = via.formats[i];
    }
    path.steps[via.count] = step(previous, to);
}

void RunConversionPath(ConversionPath& path, const RowKernelParams& params)
{
    if (path.stepCount == 0)
        return;
    if (path.stepCount == 1)
    {
        path.steps[0].Run(params);
        return;
    }
    const int32_t bufferCount = path.stepCount - 1;
    if (params.count > path.bufferPixels)
    {
        for (int32_t i = 0; i < bufferCount; ++i)
        {
            delete[] path.buffers[i];
            path.buffers[i] = new uint8_t[params.count * path.intermediateBytesPerPixel[i]];
        }
        path.bufferPixels = static_cast<uint32_t>(params.count);
    }
    for (int32_t i = 0; i < path.stepCount; ++i)
    {
        RowKernelParams step = params;
        if (i > 0)
        {
            step.src = path.buffers[i - 1];
            step.srcBytesPerPixel = path.intermediateBytesPerPixel[i - 1];
        }
        if (i < bufferCount)
        {
            step.dst = path.buffers[i];
            step.dstBytesPerPixel = path.intermediateBytesPerPixel[i];
        }
        path.steps[i].Run(step);
    }
}

void LogUnsupportedConversion(GraphicsFormat from, GraphicsFormat to)
{
    LogFormat(kLogError, "Image blit conversion between formats %d -> %d is not supported", static_cast<int32_t>(from), static_cast<int32_t>(to));
}

bool ImageConvertSubstitute(const ImageReference& source, const ImageReference& destination)
{
    const RowKernel kernel = GetSubstituteConversionKernel(source.format, destination.format);
    if (kernel == nullptr)
        return false;
    if (source.data == nullptr || destination.data == nullptr)
        return true;
    RowKernelParams params {};
    params.count = static_cast<uint64_t>(std::max(std::min(source.width, destination.width), 0));
    const int32_t rows = std::min(source.height, destination.height);
    for (int32_t y = 0; y < rows; ++y)
    {
        params.src = source.GetRowPtr(y);
        params.dst = destination.GetRowPtr(y);
        kernel(params);
    }
    return true;
}

void ImageBlitConvert(const ImageReference& source, const ImageReference& destination)
{
    ConversionPath path;
    BuildConversionPath(source.format, destination.format, path);
    if (path.HasEmptyStep())
    {
        LogUnsupportedConversion(source.format, destination.format);
        return;
    }
    if (source.data == nullptr || destination.data == nullptr)
        return;
    RowKernelParams params {};
    params.srcBytesPerPixel = static_cast<uint8_t>(ComputeGraphicsFormatRowSize(1, source.format));
    params.dstBytesPerPixel = static_cast<uint8_t>(ComputeGraphicsFormatRowSize(1, destination.format));
    params.count = static_cast<uint64_t>(std::min(source.width, destination.width));
    params.srcWidth = static_cast<uint64_t>(source.width);
    const int32_t rows = std::min(source.height, destination.height);
    for (int32_t y = 0; y < rows; ++y)
    {
        params.src = source.GetRowPtr(y);
        params.dst = destination.GetRowPtr(y);
        RunConversionPath(path, params);
    }
}
