/*
 * Collects text in a linked list of equally sized chunks and joins them on request. Append fills
 * the last chunk before AddChunk links another, so text already stored never moves. The running
 * total lets ToString reserve the result once, and the chunks stay intact for further appends.
 */
#include "core/strings/StringBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/memory/MemoryManager.h"

// The characters follow this header in the same allocation, so this + 1 is their first byte and
// one free releases both.
struct StringBuilder::Chunk
{
    Chunk* next;
    size_t used;
    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* Bytes() const { return reinterpret_cast<const char*>(this + 1); }
};

namespace
{
constexpr size_t kChunkAlignment = 16;
}

// A chunk holds at least 1 byte; with 0, Append would copy nothing each round and never finish.
StringBuilder::StringBuilder(MemLabelId label, size_t chunkSize)
    : m_Label(label)
    , m_ChunkSize(std::max<size_t>(chunkSize, 1))
{
}

StringBuilder::~StringBuilder()
{
    for (Chunk* chunk = m_First; chunk != nullptr;)
    {
        Chunk* next = chunk->next;
        VISTREL_FREE(m_Label, chunk);
        chunk = next;
    }
}

StringBuilder::Chunk* StringBuilder::AddChunk()
{
    // A wrapped sum would give a block smaller than the bytes copied into it.
    size_t bytes = 0;
    if (__builtin_add_overflow(sizeof(Chunk), m_ChunkSize, &bytes))
    {
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
        bytes = SIZE_MAX;
    }
    void* memory = VISTREL_MALLOC_ALIGNED(m_Label, bytes, kChunkAlignment);
    Chunk* chunk = new (memory) Chunk{ nullptr, 0 };
    if (m_Last != nullptr)
        m_Last->next = chunk;
    else
        m_First = chunk;
    m_Last = chunk;
    return chunk;
}

void StringBuilder::Append(const char* text, size_t length)
{
    while (length != 0)
    {
        Chunk* chunk = (m_Last != nullptr && m_Last->used < m_ChunkSize) ? m_Last : AddChunk();
        // With 4-byte chunks, 10 characters are stored as 4, 4 and 2, and the next append starts
        // with the 2 bytes left.
        const size_t take = std::min(length, m_ChunkSize - chunk->used);
        std::memcpy(chunk->Bytes() + chunk->used, text, take);
        chunk->used += take;
        m_Length += take;
        text += take;
        length -= take;
    }
}

size_t StringBuilder::GetChunkCount() const
{
    size_t count = 0;
    for (const Chunk* chunk = m_First; chunk != nullptr; chunk = chunk->next)
        ++count;
    return count;
}

core::string StringBuilder::ToString(MemLabelId label) const
{
    core::string result(label);
    result.reserve(m_Length);
    for (const Chunk* chunk = m_First; chunk != nullptr; chunk = chunk->next)
        result.append(chunk->Bytes(), chunk->used);
    return result;
}
