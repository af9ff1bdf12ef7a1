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

namespace
{
// Keys are NUL-terminated, and a name may hold zero bytes: such a name (and, to keep keys
// distinct, one holding the escape byte) is keyed with 0 as 1,1 and 1 as 1,2.
constexpr char kEscape = '\1';

bool IsEscaped(char c) { return c == '\0' || c == kEscape; }

bool NeedsEscape(core::string_ref name)
{
    return !name.empty() && (std::memchr(name.data(), '\0', name.size()) != nullptr || std::memchr(name.data(), kEscape, name.size()) != nullptr);
}

size_t EscapedSize(core::string_ref name)
{
    size_t size = name.size();
    for (const char c : name)
        size += IsEscaped(c);
    return size;
}

// Writes EscapedSize(name) bytes.
void WriteEscaped(core::string_ref name, char* key)
{
    for (const char c : name)
    {
        if (IsEscaped(c))
        {
            *key++ = kEscape;
            *key++ = c == '\0' ? '\1' : '\2';
        }
        else
            *key++ = c;
    }
}
} // namespace

uint32_t KeywordNameTable::Find(core::string_ref name) const
{
    // Short names stay in the string's own storage.
    core::string key(MemLabelId::String);
    if (NeedsEscape(name))
    {
        key.resize(EscapedSize(name));
        WriteEscaped(name, key.begin());
    }
    else
        key = name;
    const auto found = m_Table.find(key.c_str());
    return found == m_Table.end() ? kNotFound : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(found->value));
}

void KeywordNameTable::Insert(core::string_ref name, uint32_t index)
{
    const bool escape = NeedsEscape(name);
    const size_t size = escape ? EscapedSize(name) : name.size();
    char* key = static_cast<char*>(VISTREL_MALLOC_ALIGNED(m_Table.label(), size + 1, 1));
    if (escape)
        WriteEscaped(name, key);
    else if (size != 0)
        std::memcpy(key, name.data(), size);
    key[size] = '\0';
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
