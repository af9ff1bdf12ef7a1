// After reading a parsed form: parameter names from the pass name tables and
// keyword states from the stored indices, with and without stored keyword names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/tests/LocalKeywordBits.h"

namespace
{
VectorParameter NamedVector(int32_t nameIndex, const char* name)
{
    VectorParameter vector;
    vector.m_NameIndex = nameIndex;
    vector.m_Name = name;
    return vector;
}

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
    pass.m_NameIndices.Insert("_Color", 1);
    pass.m_NameIndices.Insert("_Main", 0);
    pass.m_NameIndices.Insert("_Broken", -1);
    pass.m_ProgramMask = 1u << 2;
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
    EXPECT_EQ(pass.m_KeywordState.GetBitCount(), 3u);
}

TEST(SerializedShaderKeywordsTest, OlderDataAddsKeywordsFromThePassNameTables)
{
    SerializedShader parsed;
    parsed.keywordNamesPresent = false;
    SerializedSubShader& subShader = parsed.m_SubShaders.emplace_back();
    subShader.m_Passes.resize(2);
    SerializedPass& first = subShader.m_Passes[0];
    first.m_NameIndices.Insert("_KW_A", 0);
    first.m_NameIndices.Insert("_KW_B", 1);
    first.m_ProgramMask = 1u << 1;
    SerializedSubProgram& split = first.m_Programs[1].m_SubPrograms.emplace_back();
    // One global then one local keyword; 9 names nothing.
    split.m_KeywordIndices = {0, 1, 9};
    split.m_GlobalKeywordCount = 1;
    SerializedPass& second = subShader.m_Passes[1];
    second.m_NameIndices.Insert("_KW_C", 0);
    second.m_NameIndices.Insert("_KW_A", 1);
    second.m_ProgramMask = 1u << 2;
    SerializedSubProgram& unsplit = second.m_Programs[2].m_SubPrograms.emplace_back();
    unsplit.m_KeywordIndices = {0, 1};

    LocalKeywordSpace space(MemLabelId::Shader);
    parsed.RestoreAfterRead(space);
    EXPECT_TRUE(space.HasStereoKeywords());
    const std::vector<std::string> names = KeywordNames(space);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()), (std::vector<std::string>{"_KW_A", "_KW_B", "_KW_C"}));
    EXPECT_EQ(SetBits(space.GetGlobalMask()), (std::vector<uint16_t>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(SetBits(split.m_KeywordState), (std::vector<uint16_t>{4, 5}));
    EXPECT_EQ(SetBits(unsplit.m_KeywordState), (std::vector<uint16_t>{4, 6}));
    // Every pass lets all its keywords through; states cover the final space.
    EXPECT_EQ(SetBits(first.m_KeywordState), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(SetBits(second.m_KeywordState), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
    for (const LocalKeywordState* state : {&first.m_KeywordState, &second.m_KeywordState, &split.m_KeywordState, &unsplit.m_KeywordState})
        EXPECT_EQ(state->GetBitCount(), 7u);
}
} // namespace
