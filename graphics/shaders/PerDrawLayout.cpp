/*
 * Checks that the programs sharing one per-draw buffer agree on where its blocks of properties
 * lie, and turns their declarations into a layout. BeginBuffer fixes the size, AddProperty records
 * which bytes a property claims for its block, Finish derives whole-block positions from those
 * claims, and StoreLayout copies the result out. The steps share the claimed ranges and one reason
 * field: once a reason is set, AddProperty does nothing more, while BeginBuffer and Finish still
 * run and may replace it.
 */
#include "graphics/shaders/PerDrawLayout.h"

#include <algorithm>

#include "graphics/shaders/GpuProgramParamBlock.h"

int32_t PerDrawLayout::GetDataSize(uint32_t mask) const
{
    // Blocks need not be packed or in offset order, so the largest end is kept, not a sum: blocks
    // at 0 with size 64 and at 96 with size 32 give 128.
    int32_t size = 0;
    for (int32_t b = 0; b < kPerDrawBlockCount; ++b)
        if ((mask & blockMask & (1u << b)) != 0 && blockOffsets[b] + blockSizes[b] > size)
            size = blockOffsets[b] + blockSizes[b];
    return size;
}

PerDrawLayoutCheck::PerDrawLayoutCheck(MemLabelId label) : m_Name(label) {}

void PerDrawLayoutCheck::SetReason(int32_t reason, const char* name)
{
    m_Reason = reason;
    m_Name = name;
}

void PerDrawLayoutCheck::BeginBuffer(int32_t byteSize)
{
    // Zero stands for no size yet. A first size of 0 or less is stored as 0, so the next call
    // starts again; after a positive size, later programs must declare the same one and add to the
    // ranges already collected.
    if (m_BufferSize != 0)
    {
        if (byteSize != m_BufferSize)
            SetReason(kPerDrawBufferSizeMismatch, "");
        return;
    }
    m_BufferSize = byteSize > 0 ? byteSize : 0;
    m_Ranges.clear();
}

int64_t PerDrawLayoutCheck::FirstForeignByte(int32_t block, int64_t start, int64_t end) const
{
    int64_t first = end;
    // If another block owns [64, 80), asking about [48, 112) gives 64, and asking about [70, 112)
    // gives 70, because a range that began earlier is cut to start.
    for (const OwnedRange& range : m_Ranges)
        if (range.block != block && range.start < end && range.end > start)
            first = std::min(first, std::max(range.start, start));
    return first;
}

void PerDrawLayoutCheck::AddProperty(const GpuProgramValueEntry& p)
{
    if (m_Reason != kPerDrawLayoutOK)
        return;
    const char* name = p.name.GetName();
    if (p.dataType != kGpuDataFloat && p.dataType != kGpuDataHalf)
        return SetReason(kPerDrawBadValueType, name);
    if (p.columns < 3)
        return SetReason(kPerDrawTooFewColumns, name);
    int32_t block = 0, entry = 0;
    if (!FindBuiltinPerDrawProperty(p.name, block, entry))
        return SetReason(kPerDrawNotInTable, name);
    const BuiltinPerDrawProperty& known = BuiltinPerDrawBlockTable[block].properties[entry];
    const bool half = p.dataType == kGpuDataHalf;
    if (half && !known.halfCapable)
        return SetReason(kPerDrawNotHalfCapable, name);
    // Counted before the alignment check: the finishing step reads the counts even after a reason.
    if (known.halfCapable)
        ++(half ? m_HalfCount : m_FullCount);
    if (half ? p.offset % 8 != 0 : p.offset % 16 != 0)
        return SetReason(half ? kPerDrawHalfMisaligned : kPerDrawFullMisaligned, name);
    const int64_t start = p.offset;
    const int64_t end = start + int64_t(known.rowCount) * (half ? 8 : 16);
    if (start < 0 || end > m_BufferSize)
        return SetReason(kPerDrawPastBufferEnd, name);
    // A conflicting property still claims the bytes before the conflict.
    const int64_t claimed = FirstForeignByte(block, start, end);
    const bool alreadyKept = std::any_of(m_Ranges.begin(), m_Ranges.end(), [&](const OwnedRange& range) {
        return range.start == start && range.end == claimed && range.block == block && range.entry == entry;
    });
    if (claimed > start && !alreadyKept)
        m_Ranges.push_back(OwnedRange{start, claimed, block, entry});
    if (claimed < end)
        return SetReason(kPerDrawBlockOverlap, name);
}

void PerDrawLayoutCheck::Finish()
{
    if (m_HalfCount > 0 && m_FullCount > 0)
        return SetReason(kPerDrawMixedPrecision, "ZerozaPerDraw");
    const bool half = m_HalfCount > 0;
    // Each block's lowest byte, with the entry of the first range that starts there.
    const OwnedRange* lowest[kPerDrawBlockCount] = {};
    for (const OwnedRange& range : m_Ranges)
        if (lowest[range.block] == nullptr || range.start < lowest[range.block]->start)
            lowest[range.block] = &range;
    // Blocks are placed in the order of their lowest bytes, stopping at the first that does not fit.
    for (;;)
    {
        // An offset of -1 marks a block not placed yet. A placed one is at 0 or above, so each
        // round places one more block and the loop ends.
        const OwnedRange* next = nullptr;
        for (int32_t b = 0; b < kPerDrawBlockCount; ++b)
            if (lowest[b] != nullptr && m_BlockOffsets[b] == -1 && (next == nullptr || lowest[b]->start < next->start))
                next = lowest[b];
        if (next == nullptr)
            return;
        const int64_t size = GetPerDrawBlockSize(next->block, half);
        // Works back from the property to the start of its block: a lowest range at 80 whose entry
        // sits 64 bytes into the block puts the block at 16. The whole block must then fit,
        // including entries no program declared.
        const int64_t start = next->start - GetPerDrawEntryOffset(next->block, next->entry, half);
        const bool fits = start >= 0 && start + size <= m_BufferSize && FirstForeignByte(next->block, start, start + size) == start + size;
        if (!fits)
            return SetReason(kPerDrawBlockOverlap, "ZerozaPerDraw");
        m_BlockMask |= 1u << next->block;
        m_BlockOffsets[next->block] = int32_t(start);
        m_BlockSizes[next->block] = int32_t(size);
    }
}

void PerDrawLayoutCheck::StoreLayout(PerDrawLayout& layout) const
{
    layout.blockMask = m_BlockMask;
    layout.bufferSize = m_BufferSize;
    for (int32_t b = 0; b < kPerDrawBlockCount; ++b)
    {
        layout.blockOffsets[b] = m_BlockOffsets[b];
        layout.blockSizes[b] = m_BlockSizes[b];
    }
    layout.halfPrecision = m_HalfCount > 0;
}
