#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

// Small integer indices for slot tables, reused last in, first out. Each index
// carries an 8-bit generation that changes every time it is handed out. Index 0
// is never handed out: with every 24-bit index in use, allocation returns 0.
class IndexFreeList
{
public:
    explicit IndexFreeList(MemLabelId label = MemLabelId::DynamicArray);

    uint32_t Allocate() { return AllocateHandle() & kIndexMask; }
    // index | generation << 24.
    uint32_t AllocateHandle();
    // An index not in use is left alone.
    void Free(uint32_t index);
    void Destroy() { m_Entries.clear_dealloc(); }

    static constexpr uint32_t kIndexMask = 0x00FFFFFF;

private:
    // Bits 0-23: the index itself while in use, else the next free index; bits 24-31: generation.
    dynamic_array<uint32_t> m_Entries;
    uint32_t m_Head;
};
