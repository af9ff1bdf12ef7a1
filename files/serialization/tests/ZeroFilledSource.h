#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "files/serialization/ByteCursor.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/SerializedFile.h"

// A file whose bytes past `head` read as zeros, however many its length claims:
// a large or sparse file, or an archive node of LZMA zeros that decodes to
// gigabytes from kilobytes. Counts the bytes handed out and the largest read.
class ZeroFilledSource : public CacheReaderBase
{
public:
    ZeroFilledSource(const uint8_t* head, size_t headSize, size_t length) : m_Head(head), m_HeadSize(headSize), m_Length(length) {}

    bool DirectRead(void* destination, size_t position, size_t size) override
    {
        m_LargestRead = std::max(m_LargestRead, size);
        if (position > m_Length || size > m_Length - position)
            return false;
        uint8_t* out = static_cast<uint8_t*>(destination);
        for (size_t i = 0; i < size; ++i)
            out[i] = position + i < m_HeadSize ? m_Head[position + i] : 0;
        m_Delivered += size;
        return true;
    }
    bool LockCacheBlock(size_t, const uint8_t**, const uint8_t**) override { return false; }
    void UnlockCacheBlock(size_t) override {}
    size_t GetCacheSize() const override { return 0; }
    const char* GetPathName() const override { return "zeros"; }
    size_t GetFileLength() const override { return m_Length; }
    uint64_t Delivered() const { return m_Delivered; }
    size_t LargestRead() const { return m_LargestRead; }

private:
    const uint8_t* m_Head;
    size_t m_HeadSize;
    size_t m_Length;
    uint64_t m_Delivered = 0;
    size_t m_LargestRead = 0;
};

// The header of a serialized file claiming `metadataSize` bytes of metadata, its
// data at `dataOffset` and `fileSize` bytes in all: the head of a source whose
// claimed bytes read as zeros.
inline dynamic_array<uint8_t> MakeSerializedFileHeader(uint64_t metadataSize, uint64_t dataOffset, uint64_t fileSize)
{
    dynamic_array<uint8_t> header;
    ByteAppender head(header);
    head.WriteBytes(SerializedFile::kSignature, 8);
    head.Write(SerializedFile::kFormatVersion);
    head.Write(uint32_t(0));
    head.Write(metadataSize);
    head.Write(dataOffset);
    head.Write(fileSize);
    return header;
}
