// After reading a parsed form: parameter names from each pass's name table and
// keyword states from the stored keyword indices.
#include <sparsehash/dense_hash_map>

#include "core/utilities/IntegerHash.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedParameterNames.h"
#include "graphics/shaders/SerializedShader.h"

namespace
{
struct NameIndexHash
{
    size_t operator()(int32_t index) const { return HashInteger32(static_cast<uint32_t>(index)); }
};

// Doubles as the hash table's empty key, so it can be neither inserted nor looked up.
constexpr int32_t kNoNameIndex = -1;

// Index to name, for one pass.
class PassNameLookup
{
public:
    // Turns the pass's name-to-index table around. If two names share an index, the one inserted
    // first stays, as insert does not overwrite.
    explicit PassNameLookup(const NameIndexMap& names) : m_Names(32)
    {
        // dense_hash_map needs its empty key before the first insert or find.
        m_Names.set_empty_key(kNoNameIndex);
        for (const NameIndexMap::Entry& entry : names.Entries())
        {
            // -1 is the table's empty key and means "no name" in records anyway.
            if (entry.second != kNoNameIndex)
                m_Names.insert({entry.second, entry.first});
        }
    }

    // Null for -1 and for indices past the table.
    const core::string* Find(int32_t index) const
    {
        // Looking up the empty key is not allowed in dense_hash_map, so it is answered here.
        if (index == kNoNameIndex)
            return nullptr;
        auto found = m_Names.find(index);
        // The pointer leads into the table, so it must not outlive this object.
        return found == m_Names.end() ? nullptr : &found->second;
    }

private:
    google::dense_hash_map<int32_t, core::string, NameIndexHash> m_Names;
};

// A record whose index is not in the table keeps the name it had.
void RestoreNames(SerializedProgramParameters& parameters, const PassNameLookup& names)
{
    ForEachNamedRecord(parameters, [&names](int32_t index, core::string& name) {
        if (const core::string* found = names.Find(index))
            name = *found;
    });
}

// Positions past the name list name nothing; the space ignores the invalid index.
void EnableStoredKeywords(const dynamic_array<uint16_t>& stored, const dynamic_array<uint16_t>& localOfStored,
                          const LocalKeywordSpace& space, LocalKeywordState& state)
{
    // With localOfStored {0, 1, 0, 2}, stored position 3 enables keyword 2, while position 4 is
    // past the end and gives the invalid index.
    for (uint16_t position : stored)
        space.EnableKeyword(position < localOfStored.size() ? localOfStored[position] : kInvalidLocalKeyword, state);
}

void RestoreKeywords(SerializedSubProgram& subProgram, const PassNameLookup& names, const LocalKeywordSpace& space,
                     const dynamic_array<uint16_t>& localOfStored)
{
    RestoreNames(subProgram.m_Parameters, names);
    // The state is tied to the space before keywords are enabled in it. The space is const here:
    // its keywords were all added beforehand.
    subProgram.m_KeywordState.Rebind(&space);
    EnableStoredKeywords(subProgram.m_KeywordIndices, localOfStored, space, subProgram.m_KeywordState);
}

// Older data: keyword indices name entries of the pass's table.
void RestoreLegacyKeywords(SerializedSubProgram& subProgram, const PassNameLookup& names, LocalKeywordSpace& space,
                           LocalKeywordState& passState)
{
    RestoreNames(subProgram.m_Parameters, names);
    subProgram.m_KeywordState.Rebind(&space);
    const uint16_t globalCount = subProgram.m_GlobalKeywordCount;
    for (size_t position = 0; position < subProgram.m_KeywordIndices.size(); ++position)
    {
        const core::string* name = names.Find(subProgram.m_KeywordIndices[position]);
        if (name == nullptr)
            continue;
        // With a global count of 3, positions 0 to 2 are global and 3 onwards local only. Data
        // with a single keyword list has no split, so nothing in it is marked local only.
        const bool localOnly = globalCount != SerializedSubProgram::kAllKeywordsGlobal && position >= globalCount;
        const uint16_t keyword = space.FindOrAddKeywordForState(*name, localOnly, subProgram.m_KeywordState);
        if (keyword == kInvalidLocalKeyword)
            continue;
        space.EnableKeyword(keyword, subProgram.m_KeywordState);
        // The call above may have enlarged the space, so the pass state must grow before the
        // keyword's bit is set in it.
        passState.Resize(space.GetKeywordCount());
        space.EnableKeyword(keyword, passState);
    }
}

bool HasProgram(const SerializedPass& pass, int slot)
{
    // A mask of 0x06 has bits 1 and 2 set: vertex and fragment.
    return (pass.m_ProgramMask & (1u << slot)) != 0;
}
} // namespace

void SerializedPass::RestoreAfterRead(LocalKeywordSpace& space, bool keywordNamesPresent, const dynamic_array<uint16_t>& localOfStored)
{
    // Built once per pass, since name indices mean something only within their own pass.
    const PassNameLookup names(m_NameIndices);
    for (int slot = 0; slot < kProgramSlotCount; ++slot)
    {
        if (!HasProgram(*this, slot))
            continue;
        SerializedProgram& program = m_Programs[slot];
        RestoreNames(program.m_CommonParameters, names);
        m_KeywordState.Rebind(&space);
        if (keywordNamesPresent)
        {
            EnableStoredKeywords(m_SerializedKeywordStateMask, localOfStored, space, m_KeywordState);
            for (SerializedSubProgram& subProgram : program.m_SubPrograms)
                RestoreKeywords(subProgram, names, space, localOfStored);
        }
        else
        {
            for (SerializedSubProgram& subProgram : program.m_SubPrograms)
                RestoreLegacyKeywords(subProgram, names, space, m_KeywordState);
            // On this path the stored pass mask is not used: the pass lets through all keywords
            // the space holds by now.
            m_KeywordState.SetAll();
        }
    }
}

// Keywords go into the space first, then the passes are restored against it. Older data has no
// shader-wide name list, so there the passes themselves add keywords as they go and the states
// need a final resize.
void SerializedShader::RestoreAfterRead(LocalKeywordSpace& space)
{
    // A name listed twice keeps its first index, so positions after it differ from indices.
    dynamic_array<uint16_t> localOfStored(MemLabelId::TempAlloc);
    if (keywordNamesPresent)
    {
        // Flags missing at the end of the list read as 0: globally drivable.
        while (m_KeywordFlags.size() < m_KeywordNames.size())
            m_KeywordFlags.push_back(0);
        // The flags now cover all names, so the loop can index both lists: one flag {1} for three
        // names has become {1, 0, 0}.
        localOfStored.reserve(m_KeywordNames.size());
        for (size_t i = 0; i < m_KeywordNames.size(); ++i)
            localOfStored.push_back(space.FindOrAddKeyword(m_KeywordNames[i], (m_KeywordFlags[i] & 1) != 0));
    }
    else
        space.AddStereoKeywords();

    for (SerializedSubShader& subShader : m_SubShaders)
        for (SerializedPass& pass : subShader.m_Passes)
            pass.RestoreAfterRead(space, keywordNamesPresent, localOfStored);

    // With stored names the space was complete before the first pass, so no state can be too
    // short.
    if (keywordNamesPresent)
        return;
    // Keywords added by later passes: every state covers the final space.
    const uint32_t keywordCount = space.GetKeywordCount();
    // If the first pass ended with 5 keywords and a later one added 3, the first pass's states
    // still cover 5 of 8 until resized here.
    for (SerializedSubShader& subShader : m_SubShaders)
    {
        for (SerializedPass& pass : subShader.m_Passes)
        {
            pass.m_KeywordState.Resize(keywordCount);
            for (int slot = 0; slot < SerializedPass::kProgramSlotCount; ++slot)
            {
                if (!HasProgram(pass, slot))
                    continue;
                for (SerializedSubProgram& subProgram : pass.m_Programs[slot].m_SubPrograms)
                    subProgram.m_KeywordState.Resize(keywordCount);
            }
        }
    }
}

// Expects pass states that RestoreAfterRead has already bound to the space. The variants' own
// states are not changed.
void SerializedShader::AddReservedKeywords(LocalKeywordSpace& space, const dynamic_array<core::string>& reservedNames)
{
    if (reservedNames.empty())
        return;
    // All names are added before any pass is touched, so the count and mask used below are final.
    for (const core::string& name : reservedNames)
        space.AddExtraGlobalKeyword(name);
    for (SerializedSubShader& subShader : m_SubShaders)
    {
        for (SerializedPass& pass : subShader.m_Passes)
        {
            if (pass.m_Type != kSerializedPassNormal)
                continue;
            // Resized first so that the state has room for the new keywords; Or then adds their
            // bits and keeps those already set.
            pass.m_KeywordState.Resize(space.GetKeywordCount());
            pass.m_KeywordState.Or(space.GetPassThroughMask());
        }
    }
}
