/*
 * Checks how a compiled shader entry, a versioned stream of 32-bit words and padded strings,
 * becomes a SerializedSubProgram record. The entry tests describe their input as a CompiledEntry,
 * let Encode turn it into bytes, and pass those through the fixture's Read, which resolves keyword
 * names against one shared keyword space. The result is either a record to compare field by field
 * or null when the bytes cannot be read. Refusal tests set a readable entry beside ones with a
 * single part spoiled, so a null can be tied to that change. The type peek and the string reader
 * are also called directly on raw pointers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/shaders/CompiledSubProgramReader.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/tests/CompiledEntryWriter.h"

namespace
{
// Frees with the same TempAlloc label that Read passes to the reader, so change the two together.
// A unique_ptr does not call its deleter for a null pointer, so a refused read needs no special
// handling.
struct RecordDeleter
{
    void operator()(SerializedSubProgram* record) const { DestroyCompiledSubProgram(record, MemLabelId::TempAlloc); }
};
using RecordPtr = std::unique_ptr<SerializedSubProgram, RecordDeleter>;

class CompiledSubProgramReader : public ::testing::Test
{
protected:
    CompiledSubProgramReader() : space(MemLabelId::Shader)
    {
        // A test that adds nothing has only these two names in the space. Any other stored name,
        // such as NOT_IN_SPACE in FullEntry, has no keyword to enable.
        space.AddKeyword("FOG_ON", false, false);
        space.AddKeyword("SHADOWS_SCREEN", false, false);
    }

    // Hands the reader exactly the range of the vector, so a cut vector is a cut entry. The caller
    // owns the record, which is null when the read is refused; the offset is copied out in both
    // cases.
    RecordPtr Read(const std::vector<uint8_t>& bytes, uint32_t* codeOffset = nullptr)
    {
        uint32_t offset = 0;
        RecordPtr record(ReadCompiledSubProgram(bytes.data(), bytes.data() + bytes.size(), offset, space, MemLabelId::TempAlloc));
        if (codeOffset != nullptr)
            *codeOffset = offset;
        return record;
    }

    bool HasKeyword(const SerializedSubProgram& record, const char* name) { return record.m_KeywordState.IsEnabled(space.FindKeyword(name)); }

    LocalKeywordSpace space;
};

// Copies by size and not up to the first zero byte, so a name that kept stray bytes compares
// unequal instead of looking right.
std::string Name(const core::string& text) { return std::string(text.c_str(), text.size()); }

// Overwrites four bytes, lowest first: 0x00000102 becomes 02 01 00 00. The vector must already
// hold at + 4 bytes, since nothing is grown or checked here.
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// An entry with content in every section plus the awkward cases: a keyword the space lacks, a
// target bound twice, a target of -1, dotted member names and an unknown resource kind. The
// truncation test reuses it with other versions, so it has to stay readable in those too.
CompiledEntry FullEntry()
{
    CompiledEntry entry;
    entry.programType = 24;
    entry.keywords = { "FOG_ON", "NOT_IN_SPACE" };
    // Five bytes do not end on a word boundary, so the sections after the code are found only if
    // reader and writer agree on where it ends.
    entry.code = { 0xAA, 0xBB, 0xCC, 0xDD, 0xEE };
    // No binding below uses source 9. The bit therefore shows that the stored map is merged with
    // the sources of the bindings and not replaced by them.
    entry.sourceMapBits = 1u << 9;
    entry.bindings = { { 3, 5 }, { 4, 5 }, { 7, 0xFFFFFFFFu }, { 0, 13 } };
    // The first block stands for parameters outside a constant buffer: _Tint lands directly in the
    // record's parameters, so two blocks give one buffer. In a member the last five numbers are
    // rows, columns, matrix flag, array size and index, which makes _Tint a vector of 4 at index
    // 16.
    CompiledEntryBlock globals{ "", 0, { { "_Tint", 0, 1, 4, 0, 0, 16 } }, {} };
    CompiledEntryBlock buffer{ "Material", 1000, {}, {} };
    // The structure's numbers are its index 32, array size 2 and structure size 48.
    buffer.structs.push_back({ "Light", 32, 2, 48, { { "color", 0, 1, 4, 0, 0, 0 } } });
    buffer.members = { { "_World", 0, 4, 4, 1, 0, 64 },
                       { "Light.range", 0, 1, 1, 0, 0, 20 },
                       { "Other.x", 0, 1, 2, 0, 3, 24 } };
    entry.blocks = { globals, buffer };
    // The first number is the kind: 0 texture, 1 constant buffer binding, 2 buffer, 3 UAV, 4
    // sampler. The second is the index, and the meaning of the last two depends on the kind. For
    // _MainTex they are sampler 5 and the word 7, whose lowest bit says multisampled and whose
    // remaining bits give dimension 3.
    entry.resources = { { "_MainTex", 0, 2, 5, (3 << 1) | 1 },
                        { "Material", 1, 1, 0, 0 },
                        { "_Odd", 7, 9, 9, 0 },
                        { "_Data", 2, 4, 8, 0 },
                        { "_Out", 3, 1, 6, 0 },
                        { "sampler", 4, 3, 0x1234, 0 } };
    return entry;
}
} // namespace

TEST_F(CompiledSubProgramReader, ReadsEveryPartOfAnEntry)
{
    const CompiledEntry entry = FullEntry();
    uint32_t codeOffset = 0;
    RecordPtr record = Read(entry.Encode(), &codeOffset);
    // Fatal, because everything below dereferences the record.
    ASSERT_NE(record, nullptr);

    EXPECT_EQ(record->m_GpuProgramType, 24);
    EXPECT_EQ(record->m_BlobIndex, 0xFFFFFFFFu);
    EXPECT_EQ(record->m_ShaderHardwareTier, 3);
    EXPECT_TRUE(HasKeyword(*record, "FOG_ON"));
    EXPECT_FALSE(HasKeyword(*record, "SHADOWS_SCREEN"));
    // Two names were stored and one is counted: an unknown keyword is dropped without failing the
    // read.
    EXPECT_EQ(record->m_KeywordState.PopCount(), 1u);

    // version, type, 4 reserved, count, "FOG_ON" (4 + 8), "NOT_IN_SPACE" (4 + 12), code length.
    EXPECT_EQ(codeOffset, 4u * 7 + 12 + 16 + 4);
    // The offset checked above is 28 + 12 + 16 + 4 = 60, the first code byte after the length
    // word. The record keeps exactly the five stored bytes.
    EXPECT_EQ(std::vector<uint8_t>(record->m_Code.begin(), record->m_Code.end()), entry.code);

    // Target 5 rebound to source 4, target -1 stores no pair; every source marks the map.
    const ParserBindChannels& channels = record->m_Channels;
    ASSERT_EQ(channels.m_Channels.size(), 2u);
    EXPECT_EQ(channels.m_Channels[0].source, 4);
    EXPECT_EQ(channels.m_Channels[0].target, 5);
    EXPECT_EQ(channels.m_Channels[1].source, 0);
    EXPECT_EQ(channels.m_Channels[1].target, 13);
    // Source 3 stays marked although its pair gave way to source 4, and source 7 although it has
    // no pair at all. Bit 9 comes from the stored map word.
    EXPECT_EQ(channels.m_SourceMap, (1 << 0) | (1 << 3) | (1 << 4) | (1 << 7) | (1 << 9));

    const SerializedProgramParameters& params = record->m_Parameters;
    ASSERT_EQ(params.m_VectorParams.size(), 1u);
    EXPECT_EQ(Name(params.m_VectorParams[0].m_Name), "_Tint");
    EXPECT_EQ(params.m_VectorParams[0].m_Index, 16);
    EXPECT_EQ(params.m_VectorParams[0].m_Dim, 4);
    EXPECT_EQ(params.m_VectorParams[0].m_NameIndex, -1);

    ASSERT_EQ(params.m_ConstantBuffers.size(), 1u);
    const ConstantBuffer& buffer = params.m_ConstantBuffers[0];
    EXPECT_EQ(Name(buffer.m_Name), "Material");
    EXPECT_EQ(buffer.m_Size, 1000);
    EXPECT_FALSE(buffer.m_IsPartialCB);
    ASSERT_EQ(buffer.m_MatrixParams.size(), 1u);
    EXPECT_EQ(Name(buffer.m_MatrixParams[0].m_Name), "_World");
    EXPECT_EQ(buffer.m_MatrixParams[0].m_RowCount, 4);
    EXPECT_EQ(buffer.m_MatrixParams[0].m_Index, 64);
    // A block's own members come before its structures, so a dotted name there
    // finds no structure and stays whole.
    ASSERT_EQ(buffer.m_VectorParams.size(), 2u);
    EXPECT_EQ(Name(buffer.m_VectorParams[0].m_Name), "Light.range");
    EXPECT_EQ(Name(buffer.m_VectorParams[1].m_Name), "Other.x");
    EXPECT_EQ(buffer.m_VectorParams[1].m_ArraySize, 3);

    ASSERT_EQ(buffer.m_StructParams.size(), 1u);
    const StructParameter& light = buffer.m_StructParams[0];
    EXPECT_EQ(Name(light.m_Name), "Light");
    EXPECT_EQ(light.m_Index, 32);
    EXPECT_EQ(light.m_ArraySize, 2);
    EXPECT_EQ(light.m_StructSize, 48);
    ASSERT_EQ(light.m_VectorMembers.size(), 1u);
    EXPECT_EQ(Name(light.m_VectorMembers[0].m_Name), "color");
    EXPECT_EQ(light.m_VectorMembers[0].m_Dim, 4);

    ASSERT_EQ(params.m_TextureParams.size(), 1u);
    EXPECT_EQ(Name(params.m_TextureParams[0].m_Name), "_MainTex");
    EXPECT_EQ(params.m_TextureParams[0].m_Index, 2);
    EXPECT_EQ(params.m_TextureParams[0].m_SamplerIndex, 5);
    EXPECT_TRUE(params.m_TextureParams[0].m_MultiSampled);
    EXPECT_EQ(params.m_TextureParams[0].m_Dim, 3);
    ASSERT_EQ(params.m_ConstantBufferBindings.size(), 1u);
    EXPECT_EQ(params.m_ConstantBufferBindings[0].m_Index, 1);
    EXPECT_EQ(params.m_ConstantBufferBindings[0].m_ArraySize, 1);
    // Kind 7 is skipped and the resources after it still read.
    ASSERT_EQ(params.m_BufferParams.size(), 1u);
    EXPECT_EQ(params.m_BufferParams[0].m_ArraySize, 8);
    ASSERT_EQ(params.m_UAVParams.size(), 1u);
    EXPECT_EQ(params.m_UAVParams[0].m_OriginalIndex, 6);
    ASSERT_EQ(params.m_Samplers.size(), 1u);
    EXPECT_EQ(params.m_Samplers[0].sampler, 0x1234u);
    EXPECT_EQ(params.m_Samplers[0].bindPoint, 3);
}

TEST_F(CompiledSubProgramReader, VersionsDecideTheSecondKeywordListAndTheStructLists)
{
    struct Case
    {
        uint32_t version;
        bool secondList;
        bool structs;
    };
    // The versions sit on both sides of each change. Structure lists are read from 201703280 on;
    // the second keyword list is read from 201806140 through 202012089 and is gone again at
    // 202012090.
    const Case cases[] = {
        { 201609010, false, false }, { 201703279, false, false }, { 201703280, false, true },  { 201806139, false, true },
        { 201806140, true, true },   { 202012089, true, true },   { 202012090, false, true },
    };
    for (const Case& c : cases)
    {
        CompiledEntry entry;
        entry.version = c.version;
        entry.keywords = { "FOG_ON" };
        entry.keywords2 = { "SHADOWS_SCREEN" };
        // The structure sits in the second block because the first one makes no constant buffer
        // that could keep it.
        entry.blocks = { { "", 0, {}, {} }, { "CB", 16, {}, { { "S", 0, 1, 16, {} } } } };
        // This resource follows the optional lists, so it comes out right only if the reader stays
        // in step with the bytes whether or not they are present.
        entry.resources = { { "_Buf", 2, 1, 1, 0 } };
        RecordPtr record = Read(entry.Encode());
        ASSERT_NE(record, nullptr) << c.version;
        EXPECT_TRUE(HasKeyword(*record, "FOG_ON")) << c.version;
        EXPECT_EQ(HasKeyword(*record, "SHADOWS_SCREEN"), c.secondList) << c.version;
        EXPECT_EQ(record->m_Parameters.m_ConstantBuffers[0].m_StructParams.size(), c.structs ? 1u : 0u) << c.version;
        EXPECT_EQ(record->m_Parameters.m_BufferParams.size(), 1u) << c.version;
    }
}

TEST_F(CompiledSubProgramReader, TextureWordsDecodePerVersion)
{
    struct Case
    {
        uint32_t version;
        uint32_t b, c;
        int32_t sampler;
        bool multisampled;
        int32_t dim;
    };
    // Up to 201802149 the word b packs the dimension in its low byte and the sampler above it as a
    // signed value: 0x00000703 is sampler 7, dimension 3, and 0xFFFFFF02 is sampler -1, dimension
    // 2. From 201708220 the lowest bit of c says multisampled. From 201802150 all of b is the
    // sampler and c also holds the dimension above that bit, so c = 5 means multisampled with
    // dimension 2.
    const Case cases[] = {
        { 201708219, 0xFFFFFF02u, 0, -1, false, 2 },
        { 201708219, 0x00000703u, 0, 7, false, 3 },
        { 201708220, 0x00000404u, 9, 4, true, 4 },
        { 201802149, 0xFFFFFF05u, 0, -1, false, 5 },
        { 201802150, 0xFFFFFF02u, 5, int32_t(0xFFFFFF02u), true, 2 },
        { 202101010, 3, (0x7Fu << 1), 3, false, 0x7F },
    };
    for (const Case& c : cases)
    {
        CompiledEntry entry;
        entry.version = c.version;
        entry.resources = { { "_Tex", 0, 6, c.b, c.c }, { "_After", 3, 2, 0, 0 } };
        RecordPtr record = Read(entry.Encode());
        ASSERT_NE(record, nullptr) << c.version;
        const TextureParameter& texture = record->m_Parameters.m_TextureParams[0];
        EXPECT_EQ(texture.m_Index, 6);
        EXPECT_EQ(texture.m_SamplerIndex, c.sampler) << c.version << " b " << c.b;
        EXPECT_EQ(texture.m_MultiSampled, c.multisampled) << c.version << " b " << c.b;
        EXPECT_EQ(texture.m_Dim, c.dim) << c.version << " b " << c.b;
        // The word after the texture belongs to the next resource.
        EXPECT_EQ(record->m_Parameters.m_UAVParams.size(), 1u) << c.version;
    }
}

TEST_F(CompiledSubProgramReader, BufferArraySizeIsAtLeastOne)
{
    // The word counts as signed: uint32_t(-3) and 0x80000000 are negative, so they are raised to 1
    // just as 0 is, while 12 is kept.
    const std::pair<uint32_t, int32_t> cases[] = { { 0, 1 }, { uint32_t(-3), 1 }, { 0x80000000u, 1 }, { 1, 1 }, { 12, 12 } };
    for (const auto& [b, expected] : cases)
    {
        CompiledEntry entry;
        entry.resources = { { "_Buf", 2, 0, b, 0 } };
        RecordPtr record = Read(entry.Encode());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_Parameters.m_BufferParams[0].m_ArraySize, expected) << b;
    }
}

TEST_F(CompiledSubProgramReader, PeekGivesTheTypeOfReadableEntriesOnly)
{
    CompiledEntry entry;
    entry.programType = 23;
    const std::vector<uint8_t> good = entry.Encode();
    EXPECT_EQ(PeekCompiledProgramType(good.data(), good.data() + good.size()), 23u);
    // Eight bytes are enough, as the version and the type are the first two words. With seven the
    // type is cut and the answer is 0, which is also what an empty range gives.
    EXPECT_EQ(PeekCompiledProgramType(good.data(), good.data() + 8), 23u);
    EXPECT_EQ(PeekCompiledProgramType(good.data(), good.data() + 7), 0u);
    EXPECT_EQ(PeekCompiledProgramType(nullptr, nullptr), 0u);

    // One below 201609010, the lowest version read in these tests. The type is still in its place,
    // but neither the peek nor the full read accepts the entry.
    entry.version = 201609009;
    const std::vector<uint8_t> old = entry.Encode();
    EXPECT_EQ(PeekCompiledProgramType(old.data(), old.data() + old.size()), 0u);
    EXPECT_EQ(Read(old), nullptr);
}

TEST_F(CompiledSubProgramReader, EveryTruncationIsRejected)
{
    // These versions differ in layout: the first packs a texture into one word, the second stores
    // two keyword lists, and the third stores one list and the later texture words.
    for (uint32_t version : { 201708219u, 201806140u, 202101010u })
    {
        CompiledEntry entry = FullEntry();
        entry.version = version;
        entry.keywords2 = { "SHADOWS_SCREEN" };
        const std::vector<uint8_t> bytes = entry.Encode();
        // The whole entry must read first, or the null results below would prove nothing about the
        // cuts.
        ASSERT_NE(Read(bytes), nullptr) << version;
        // Runs from an empty range to one byte short of the whole, so cuts inside words, names,
        // padding and counts are all covered.
        for (size_t size = 0; size < bytes.size(); ++size)
        {
            const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + size);
            EXPECT_EQ(Read(prefix), nullptr) << version << " cut at " << size;
        }
    }
}

// Counts and lengths that claim more than the entry holds: each must fail the
// read, never wrap the cursor or reserve storage for the claimed count.
TEST_F(CompiledSubProgramReader, ForgedCountsAndLengthsAreRejected)
{
    // Small and without keywords, so that the offsets below can be counted by hand. Changing the
    // code, blocks or resources here moves them.
    CompiledEntry entry;
    entry.code = { 1, 2, 3, 4 };
    entry.blocks = { { "", 0, { { "_A", 0, 1, 4, 0, 0, 0 } }, {} }, { "CB", 16, {}, { { "S", 0, 1, 16, {} } } } };
    entry.resources = { { "_Tex", 0, 0, 0, 0 } };
    const std::vector<uint8_t> bytes = entry.Encode();
    // Word offsets in this entry: 6 header words, keyword count (24), code length (28), code (32),
    // source map (36), binding count (40), block count (44), block 0 name (48) and size (52),
    // member count (56), member "_A" (60..), ...
    const size_t memberCount = 56;
    // This is the offset just past member "_A": 56, then 4 for the count, 4 for the name length, 4
    // for the padded name and 24 for six words give 92. The structure count of block 0 follows
    // there, and block 1 starts at 96.
    const size_t member = memberCount + 4 + 4 + 4 + 24;
    const size_t structCount = member;
    const size_t block1 = structCount + 4;
    struct Case
    {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    // Several values would wrap in 32-bit arithmetic: the name length 0xFFFFFFFD padded to a
    // multiple of four is 0x100000000, which is 0 in 32 bits, and 0x40000000 structures times four
    // bytes is 0 as well. The one resource takes 4 + 4 + 16 = 24 bytes, so its count lies 28 bytes
    // before the end.
    const Case cases[] = {
        { "keyword count", 24, 0xFFFFFFFFu },
        { "code length past the end", 28, uint32_t(bytes.size()) },
        { "code length wrapping", 28, 0xFFFFFFFFu },
        { "binding count", 40, 0xFFFFFFFFu },
        { "block count", 44, 0xFFFFFFFFu },
        { "block name length", 48, 0xFFFFFFFDu },
        { "member count", memberCount, 0xFFFFFFFFu },
        { "member name length", memberCount + 4, 0x7FFFFFFFu },
        { "struct count", structCount, 0x40000000u },
        { "second block name", block1, 0xFFFFFFFFu },
        { "resource count", bytes.size() - 28, 0xFFFFFFFFu },
    };
    for (const Case& c : cases)
    {
        // Each case spoils a fresh copy, so one word at a time is wrong.
        std::vector<uint8_t> forged = bytes;
        PutWord(forged, c.offset, c.value);
        EXPECT_EQ(Read(forged), nullptr) << c.what;
    }
}

TEST_F(CompiledSubProgramReader, OversizedTrailingBytesAreIgnored)
{
    std::vector<uint8_t> bytes = FullEntry().Encode();
    // The entry's own counts decide where it ends, so a range that is 64 bytes longer still reads.
    bytes.resize(bytes.size() + 64, 0xEE);
    EXPECT_NE(Read(bytes), nullptr);
}

TEST(ReadBlobString, ReadsPaddedTextAndRefusesLengthsPastTheEnd)
{
    // The count 5, the text and three padding bytes fill the first 12 bytes; a second count of
    // 0xFFFFFFFF follows at offset 12.
    const uint8_t data[] = { 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF };
    const uint8_t* cursor = data;
    core::string text;
    ASSERT_TRUE(ReadBlobString(cursor, data + 12, text));
    EXPECT_EQ(Name(text), "hello");
    EXPECT_EQ(cursor, data + 12);

    // The padding counts: the text needs 8 bytes after its count.
    cursor = data;
    EXPECT_FALSE(ReadBlobString(cursor, data + 11, text));
    // A refused read leaves the cursor on the count, not somewhere behind it.
    EXPECT_EQ(cursor, data);
    // A count near 2^32 must not wrap the padded length.
    cursor = data + 12;
    EXPECT_FALSE(ReadBlobString(cursor, data + 16, text));
    cursor = data;
    // Three bytes cannot even hold the count.
    EXPECT_FALSE(ReadBlobString(cursor, data + 3, text));
}

// A zero byte is part of a keyword name: the variant has the keyword of all its bytes or none.
TEST_F(CompiledSubProgramReader, KeywordNamesAreMatchedByAllTheirBytes)
{
    // The explicit length matters: built from the literal alone, the string would end at "FOG".
    const std::string zeroNamed("FOG\0ON", 6);
    space.AddKeyword(core::string_ref(zeroNamed.data(), zeroNamed.size()), false, false);
    struct Case
    {
        std::string stored;
        std::string enabled; // empty: no keyword of the space
    };
    // The first two stored names would match a real keyword if the comparison stopped at the zero
    // byte. Taken whole, at 8 and 15 bytes, they match none.
    const Case cases[] = {
        { std::string("FOG_ON\0X", 8), "" },
        { std::string("SHADOWS_SCREEN\0", 15), "" },
        { zeroNamed, zeroNamed },
        { "FOG_ON", "FOG_ON" },
    };
    // Both keyword lists of the versions that store two.
    for (uint32_t version : { 202101010u, 201806140u })
    {
        for (const Case& c : cases)
        {
            CompiledEntry entry;
            // With 202101010 the name is stored in the first list, with 201806140 in the second.
            entry.version = version;
            (version == 202101010u ? entry.keywords : entry.keywords2) = { c.stored };
            RecordPtr record = Read(entry.Encode());
            ASSERT_NE(record, nullptr) << version;
            const std::string label = std::to_string(version) + " stored " + std::to_string(c.stored.size()) + " bytes";
            EXPECT_EQ(record->m_KeywordState.PopCount(), c.enabled.empty() ? 0u : 1u) << label;
            if (!c.enabled.empty())
            {
                EXPECT_TRUE(record->m_KeywordState.IsEnabled(space.FindKeyword(core::string_ref(c.enabled.data(), c.enabled.size())))) << label;
            }
        }
    }
}

TEST_F(CompiledSubProgramReader, StructureMembersJoinTheFirstStructureOfTheirNameInTheCurrentBuffer)
{
    CompiledEntry entry;
    const CompiledEntryMember x{ "x", 0, 1, 1, 0, 0, 4 };
    const CompiledEntryMember m{ "m", 0, 3, 4, 1, 0, 8 };
    // Block 0 has no constant buffer: its structure is dropped and the members keep dotted names.
    entry.blocks = { { "", 0, {}, { { "Loose", 0, 1, 4, { x } } } },
                     { "CB", 64, {}, { { "S", 0, 1, 16, { x } }, { "S", 16, 1, 16, { m } } } } };
    RecordPtr record = Read(entry.Encode());
    ASSERT_NE(record, nullptr);
    const SerializedProgramParameters& params = record->m_Parameters;
    ASSERT_EQ(params.m_VectorParams.size(), 1u);
    EXPECT_EQ(Name(params.m_VectorParams[0].m_Name), "Loose.x");

    const ConstantBuffer& buffer = params.m_ConstantBuffers[0];
    // Both structures named S are kept, but members are placed by name: m was stored with the
    // second S and still joins x in the first, which leaves the second empty.
    ASSERT_EQ(buffer.m_StructParams.size(), 2u);
    EXPECT_EQ(buffer.m_StructParams[0].m_VectorMembers.size(), 1u);
    ASSERT_EQ(buffer.m_StructParams[0].m_MatrixMembers.size(), 1u);
    EXPECT_EQ(Name(buffer.m_StructParams[0].m_MatrixMembers[0].m_Name), "m");
    EXPECT_EQ(buffer.m_StructParams[0].m_MatrixMembers[0].m_RowCount, 3);
    EXPECT_TRUE(buffer.m_StructParams[1].m_VectorMembers.empty());
    EXPECT_TRUE(buffer.m_StructParams[1].m_MatrixMembers.empty());
    // Each member found its structure, so no dotted name is left among the buffer's own vectors.
    EXPECT_TRUE(buffer.m_VectorParams.empty());
}

TEST_F(CompiledSubProgramReader, ImpossibleBindChannelsMakeTheEntryUnreadable)
{
    // A source past the vertex attributes or a target past the shader inputs
    // would set bits outside the 32-bit channel masks.
    const std::pair<uint32_t, uint32_t> refused[] = { { 14, 0 }, { 0xFFFFFFFFu, 0 }, { 0, 29 }, { 0, 0x80000000u } };
    for (const auto& binding : refused)
    {
        CompiledEntry entry;
        entry.code = { 1, 2, 3, 4 };
        // A good pair comes first, so one bad pair anywhere in the list is enough to refuse the
        // entry.
        entry.bindings = { { 0, 0 }, binding };
        EXPECT_EQ(Read(entry.Encode()), nullptr) << binding.first << " -> " << binding.second;
    }
    CompiledEntry accepted;
    accepted.code = { 1, 2, 3, 4 };
    accepted.bindings = { { 13, 28 } };
    EXPECT_NE(Read(accepted.Encode()), nullptr);
}

TEST_F(CompiledSubProgramReader, ShapeCountsTheRecordCannotHoldMakeTheEntryUnreadable)
{
    struct Case
    {
        uint32_t rows, columns, isMatrix;
        bool read;
    };
    // Cut to 8 bits, 256 columns would become 0, 257 would become 1 and 0x104 rows would become 4,
    // a wrong shape that looks valid. A vector keeps its columns and a matrix its rows, so 255 is
    // the largest value for either.
    const Case cases[] = {
        { 1, 255, 0, true },
        { 1, 256, 0, false },
        { 1, 257, 0, false },
        { 255, 4, 1, true },
        { 0x104, 4, 1, false },
        // Only the count the record keeps matters.
        { 0x104, 4, 0, true },
        { 4, 0xFFFFFFFFu, 1, true },
    };
    for (const Case& c : cases)
    {
        CompiledEntry entry;
        entry.code = { 1, 2, 3, 4 };
        entry.blocks = { { "", 0, { { "_Value", 0, c.rows, c.columns, c.isMatrix, 0, 0 } }, {} } };
        RecordPtr record = Read(entry.Encode());
        ASSERT_EQ(record != nullptr, c.read) << c.rows << " x " << c.columns << (c.isMatrix ? " matrix" : " vector");
        if (record == nullptr)
            continue;
        if (c.isMatrix)
            EXPECT_EQ(record->m_Parameters.m_MatrixParams[0].m_RowCount, c.rows);
        else
            EXPECT_EQ(record->m_Parameters.m_VectorParams[0].m_Dim, c.columns);
    }
}
