#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

// The static buffer of the common type and field names: 109 names, each followed
// by a NUL, then the shared empty string. A serialized type-tree string offset
// with bit 31 set is a byte offset into it.
constexpr size_t kCommonStringBufferSize = 1170;
constexpr size_t kCommonEmptyStringOffset = 1169;
extern const char CommonStringBuffer[kCommonStringBufferSize];

inline bool IsCommonString(const char* text)
{
    return text >= CommonStringBuffer && text < CommonStringBuffer + kCommonStringBufferSize;
}

// 32-bit FNV-1a.
uint32_t HashFNV1a(const char* text, size_t length);

// Finds the buffer's copy of a text without a lock. Built by the start-up list
// (order -1) and destroyed by its clean-up.
class CommonStringTable
{
public:
    static constexpr uint32_t kBucketCount = 21;

    // Null, or a text in the buffer that ends at one of its terminators, is
    // returned unchanged; else the buffer's copy of the text, or null.
    const char* Find(const char* text, size_t length) const;

    static void Create();
    static void Destroy();

private:
    struct Entry
    {
        uint32_t hash;
        const char* text;
    };

    CommonStringTable();

    MemLabelId m_Label;
    dynamic_array<Entry> m_Buckets[kBucketCount];
};

// Null before creation and after destruction.
const CommonStringTable* GetCommonStringTable();
