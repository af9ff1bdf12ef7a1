#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"

// Lays several arrays out in one block and allocates it once. Each array names the pointer
// (its slot) that receives its address: a fixed address (parent -1), or a pointer field at a
// byte offset inside an array added earlier (usually a header that is entry 0). The owner
// frees the whole block through the pointer of the entry at offset 0. A resized array also
// carries over the start of the array its slot pointed to before; the old block stays the
// caller's to free.
class GroupedAllocation
{
public:
    static constexpr int kMaxEntries = 64;
    static constexpr int32_t kNoParent = -1;

    GroupedAllocation() { Reset(); }

    void Reset();
    // Refuses (logs, returns false) an entry beyond the 64th, or one whose bytes do not fit in
    // 64 bits; the allocation then fails as a whole.
    bool AddArray(uintptr_t destination, int32_t parent, size_t elementSize, size_t count, size_t alignment);
    bool AddArray(void* slot, size_t elementSize, size_t count, size_t alignment)
    {
        return AddArray(reinterpret_cast<uintptr_t>(slot), kNoParent, elementSize, count, alignment);
    }
    bool AddResizedArray(void* slot, size_t elementSize, size_t newCount, size_t oldCount, size_t alignment);
    void AlignTo64();
    // Allocates the block and fills every slot; returns the block, or null when an entry was
    // refused (nothing is allocated and no slot changes).
    void* Allocate(MemLabelId label, bool skipZeroFill);

    uint64_t GetTotalSize() const { return m_TotalSize; }
    uint64_t GetBlockAlignment() const { return m_BlockAlignment; }
    uint64_t GetEntryCount() const { return m_EntryCount; }
    uint64_t GetOffset(int entry) const { return m_Entries[entry].offset; }

private:
    struct Entry
    {
        uintptr_t destination;
        int32_t parent;
        uint64_t offset;
        uint64_t copyBytes;
    };

    bool Append(uintptr_t destination, int32_t parent, size_t elementSize, size_t count, size_t copyBytes, size_t alignment);
    bool Refuse(const char* reason);

    uint64_t m_TotalSize;
    uint64_t m_EntryCount;
    uint64_t m_BlockAlignment;
    bool m_Refused;
    Entry m_Entries[kMaxEntries];
};
