#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

class LocalKeywordSpace;
class LocalKeywordState;

// Translates keyword states from one shader's local space to another's, as when
// a shader takes passes from a fallback: entry i is the target index of source
// keyword i, kInvalidLocalKeyword when the target lacks it.
class KeywordRemapTable
{
public:
    explicit KeywordRemapTable(MemLabelId label) : m_Entries(label), m_TargetKeywordCount(0) {}

    void Build(const LocalKeywordSpace& source, const LocalKeywordSpace& target);
    // Sets in `destination` (sized to the target's keyword count) the target bit
    // of every source bit the target has; bits already set stay set.
    void Apply(const LocalKeywordState& source, LocalKeywordState& destination) const;

    const dynamic_array<uint16_t>& GetEntries() const { return m_Entries; }
    uint64_t GetTargetKeywordCount() const { return m_TargetKeywordCount; }

private:
    dynamic_array<uint16_t> m_Entries;
    uint64_t m_TargetKeywordCount;
};
