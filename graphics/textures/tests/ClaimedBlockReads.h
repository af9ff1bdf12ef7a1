#pragma once
// Stored forms whose blocks claim bytes that never arrive, and their reads.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/tests/FirstBlockOnlySource.h"
#include "objects/types/ObjectTransfer.h"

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
