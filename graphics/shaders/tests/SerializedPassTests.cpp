// The stored form of subshaders, passes and their render state: byte layout,
// both reads, tag and name maps, and the conversions of older data.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/StoredPair.h"
#include "graphics/shaders/TagIdPairs.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "graphics/shaders/tests/ShaderTagsFixture.h"

namespace
{
using SerializedPassTest = ShaderTagsFixture;

TEST_F(SerializedPassTest, StateValuesStoreTheirValueThenTheirPropertyName)
{
    struct Case
    {
        const char* name;
        size_t byteCount;
        bool named;
    };
    // The size is four bytes of float, four of text length, then the text padded to a multiple of
    // four. "<noninit>" has nine characters, so 17 bytes become 20; "_Cutoff" has seven, so 15
    // become 16.
    const Case cases[] = {{"", 8, true}, {"<noninit>", 20, false}, {"_Cutoff", 16, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredBytes stored;
        stored.Float(1.0f).String(c.name);
        ASSERT_EQ(stored.bytes.size(), c.byteCount);
        SerializedShaderFloatValue value;
        ASSERT_TRUE(ReadStreamed(stored.bytes, value));
        EXPECT_EQ(value.val, 1.0f);
        // "<noninit>" is the stored spelling of a name that was never set, so it must read back as
        // an invalid name and not as a property called that.
        EXPECT_EQ(value.name.IsValid(), c.named);
        if (c.named)
        {
            EXPECT_EQ(value.name, FastPropertyName(c.name));
        }
        // Writing restores the same bytes, so an unset name goes out as "<noninit>" again.
        EXPECT_EQ(WrittenBytes(value), stored.Vector());
    }
    EXPECT_FALSE(SerializedShaderFloatValue().name.IsValid());
}

// Copies the pairs into a standard vector, keeping their order, so that a comparison covers the
// sorting as well as the contents.
std::vector<std::pair<int32_t, int32_t>> TagsOf(const SerializedTagMap& map)
{
    return {map.tags.begin(), map.tags.end()};
}

TEST_F(SerializedPassTest, TagMapsHoldRegistryIdsSortedByNameId)
{
    StoredBytes stored;
    // Stored out of name order, with a name given twice: the first value counts.
    stored.Word(4).String("RenderType").String("").String("Queue").String("Transparent");
    stored.String("MyTag").String("Mine").String("MyTag").String("Other");
    SerializedTagMap tags;
    ASSERT_TRUE(ReadStreamed(stored.bytes, tags));
    // Looked up after the read, which has already registered the name. The pair is expected last
    // because its id is above those of the two built-in tags.
    const int32_t myTag = ShaderTagNameToID("MyTag");
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {kShaderTagQueue, ShaderTagNameToID("Transparent")},
        {kShaderTagRenderType, 0},
        {myTag, ShaderTagNameToID("Mine")},
    };
    EXPECT_EQ(TagsOf(tags), expected);

    // Writes the map just read and takes it in again through the checked read, so both ways of
    // reading must agree on order and values.
    SerializedTagMap again;
    ReadChecked(tags, "SerializedTagMap", again);
    EXPECT_EQ(TagsOf(again), expected);
}

TEST_F(SerializedPassTest, TagMapsStoredAgainstRegistrationOrderAreReadWithoutShiftingPairs)
{
    // Registered in reverse name order, the names' ids descend in the order a read converts them.
    constexpr int kTags = 2000;
    // Adding 100000 gives every number six digits, so text order equals number order. With plain
    // numbers "10" would sort before "2" and the ids would no longer run strictly against the
    // names.
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i)
        names.push_back("ShiftedTag" + std::to_string(100000 + i));
    // Counts down from 1999 to 0, so the last name gets the lowest id and the first name the
    // highest of them.
    for (int i = kTags; i-- > 0;)
        ShaderTagNameToID(names[i].c_str());
    StoredBytes stored;
    // The two extra pairs are the differently cased names added after the loop.
    stored.Word(kTags + 2);
    for (const std::string& name : names)
        stored.String(name.c_str()).String("");
    // One registry name in two cases: the later in name order wins, as before.
    stored.String("LastWins").String("Lower").String("LASTWINS").String("Upper");

    // The counter keeps running across reads, so only the difference belongs to this one.
    const uint64_t shiftsBefore = GetTagPairInsertShiftCount();
    SerializedTagMap tags;
    ASSERT_TRUE(ReadStreamed(stored.bytes, tags));
    // Putting each pair in its place one at a time would insert every one at the front and shift 0
    // + 1 + ... + 1999 pairs, 1,999,000 in all. The limit of 2000 leaves no room for that.
    EXPECT_LT(GetTagPairInsertShiftCount() - shiftsBefore, uint64_t(kTags));

    // One more than kTags, not two: both spellings of "LastWins" share one id and so one pair.
    ASSERT_EQ(tags.tags.size(), size_t(kTags + 1));
    for (int i = 0; i < kTags; ++i)
    {
        // The pairs are sorted by id, which is reverse name order here: pair 0 belongs to the last
        // name and pair 1999 to the first.
        if (tags.tags[i].first != ShaderTagNameToID(names[kTags - 1 - i].c_str()) || tags.tags[i].second != 0)
        {
            ADD_FAILURE() << "pair " << i << " is (" << tags.tags[i].first << ", " << tags.tags[i].second << ")";
            // Stops at the first wrong pair, since one misplaced pair would otherwise report
            // thousands.
            break;
        }
    }
    // Capitals sort before small letters, so "LASTWINS" comes first in name order and "LastWins"
    // later. Its value "Lower" wins, although it was stored first. The pair is last because its
    // name was registered after the others.
    EXPECT_EQ(tags.tags[kTags], std::make_pair(ShaderTagNameToID("LastWins"), ShaderTagNameToID("Lower")));
}

// A render state as version 1 stores it: one blend state's fields in the state.
struct StateVersionOne
{
    static const char* GetTypeString() { return "SerializedShaderState"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        core::string name = "Old";
        // 5, 10 and 7 differ from the defaults 1, 0 and 15 checked for the other targets, so a
        // value that was not carried over cannot pass.
        SerializedShaderFloatValue srcBlend(5), destBlend(10), colMask(7);
        bool separate = true;
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(srcBlend, "srcBlend");
        transfer.Transfer(destBlend, "destBlend");
        transfer.Transfer(colMask, "colMask");
        // The align flag pads the single byte of the bool to a word boundary before zWrite
        // follows.
        transfer.Transfer(separate, "rtSeparateBlend", kAlignBytesFlag);
        SerializedShaderFloatValue zWrite(1);
        transfer.Transfer(zWrite, "zWrite");
    }
};

TEST_F(SerializedPassTest, AVersionOneStateBlendsIntoTheFirstRenderTarget)
{
    StateVersionOne stored;
    SerializedShaderState state;
    ReadChecked(stored, "SerializedShaderState", state);
    EXPECT_EQ(state.m_Name, "Old");
    EXPECT_EQ(state.rtBlend[0].srcBlend.val, 5);
    EXPECT_EQ(state.rtBlend[0].destBlend.val, 10);
    EXPECT_EQ(state.rtBlend[0].colMask.val, 7);
    // Not among the stored fields, so it keeps its default.
    EXPECT_EQ(state.rtBlend[0].srcBlendAlpha.val, 1);
    // Stored as true above, yet the read leaves it false: a version 1 state describes one blend
    // only, and its flag is not carried over.
    EXPECT_FALSE(state.rtSeparateBlend);
    EXPECT_EQ(state.zWrite.val, 1);
    EXPECT_EQ(state.fogMode, -1);
    // Only target 0 receives the old blend; the rest must stay at their defaults and not get
    // copies of it.
    for (int target = 1; target < SerializedShaderState::kRenderTargetCount; ++target)
    {
        const SerializedShaderRTBlendState& blend = state.rtBlend[target];
        EXPECT_EQ(blend.srcBlend.val, 1);
        EXPECT_EQ(blend.destBlend.val, 0);
        EXPECT_EQ(blend.colMask.val, 15);
    }
}

using StoredNameIndex = StoredPair<core::string, int32_t>;

// A pass as older data stores it: names out of order, a vertex program, and
// procedural instancing only when `procedural` is set.
struct OlderPass
{
    static const char* GetTypeString() { return "SerializedPass"; }
    // Decides whether the field exists in the stored tree at all. When unset the field is left
    // out, which is not the same as storing false.
    bool procedural = false;
    AlignedVector<StoredNameIndex> names;
    // Stored as "progVertex" and read into slot 1 of the pass's programs.
    SerializedProgram vertex;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferWithTypeString(names, "m_NameIndices", "map");
        transfer.Transfer(vertex, "progVertex");
        bool instancing = true;
        transfer.Transfer(instancing, "m_HasInstancingVariant");
        if (procedural)
            transfer.Transfer(instancing, "m_HasProceduralInstancingVariant", kAlignBytesFlag);
    }
};

// Lists the entries in the order the map keeps them, so comparing the result also checks the
// sorting.
std::vector<std::pair<std::string, int32_t>> NamesOf(const SerializedPass& pass)
{
    std::vector<std::pair<std::string, int32_t>> names;
    for (const NameIndexMap::Entry& entry : pass.m_NameIndices.Entries())
        names.emplace_back(entry.first.c_str(), entry.second);
    return names;
}

TEST_F(SerializedPassTest, NameIndicesEndSortedAndKeepTheFirstIndexOfAName)
{
    OlderPass stored;
    stored.procedural = true;
    // "_A" comes after "_B" and appears twice, with indices 0 and 5, so sorting and the choice
    // between repeats are tested together.
    for (const auto& [name, index] : std::vector<std::pair<const char*, int32_t>>{{"_B", 1}, {"_A", 0}, {"_A", 5}, {"_C", 2}})
        stored.names.push_back({name, index});
    SerializedPass pass;
    // An entry from before the read; it must be gone afterwards, since the stored names replace
    // the map.
    pass.m_NameIndices.Insert("_Z", 9);
    ReadChecked(stored, "SerializedPass", pass);
    const std::vector<std::pair<std::string, int32_t>> expected = {{"_A", 0}, {"_B", 1}, {"_C", 2}};
    EXPECT_EQ(NamesOf(pass), expected);
    EXPECT_TRUE(pass.m_HasInstancingVariant);
}

TEST_F(SerializedPassTest, PassesWithoutProceduralInstancingTakeTheOlderChannelNumbering)
{
    for (bool procedural : {false, true})
    {
        SCOPED_TRACE(procedural);
        OlderPass stored;
        stored.procedural = procedural;
        // Two subprograms, so a conversion that stopped after the first would be noticed.
        stored.vertex.m_SubPrograms.resize(2);
        for (SerializedSubProgram& subProgram : stored.vertex.m_SubPrograms)
        {
            // Source 7 and target 2. The source map holds one bit per source, so it is 0x80, bit
            // 7.
            subProgram.m_Channels.m_Channels.push_back({7, 2});
            subProgram.m_Channels.m_SourceMap = 0x80;
        }
        SerializedPass pass;
        ReadChecked(stored, "SerializedPass", pass);
        ASSERT_EQ(pass.m_Programs[1].m_SubPrograms.size(), 2u);
        for (const SerializedSubProgram& subProgram : pass.m_Programs[1].m_SubPrograms)
        {
            EXPECT_EQ(subProgram.m_UsesLegacyBindChannels, !procedural);
            // In the older numbering source 7 becomes 2 and target 2 becomes 1. The map has to
            // follow the sources, so bit 7 turns into bit 2, which is 0x04.
            EXPECT_EQ(subProgram.m_Channels.m_SourceMap, procedural ? 0x80 : 0x04);
            EXPECT_EQ(subProgram.m_Channels.m_Channels[0].source, procedural ? 7 : 2);
            EXPECT_EQ(subProgram.m_Channels.m_Channels[0].target, procedural ? 2 : 1);
        }
    }
}

// A container read reuses its elements: a pass read again keeps no mark of the layout read before.
TEST_F(SerializedPassTest, APassReadAgainInTheCurrentLayoutDropsTheOlderNumberingMark)
{
    // Declared outside the loop so that both reads fill the same object.
    SerializedPass pass;
    // The order matters: the first read uses the older layout and sets the mark, the second must
    // clear it.
    for (bool procedural : {false, true})
    {
        OlderPass stored;
        stored.procedural = procedural;
        stored.vertex.m_SubPrograms.resize(1);
        stored.vertex.m_SubPrograms[0].m_Channels.m_Channels.push_back({0, 0});
        ReadChecked(stored, "SerializedPass", pass);
    }
    ASSERT_EQ(pass.m_Programs[1].m_SubPrograms.size(), 1u);
    EXPECT_FALSE(pass.m_Programs[1].m_SubPrograms[0].m_UsesLegacyBindChannels);
}

// Sets fields of many kinds to recognisable values, several levels deep, so that one lost or
// misplaced in a round trip changes the bytes.
SerializedPass FilledPass()
{
    SerializedPass pass;
    Hash128 hash;
    // A single byte away from the start, so a change in byte order or position would show.
    hash.bytes[3] = 0xAB;
    pass.m_EditorDataHash.push_back(hash);
    pass.m_Platforms = {5, 14};
    pass.m_NameIndices.Insert("_Color", 1);
    pass.m_NameIndices.Insert("_MainTex", 0);
    pass.m_Type = kSerializedPassGrab;
    pass.m_State.m_Name = "FORWARD";
    pass.m_State.rtBlend[3].destBlend.val = 6;
    pass.m_State.rtBlend[3].destBlend.name.Init("_DstBlend");
    pass.m_State.rtSeparateBlend = true;
    pass.m_State.stencilOpBack.zFail.val = 2;
    pass.m_State.fogColor.z.val = 0.5f;
    pass.m_State.fogColor.name.Init("_FogColor");
    pass.m_State.m_Tags.Set(kShaderTagLightMode, ShaderTagNameToID("ForwardBase"));
    pass.m_State.lighting = true;
    // Binary 110, bits 1 and 2, matching the two program slots filled below.
    pass.m_ProgramMask = 6;
    pass.m_Programs[1].m_SubPrograms.resize(1);
    pass.m_Programs[1].m_SubPrograms[0].m_GpuProgramType = 23;
    pass.m_Programs[2].m_SubPrograms.resize(2);
    // Set on the second subprogram only, so the two elements of slot 2 can be told apart.
    pass.m_Programs[2].m_SubPrograms[1].m_KeywordIndices = {1, 2};
    pass.m_HasProceduralInstancingVariant = true;
    pass.m_Name = "GRAB";
    pass.m_TextureName = "_GrabTexture";
    pass.m_Tags.Set(ShaderTagNameToID("PassTag"), kShaderTagTrue);
    pass.m_SerializedKeywordStateMask = {0, 3};
    return pass;
}

TEST_F(SerializedPassTest, BothReadsKeepEveryFieldOfASubShader)
{
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(FilledPass());
    // A default pass follows the filled one, so values carried from one element to the next would
    // be caught.
    subShader.m_Passes.push_back(SerializedPass());
    subShader.m_Tags.Set(kShaderTagQueue, ShaderTagNameToID("Geometry"));
    subShader.m_LOD = 300;
    ExpectBothReadsKeepEveryField(subShader);

    SerializedSubShader read;
    // Equal bytes cannot reveal a field that no transfer visits, so selected values are also
    // checked by name on a fresh read.
    ReadChecked(subShader, "SerializedSubShader", read);
    ASSERT_EQ(read.m_Passes.size(), 2u);
    const SerializedPass& pass = read.m_Passes[0];
    EXPECT_EQ(pass.m_State.rtBlend[3].destBlend.name, FastPropertyName("_DstBlend"));
    EXPECT_EQ(pass.m_ProgramMask, 6u);
    // Slot 0 is never stored, whatever the mask says.
    EXPECT_TRUE(pass.m_Programs[0].m_SubPrograms.empty());
    EXPECT_EQ(pass.m_Programs[1].m_SubPrograms.size(), 1u);
    EXPECT_EQ(pass.m_Programs[2].m_SubPrograms.size(), 2u);
    EXPECT_FALSE(pass.m_Programs[1].m_SubPrograms[0].m_UsesLegacyBindChannels);
    const std::vector<std::pair<std::string, int32_t>> names = {{"_Color", 1}, {"_MainTex", 0}};
    EXPECT_EQ(NamesOf(pass), names);
    EXPECT_EQ(read.m_LOD, 300);
    // The second pass must stay empty and take no names from the first.
    EXPECT_FALSE(read.m_Passes[1].m_NameIndices.Entries().size());
}

TEST_F(SerializedPassTest, TreeNamesThePassAndStateFieldsInOrder)
{
    SerializedPass pass;
    // The first instancing bool has no align mark and the second has one, so the two lie side by
    // side and are padded together. All six programs are listed although this pass holds none.
    const std::vector<std::string> expected = {
        "Base:SerializedPass",
        " m_EditorDataHash:vector", " m_Platforms:vector", " m_NameIndices:map", " m_Type:int",
        " m_State:SerializedShaderState", " m_ProgramMask:unsigned int",
        " progVertex:SerializedProgram", " progFragment:SerializedProgram", " progGeometry:SerializedProgram",
        " progHull:SerializedProgram", " progDomain:SerializedProgram", " progRayTracing:SerializedProgram",
        " m_HasInstancingVariant:bool", " m_HasProceduralInstancingVariant:bool A",
        " m_UseName:string", " m_Name:string", " m_TextureName:string", " m_Tags:SerializedTagMap",
        " m_SerializedKeywordStateMask:vector",
    };
    EXPECT_EQ(TreeLines(pass, 1), expected);

    SerializedShaderState state;
    std::vector<std::string> expectedState = {"Base:SerializedShaderState", " m_Name:string"};
    // The eight blend states are separate numbered fields, not an array, so each name is part of
    // the stored layout.
    for (int target = 0; target < 8; ++target)
        expectedState.push_back(" rtBlend" + std::to_string(target) + ":SerializedShaderRTBlendState");
    // Order counts as much as the names, because the streamed read finds fields by position alone.
    // Both bools carry the align mark, as each is followed by padding to a word boundary.
    for (const char* field : {" rtSeparateBlend:bool A", " zClip:SerializedShaderFloatValue", " zTest:SerializedShaderFloatValue",
                              " zWrite:SerializedShaderFloatValue", " culling:SerializedShaderFloatValue",
                              " conservative:SerializedShaderFloatValue", " offsetFactor:SerializedShaderFloatValue",
                              " offsetUnits:SerializedShaderFloatValue", " alphaToMask:SerializedShaderFloatValue",
                              " stencilOp:SerializedStencilOp", " stencilOpFront:SerializedStencilOp",
                              " stencilOpBack:SerializedStencilOp", " stencilReadMask:SerializedShaderFloatValue",
                              " stencilWriteMask:SerializedShaderFloatValue", " stencilRef:SerializedShaderFloatValue",
                              " fogStart:SerializedShaderFloatValue", " fogEnd:SerializedShaderFloatValue",
                              " fogDensity:SerializedShaderFloatValue", " fogColor:SerializedShaderVectorValue", " fogMode:int",
                              " gpuProgramID:int", " m_Tags:SerializedTagMap", " m_LOD:int", " lighting:bool A"})
        expectedState.push_back(field);
    EXPECT_EQ(TreeLines(state, 1), expectedState);
}
} // namespace
