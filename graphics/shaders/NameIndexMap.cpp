/*
 * Maps names to indices in an array sorted by name, which both methods search by bisection. Insert
 * stores an index the caller brings, while GetOrAddIndex makes up the next one for a new name.
 */
#include "graphics/shaders/NameIndexMap.h"

#include <algorithm>

namespace
{
bool NameBefore(const NameIndexMap::Entry& entry, const core::string& key)
{
    return entry.first < key;
}
} // namespace

void NameIndexMap::Insert(const core::string& name, int32_t index)
{
    // Stored maps come sorted: appending is the common case.
    if (m_Entries.empty() || m_Entries.back().first < name)
    {
        m_Entries.push_back({name, index});
        return;
    }
    auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), name, NameBefore);
    if (at != m_Entries.end() && at->first == name)
        return;
    m_Entries.insert(at, {name, index});
}

int32_t NameIndexMap::GetOrAddIndex(const core::string& name)
{
    auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), name, NameBefore);
    if (at != m_Entries.end() && at->first == name)
        return at->second;
    // Indices follow arrival, not position: adding b, then a to an empty map gives b 0 and a 1.
    const int32_t index = static_cast<int32_t>(m_Entries.size());
    m_Entries.insert(at, {name, index});
    return index;
}
