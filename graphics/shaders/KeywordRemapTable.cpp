/*
 * Build matches keywords by name once, so that Apply needs only an index lookup per set bit. The
 * table is a snapshot: keywords added to either space later are not covered until Build runs
 * again.
 */
#include "graphics/shaders/KeywordRemapTable.h"

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"

void KeywordRemapTable::Build(const LocalKeywordSpace& source, const LocalKeywordSpace& target)
{
    m_Entries.clear();
    m_Entries.reserve(source.GetKeywordCount());
    for (const core::string& name : source.GetKeywordNames())
        m_Entries.push_back(target.FindKeyword(name));
    m_TargetKeywordCount = target.GetKeywordCount();
}

void KeywordRemapTable::Apply(const LocalKeywordState& source, LocalKeywordState& destination) const
{
    destination.Resize(m_TargetKeywordCount);
    LocalKeywordState::BitIterator bits(source);
    // Source bits beyond the table have no entry and are skipped.
    for (uint16_t index = bits.Next(); index != kInvalidLocalKeyword && index < m_Entries.size(); index = bits.Next())
    {
        if (m_Entries[index] != kInvalidLocalKeyword)
            destination.Enable(m_Entries[index]);
    }
}
