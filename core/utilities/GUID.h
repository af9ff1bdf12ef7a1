#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/String.h"

// Four 32-bit words. Text form: 32 lower-case hexadecimal digits, word 0
// first, each word written least significant digit first.
struct GUID
{
    uint32_t data[4] = { 0, 0, 0, 0 };
    bool operator==(const GUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] && data[3] == other.data[3];
    }
};

// A new random (version 4) UUID in its byte order; false when the system gave no random bytes.
bool CreateGUID(GUID& out);
core::string GUIDToString(const GUID& guid, MemLabelId label = MemLabelIdentifier::String);
uint32_t HashOfGUID(const GUID& guid);

// Fills `size` bytes from the system's random source, across interrupted and short reads; false when it cannot.
bool ReadSystemRandomBytes(void* buffer, size_t size);
