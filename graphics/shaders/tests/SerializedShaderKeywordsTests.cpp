// After reading a parsed form: parameter names from the pass name tables and
// keyword states from the stored indices, with and without stored keyword names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/tests/LocalKeywordBits.h"

namespace
{
// The index and the name are set independently, so a test can start with a name that disagrees
// with the pass's name table and see which one wins.
VectorParameter NamedVector(int32_t nameIndex, const char* name)
{
    VectorParameter vector;
    vector.m_NameIndex = nameIndex;
    vector.m_Name = name;
    return vector;
}

// Lists the names in index order, so a position in the result is also the keyword's bit in a
// state.
std::vector<std::string> KeywordNames(const LocalKeywordSpace& space)
{
    std::vector<std::string> names;
    for (const core::string& name : space.GetKeywordNames())
        names.emplace_back(name.c_str());
    return names;
}

TEST(SerializedShaderKeywordsTest, StoredKeywordNamesEnterTheSpaceWithTheirFlags)
{
    struct Case
    {
        std::vector<uint8_t> flags;
        std::vector<uint8_t> flagsAfter;
        std::vector<uint16_t> globallyDriven;
    };
    // A shorter flag list reads its missing flags as 0.
    const Case cases[] = {
        {{}, {0, 0, 0}, {0, 1, 2}},
        {{1, 0, 1}, {1, 0, 1}, {1}},
        {{1}, {1, 0, 0}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SerializedShader parsed;
        parsed.m_KeywordNames = {"_A", "_B", "_C"};
        for (uint8_t flag : c.flags)
            parsed.m_KeywordFlags.push_back(flag);
        LocalKeywordSpace space(MemLabelId::Shader);
        // Also extends m_KeywordFlags to one entry per name, which the comparison with flagsAfter
        // checks.
        parsed.RestoreAfterRead(space);
        EXPECT_EQ(KeywordNames(space), (std::vector<std::string>{"_A", "_B", "_C"}));
        EXPECT_EQ(std::vector<uint8_t>(parsed.m_KeywordFlags.begin(), parsed.m_KeywordFlags.end()), c.flagsAfter);
        EXPECT_EQ(SetBits(space.GetGlobalMask()), c.globallyDriven);
    }
}

TEST(SerializedShaderKeywordsTest, NamesAndKeywordIndicesAreRestoredWhereTheyAreValid)
{
    SerializedShader parsed;
    parsed.m_KeywordNames = {"_K0", "_K1", "_K2"};
    SerializedPass& pass = parsed.m_SubShaders.emplace_back().m_Passes.emplace_back();
    // The table maps a name to its index, so restoring needs the reverse lookup: 1 gives _Color
    // and 0 gives _Main, whatever the order of insertion.
    pass.m_NameIndices.Insert("_Color", 1);
    pass.m_NameIndices.Insert("_Main", 0);
    // A table entry may itself hold -1. It must not be used as a position, nor give its name to
    // the parameter below whose index is also -1.
    pass.m_NameIndices.Insert("_Broken", -1);
    // Bit n of the mask stands for m_Programs[n], so only program 2 is restored here.
    pass.m_ProgramMask = 1u << 2;
    // Only three keywords exist. Index 5000 must be dropped without enabling anything or widening
    // the state; 900 in the variant below is treated the same way.
    pass.m_SerializedKeywordStateMask = {1, 5000};
    SerializedProgram& fragment = pass.m_Programs[2];
    fragment.m_CommonParameters.m_VectorParams.push_back(NamedVector(1, "old"));
    // -1 and an index past the table keep their names.
    fragment.m_CommonParameters.m_VectorParams.push_back(NamedVector(-1, "none"));
    fragment.m_CommonParameters.m_VectorParams.push_back(NamedVector(7, "past"));
    SerializedSubProgram& variant = fragment.m_SubPrograms.emplace_back();
    variant.m_KeywordIndices = {0, 2, 900};
    ConstantBuffer& buffer = variant.m_Parameters.m_ConstantBuffers.emplace_back();
    buffer.m_NameIndex = 0;
    // A matrix inside a structure inside a constant buffer is the deepest place a name index can
    // sit, so the restore has to descend through all these lists.
    buffer.m_StructParams.emplace_back().m_MatrixMembers.emplace_back().m_NameIndex = 1;
    variant.m_Parameters.m_BufferParams.emplace_back().m_NameIndex = 0;
    // A program whose mask bit is clear is left as read.
    pass.m_Programs[3].m_CommonParameters.m_VectorParams.push_back(NamedVector(0, "untouched"));

    LocalKeywordSpace space(MemLabelId::Shader);
    parsed.RestoreAfterRead(space);
    const AlignedVector<VectorParameter>& vectors = fragment.m_CommonParameters.m_VectorParams;
    EXPECT_EQ(vectors[0].m_Name, "_Color");
    EXPECT_EQ(vectors[1].m_Name, "none");
    EXPECT_EQ(vectors[2].m_Name, "past");
    EXPECT_EQ(buffer.m_Name, "_Main");
    EXPECT_EQ(buffer.m_StructParams[0].m_MatrixMembers[0].m_Name, "_Color");
    EXPECT_EQ(variant.m_Parameters.m_BufferParams[0].m_Name, "_Main");
    EXPECT_EQ(pass.m_Programs[3].m_CommonParameters.m_VectorParams[0].m_Name, "untouched");
    EXPECT_EQ(SetBits(variant.m_KeywordState), (std::vector<uint16_t>{0, 2}));
    EXPECT_EQ(SetBits(pass.m_KeywordState), (std::vector<uint16_t>{1}));
    // The state is sized by the keyword space, not by the largest stored index.
    EXPECT_EQ(pass.m_KeywordState.GetBitCount(), 3u);
}

// Stored indices count positions in the stored name list: a name listed twice
// takes one index, and the names after it move down in the space.
TEST(SerializedShaderKeywordsTest, KeywordIndicesFollowTheirNamesPastANameListedTwice)
{
    struct Case
    {
        std::vector<const char*> names;
        std::vector<uint16_t> stored;
        std::vector<std::string> enabled;
    };
    // With {_A, _B, _A, _C} the space holds _A, _B, _C at 0, 1, 2. Stored index 2 is the second _A
    // and must give bit 0; used directly it would enable _C. Stored index 3 is _C, which is bit 2
    // in the space.
    const Case cases[] = {
        {{"_A", "_A", "_B"}, {2}, {"_B"}},
        {{"_A", "_B", "_A", "_C"}, {2}, {"_A"}},
        {{"_A", "_B", "_A", "_C"}, {1, 3}, {"_B", "_C"}},
        {{"_A", "_B", "_C"}, {0, 2, 900}, {"_A", "_C"}},
    };
    for (const Case& c : cases)
    {
        SerializedShader parsed;
        for (const char* name : c.names)
            parsed.m_KeywordNames.emplace_back(name);
        SerializedPass& pass = parsed.m_SubShaders.emplace_back().m_Passes.emplace_back();
        pass.m_ProgramMask = 1u << 2;
        // The pass and its variant get the same indices, because each has a stored list of its own
        // that needs the same translation.
        for (uint16_t index : c.stored)
            pass.m_SerializedKeywordStateMask.push_back(index);
        SerializedSubProgram& variant = pass.m_Programs[2].m_SubPrograms.emplace_back();
        for (uint16_t index : c.stored)
            variant.m_KeywordIndices.push_back(index);

        LocalKeywordSpace space(MemLabelId::Shader);
        parsed.RestoreAfterRead(space);
        // Compares names and not bits, since a keyword's bit may differ from its stored index.
        const auto namesOf = [&space](const LocalKeywordState& state) {
            std::vector<std::string> names;
            for (uint16_t bit : SetBits(state))
                names.emplace_back(space.GetKeywordNames()[bit].c_str());
            return names;
        };
        EXPECT_EQ(namesOf(variant.m_KeywordState), c.enabled) << c.names.size() << " names";
        EXPECT_EQ(namesOf(pass.m_KeywordState), c.enabled) << c.names.size() << " names";
    }
}

TEST(SerializedShaderKeywordsTest, OlderDataAddsKeywordsFromThePassNameTables)
{
    SerializedShader parsed;
    // Tells RestoreAfterRead that no name list was stored, so the keyword indices refer to each
    // pass's own name table.
    parsed.keywordNamesPresent = false;
    SerializedSubShader& subShader = parsed.m_SubShaders.emplace_back();
    // Both passes are made before references to them are taken; growing the list afterwards could
    // move the first one.
    subShader.m_Passes.resize(2);
    SerializedPass& first = subShader.m_Passes[0];
    first.m_NameIndices.Insert("_KW_A", 0);
    first.m_NameIndices.Insert("_KW_B", 1);
    first.m_ProgramMask = 1u << 1;
    SerializedSubProgram& split = first.m_Programs[1].m_SubPrograms.emplace_back();
    // One global then one local keyword; 9 names nothing.
    split.m_KeywordIndices = {0, 1, 9};
    // Index 0, _KW_A, falls below the count and is global; index 1, _KW_B, is local. This is why
    // bit 5 is missing from the global mask below.
    split.m_GlobalKeywordCount = 1;
    SerializedPass& second = subShader.m_Passes[1];
    second.m_NameIndices.Insert("_KW_C", 0);
    second.m_NameIndices.Insert("_KW_A", 1);
    second.m_ProgramMask = 1u << 2;
    SerializedSubProgram& unsplit = second.m_Programs[2].m_SubPrograms.emplace_back();
    // The same numbers mean other keywords in this pass: 0 is _KW_C and 1 is _KW_A. The global
    // count keeps its default, so both are global.
    unsplit.m_KeywordIndices = {0, 1};

    LocalKeywordSpace space(MemLabelId::Shader);
    parsed.RestoreAfterRead(space);
    EXPECT_TRUE(space.HasStereoKeywords());
    const std::vector<std::string> names = KeywordNames(space);
    // Four stereo keywords take indices 0 to 3 ahead of the three from the tables. _KW_A occurs in
    // both passes but gets one entry, at 4; _KW_B follows at 5 and _KW_C at 6.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()), (std::vector<std::string>{"_KW_A", "_KW_B", "_KW_C"}));
    EXPECT_EQ(SetBits(space.GetGlobalMask()), (std::vector<uint16_t>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(SetBits(split.m_KeywordState), (std::vector<uint16_t>{4, 5}));
    EXPECT_EQ(SetBits(unsplit.m_KeywordState), (std::vector<uint16_t>{4, 6}));
    // Every pass lets all its keywords through; states cover the final space.
    EXPECT_EQ(SetBits(first.m_KeywordState), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    // The second pass also has bit 5, although its table does not list _KW_B, while the first
    // lacks bit 6. Each pass enables what the space holds once its own keywords have been added,
    // so the order of the passes matters.
    EXPECT_EQ(SetBits(second.m_KeywordState), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
    for (const LocalKeywordState* state : {&first.m_KeywordState, &second.m_KeywordState, &split.m_KeywordState, &unsplit.m_KeywordState})
        EXPECT_EQ(state->GetBitCount(), 7u);
}
TEST(SerializedShaderKeywordsTest, PreparingHandsOutNameIndicesInFirstUseOrder)
{
    SerializedShader parsed;
    SerializedPass& pass = parsed.m_SubShaders.emplace_back().m_Passes.emplace_back();
    // Preparing rebuilds the table, so a name no parameter uses any more must disappear and its
    // index 0 be handed out again.
    pass.m_NameIndices.Insert("_Stale", 0);
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    SerializedSubProgram& vertex = pass.m_Programs[1].m_SubPrograms.emplace_back();
    vertex.m_Parameters.m_VectorParams.push_back(NamedVector(-1, "_B"));
    // The common parameters are visited before the variants, so _A gets 0 even though the
    // variant's _B was added first here. _B then gets 1, the second program's _B reuses it, and _C
    // gets 2.
    pass.m_Programs[1].m_CommonParameters.m_VectorParams.push_back(NamedVector(-1, "_A"));
    SerializedSubProgram& fragment = pass.m_Programs[2].m_SubPrograms.emplace_back();
    fragment.m_Parameters.m_VectorParams.push_back(NamedVector(-1, "_B"));
    fragment.m_Parameters.m_VectorParams.push_back(NamedVector(-1, "_C"));

    LocalKeywordSpace space(MemLabelId::Shader);
    // The second argument makes the keyword local, which comes out as flag 1 for _K1 when the
    // shader is prepared.
    space.FindOrAddKeyword("_K0", false);
    space.FindOrAddKeyword("_K1", true);
    space.FindOrAddKeyword("_K2", false);
    // A state must be bound to the space before bits are enabled, since the binding gives it its
    // size.
    fragment.m_KeywordState.Rebind(&space);
    // Enabled in descending order, yet the written indices must come out ascending as {0, 2}.
    fragment.m_KeywordState.Enable(2);
    fragment.m_KeywordState.Enable(0);
    // A leftover index that must be replaced, not added to.
    fragment.m_KeywordIndices = {7};
    pass.m_KeywordState.Rebind(&space);
    pass.m_KeywordState.Enable(1);
    parsed.PrepareForWrite(space);

    std::vector<std::pair<std::string, int32_t>> names;
    for (const NameIndexMap::Entry& entry : pass.m_NameIndices.Entries())
        names.emplace_back(entry.first.c_str(), entry.second);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, int32_t>>{{"_A", 0}, {"_B", 1}, {"_C", 2}}));
    EXPECT_EQ(fragment.m_Parameters.m_VectorParams[0].m_NameIndex, 1);
    EXPECT_EQ(fragment.m_Parameters.m_VectorParams[1].m_NameIndex, 2);
    EXPECT_EQ(std::vector<uint16_t>(fragment.m_KeywordIndices.begin(), fragment.m_KeywordIndices.end()), (std::vector<uint16_t>{0, 2}));
    // This variant's state was never bound to the space; it must be written as an empty list.
    EXPECT_TRUE(vertex.m_KeywordIndices.empty());
    EXPECT_EQ(std::vector<uint16_t>(pass.m_SerializedKeywordStateMask.begin(), pass.m_SerializedKeywordStateMask.end()),
              (std::vector<uint16_t>{1}));
    // Preparing reads the keyword space but must not add to it or reorder it.
    EXPECT_EQ(KeywordNames(space), (std::vector<std::string>{"_K0", "_K1", "_K2"}));
    EXPECT_EQ(std::vector<uint8_t>(parsed.m_KeywordFlags.begin(), parsed.m_KeywordFlags.end()), (std::vector<uint8_t>{0, 1, 0}));
}

TEST(SerializedShaderKeywordsTest, WritingAfterReadingReproducesKeywordsAndIndices)
{
    SerializedShader parsed;
    parsed.m_KeywordNames = {"_L0", "_G1", "_L2", "_G3"};
    // Local and global keywords alternate, so a writer that grouped them by kind would change the
    // indices and fail.
    parsed.m_KeywordFlags = {1, 0, 1, 0};
    SerializedPass& pass = parsed.m_SubShaders.emplace_back().m_Passes.emplace_back();
    pass.m_NameIndices.Insert("_Tint", 0);
    pass.m_ProgramMask = 1u << 2;
    pass.m_SerializedKeywordStateMask = {0, 3};
    SerializedSubProgram& variant = pass.m_Programs[2].m_SubPrograms.emplace_back();
    variant.m_KeywordIndices = {1, 2};
    variant.m_Parameters.m_VectorParams.push_back(NamedVector(0, ""));

    LocalKeywordSpace space(MemLabelId::Shader);
    parsed.RestoreAfterRead(space);
    // The stored lists are emptied so that what PrepareForWrite produces can come only from the
    // space and the restored keyword states, not from values left by the read.
    parsed.m_KeywordNames.clear();
    parsed.m_KeywordFlags.clear();
    variant.m_KeywordIndices.clear();
    pass.m_SerializedKeywordStateMask.clear();
    parsed.PrepareForWrite(space);

    std::vector<std::string> names;
    for (const core::string& name : parsed.m_KeywordNames)
        names.emplace_back(name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"_L0", "_G1", "_L2", "_G3"}));
    EXPECT_EQ(std::vector<uint8_t>(parsed.m_KeywordFlags.begin(), parsed.m_KeywordFlags.end()), (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(std::vector<uint16_t>(variant.m_KeywordIndices.begin(), variant.m_KeywordIndices.end()), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(std::vector<uint16_t>(pass.m_SerializedKeywordStateMask.begin(), pass.m_SerializedKeywordStateMask.end()),
              (std::vector<uint16_t>{0, 3}));
    // The name came from the table during the restore, and preparing then gave it index 0 again,
    // since it is the only name in use.
    EXPECT_EQ(variant.m_Parameters.m_VectorParams[0].m_Name, "_Tint");
    EXPECT_EQ(variant.m_Parameters.m_VectorParams[0].m_NameIndex, 0);
}

TEST(SerializedShaderKeywordsTest, ReservedKeywordsArePassedThroughByEveryNormalPass)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> reserved;
        std::vector<std::string> names;
        std::vector<uint16_t> firstPassBits;
        std::vector<uint16_t> otherPassBits;
    };
    // The shader declares _A and _B; its first pass enables _B, another pass nothing.
    const Case cases[] = {
        {"none reserved", {}, {"_A", "_B"}, {1}, {}},
        {"a new and a declared name", {"_PLUGIN", "_A"}, {"_A", "_B", "_PLUGIN"}, {0, 1, 2}, {0, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LocalKeywordSpace space(MemLabelId::Shader);
        space.FindOrAddKeyword("_A", false);
        space.FindOrAddKeyword("_B", false);
        SerializedShader parsed;
        // All subshaders and passes are created before a reference to the first pass is taken.
        // Each subshader pairs a normal pass with one of another type, so skipping a pass must not
        // end the walk.
        parsed.m_SubShaders.resize(2);
        parsed.m_SubShaders[0].m_Passes.resize(2);
        parsed.m_SubShaders[0].m_Passes[1].m_Type = kSerializedPassGrab;
        parsed.m_SubShaders[1].m_Passes.resize(2);
        parsed.m_SubShaders[1].m_Passes[1].m_Type = kSerializedPassUse;
        SerializedPass& first = parsed.m_SubShaders[0].m_Passes[0];
        // The state is bound while the space holds two keywords. Adding _PLUGIN makes three, so
        // the existing state has to grow before bit 2 can be enabled, and it must keep bit 1.
        first.m_KeywordState = LocalKeywordState(space, MemLabelId::Shader);
        first.m_KeywordState.Enable(1);
        dynamic_array<core::string> reserved(MemLabelId::TempAlloc);
        for (const char* name : c.reserved)
            reserved.push_back(core::string(name));

        parsed.AddReservedKeywords(space, reserved);
        EXPECT_EQ(KeywordNames(space), c.names);
        EXPECT_EQ(SetBits(first.m_KeywordState), c.firstPassBits);
        // No state was bound for this pass, so it must receive one before the reserved bits can be
        // set.
        EXPECT_EQ(SetBits(parsed.m_SubShaders[1].m_Passes[0].m_KeywordState), c.otherPassBits);
        // A bit count of 0 says more than no bit being enabled: the state was never bound to the
        // keyword space at all.
        EXPECT_EQ(parsed.m_SubShaders[0].m_Passes[1].m_KeywordState.GetBitCount(), 0u) << "grab passes have no keywords";
        EXPECT_EQ(parsed.m_SubShaders[1].m_Passes[1].m_KeywordState.GetBitCount(), 0u) << "use passes take theirs elsewhere";
    }
}
} // namespace
