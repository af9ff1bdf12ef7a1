#include "graphics/shaders/NameIndexMap.h"

#include <algorithm>

void NameIndexMap::Insert(const core::string& name, int32_t index)
{
    // Stored maps come sorted: appending is the common case.
    if (m_Entries.empty() || m_Entries.back().first < name)
    {
        m_Entries.push_back({name, index});
        return;
    }
    auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), name,
                               [](const Entry& entry, const core::string& key) { return entry.first < key; });
    if (at != m_Entries.end() && at->first == name)
        return;
    m_Entries.insert(at, {name, index});
}
