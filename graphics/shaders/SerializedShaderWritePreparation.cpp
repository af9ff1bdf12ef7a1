// Before writing a parsed form: parameter names and keyword states become the
// indices the stored form holds.
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedParameterNames.h"
#include "graphics/shaders/SerializedShader.h"

namespace
{
// The callback gets each record's index by reference and overwrites it in place. Records that
// share a name get the same index as long as they use the same table.
void AssignNameIndices(SerializedProgramParameters& parameters, NameIndexMap& table)
{
    ForEachNamedRecord(parameters, [&table](int32_t& index, const core::string& name) { index = table.GetOrAddIndex(name); });
}

// Appends without clearing, so callers empty the list first; otherwise a second preparation would
// store the indices twice.
void AppendSetBits(const LocalKeywordState& state, AlignedVector<uint16_t>& out)
{
    LocalKeywordState::BitIterator bits(state);
    for (uint16_t index = bits.Next(); index != kInvalidLocalKeyword; index = bits.Next())
        out.push_back(index);
}

void BuildKeywordIndices(SerializedSubProgram& subProgram, NameIndexMap& table)
{
    subProgram.m_KeywordIndices.clear();
    subProgram.m_KeywordIndices.reserve(subProgram.m_KeywordState.GetBitCount());
    AssignNameIndices(subProgram.m_Parameters, table);
    AppendSetBits(subProgram.m_KeywordState, subProgram.m_KeywordIndices);
}
} // namespace

void SerializedPass::BuildNameIndices()
{
    // Starting from an empty table drops names left from an earlier write; all programs visited
    // below then share the one table.
    m_NameIndices.Clear();
    for (int slot = 0; slot < kProgramSlotCount; ++slot)
    {
        // A mask of 5 visits slots 0 and 2 and leaves the rest untouched.
        if ((m_ProgramMask & (1u << slot)) == 0)
            continue;
        AssignNameIndices(m_Programs[slot].m_CommonParameters, m_NameIndices);
        for (SerializedSubProgram& subProgram : m_Programs[slot].m_SubPrograms)
            BuildKeywordIndices(subProgram, m_NameIndices);
    }
    m_SerializedKeywordStateMask.clear();
    AppendSetBits(m_KeywordState, m_SerializedKeywordStateMask);
}

void SerializedShader::PrepareForWrite(const LocalKeywordSpace& space)
{
    for (SerializedSubShader& subShader : m_SubShaders)
        for (SerializedPass& pass : subShader.m_Passes)
            pass.BuildNameIndices();
    // Names and flags are parallel lists in keyword index order. Shader preparation adds them back
    // in this order, so the order must be kept for stored keyword indices to keep their meaning.
    m_KeywordNames.clear();
    m_KeywordFlags.clear();
    const LocalKeywordState& globallyDriven = space.GetGlobalMask();
    for (uint32_t i = 0; i < space.GetKeywordCount(); ++i)
    {
        m_KeywordNames.push_back(space.GetKeywordNames()[i]);
        // The global mask can hold fewer bits than there are keywords; an index past its end
        // counts as local. Flag 1 means local only, which is the bit tested when the shader is
        // prepared.
        const bool global = i < globallyDriven.GetBitCount() && globallyDriven.IsEnabled(static_cast<uint16_t>(i));
        m_KeywordFlags.push_back(global ? 0 : 1);
    }
}
