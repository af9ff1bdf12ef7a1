/*
 * Queues numeric shader properties and merges them in one pass into a sheet whose names and
 * descriptors are grouped by type. Adding writes the value bytes at once but leaves the type
 * ranges alone, and the flush moves only names and descriptors, so value offsets handed out
 * earlier stay the same. Clearing or copying the sheet empties the queue first.
 */
#include "graphics/shaders/DynamicPropertySheet.h"

#include <cstring>

#include "core/log/Log.h"

DynamicPropertySheet::DynamicPropertySheet(MemLabelId label)
    : ShaderPropertySheet(label)
    , m_PendingProperties(label)
{
}

int32_t DynamicPropertySheet::AddPendingProperty(FastPropertyName name, int32_t type, int32_t arraySize, const void* value)
{
    if (!CanDescribe(name, type, arraySize))
        return -1;
    if (type > kShaderPropertyMatrix)
    {
        LogFormat(kLogError, "Property (%s): only float, int, vector and matrix properties can be queued.", name.GetName());
        return -1;
    }
    const size_t bytes = static_cast<size_t>(arraySize) * GetShaderPropertyElementSize(type);
    const int32_t offset = AppendValueBytes(name, bytes);
    if (offset < 0)
        return -1;
    // Addressed by offset from the buffer's current start, since appending may have moved the
    // buffer.
    std::memcpy(m_ValueData.data() + offset, value, bytes);
    m_PendingProperties.push_back({ type, name, ShaderPropertyDescriptor::Make(offset, arraySize) });
    return offset;
}

// Example with types 0 and 1, boundaries 0, 2, 3 and one pending entry of each: entriesBelow is 0,
// 1, so the type 1 entry moves from 2 to 3. The new entries go to 2 and 4, and the boundaries
// become 0, 3, 5.
void DynamicPropertySheet::FlushPendingProperties()
{
    const int32_t pendingCount = static_cast<int32_t>(m_PendingProperties.size());
    if (pendingCount == 0)
        return;
    // entriesBelow[t]: pending entries of the types below t, the distance type t's range moves up.
    int32_t entriesBelow[kBoundaryCount] = {};
    for (const PendingShaderProperty& pending : m_PendingProperties)
    {
        for (int32_t t = pending.type + 1; t < kBoundaryCount; ++t)
            ++entriesBelow[t];
    }
    const int32_t oldCount = GetPropertyCount();
    m_Names.resize(oldCount + pendingCount);
    m_Descriptors.resize_uninitialized(oldCount + pendingCount);

    // Highest type first, each range from its end, so nothing is overwritten before it moved.
    for (int32_t t = kShaderPropertyTypeCount - 1; t >= 0; --t)
    {
        const int32_t shift = entriesBelow[t];
        if (shift == 0)
            continue;
        for (int32_t i = m_TypeBoundaries[t + 1] - 1; i >= m_TypeBoundaries[t]; --i)
        {
            m_Names[i + shift] = m_Names[i];
            m_Descriptors[i + shift] = m_Descriptors[i];
        }
    }
    // Each type's pending entries follow the entries its range already had, in list order.
    int32_t next[kShaderPropertyTypeCount];
    for (int32_t t = 0; t < kShaderPropertyTypeCount; ++t)
        next[t] = m_TypeBoundaries[t + 1] + entriesBelow[t];
    for (const PendingShaderProperty& pending : m_PendingProperties)
    {
        const int32_t index = next[pending.type]++;
        m_Names[index] = pending.name;
        m_Descriptors[index] = pending.descriptor;
    }
    // Only now may the boundaries change, because the moves and the insert positions above are
    // computed from the old ones.
    for (int32_t t = 1; t < kBoundaryCount; ++t)
        m_TypeBoundaries[t] += entriesBelow[t];
    m_PendingProperties.clear();
    NewLayoutVersion();
}

// A linear search; the position it returns holds only until the queue is flushed or cleared.
int32_t DynamicPropertySheet::FindPendingProperty(FastPropertyName name, int32_t type) const
{
    for (size_t i = 0; i < m_PendingProperties.size(); ++i)
    {
        if (m_PendingProperties[i].type == type && m_PendingProperties[i].name == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void DynamicPropertySheet::Clear(bool keepMemory)
{
    m_PendingProperties.clear();
    ShaderPropertySheet::Clear(keepMemory);
}

void DynamicPropertySheet::CopyProperties(const ShaderPropertySheet& source)
{
    // Tested before the queue is emptied, so copying a sheet onto itself keeps its pending
    // entries.
    if (&source == this)
        return;
    m_PendingProperties.clear();
    ShaderPropertySheet::CopyProperties(source);
}
