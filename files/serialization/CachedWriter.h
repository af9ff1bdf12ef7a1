#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/serialization/CacheWriterBase.h"

// Writes through the blocks of a CacheWriterBase; values that do not fit in the
// current block go through WriteSlow.
class CachedWriter
{
public:
    void InitWrite(CacheWriterBase& cacher);
    // Completes the sink with the number of bytes written; false when it fails or a block could not be had.
    bool CompleteWriting();

    template<class T>
    void Write(const T& value)
    {
        if (static_cast<size_t>(m_CacheEnd - m_CachePosition) >= sizeof(T))
        {
            std::memcpy(m_CachePosition, &value, sizeof(T));
            m_CachePosition += sizeof(T);
        }
        else
            WriteSlow(&value, sizeof(T));
    }
    void Write(const void* source, size_t size)
    {
        if (size == 0)
            return;
        if (static_cast<size_t>(m_CacheEnd - m_CachePosition) >= size)
        {
            std::memcpy(m_CachePosition, source, size);
            m_CachePosition += size;
        }
        else
            WriteSlow(source, size);
    }
    void WriteSlow(const void* source, size_t size);

    size_t GetPosition() const { return m_BlockOffset + static_cast<size_t>(m_CachePosition - m_CacheStart); }
    bool HasError() const { return m_Error; }

private:
    bool NextBlock();

    uint8_t* m_CachePosition = nullptr;
    uint8_t* m_CacheStart = nullptr;
    uint8_t* m_CacheEnd = nullptr;
    CacheWriterBase* m_Cacher = nullptr;
    size_t m_Block = 0;
    size_t m_BlockOffset = 0;
    bool m_Error = false;
};
