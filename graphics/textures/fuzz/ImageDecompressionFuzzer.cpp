// Random blocks, formats and sizes through the decompression dispatcher. The input
// is: source format, destination format, width, height, extra destination columns
// and rows (one byte each), then the compressed data, in a buffer of exactly its size.
// The destination is exactly as large as the path taken writes, so that a write past
// it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/textures/image/ImageDecompression.h"

namespace
{
// Bytes per destination pixel of each decoding path, as the dispatcher documents them.
size_t WrittenPixelSize(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat)
{
    const GraphicsFormat from = GetGraphicsFormatLinearFormat(sourceFormat);
    const GraphicsFormat to = GetGraphicsFormatLinearFormat(destinationFormat);
    if (IsPVRTCGraphicsFormat(from))
        return to == 8 ? 4 : 0;
    switch (from)
    {
        case 118: case 120: return to == 69 ? 2 : to == 8 ? 4 : 0;
        case 122: case 124: return to == 66 ? 2 : to == 8 ? 4 : 0;
        case 125: return to == 5 ? 1 : to == 8 ? 4 : 0;
        case 127: return to == 6 ? 2 : to == 8 ? 4 : 0;
        default: break;
    }
    switch (to)
    {
        case 8: case 73: return 4;
        case 48: return 8;
        case 52: return 16;
        default: return 0;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const GraphicsFormat source = data[0] % kGraphicsFormatCount;
    const GraphicsFormat destination = data[1] % kGraphicsFormatCount;
    const int32_t width = data[2] % 65, height = data[3] % 65;
    const int32_t destinationWidth = width + data[4] % 5, destinationHeight = height + data[5] % 5;
    const std::vector<uint8_t> blocks(data + 6, data + size);
    std::vector<uint8_t> pixels(static_cast<size_t>(destinationWidth) * destinationHeight * WrittenPixelSize(source, destination));
    DecompressCompressedImage(source, destination, width, height, blocks.empty() ? data : blocks.data(), blocks.size(), destinationWidth,
                              destinationHeight, pixels.empty() ? nullptr : pixels.data());
    return 0;
}
