// Random blocks, formats and sizes through the decompression dispatcher. The input
// is: source format, destination format, width, height, extra destination columns
// and rows (one byte each), then the compressed data, in a buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/textures/image/ImageDecompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const GraphicsFormat source = data[0] % kGraphicsFormatCount;
    const GraphicsFormat destination = data[1] % kGraphicsFormatCount;
    const int32_t width = data[2] % 65, height = data[3] % 65;
    const int32_t destinationWidth = width + data[4] % 5, destinationHeight = height + data[5] % 5;
    const std::vector<uint8_t> blocks(data + 6, data + size);
    // Sixteen bytes per pixel is the widest output of any path.
    std::vector<uint8_t> pixels(static_cast<size_t>(destinationWidth) * destinationHeight * 16);
    DecompressCompressedImage(source, destination, width, height, blocks.empty() ? data : blocks.data(), blocks.size(), destinationWidth,
                              destinationHeight, pixels.data());
    return 0;
}
