/*
 * Builds, searches and orders the parameter list of a stage program, and merges keyword indices
 * into a sorted set. Sorting reorders the entries in place, so pointers from a search then show
 * other entries.
 */
#include "graphics/shaders/ShaderParameterList.h"

#include <algorithm>

#include "core/threads/ReadWriteSpinLock.h"

void AddParameter(ShaderParameterList& list, const ShaderParameterEntry& entry)
{
    list.entries.push_back(entry);
    // Three kind bits can hold up to 7, but there are only five counters; the test keeps the index
    // in range.
    if (entry.GetKind() <= kShaderParameterVectorArray)
        ++list.kindCounts[entry.GetKind()];
}

const ShaderParameterEntry* FindParameter(const ShaderParameterList& list, int32_t propertyID)
{
    for (const ShaderParameterEntry& entry : list.entries)
        if (entry.propertyID == propertyID)
            return &entry;
    return nullptr;
}

void SortParameters(ShaderParameterList& list)
{
    if (list.entries.size() > 1)
        std::sort(list.entries.begin(), list.entries.end(), [](const ShaderParameterEntry& a, const ShaderParameterEntry& b) {
            return a.GetKind() != b.GetKind() ? a.GetKind() < b.GetKind() : a.GetValue() < b.GetValue();
        });
}

void MergeKeywordIndices(dynamic_array<int32_t>& sorted, const dynamic_array<int32_t>& values, ReadWriteSpinLock& ownerLock)
{
    WriteSpinLockScope lock(ownerLock);
    for (const int32_t value : values)
    {
        // Searched afresh for each value because an insert may move the storage: {2, 5} merged
        // with {5, 3} becomes {2, 3, 5}.
        auto* position = std::lower_bound(sorted.begin(), sorted.end(), value);
        if (position == sorted.end() || *position != value)
            sorted.insert(position, value);
    }
}
