// Writing shaders: during loading (silent, keyword names rebuilt), after
// loading (the clone error once, an empty parsed form), the conversions made
// while writing the parsed form, and reference remapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/SerializedShaderState.h"
#include "graphics/shaders/SerializedTagMap.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/AddOneRemapper.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "graphics/shaders/tests/ShaderObjectsTest.h"
#include "graphics/shaders/tests/StoredShader.h"

namespace
{
// The name in parentheses is the one StoredWithKeywords gives its shader, so changing it there
// means changing this text too.
constexpr const char* kCloneError =
    "Trying to clone shader (Stored/Shader) at runtime.\nAs we unload shader source data after loading it, we cannot create a copy, so error shader will be used instead.";

// Copies into a std::vector, which gtest compares by content and prints byte by byte on a
// mismatch.
std::vector<uint8_t> Bytes(const dynamic_array<uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// A shader as stored with two keywords (the second local only), one property,
// a dependency and a texture, marked baked and without program blobs.
StoredShader StoredWithKeywords()
{
    StoredShader stored;
    stored.name = "Stored/Shader";
    stored.parsedForm.m_Name = "Stored/Shader";
    stored.parsedForm.m_KeywordNames.push_back("_A");
    stored.parsedForm.m_KeywordNames.push_back("_B");
    // Flags run parallel to the names by position: _A gets 0 and _B gets 1, so a name pushed
    // without its flag would shift the pairing.
    stored.parsedForm.m_KeywordFlags.push_back(0);
    stored.parsedForm.m_KeywordFlags.push_back(1);
    stored.parsedForm.m_PropInfo.m_Props.resize(1);
    stored.parsedForm.m_PropInfo.m_Props[0].m_Name = "_Color";
    // The ids 3 and 4 matter to the remap test, which adds one to each and expects 4 for the
    // dependency and 5 for the texture.
    stored.dependencies.push_back({3});
    stored.textures.push_back({"_Ramp", 4});
    stored.baked = true;
    return stored;
}

class ShaderWriteTest : public ShaderObjectsTest
{
protected:
    // StoreLayout also fills a type tree, which is dropped here because these tests need only the
    // bytes.
    static dynamic_array<uint8_t> StoredBytesOf(StoredShader& stored)
    {
        TypeTree tree;
        return StoreLayout(stored, "Shader", tree);
    }
};

TEST_F(ShaderWriteTest, WriteDuringLoadingIsSilentAndRebuildsTheKeywordNames)
{
    StoredShader stored = StoredWithKeywords();
    const dynamic_array<uint8_t> bytes = StoredBytesOf(stored);
    Shader& shader = ReadShader(bytes);
    // Capturing starts after the read, so only messages from the write are counted.
    LogCapture log;
    const dynamic_array<uint8_t> written = WriteObject(shader);
    EXPECT_TRUE(log.entries().empty());
    // The bytes can match exactly only because the stored shader is already marked baked: a
    // written shader reads back as baked whatever it was before.
    EXPECT_EQ(Bytes(written), Bytes(bytes));
}

TEST_F(ShaderWriteTest, WriteAfterLoadingLogsTheCloneErrorOnceAndWritesAnEmptyParsedForm)
{
    StoredShader stored = StoredWithKeywords();
    Shader& shader = ReadShader(StoredBytesOf(stored));
    // Freeing the parsed form is what ends loading for this test; the test above writes while the
    // form is still held.
    shader.FreeParsedForm();

    LogCapture log;
    const dynamic_array<uint8_t> first = WriteObject(shader);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, kCloneError);
    // Only the error bit is compared, so other bits in the mode don't matter.
    EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);

    // Only the keyword names and flags of the shader's space survive in the parsed form.
    StoredShader expected;
    // The parsed form's own name and the _Color property stay unset in the expected layout,
    // because the write can no longer supply them. The shader's name, dependencies, textures and
    // baked flag are still written in full.
    expected.name = "Stored/Shader";
    expected.parsedForm.m_KeywordNames = stored.parsedForm.m_KeywordNames;
    expected.parsedForm.m_KeywordFlags = stored.parsedForm.m_KeywordFlags;
    expected.dependencies = stored.dependencies;
    expected.textures = stored.textures;
    expected.baked = true;
    EXPECT_EQ(Bytes(first), Bytes(StoredBytesOf(expected)));
    // The loaded shader keeps its property descriptions.
    ASSERT_EQ(shader.GetPropertyInfo().size(), 1u);
    EXPECT_EQ(shader.GetPropertyInfo()[0].m_Name, "_Color");

    // A second write of the same shader gives the same bytes but stays silent, so the log is
    // emptied first to count only new messages.
    log.Clear();
    const dynamic_array<uint8_t> second = WriteObject(shader);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(Bytes(second), Bytes(first));
}

TEST_F(ShaderWriteTest, WrittenShaderIsAlwaysBaked)
{
    StoredShader stored = StoredWithKeywords();
    stored.baked = false;
    Shader& shader = ReadShader(StoredBytesOf(stored));
    EXPECT_FALSE(shader.IsBaked());
    // Reads the written bytes into a second shader, because the flag is forced in the output:
    // false on the first shader becomes true on this one.
    EXPECT_TRUE(ReadShader(WriteObject(shader)).IsBaked());
}

// A value made from a number alone has no name, which is written as the text <noninit> and must
// turn back into kUninitialized on reading.
TEST_F(ShaderWriteTest, FloatValueWithoutNameRoundTripsThroughNoninit)
{
    SerializedShaderFloatValue value(2.5f);
    StoredBytes expected;
    expected.Float(2.5f).String("<noninit>");
    EXPECT_EQ(WrittenBytes(value), expected.Vector());
    SerializedShaderFloatValue read;
    // A real name is set first, so a read that left the name untouched would fail the check below.
    read.name = FastPropertyName("_Other");
    ASSERT_TRUE(ReadStreamed(expected.bytes, read));
    EXPECT_EQ(read.name.index, FastPropertyName::kUninitialized);
}

// Writing narrows fields in the object itself, not just in the bytes. As signed bytes 200 becomes
// 200 - 256 = -56 and 0x17F becomes 0x7F = 127, while channel source 300 becomes 300 - 256 = 44.
TEST_F(ShaderWriteTest, SubProgramDropsRequirementBit8AndKeepsSignedBytes)
{
    SerializedSubProgram subProgram;
    subProgram.m_ShaderRequirements = 0x1FF;
    subProgram.m_ShaderHardwareTier = 200;
    subProgram.m_GpuProgramType = 0x17F;
    subProgram.m_Channels.m_Channels.push_back({300, 2});
    const std::vector<uint8_t> written = WrittenBytes(subProgram);
    EXPECT_EQ(subProgram.m_ShaderHardwareTier, -56);
    EXPECT_EQ(subProgram.m_GpuProgramType, 127);
    EXPECT_EQ(subProgram.m_Channels.m_Channels[0].source, 44);

    dynamic_array<uint8_t> bytes;
    for (uint8_t byte : written)
        bytes.push_back(byte);
    SerializedSubProgram read;
    ASSERT_TRUE(ReadStreamed(bytes, read));
    // 0x1FF without bit 8 (0x100) leaves 0xFF, and the other eight requirement bits come back
    // unchanged.
    EXPECT_EQ(read.m_ShaderRequirements, 0xFF);
    EXPECT_EQ(read.m_ShaderHardwareTier, -56);
    EXPECT_EQ(read.m_GpuProgramType, 127);
}

// Ids 100000 and 100001 both turn into <unknown tag>, so three pairs shrink to two and the value
// Later replaces First. The output is ordered by key text, which puts '<' ahead of the C of
// Custom.
TEST_F(ShaderWriteTest, TagMapIsWrittenByTextWithUnknownIdsAndTheLaterOfTwoEqualKeys)
{
    SerializedTagMap map;
    map.tags.push_back({ShaderTagNameToID("Custom"), ShaderTagNameToID("Geometry")});
    map.tags.push_back({100000, ShaderTagNameToID("First")});
    map.tags.push_back({100001, ShaderTagNameToID("Later")});
    StoredBytes expected;
    expected.Word(2).String("<unknown tag>").String("Later").String("Custom").String("Geometry");
    EXPECT_EQ(WrittenBytes(map), expected.Vector());
}

TEST_F(ShaderWriteTest, RemapVisitsDependenciesAndTexturesOfALoadedShader)
{
    StoredShader stored = StoredWithKeywords();
    Shader& shader = ReadShader(StoredBytesOf(stored));
    // The parsed form is gone before remapping, so the references must be reached through the
    // shader's own lists; the last check shows that remapping doesn't bring the form back.
    shader.FreeParsedForm();
    AddOneRemapper remapper(true);
    RemapPPtrTransfer& remap = remapper.Transfer();
    shader.TransferRemapPPtr(remap);
    EXPECT_EQ(shader.GetDependencies()[0].instanceID, 4);
    EXPECT_EQ(shader.GetNonModifiableTextures().at("_Ramp"), 5);
    EXPECT_EQ(shader.GetParsedForm(), nullptr);
}
} // namespace
