#include "graphics/shaders/KeywordNameTable.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/strings/String.h"

KeywordNameTable::KeywordNameTable(MemLabelId label, uint32_t buckets) : m_Table(label, buckets)
{
}

KeywordNameTable::~KeywordNameTable()
{
    FreeKeys();
}

uint32_t KeywordNameTable::Find(core::string_ref name) const
{
    // Keys are NUL-terminated; short names stay in the string's own storage.
    const core::string key(name.data(), name.size(), MemLabelId::String);
    const auto found = m_Table.find(key.c_str());
    return found == m_Table.end() ? kNotFound : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(found->value));
}

void KeywordNameTable::Insert(core::string_ref name, uint32_t index)
{
    char* key = static_cast<char*>(VISTREL_MALLOC_ALIGNED(m_Table.label(), name.size() + 1, 1));
    if (!name.empty())
        std::memcpy(key, name.data(), name.size());
    key[name.size()] = '\0';
    // A name already present keeps its first index.
    if (!m_Table.insert_unique(key, reinterpret_cast<void*>(static_cast<uintptr_t>(index))).second)
        VISTREL_FREE(m_Table.label(), key);
}

void KeywordNameTable::Clear()
{
    FreeKeys();
    m_Table.clear();
}

void KeywordNameTable::FreeKeys()
{
    for (auto& slot : m_Table)
        VISTREL_FREE(m_Table.label(), const_cast<char*>(slot.key));
}
