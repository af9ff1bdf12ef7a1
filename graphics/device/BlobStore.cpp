#include "graphics/device/BlobStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "files/archives/Decompressor.h"

namespace
{
// LZ4 writes at most 255 bytes per input byte, plus the literals of the last sequence.
uint64_t LargestLz4Output(uint64_t compressedSize)
{
    return compressedSize * 255 + 16;
}

// Adds the length bytes that follow a nibble of 15: each adds its value, 255 continues.
bool AddLengthBytes(const uint8_t*& cursor, const uint8_t* end, uint64_t& length)
{
    uint8_t byte = 255;
    while (byte == 255)
    {
        if (cursor == end)
            return false;
        byte = *cursor++;
        length += byte;
    }
    return true;
}

// What one raw LZ4 block writes, from its sequence headers alone, so that a
// declared length its bytes do not back is refused before it is allocated.
// False when the block is cut short or writes more than `limit`; the decoder
// still checks everything else.
bool Lz4BlockOutputLength(const uint8_t* block, uint64_t size, uint64_t limit, uint64_t& outLength)
{
    const uint8_t* cursor = block;
    const uint8_t* const end = block + size;
    uint64_t total = 0;
    while (cursor != end)
    {
        const uint8_t token = *cursor++;
        uint64_t literals = token >> 4;
        if (literals == 15 && !AddLengthBytes(cursor, end, literals))
            return false;
        if (literals > uint64_t(end - cursor))
            return false;
        cursor += literals;
        total += literals;
        // The last sequence has literals only.
        if (cursor == end)
            break;
        if (end - cursor < 2)
            return false;
        cursor += 2;
        uint64_t match = token & 15;
        if (match == 15 && !AddLengthBytes(cursor, end, match))
            return false;
        total += match + 4;
        if (total > limit)
            return false;
    }
    if (total > limit)
        return false;
    outLength = total;
    return true;
}

uint32_t ReadWord(const uint8_t* bytes, uint64_t wordIndex)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes + wordIndex * 4, sizeof(value));
    return value;
}

// A writer stores each chunk's compressed bytes once. Chunks naming the same
// bytes would each be decompressed in full: a few list entries could then
// multiply one small blob into gigabytes.
bool ChunksShareCompressedBytes(uint64_t blobSize, const dynamic_array<uint32_t>& offsets, const dynamic_array<uint32_t>& compressedSizes,
                                const dynamic_array<uint32_t>& decompressedSizes)
{
    dynamic_array<std::pair<uint64_t, uint64_t>> ranges(MemLabelId::TempAlloc);
    ranges.reserve(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
    {
        // Empty chunks and those outside the blob decompress nothing.
        const uint64_t end = uint64_t(offsets[i]) + compressedSizes[i];
        if (compressedSizes[i] != 0 && decompressedSizes[i] != 0 && end <= blobSize)
            ranges.push_back({offsets[i], end});
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
    {
        if (ranges[i].first < ranges[i - 1].second)
            return true;
    }
    return false;
}
} // namespace

BlobStore::BlobStore(MemLabelId label)
    : m_Label(label), m_Chunks(label), m_Offsets(label), m_CompressedSizes(label), m_DecompressedSizes(label), m_Compressed(label),
      m_Decompressor(CreateDecompressor(kCompressionLz4HC, label))
{
}

BlobStore::~BlobStore()
{
    VISTREL_DELETE(m_Decompressor, m_Label);
}

bool BlobStore::Setup(dynamic_array<uint8_t> compressed, const dynamic_array<uint32_t>& offsets,
                      const dynamic_array<uint32_t>& compressedSizes, const dynamic_array<uint32_t>& decompressedSizes,
                      bool singleChunk)
{
    m_Chunks.clear();
    m_SingleChunk = singleChunk;
    if (offsets.size() != compressedSizes.size() || offsets.size() != decompressedSizes.size())
    {
        LogFormat(kLogError, "Shader blob refused: %zu chunk offsets, %zu compressed and %zu decompressed lengths.", offsets.size(),
                  compressedSizes.size(), decompressedSizes.size());
        m_Offsets.clear(), m_CompressedSizes.clear(), m_DecompressedSizes.clear(), m_Compressed.clear();
        return false;
    }
    if (ChunksShareCompressedBytes(compressed.size(), offsets, compressedSizes, decompressedSizes))
    {
        LogFormat(kLogError, "Shader blob refused: %zu chunks, some sharing the same compressed bytes.", offsets.size());
        m_Offsets.clear(), m_CompressedSizes.clear(), m_DecompressedSizes.clear(), m_Compressed.clear();
        return false;
    }
    m_Compressed = std::move(compressed);
    m_Offsets = offsets;
    m_CompressedSizes = compressedSizes;
    m_DecompressedSizes = decompressedSizes;
    m_Chunks.resize(offsets.size());
    for (size_t i = 0; i < m_Chunks.size(); ++i)
    {
        m_Chunks[i].set_memory_label(m_Label);
        DecompressChunk(i);
    }
    return true;
}

void BlobStore::DecompressChunk(size_t index)
{
    const uint64_t offset = m_Offsets[index];
    const uint64_t compressedSize = m_CompressedSizes[index];
    const uint64_t decompressedSize = m_DecompressedSizes[index];
    if (decompressedSize == 0 || compressedSize == 0)
        return;
    if (offset + compressedSize > m_Compressed.size())
    {
        LogFormat(kLogError, "Shader blob chunk %zu (bytes %llu to %llu) lies outside the blob of %zu bytes; it stays empty.", index,
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset + compressedSize), m_Compressed.size());
        return;
    }
    if (decompressedSize > LargestLz4Output(compressedSize))
    {
        LogFormat(kLogError, "Shader blob chunk %zu declares %llu bytes from %llu compressed bytes; it stays empty.", index,
                  static_cast<unsigned long long>(decompressedSize), static_cast<unsigned long long>(compressedSize));
        return;
    }
    uint64_t blockLength = 0;
    if (!Lz4BlockOutputLength(m_Compressed.data() + offset, compressedSize, decompressedSize, blockLength) || blockLength != decompressedSize)
    {
        LogFormat(kLogError, "Shader blob chunk %zu does not decompress to its %llu bytes; it stays empty.", index,
                  static_cast<unsigned long long>(decompressedSize));
        return;
    }
    dynamic_array<uint8_t>& chunk = m_Chunks[index];
    chunk.resize_uninitialized(decompressedSize, true);
    size_t consumed = compressedSize;
    size_t produced = decompressedSize;
    // A short or failed decode must not leave unwritten bytes for the program compiler.
    if (m_Decompressor == nullptr || !m_Decompressor->Decompress(m_Compressed.data() + offset, &consumed, chunk.data(), &produced) ||
        produced != decompressedSize)
    {
        LogFormat(kLogError, "Shader blob chunk %zu does not decompress to its %llu bytes; it stays empty.", index,
                  static_cast<unsigned long long>(decompressedSize));
        chunk.clear();
    }
}

bool BlobStore::FindEntry(uint32_t index, const uint8_t*& outData, uint32_t& outSize) const
{
    outData = nullptr;
    outSize = 0;
    if (m_Chunks.empty() || m_Chunks[0].size() < 4)
        return false;
    const dynamic_array<uint8_t>& table = m_Chunks[0];
    const uint32_t entryCount = ReadWord(table.data(), 0);
    if (index >= entryCount)
        return false;
    const uint64_t stride = m_SingleChunk ? 2 : 3;
    // The whole table must lie in chunk 0, not just the entry asked for.
    if ((1 + entryCount * stride) * 4 > table.size())
        return false;
    const uint64_t entry = 1 + index * stride;
    const uint32_t offset = ReadWord(table.data(), entry);
    const uint32_t size = ReadWord(table.data(), entry + 1);
    const uint32_t chunkIndex = m_SingleChunk ? 0 : ReadWord(table.data(), entry + 2);
    if (chunkIndex >= m_Chunks.size())
        return false;
    const dynamic_array<uint8_t>& chunk = m_Chunks[chunkIndex];
    if (offset >= chunk.size() || static_cast<uint64_t>(offset) + size > chunk.size())
        return false;
    outData = chunk.data() + offset;
    outSize = size;
    return true;
}
