#include "files/serialization/BlobWrite.h"

#include <algorithm>
#include <limits>

#include "core/log/Log.h"

namespace
{
    size_t RoundUp(size_t value, size_t alignment)
    {
        return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
    }
}

BlobWrite::BlobWrite(dynamic_array<uint8_t>& output, bool shareIdenticalData, BlobOffsetWidth offsetWidth)
    : m_Output(output), m_Frames(MemLabelId::TempAlloc), m_PointerFields(MemLabelId::TempAlloc), m_ShareIdenticalData(shareIdenticalData),
      m_OffsetWidth(offsetWidth)
{
}

void BlobWrite::Push(size_t size, size_t alignment)
{
    const size_t start = RoundUp(m_Output.size(), alignment);
    m_Output.resize_initialized(start + size, 0);
    m_Frames.push_back({ start, start + size, 0 });
}

void BlobWrite::Pop()
{
    m_Frames.pop_back();
}

size_t BlobWrite::AlignCursor(size_t alignment)
{
    const Frame& frame = m_Frames.back();
    return RoundUp(frame.start + frame.cursor, alignment);
}

void BlobWrite::StoreOffset(size_t fieldPosition, int64_t offset)
{
    if (m_OffsetWidth == BlobOffsetWidth::k64Bit)
    {
        std::memcpy(m_Output.data() + fieldPosition, &offset, sizeof(offset));
        return;
    }
    // A 32-bit blob cannot span more than 2 GiB; a pointer that would wrap is stored null.
    int32_t narrow = 0;
    if (offset >= std::numeric_limits<int32_t>::min() && offset <= std::numeric_limits<int32_t>::max())
        narrow = static_cast<int32_t>(offset);
    else
        LogFormat(kLogError, "Blob offset %lld does not fit a 32-bit offset pointer", static_cast<long long>(offset));
    std::memcpy(m_Output.data() + fieldPosition, &narrow, sizeof(narrow));
}

int64_t BlobWrite::LoadOffset(size_t fieldPosition) const
{
    if (m_OffsetWidth == BlobOffsetWidth::k64Bit)
    {
        int64_t offset = 0;
        std::memcpy(&offset, m_Output.data() + fieldPosition, sizeof(offset));
        return offset;
    }
    int32_t narrow = 0;
    std::memcpy(&narrow, m_Output.data() + fieldPosition, sizeof(narrow));
    return narrow;
}

size_t BlobWrite::WritePtr(bool nonNull, size_t targetAlignment)
{
    const size_t width = OffsetPtrSize();
    const size_t field = AlignCursor(width);
    StoreOffset(field, nonNull ? static_cast<int64_t>(RoundUp(m_Output.size(), targetAlignment)) - static_cast<int64_t>(field) : 0);
    m_Frames.back().cursor = field + width - m_Frames.back().start;
    if (nonNull && m_ShareIdenticalData)
        m_PointerFields.push_back(field);
    return field;
}

bool BlobWrite::PointsOutside(size_t start) const
{
    const int64_t begin = static_cast<int64_t>(start);
    const int64_t end = static_cast<int64_t>(m_Output.size());
    for (size_t field : m_PointerFields)
    {
        const int64_t target = static_cast<int64_t>(field) + LoadOffset(field);
        if (field >= start && (target < begin || target >= end))
            return true;
    }
    return false;
}

bool BlobWrite::MeetsOpenFrame(size_t start, size_t length) const
{
    return std::any_of(m_Frames.begin(), m_Frames.end(),
                       [&](const Frame& frame) { return start < frame.end && frame.start < start + length; });
}

void BlobWrite::ReduceCopy(size_t fieldPosition, size_t targetStart, size_t targetAlignment)
{
    if (!m_ShareIdenticalData || targetStart >= m_Output.size() || PointsOutside(targetStart))
        return;
    const size_t length = m_Output.size() - targetStart;
    const size_t step = targetAlignment == 0 ? 1 : targetAlignment;
    for (size_t candidate = 0; candidate + length <= targetStart; candidate += step)
    {
        // The owners' fields not written yet are zeros that would match, then change.
        if (MeetsOpenFrame(candidate, length) || std::memcmp(m_Output.data() + candidate, m_Output.data() + targetStart, length) != 0)
            continue;
        StoreOffset(fieldPosition, static_cast<int64_t>(candidate) - static_cast<int64_t>(fieldPosition));
        m_Output.resize_uninitialized(targetStart);
        m_PointerFields.erase(std::remove_if(m_PointerFields.begin(), m_PointerFields.end(), [&](size_t field) { return field >= targetStart; }),
                              m_PointerFields.end());
        return;
    }
}

void BlobSize::AddField(size_t width, size_t alignment)
{
    m_Size = RoundUp(m_Size, alignment) + width;
}

size_t BlobSize::Finish(size_t recordAlignment) const
{
    return RoundUp(m_Size, recordAlignment);
}
