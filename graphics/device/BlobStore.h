#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

class IDecompressor;

// The compiled programs of one shader platform: a blob of independently
// LZ4-compressed chunks, all decompressed once at set-up. Chunk 0 starts with
// the entry table: the entry count, then {offset, size, chunk} per entry
// ({offset, size} in single-chunk data), as little-endian u32.
class BlobStore
{
public:
    explicit BlobStore(MemLabelId label);
    ~BlobStore();
    BlobStore(const BlobStore&) = delete;
    BlobStore& operator=(const BlobStore&) = delete;

    // Keeps the blob (moved in by a reader done with it) and copies the per-chunk
    // lists, then decompresses every chunk. A chunk
    // that lies outside the blob, declares more than LZ4 can produce from its
    // bytes or fails to decode stays empty, logged. Lists of different lengths,
    // or chunks sharing compressed bytes (each would be decompressed again),
    // describe no chunks: false, logged, and the store stays empty.
    bool Setup(dynamic_array<uint8_t> compressed, const dynamic_array<uint32_t>& offsets,
               const dynamic_array<uint32_t>& compressedSizes, const dynamic_array<uint32_t>& decompressedSizes,
               bool singleChunk);

    // The bytes of entry `index`; false with null and 0 when the table or the
    // entry's range does not lie inside the decompressed chunks.
    bool FindEntry(uint32_t index, const uint8_t*& outData, uint32_t& outSize) const;

    size_t GetChunkCount() const { return m_Chunks.size(); }
    const dynamic_array<uint8_t>& GetChunk(size_t index) const { return m_Chunks[index]; }
    bool IsSingleChunk() const { return m_SingleChunk; }

private:
    void DecompressChunk(size_t index);

    MemLabelId m_Label;
    dynamic_array<dynamic_array<uint8_t>> m_Chunks;
    dynamic_array<uint32_t> m_Offsets;
    dynamic_array<uint32_t> m_CompressedSizes;
    dynamic_array<uint32_t> m_DecompressedSizes;
    dynamic_array<uint8_t> m_Compressed;
    IDecompressor* m_Decompressor;
    bool m_SingleChunk = false;
};
