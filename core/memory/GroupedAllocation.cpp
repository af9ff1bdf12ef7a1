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

bool GroupedAllocation::Append(uintptr_t destination, int32_t parent, size_t size, size_t copyBytes, size_t alignment)
{
    if (m_EntryCount == kMaxEntries)
    {
        // A silent 65th entry would write past the table and leave its slot unfilled.
        LogFormat(kLogError, "GroupedAllocation holds at most %d arrays; the allocation is refused.", kMaxEntries);
        m_Refused = true;
        return false;
    }
    const uint64_t offset = (m_TotalSize + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    m_Entries[m_EntryCount] = Entry { destination, parent, offset, copyBytes };
    m_TotalSize = offset + size;
    m_BlockAlignment = ((m_BlockAlignment - 1) | (alignment - 1)) + 1;
    ++m_EntryCount;
    return true;
}

bool GroupedAllocation::AddArray(uintptr_t destination, int32_t parent, size_t elementSize, size_t count, size_t alignment)
{
    return Append(destination, parent, elementSize * count, 0, alignment);
}

bool GroupedAllocation::AddResizedArray(void* slot, size_t elementSize, size_t newCount, size_t oldCount, size_t alignment)
{
    return Append(reinterpret_cast<uintptr_t>(slot), kNoParent, elementSize * newCount, elementSize * std::min(newCount, oldCount),
                  alignment);
}

void GroupedAllocation::AlignTo64()
{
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
