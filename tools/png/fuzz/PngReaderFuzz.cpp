// PNG files as the tools read them back: any bytes either decode to packed RGB
// of the size their header declares, within the reader's pixel limit, or are
// refused with a reason.
#include <cstddef>
#include <cstdint>

#include "sdk/apple/foundation/fuzz/InMemoryFile.h"
#include "tools/png/PngFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const InMemoryFile file(bytes, size);
    if (!file.ok())
        return 0;
    const DecodedPng decoded = ReadRgbPng(file.path());
    if (decoded.rgb.empty())
    {
        if (decoded.error.empty() || decoded.width != 0 || decoded.height != 0)
            __builtin_trap();
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t(decoded.width) * std::uint64_t(decoded.height);
    if (decoded.width < 1 || decoded.height < 1 || pixels > kMaxReadPngPixels || decoded.rgb.size() != pixels * 3)
        __builtin_trap();
    return 0;
}
