#include "graphics/shaders/PerDrawLayout.h"

#include "graphics/shaders/GpuProgramParamBlock.h"

int32_t PerDrawLayout::GetDataSize(uint32_t mask) const
{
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
    if (m_BufferSize != 0)
    {
        if (byteSize != m_BufferSize)
            SetReason(kPerDrawBufferSizeMismatch, "");
        return;
    }
    m_BufferSize = byteSize > 0 ? byteSize : 0;
    m_Cells.clear();
    m_Cells.resize_initialized(size_t(m_BufferSize), Cell{kFree, kFree});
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
    const int64_t length = int64_t(known.rowCount) * (half ? 8 : 16);
    if (p.offset < 0 || p.offset + length > m_BufferSize)
        return SetReason(kPerDrawPastBufferEnd, name);
    for (int64_t byte = p.offset; byte < p.offset + length; ++byte)
    {
        Cell& cell = m_Cells[size_t(byte)];
        if (cell.block == kFree)
            cell = Cell{uint8_t(block), uint8_t(entry)};
        else if (cell.block != block)
            return SetReason(kPerDrawBlockOverlap, name);
    }
}

void PerDrawLayoutCheck::Finish()
{
    if (m_HalfCount > 0 && m_FullCount > 0)
        return SetReason(kPerDrawMixedPrecision, "ZerozaPerDraw");
    const bool half = m_HalfCount > 0;
    for (int32_t byte = 0; byte < m_BufferSize; ++byte)
    {
        const Cell cell = m_Cells[size_t(byte)];
        if (cell.block == kFree || m_BlockOffsets[cell.block] != -1)
            continue;
        const int32_t size = GetPerDrawBlockSize(cell.block, half);
        const int32_t start = byte - GetPerDrawEntryOffset(cell.block, cell.entry, half);
        bool fits = start >= 0 && start + size <= m_BufferSize;
        for (int32_t b = start; fits && b < start + size; ++b)
            fits = m_Cells[size_t(b)].block == kFree || m_Cells[size_t(b)].block == cell.block;
        if (!fits)
            return SetReason(kPerDrawBlockOverlap, "ZerozaPerDraw");
        m_BlockMask |= 1u << cell.block;
        m_BlockOffsets[cell.block] = start;
        m_BlockSizes[cell.block] = size;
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
