#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/StringRef.h"
#include "core/utilities/OpenHashTable.h"

// Keyword name to keyword index, the lookup half of a keyword space. The table
// keeps its own copy of every name as the key: the spaces' name arrays move their
// (in-place) strings whenever they grow.
class KeywordNameTable
{
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

    KeywordNameTable(MemLabelId label, uint32_t buckets);
    ~KeywordNameTable();
    KeywordNameTable(const KeywordNameTable&) = delete;
    KeywordNameTable& operator=(const KeywordNameTable&) = delete;

    uint32_t Find(core::string_ref name) const;
    // A name already in the table keeps its index.
    void Insert(core::string_ref name, uint32_t index);
    void Clear();

private:
    void FreeKeys();

    // Lookups do not change the table; its find is not marked const.
    mutable NamePointerHashMap m_Table;
};
