#include "core/memory/GroupedAllocation.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

void GroupedAllocation::Reset()
{
    m_TotalSize = 0;
    m_EntryCount = 0;
    m_BlockAlignment = 4;
    m_Refused = false;
}

bool GroupedAllocation::Refuse(const char* reason)
{
    LogFormat(kLogError, "GroupedAllocation %s; the allocation is refused.", reason);
    m_Refused = true;
    return false;
}

bool GroupedAllocation::Append(uintptr_t destination, int32_t parent, size_t elementSize, size_t count, size_t copyBytes, size_t alignment)
{
    // A silent 65th entry would write past the table and leave its slot unfilled.
    if (m_EntryCount == kMaxEntries)
        return Refuse("holds at most 64 arrays");
    // A size that wraps would lay the arrays out in a block too small for them.
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t total = 0;
    if (__builtin_mul_overflow(uint64_t{elementSize}, uint64_t{count}, &size) ||
        __builtin_add_overflow(m_TotalSize, uint64_t{alignment - 1}, &offset) ||
        __builtin_add_overflow(offset & ~static_cast<uint64_t>(alignment - 1), size, &total))
        return Refuse("cannot lay out an array that large");
    offset &= ~static_cast<uint64_t>(alignment - 1);
    m_Entries[m_EntryCount] = Entry { destination, parent, offset, copyBytes };
    m_TotalSize = total;
    m_BlockAlignment = ((m_BlockAlignment - 1) | (alignment - 1)) + 1;
    ++m_EntryCount;
    return true;
}

bool GroupedAllocation::AddArray(uintptr_t destination, int32_t parent, size_t elementSize, size_t count, size_t alignment)
{
    return Append(destination, parent, elementSize, count, 0, alignment);
}

bool GroupedAllocation::AddResizedArray(void* slot, size_t elementSize, size_t newCount, size_t oldCount, size_t alignment)
{
    // The copy is at most the new array, so it cannot wrap where the array does not.
    return Append(reinterpret_cast<uintptr_t>(slot), kNoParent, elementSize, newCount, elementSize * std::min(newCount, oldCount),
                  alignment);
}

void GroupedAllocation::AlignTo64()
{
    if (m_TotalSize > UINT64_MAX - 63)
    {
        Refuse("cannot lay out an array that large");
        return;
    }
    m_TotalSize = (m_TotalSize + 63) & ~static_cast<uint64_t>(63);
    m_BlockAlignment = std::max<uint64_t>(m_BlockAlignment, 64);
}

void* GroupedAllocation::Allocate(MemLabelId label, bool skipZeroFill)
{
    if (m_Refused)
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(label, m_TotalSize, m_BlockAlignment));
    if (!skipZeroFill)
        std::memset(block, 0, m_TotalSize);
    for (uint64_t i = 0; i < m_EntryCount; ++i)
    {
        const Entry& entry = m_Entries[i];
        void** slot = entry.parent == kNoParent ? reinterpret_cast<void**>(entry.destination)
                                                : reinterpret_cast<void**>(block + m_Entries[entry.parent].offset + entry.destination);
        if (entry.copyBytes != 0)
            std::memcpy(block + entry.offset, *slot, entry.copyBytes);
        *slot = block + entry.offset;
    }
    return block;
}
