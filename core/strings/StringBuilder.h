#pragma once

#include <cstddef>

#include "core/memory/MemLabelId.h"
#include "core/strings/String.h"

// Text built from many small appends without moving what is already written:
// bytes fill fixed-size chunks, and a full chunk is followed by a new one.
class StringBuilder
{
public:
    explicit StringBuilder(MemLabelId label, size_t chunkSize = 512);
    ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    void Append(const char* text, size_t length);
    void Append(core::string_ref text) { Append(text.data(), text.size()); }

    size_t GetLength() const { return m_Length; }
    size_t GetChunkCount() const;
    // The whole text in one engine string under `label`.
    core::string ToString(MemLabelId label) const;

private:
    struct Chunk;
    Chunk* AddChunk();

    MemLabelId m_Label;
    size_t m_ChunkSize;
    Chunk* m_First = nullptr;
    Chunk* m_Last = nullptr;
    size_t m_Length = 0;
};
