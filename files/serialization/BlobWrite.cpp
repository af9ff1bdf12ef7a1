#include "files/serialization/BlobWrite.h"

namespace
{
    size_t RoundUp(size_t value, size_t alignment)
    {
        return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
    }
}

BlobWrite::BlobWrite(dynamic_array<uint8_t>& output, bool shareIdenticalData)
    : m_Output(output), m_Frames(MemLabelId::TempAlloc), m_ShareIdenticalData(shareIdenticalData)
{
}

void BlobWrite::Push(size_t size, size_t alignment)
{
    const size_t start = RoundUp(m_Output.size(), alignment);
    m_Output.resize_initialized(start + size, 0);
    m_Frames.push_back({ start, 0 });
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

size_t BlobWrite::WritePtr(bool nonNull, size_t targetAlignment)
{
    const size_t field = AlignCursor(kOffsetPtrSize);
    const int64_t offset = nonNull ? static_cast<int64_t>(RoundUp(m_Output.size(), targetAlignment)) - static_cast<int64_t>(field) : 0;
    std::memcpy(m_Output.data() + field, &offset, sizeof(offset));
    m_Frames.back().cursor = field + kOffsetPtrSize - m_Frames.back().start;
    return field;
}

void BlobWrite::ReduceCopy(size_t fieldPosition, size_t targetStart, size_t targetAlignment)
{
    if (!m_ShareIdenticalData || targetStart >= m_Output.size())
        return;
    const size_t length = m_Output.size() - targetStart;
    const size_t step = targetAlignment == 0 ? 1 : targetAlignment;
    for (size_t candidate = 0; candidate + length <= targetStart; candidate += step)
    {
        if (std::memcmp(m_Output.data() + candidate, m_Output.data() + targetStart, length) != 0)
            continue;
        const int64_t offset = static_cast<int64_t>(candidate) - static_cast<int64_t>(fieldPosition);
        std::memcpy(m_Output.data() + fieldPosition, &offset, sizeof(offset));
        m_Output.resize_uninitialized(targetStart);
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
