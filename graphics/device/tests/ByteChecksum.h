#pragma once

#include <cstddef>
#include <cstdint>

// FNV-1a over a byte range, so draw logs can name the bytes a draw read.
inline uint64_t ByteChecksum(const void* data, size_t size)
{
    uint64_t hash = 1469598103934665603ull;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; data != nullptr && i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}
