#include "core/strings/IndexFreeList.h"

IndexFreeList::IndexFreeList(MemLabelId label) : m_Entries(label), m_Head(1)
{
    m_Entries.push_back(kIndexMask);
}

uint32_t IndexFreeList::AllocateHandle()
{
    const uint32_t index = m_Head;
    // Head 0 marks a full list: the index after the last 24-bit one wraps to the reserved 0.
    if (index == 0)
        return 0;
    if (index == m_Entries.size())
        m_Entries.push_back((index + 1) & kIndexMask);
    const uint32_t entry = m_Entries[index];
    m_Head = entry & kIndexMask;
    const uint32_t generation = ((entry >> 24) + 1) & 0xFF;
    m_Entries[index] = generation << 24 | index;
    return index | generation << 24;
}

void IndexFreeList::Free(uint32_t index)
{
    // Only an index in use holds itself: the reserved 0, a free one, or one
    // never handed out would break the chain of free indices.
    if (index >= m_Entries.size() || (m_Entries[index] & kIndexMask) != index)
        return;
    m_Entries[index] = (m_Entries[index] & ~kIndexMask) | m_Head;
    m_Head = index;
}
