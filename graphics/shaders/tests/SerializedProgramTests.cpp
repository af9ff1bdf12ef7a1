// The stored form of a pass's stage programs, their variants and parameters:
// byte layout, the tree, both reads, and the conversions of older data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"

namespace
{
// The count of 60 is 16 bytes for the blob index, channel count, source map and keyword count, 4
// for the two signed bytes with padding, 32 for eight empty lists and 8 for the requirements.
// These start at offset 52, which is not a multiple of eight, so padding them to eight would give
// 64 bytes.
TEST(SerializedProgramTest, AnEmptyVariantTakesSixtyBytesWithItsRequirementsOnlyFourAligned)
{
    SerializedSubProgram subProgram;
    subProgram.m_BlobIndex = 9;
    subProgram.m_Channels.m_SourceMap = 0x41;
    subProgram.m_ShaderHardwareTier = -1;
    subProgram.m_GpuProgramType = 24;
    subProgram.m_ShaderRequirements = 0x0000000500000003;
    StoredBytes expected;
    // The two zero words are the counts of the channel list and the keyword list. The tier and
    // program type share one word, so the padding comes after the second byte and not between
    // them.
    expected.Word(9).Word(0).Word(0x41).Word(0).Byte(0xFF).Byte(24).Align();
    // One zero count for each of the eight lists in m_Parameters, from m_VectorParams to
    // m_Samplers.
    for (int list = 0; list < 8; ++list)
        expected.Word(0);
    // The 64-bit value is stored low word first: 0x0000000500000003 becomes 3, then 5.
    expected.Word(3).Word(5);
    EXPECT_EQ(WrittenBytes(subProgram), expected.Vector());
    EXPECT_EQ(expected.bytes.size(), 60u);

    // The same hand-made bytes are read back, so the layout is checked in both directions without
    // relying on the writer.
    SerializedSubProgram read;
    ASSERT_TRUE(ReadStreamed(expected.bytes, read));
    EXPECT_EQ(read.m_ShaderHardwareTier, -1);
    EXPECT_EQ(read.m_GpuProgramType, 24);
    EXPECT_EQ(read.m_ShaderRequirements, 0x0000000500000003);
}

TEST(SerializedProgramTest, SignedBytesReadSignExtended)
{
    StoredBytes stored;
    // 0x85 is 133 unsigned and 133 - 256 = -123 as a signed byte; 0xFF becomes -1 in the same way.
    stored.Byte(0xFF).Byte(0x85);
    ShaderBindChannel channel;
    // Starts at a value other than the expected one, so a read that leaves the field alone fails.
    channel.source = 4;
    ASSERT_TRUE(ReadStreamed(stored.bytes, channel));
    EXPECT_EQ(channel.source, -1);
    EXPECT_EQ(channel.target, -123);
}

// Every record with values that differ from its defaults, negatives in the
// signed bytes, and nested lists.
SerializedSubProgram FilledSubProgram()
{
    SerializedSubProgram subProgram;
    subProgram.m_BlobIndex = 3;
    subProgram.m_Channels.m_Channels.push_back({5, -1});
    subProgram.m_Channels.m_Channels.push_back({0, 2});
    subProgram.m_Channels.m_SourceMap = 0x21;
    subProgram.m_KeywordIndices = {4, 1, 70};
    subProgram.m_ShaderHardwareTier = 1;
    subProgram.m_GpuProgramType = -3;
    // A negative value fills the upper 32 bits too, so losing or zero-extending half of it changes
    // the result.
    subProgram.m_ShaderRequirements = -2;
    SerializedProgramParameters& p = subProgram.m_Parameters;
    VectorParameter vector;
    vector.m_NameIndex = 2;
    vector.m_Index = 16;
    vector.m_ArraySize = 4;
    vector.m_Type = -2;
    // 0xF4 has its top bit set and must come back as 244, not -12: this m_Dim is unsigned, while
    // the texture's m_Dim below is signed and holds -1.
    vector.m_Dim = 0xF4;
    MatrixParameter matrix;
    matrix.m_NameIndex = 5;
    matrix.m_RowCount = 3;
    p.m_VectorParams.push_back(vector);
    p.m_MatrixParams.push_back(matrix);
    TextureParameter texture;
    texture.m_NameIndex = 1;
    texture.m_SamplerIndex = 2;
    texture.m_MultiSampled = true;
    texture.m_Dim = -1;
    p.m_TextureParams.push_back(texture);
    BufferBinding buffer;
    buffer.m_NameIndex = 6;
    buffer.m_ArraySize = 2;
    p.m_BufferParams.push_back(buffer);
    ConstantBuffer constants;
    constants.m_NameIndex = 7;
    // The same matrix and vector records appear at three depths: in the variant's parameters, in a
    // constant buffer and in a structure within that buffer. Each depth has its own lists to
    // transfer.
    constants.m_MatrixParams.push_back(matrix);
    constants.m_VectorParams.push_back(vector);
    StructParameter structure;
    structure.m_NameIndex = 8;
    structure.m_StructSize = 48;
    structure.m_VectorMembers.push_back(vector);
    structure.m_MatrixMembers.push_back(matrix);
    constants.m_StructParams.push_back(structure);
    constants.m_Size = 160;
    constants.m_IsPartialCB = true;
    p.m_ConstantBuffers.push_back(constants);
    p.m_ConstantBufferBindings.push_back(buffer);
    UAVParameter uav;
    uav.m_NameIndex = 9;
    uav.m_OriginalIndex = 4;
    p.m_UAVParams.push_back(uav);
    // The first sampler value also has its top bit set and must survive as unsigned.
    p.m_Samplers.push_back({0x80000001u, 2});
    return subProgram;
}

TEST(SerializedProgramTest, BothReadsKeepEveryFieldOfAProgram)
{
    SerializedProgram program;
    program.m_SubPrograms.push_back(FilledSubProgram());
    // A default variant follows the filled one, so the second element is found only if the first
    // was read to its exact end.
    program.m_SubPrograms.push_back(SerializedSubProgram());
    program.m_CommonParameters = FilledSubProgram().m_Parameters;
    ExpectBothReadsKeepEveryField(program);

    // The literal checks below pin the values themselves, which a comparison of two results that
    // are wrong in the same way would not do.
    SerializedProgram checked;
    ReadChecked(program, "SerializedProgram", checked);
    ASSERT_EQ(checked.m_SubPrograms.size(), 2u);
    const SerializedSubProgram& first = checked.m_SubPrograms[0];
    EXPECT_EQ(first.m_GpuProgramType, -3);
    EXPECT_EQ(first.m_Parameters.m_VectorParams[0].m_Type, -2);
    EXPECT_EQ(first.m_Parameters.m_VectorParams[0].m_Dim, 0xF4);
    EXPECT_EQ(first.m_Parameters.m_TextureParams[0].m_Dim, -1);
    EXPECT_TRUE(first.m_Parameters.m_ConstantBuffers[0].m_IsPartialCB);
    // The current layout says nothing of older keyword splits or channels.
    EXPECT_EQ(first.m_GlobalKeywordCount, SerializedSubProgram::kAllKeywordsGlobal);
    EXPECT_FALSE(first.m_UsesLegacyBindChannels);
    // The default blob index is all ones, and it is stored and read like any other value.
    EXPECT_EQ(checked.m_SubPrograms[1].m_BlobIndex, 0xFFFFFFFFu);
}

TEST(SerializedProgramTest, TreeNamesTheVariantFieldsInOrder)
{
    SerializedSubProgram subProgram;
    // Each leading space is one level below the root. The listing is cut two levels down, so the
    // element types of the parameter lists do not show. The A after m_GpuProgramType stands where
    // the byte layout pads after the two signed bytes.
    const std::vector<std::string> expected = {
        "Base:SerializedSubProgram",
        " m_BlobIndex:unsigned int",
        " m_Channels:ParserBindChannels", "  m_Channels:vector A", "  m_SourceMap:int",
        " m_KeywordIndices:vector", "  Array:Array A",
        " m_ShaderHardwareTier:SInt8",
        " m_GpuProgramType:SInt8 A",
        " m_Parameters:SerializedProgramParameters",
        "  m_VectorParams:vector", "  m_MatrixParams:vector", "  m_TextureParams:vector", "  m_BufferParams:vector",
        "  m_ConstantBuffers:vector", "  m_ConstantBufferBindings:vector", "  m_UAVParams:vector", "  m_Samplers:vector",
        " m_ShaderRequirements:SInt64",
    };
    EXPECT_EQ(TreeLines(subProgram, 2), expected);
}
// A variant as data of an older version stores it. Versions 3 and 4 split the
// keywords; up to 3 the parameter lists sit in the variant itself. Requirements
// were once an int.
struct OlderSubProgram
{
    // Reports the name of the real record, although the fields stored below differ from it.
    static const char* GetTypeString() { return "SerializedSubProgram"; }
    // The default of 5 gives a single keyword list and nested parameters; tests set it to get the
    // older shapes.
    int version = 5;
    bool hasBlobIndex = true;
    AlignedVector<uint16_t> globals{3, 9};
    AlignedVector<uint16_t> locals{1};
    AlignedVector<VectorParameter> vectors;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        uint32_t blobIndex = 2;
        // When the flag is off the field is absent from the stored data, which is not the same as
        // storing a default value.
        if (hasBlobIndex)
            transfer.Transfer(blobIndex, "m_BlobIndex");
        // Outside versions 3 and 4 the locals are never written, so their keyword 1 must not turn
        // up in the result.
        if (version == 3 || version == 4)
        {
            transfer.Transfer(globals, "m_GlobalKeywordIndices");
            transfer.Transfer(locals, "m_LocalKeywordIndices");
        }
        else
            transfer.Transfer(globals, "m_KeywordIndices");
        // Versions 2 and 3 store the list directly in the variant; 4 and 5 wrap it in a parameter
        // record. Version 3 therefore combines split keywords with unwrapped parameters.
        if (version <= 3)
            transfer.Transfer(vectors, "m_VectorParams");
        else
        {
            SerializedProgramParameters parameters;
            parameters.m_VectorParams = vectors;
            transfer.Transfer(parameters, "m_Parameters");
        }
        // Stored in 32 bits and read into a 64-bit field; the negative value shows whether the
        // widening keeps the sign.
        int32_t requirements = -7;
        transfer.Transfer(requirements, "m_ShaderRequirements");
    }
};

TEST(SerializedProgramTest, OlderVariantsReadIntoTheCurrentFields)
{
    struct Case
    {
        int version;
        std::vector<uint16_t> keywords;
        uint16_t globalCount;
    };
    // For versions 3 and 4 the globals {3, 9} come first and the local {1} is appended, giving {3,
    // 9, 1} with a global count of 2. The count is the only record of where the locals begin, so
    // the order matters. Versions 2 and 5 have one list and get the all-global mark.
    const Case cases[] = {
        {2, {3, 9}, SerializedSubProgram::kAllKeywordsGlobal},
        {3, {3, 9, 1}, 2},
        {4, {3, 9, 1}, 2},
        {5, {3, 9}, SerializedSubProgram::kAllKeywordsGlobal},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        OlderSubProgram stored;
        stored.version = c.version;
        // One recognisable vector is enough to tell whether the list reached m_Parameters from
        // either place.
        stored.vectors.resize(1);
        stored.vectors[0].m_NameIndex = 11;
        SerializedSubProgram read;
        ReadChecked(stored, "SerializedSubProgram", read);
        EXPECT_EQ(read.m_BlobIndex, 2u);
        EXPECT_EQ(std::vector<uint16_t>(read.m_KeywordIndices.begin(), read.m_KeywordIndices.end()), c.keywords);
        EXPECT_EQ(read.m_GlobalKeywordCount, c.globalCount);
        ASSERT_EQ(read.m_Parameters.m_VectorParams.size(), 1u);
        EXPECT_EQ(read.m_Parameters.m_VectorParams[0].m_NameIndex, 11);
        EXPECT_EQ(read.m_ShaderRequirements, -7);
        // OlderSubProgram never stores a tier, so 3 is the value a new variant starts with.
        EXPECT_EQ(read.m_ShaderHardwareTier, 3);
    }
}

TEST(SerializedProgramTest, AnOlderVariantWithMoreGlobalKeywordsThanTheCountHoldsIsRefused)
{
    const struct
    {
        size_t globals;
        bool refused;
    } cases[] = {
        {65534, false},
        {65535, true}, // would equal the all-global mark
        {65536, true}, // would wrap to none
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.globals);
        OlderSubProgram stored;
        // Version 4 stores the globals in a list of their own, which makes the reader derive the
        // count from its length.
        stored.version = 4;
        // The keyword values do not matter here, only how many there are.
        stored.globals.resize_initialized(c.globals, uint16_t{3});
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "SerializedSubProgram", tree);
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        // The read is driven by hand here because the error state has to be inspected before
        // EndReading.
        SafeBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size(), tree);
        // Created before the transfer so that the message logged during it is captured.
        LogCapture log;
        SerializedSubProgram subProgram;
        subProgram.Transfer(read);
        // A refusal must show in both places: the reader's error state and a log message about
        // global keywords.
        EXPECT_EQ(read.HasError(), c.refused);
        EXPECT_EQ(log.Contains("global keywords"), c.refused);
        read.EndReading();
        if (!c.refused)
        {
            EXPECT_EQ(subProgram.m_GlobalKeywordCount, c.globals);
            // The extra one is the single local keyword: 65534 globals and 1 local make 65535
            // indices, while the global count stays at 65534.
            EXPECT_EQ(subProgram.m_KeywordIndices.size(), c.globals + 1);
        }
    }
}

TEST(SerializedProgramTest, AVariantWithoutBlobIndexMatchesNoEntry)
{
    OlderSubProgram stored;
    // The version stays at 5, so the missing blob index is the only thing this case changes from
    // the version 5 layout read above.
    stored.hasBlobIndex = false;
    SerializedSubProgram read;
    ReadChecked(stored, "SerializedSubProgram", read);
    EXPECT_EQ(read.m_BlobIndex, 0xFFFFFFFFu);
}

// A constant buffer of version 1: no partial flag.
struct OlderConstantBuffer
{
    static const char* GetTypeString() { return "ConstantBuffer"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        int32_t nameIndex = 4, size = 64;
        transfer.Transfer(nameIndex, "m_NameIndex");
        transfer.Transfer(size, "m_Size");
        // Where version 2 keeps its flag: a version-1 reader must not take it.
        bool partial = true;
        transfer.Transfer(partial, "m_IsPartialCB", kAlignBytesFlag);
    }
};

// The stored flag is true under the very name version 2 uses, so the expected false can only come
// from checking the version. Looking the field up by name alone would make the buffer partial.
TEST(SerializedProgramTest, AVersionOneConstantBufferIsNeverPartial)
{
    OlderConstantBuffer stored;
    ConstantBuffer read;
    ReadChecked(stored, "ConstantBuffer", read);
    EXPECT_EQ(read.m_NameIndex, 4);
    EXPECT_EQ(read.m_Size, 64);
    EXPECT_FALSE(read.m_IsPartialCB);
}

TEST(SerializedProgramTest, LegacyBindChannelsAreRenumbered)
{
    struct Case
    {
        int32_t source, target, convertedSource, convertedTarget;
    };
    // Sources 0 and 1 stay, 7 becomes 2, and the others from 2 up move up by one, so 3 becomes 4
    // and 8 becomes 9. Targets 2 and 1 become 1 and 3, and those from 3 up move up by one. The
    // unset value -1 must stay -1 on both sides.
    const Case channels[] = {
        {7, 2, 2, 1}, {3, 5, 4, 6}, {2, 1, 3, 3}, {0, 0, 0, 0}, {1, 3, 1, 4}, {-1, -1, -1, -1}, {8, 9, 9, 10},
    };
    struct MapCase
    {
        int32_t map, converted;
    };
    // Bit n of the map follows source n: 0x80 is bit 7 and moves to bit 2, 0x04. With bits 0 to 8
    // all set, 0x1FF becomes 0x2FF, because old bit 8 lands on bit 9 and nothing lands on bit 8.
    const MapCase maps[] = {{0x80, 0x04}, {0x03, 0x03}, {0x04, 0x08}, {0x40, 0x80}, {0x100, 0x200}, {0x1FF, 0x2FF}};
    for (const MapCase& m : maps)
    {
        SerializedSubProgram subProgram;
        // Every map is paired with the same channels, so the channel results must not depend on
        // the map.
        for (const Case& c : channels)
            subProgram.m_Channels.m_Channels.push_back({c.source, c.target});
        subProgram.m_Channels.m_SourceMap = m.map;
        // Converts in place, so each round needs a new variant; a second call would renumber
        // numbers that are already converted.
        ConvertLegacyBindChannels(subProgram);
        EXPECT_EQ(subProgram.m_Channels.m_SourceMap, m.converted) << m.map;
        EXPECT_TRUE(subProgram.m_UsesLegacyBindChannels);
        for (size_t i = 0; i < std::size(channels); ++i)
        {
            EXPECT_EQ(subProgram.m_Channels.m_Channels[i].source, channels[i].convertedSource) << channels[i].source;
            EXPECT_EQ(subProgram.m_Channels.m_Channels[i].target, channels[i].convertedTarget) << channels[i].target;
        }
    }
}
} // namespace
