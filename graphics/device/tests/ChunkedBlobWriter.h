#pragma once
// Writes chunked program blobs as shader data stores them: each chunk one raw
// LZ4 block, chunk 0 starting with the entry table. Shared by the blob store's
// and the shader reader's tests, the fuzz seed writer and the benchmark.

#include <cstdint>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "files/archives/Decompressor.h"

struct ChunkedBlob
{
    dynamic_array<uint8_t> compressed;
    dynamic_array<uint32_t> offsets;
    dynamic_array<uint32_t> compressedSizes;
    dynamic_array<uint32_t> decompressedSizes;

    // Compresses `chunk` and appends it to the blob.
    void AddChunk(const std::vector<uint8_t>& chunk)
    {
        dynamic_array<uint8_t> block;
        CompressBlock(kCompressionLz4, chunk.data(), chunk.size(), block);
        offsets.push_back(static_cast<uint32_t>(compressed.size()));
        compressedSizes.push_back(static_cast<uint32_t>(block.size()));
        decompressedSizes.push_back(static_cast<uint32_t>(chunk.size()));
        for (uint8_t byte : block)
            compressed.push_back(byte);
    }
};

// One program entry: where its bytes lie.
struct BlobEntry
{
    uint32_t offset;
    uint32_t size;
    uint32_t chunk;
};

inline void AppendWord(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The entry table; the chunk index is left out in single-chunk layout.
inline std::vector<uint8_t> EntryTable(const std::vector<BlobEntry>& entries, bool singleChunk)
{
    std::vector<uint8_t> bytes;
    AppendWord(bytes, static_cast<uint32_t>(entries.size()));
    for (const BlobEntry& entry : entries)
    {
        AppendWord(bytes, entry.offset);
        AppendWord(bytes, entry.size);
        if (!singleChunk)
            AppendWord(bytes, entry.chunk);
    }
    return bytes;
}

// `count` bytes of program text that differ by `seed`.
inline std::vector<uint8_t> ProgramBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>("void main(){}\n"[(i + seed) % 14] + (i / 97 + seed) % 3);
    return bytes;
}
