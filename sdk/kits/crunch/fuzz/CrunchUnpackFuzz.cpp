// Crunch containers as the texture loader unpacks them: any bytes are either
// refused by both info and begin, or describe a texture whose every level of
// every face unpacks to the container's own blocks, read in stored order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/kits/crunch/Crunch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    CrunchTextureInfo info {};
    info.structSize = sizeof(info);
    const bool known = CrunchGetTextureInfo(data, uint32_t(size), &info);
    void* context = CrunchUnpackBegin(data, uint32_t(size));
    if (known != (context != nullptr))
        __builtin_trap();
    if (!known)
        return 0;
    if (info.levels < 1 || info.levels > 16 || (info.faces != 1 && info.faces != 6) || info.width < 1 || info.height < 1 ||
        info.bytesPerBlock != CrunchBytesPerBlock(info.formatCode))
        __builtin_trap();

    // Each level's faces are packed rows, one destination per face, after a 12-byte header.
    std::size_t read = 12;
    for (uint32_t level = 0; level < info.levels; ++level)
    {
        const uint32_t width = info.width >> level ? info.width >> level : 1, height = info.height >> level ? info.height >> level : 1;
        const std::size_t rowBytes = std::size_t((width + 3) / 4) * info.bytesPerBlock, faceBytes = rowBytes * ((height + 3) / 4);
        if (read + faceBytes * info.faces > size)
            __builtin_trap();
        std::vector<std::vector<uint8_t>> images(info.faces, std::vector<uint8_t>(faceBytes, 0xEE));
        void* destinations[6] = {};
        for (uint32_t face = 0; face < info.faces; ++face)
            destinations[face] = images[face].data();
        if (faceBytes > 0 && CrunchUnpackLevel(context, destinations, uint32_t(faceBytes - 1), uint32_t(rowBytes), level))
            __builtin_trap();
        if (!CrunchUnpackLevel(context, destinations, uint32_t(faceBytes), uint32_t(rowBytes), level))
            __builtin_trap();
        for (uint32_t face = 0; face < info.faces; ++face, read += faceBytes)
            if (std::memcmp(images[face].data(), data + read, faceBytes) != 0)
                __builtin_trap();
    }
    void* destinations[6] = {};
    if (CrunchUnpackLevel(context, destinations, UINT32_MAX, UINT32_MAX, info.levels) || !CrunchUnpackEnd(context))
        __builtin_trap();
    return 0;
}
