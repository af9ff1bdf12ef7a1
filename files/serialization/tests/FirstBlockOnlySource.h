#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "files/serialization/CacheReaderBase.h"

// A source that claims more bytes than it hands out, as an archive node whose
// blocks do not decode: its first block (the head, zeros after it) is all there
// is, and past it every block fails to load.
class FirstBlockOnlySource : public SingleBlockCacher
{
public:
    FirstBlockOnlySource(const dynamic_array<uint8_t>& head, size_t length) : SingleBlockCacher(4096), m_Head(head), m_Length(length) {}

    bool DirectRead(void* destination, size_t position, size_t size) override
    {
        if (position > GetCacheSize() || size > GetCacheSize() - position)
            return false;
        uint8_t* out = static_cast<uint8_t*>(destination);
        for (size_t i = 0; i < size; ++i)
            out[i] = position + i < m_Head.size() ? m_Head[position + i] : 0;
        return true;
    }
    const char* GetPathName() const override { return "first block only"; }
    size_t GetFileLength() const override { return m_Length; }

private:
    const dynamic_array<uint8_t>& m_Head;
    size_t m_Length;
};
