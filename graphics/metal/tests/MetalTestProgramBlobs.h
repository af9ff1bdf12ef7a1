#pragma once
// Program blobs as the shader packer writes them (header version 5), for tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/metal/MetalProgramBlob.h"

inline void PutBlobWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int32_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<uint8_t> MakeProgramBlob(const std::string& entry, const std::string& source, uint32_t flags)
{
    // Sized once: growing from the 48-byte header trips GCC's bounds warnings in Release builds.
    std::vector<uint8_t> bytes(48 + entry.size() + 1 + source.size(), 0);
    PutBlobWord(bytes, 0, kMetalProgramBlobMagic);
    PutBlobWord(bytes, 4, 48);
    PutBlobWord(bytes, 8, 5);
    PutBlobWord(bytes, 12, static_cast<uint32_t>(48 + entry.size() + 1));
    PutBlobWord(bytes, 36, flags);
    PutBlobWord(bytes, 40, 0xF);
    std::copy(entry.begin(), entry.end(), bytes.begin() + 48);
    std::copy(source.begin(), source.end(), bytes.begin() + 48 + static_cast<std::ptrdiff_t>(entry.size()) + 1);
    return bytes;
}
