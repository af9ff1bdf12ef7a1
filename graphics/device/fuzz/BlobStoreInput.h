#pragma once
// The layout of the blob store's fuzz inputs: a flags byte (bit 0: single-chunk
// table), a chunk count byte, one {offset, compressed size, decompressed size}
// of little-endian u32 per chunk, then the compressed bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/strings/DynamicArray.h"

struct BlobStoreInput
{
    bool singleChunk = false;
    dynamic_array<uint8_t> compressed;
    dynamic_array<uint32_t> offsets;
    dynamic_array<uint32_t> compressedSizes;
    dynamic_array<uint32_t> decompressedSizes;
};

// At most this many chunks, so a run stays short.
constexpr size_t kMaxFuzzedChunks = 8;

// False when the input is too short for its own header.
inline bool ParseBlobStoreInput(const uint8_t* data, size_t size, BlobStoreInput& input)
{
    if (size < 2)
        return false;
    input.singleChunk = (data[0] & 1) != 0;
    const size_t chunkCount = data[1] % (kMaxFuzzedChunks + 1);
    size_t position = 2;
    if (size - position < chunkCount * 12)
        return false;
    for (size_t i = 0; i < chunkCount; ++i, position += 12)
    {
        uint32_t words[3];
        std::memcpy(words, data + position, sizeof(words));
        input.offsets.push_back(words[0]);
        input.compressedSizes.push_back(words[1]);
        input.decompressedSizes.push_back(words[2]);
    }
    input.compressed.assign(data + position, data + size);
    return true;
}
