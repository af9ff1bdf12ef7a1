#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

// Decodes one block whose stored bytes arrive in pieces (a download, a stream
// being fed). LZMA output grows as pieces arrive; an LZ4 block is decoded once
// its last byte is in. Stored blocks are copied through.
class StreamedBlockDecoder
{
public:
    StreamedBlockDecoder();
    ~StreamedBlockDecoder();
    StreamedBlockDecoder(const StreamedBlockDecoder&) = delete;
    StreamedBlockDecoder& operator=(const StreamedBlockDecoder&) = delete;

    // Starts a block of `compression` stored in `storedSize` bytes that decodes to
    // `uncompressedSize` bytes at `destination`.
    bool Begin(int compression, uint32_t storedSize, void* destination, uint32_t uncompressedSize);
    // False on corrupt data or more bytes than the block holds; the decoder then stays failed.
    bool Feed(const void* data, size_t size);
    size_t Produced() const { return m_Produced; }
    // Every stored byte was fed and the output is full.
    bool IsComplete() const { return !m_Failed && m_Fed == m_StoredSize && m_Produced == m_UncompressedSize; }

private:
    bool Fail();
    void EndLzma();

    int m_Compression = 0;
    uint32_t m_StoredSize = 0;
    uint32_t m_UncompressedSize = 0;
    uint8_t* m_Destination = nullptr;
    size_t m_Fed = 0;
    size_t m_Produced = 0;
    bool m_Failed = false;
    // LZ4: the stored bytes until complete. LZMA: the 5 property bytes until the decoder starts.
    dynamic_array<uint8_t> m_Pending;
    struct LzmaState;
    LzmaState* m_Lzma = nullptr;
};
