#pragma once

#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

// The names a pass's programs use, each with the index parameters and keyword
// lists refer to it by; kept sorted by name.
class NameIndexMap
{
public:
    using Entry = std::pair<core::string, int32_t>;

    // A name already present keeps its first index.
    void Insert(const core::string& name, int32_t index);
    // The index of `name`; a new name takes the number of names already held.
    int32_t GetOrAddIndex(const core::string& name);
    void Clear() { m_Entries.clear(); }
    const dynamic_array<Entry>& Entries() const { return m_Entries; }

private:
    dynamic_array<Entry> m_Entries;
};
