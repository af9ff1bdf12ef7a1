// The stored form of a shader's property list and of the parsed form's other
// fields: the byte layout, and older data without some fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"

namespace
{
TEST(SerializedPropertiesTest, PropertiesReadFromTheirByteLayout)
{
    StoredBytes stored;
    // The number of properties comes first; the fields of each one then follow back to back.
    stored.Word(2);
    // An int property with three attributes and no description.
    stored.String("_Count").String("").Word(3).String("A").String("BB").String("CCCC");
    // In order: type 5, flags 0x130, four default values, then the default texture's name and
    // dimension. The first default value is written as the integer 7, not as a float.
    stored.Word(5).Word(0x130).Word(7).Float(1.5f).Float(-2).Float(0.25f).String("white").Word(2);
    // A second property of the same name, a texture.
    stored.String("_Count").String("Main").Word(0).Word(4).Word(0).Float(0).Float(0).Float(0).Float(0).String("").Word(3);

    SerializedProperties properties;
    ASSERT_TRUE(ReadStreamed(stored.bytes, properties));
    ASSERT_EQ(properties.m_Props.size(), 2u);
    const SerializedProperty& first = properties.m_Props[0];
    EXPECT_EQ(first.m_Name, "_Count");
    EXPECT_EQ(first.m_Description, "");
    // The attributes are one, two and four bytes long and so end at different offsets within a
    // word. A wrong string length or padding would shift every field after them.
    ASSERT_EQ(first.m_Attributes.size(), 3u);
    EXPECT_EQ(first.m_Attributes[1], "BB");
    EXPECT_EQ(first.m_Attributes[2], "CCCC");
    EXPECT_EQ(first.m_Type, 5);
    EXPECT_EQ(first.m_Flags, 0x130u);
    // The float slot holds the raw bits of an integer. Copying the bytes gives back 7, whereas
    // converting the float's value would give 0, because those bits form a tiny number.
    uint32_t intDefault = 0;
    std::memcpy(&intDefault, &first.m_DefValue[0], 4);
    EXPECT_EQ(intDefault, 7u);
    EXPECT_EQ(first.m_DefValue[1], 1.5f);
    EXPECT_EQ(first.m_DefValue[2], -2.0f);
    EXPECT_EQ(first.m_DefValue[3], 0.25f);
    EXPECT_EQ(first.m_DefTexture.m_DefaultName, "white");
    EXPECT_EQ(first.m_DefTexture.m_TexDim, 2);
    // A repeated name does not replace or merge with the earlier property; both stay, in stored
    // order.
    const SerializedProperty& second = properties.m_Props[1];
    EXPECT_EQ(second.m_Name, "_Count");
    EXPECT_EQ(second.m_Description, "Main");
    EXPECT_EQ(second.m_Type, 4);
    EXPECT_EQ(second.m_DefTexture.m_TexDim, 3);

    // Writing the properties that were just read must give the same bytes, so the hand-made layout
    // also pins the writer.
    TypeTree tree;
    const dynamic_array<uint8_t> written = StoreLayout(properties, "SerializedProperties", tree);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(stored.bytes.begin(), stored.bytes.end()));
}

// A property as older data stores it: no default texture.
struct StoredPropertyWithoutTexture
{
    // The macro declares the Transfer defined below and is given the name of the real type, not of
    // this stand-alone record.
    DECLARE_SERIALIZE(SerializedProperty)
    core::string name = "_Tex";
    int32_t type = 4;
};

template<class TransferFunction>
void StoredPropertyWithoutTexture::Transfer(TransferFunction& transfer)
{
    // Attributes, flags and default values are left out as well, so a reader finds only these two
    // fields.
    transfer.Transfer(name, "m_Name");
    transfer.Transfer(type, "m_Type");
}

// A parsed form as older data stores it: the property list and no keyword names.
struct StoredParsedFormWithoutKeywords
{
    struct Properties
    {
        static const char* GetTypeString() { return "SerializedProperties"; }
        // The list has its current name but holds the reduced records, so the conversion has to
        // happen element by element.
        AlignedVector<StoredPropertyWithoutTexture> m_Props;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { TRANSFER(m_Props); }
    };
    DECLARE_SERIALIZE(SerializedShader)
    Properties m_PropInfo;
    core::string m_Name = "Old";
    bool keywordNames = false;
};

template<class TransferFunction>
void StoredParsedFormWithoutKeywords::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_PropInfo);
    // When present, the names sit between the property list and the shader name, so m_Name must be
    // found in both layouts.
    if (keywordNames)
    {
        AlignedVector<core::string> names;
        names.push_back("A");
        transfer.Transfer(names, "m_KeywordNames");
    }
    TRANSFER(m_Name);
}

TEST(SerializedPropertiesTest, MissingFieldsKeepTheirDefaults)
{
    for (bool keywordNames : {false, true})
    {
        StoredParsedFormWithoutKeywords stored;
        stored.keywordNames = keywordNames;
        stored.m_PropInfo.m_Props.resize(1);
        SerializedShader parsed;
        // Set before the read and absent from the stored data: a missing field has to leave the
        // object's value alone, not reset it.
        parsed.m_DisableNoSubshadersMessage = true;
        ReadChecked(stored, "SerializedShader", parsed);
        EXPECT_EQ(parsed.m_Name, "Old");
        EXPECT_TRUE(parsed.m_DisableNoSubshadersMessage);
        // Records whether the list was in the data at all. An empty list cannot tell that, and
        // RestoreAfterRead takes its keywords from another place when this is false.
        EXPECT_EQ(parsed.keywordNamesPresent, keywordNames);
        EXPECT_EQ(parsed.m_KeywordNames.size(), keywordNames ? 1u : 0u);
        ASSERT_EQ(parsed.m_PropInfo.m_Props.size(), 1u);
        const SerializedProperty& property = parsed.m_PropInfo.m_Props[0];
        EXPECT_EQ(property.m_Name, "_Tex");
        EXPECT_EQ(property.m_Type, 4);
        EXPECT_EQ(property.m_DefTexture.m_DefaultName, "");
        // These are the values a new property starts with; the dimension defaults to 1, not 0.
        EXPECT_EQ(property.m_DefTexture.m_TexDim, 1);
    }
}
} // namespace
