#pragma once
// Sources and stored forms for reads whose bytes are claimed but never arrive.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "files/serialization/CacheReaderBase.h"
#include "objects/types/ObjectTransfer.h"

// A source that claims more bytes than it hands out, as an archive node whose
// blocks do not decode: past its first block every block fails to load.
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

// Makes the stored count before `marker` (the whole typeless block as written) claim
// `claimed` bytes; the length the source must then claim, 0 without the marker.
inline size_t ClaimPastTheBytes(dynamic_array<uint8_t>& bytes, const std::vector<uint8_t>& marker, uint32_t claimed)
{
    std::vector<uint8_t> stored(4);
    const uint32_t size = static_cast<uint32_t>(marker.size());
    std::memcpy(stored.data(), &size, 4);
    stored.insert(stored.end(), marker.begin(), marker.end());
    const auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
    if (at == bytes.end())
        return 0;
    std::memcpy(&*at, &claimed, 4);
    return bytes.size() - size + claimed;
}

// Reads `object` from the whole claimed length, checked against `tree` when given;
// whether the read failed.
inline bool ReadFails(Object& object, CacheReaderBase& source, size_t length, const TypeTree* tree)
{
    if (tree != nullptr)
    {
        SafeBinaryRead read;
        read.BeginReading(source, 0, length, *tree);
        object.TransferSafeBinaryRead(read);
        const bool failed = read.HasError();
        read.EndReading();
        return failed;
    }
    StreamedBinaryRead read;
    read.BeginReading(source, 0, length);
    object.TransferStreamedRead(read);
    const bool failed = read.HasError();
    read.EndReading();
    return failed;
}
