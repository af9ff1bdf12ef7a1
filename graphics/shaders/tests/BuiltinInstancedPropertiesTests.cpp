/*
 * Checks the table of builtin instanced properties: how its records are grouped, what each sampled
 * record says about its names and value, and the names used for draws. A group is marked only on
 * its first record, whose groupSize gives the number of consecutive records it spans. The tests
 * read the shared table by index, so inserting or reordering records means updating the expected
 * indices here.
 */
#include <gtest/gtest.h>

#include <string>

#include "graphics/shaders/BuiltinInstancedProperties.h"

namespace
{
class BuiltinInstancedPropertiesTest : public ::testing::Test
{
protected:
    // Runs once before the tests of the suite, since they read property names back as text.
    static void SetUpTestSuite() { InitPropertyNameTable(); }
};
}  // namespace

TEST_F(BuiltinInstancedPropertiesTest, GroupsCoverConsecutiveRecordsOfOneShape)
{
    const BuiltinInstancedProperty* properties = GetBuiltinInstancedProperties();
    struct Group
    {
        // For example {4, 3, 12} covers records 4, 5 and 6, whose float counts must add up to 12,
        // or 4 each.
        int32_t head, size, floats;
    } groups[] = {{2, 2, 6}, {4, 3, 12}, {7, 4, 16}, {12, 2, 8}, {14, 2, 32}, {16, 2, 32}};
    // Counting the heads over the whole table, together with the six sizes checked below, proves
    // that every other record has groupSize 0. Records 0, 1 and 11 are thus in no group.
    int32_t heads = 0;
    for (int32_t i = 0; i < kBuiltinInstancedPropertyCount; ++i)
        heads += properties[i].groupSize != 0 ? 1 : 0;
    EXPECT_EQ(heads, 6);
    for (const Group& g : groups)
    {
        ASSERT_EQ(properties[g.head].groupSize, g.size) << g.head;
        int32_t floats = 0;
        for (int32_t i = g.head; i < g.head + g.size; ++i)
            floats += properties[i].FloatCount();
        EXPECT_EQ(floats, g.floats) << g.head;
    }
}

TEST_F(BuiltinInstancedPropertiesTest, RecordsNameAndDescribeTheirValue)
{
    const BuiltinInstancedProperty* properties = GetBuiltinInstancedProperties();
    struct Case
    {
        // Records 2 and 17 expect the same text twice, because their base name already ends in
        // "Array" and gets no second suffix.
        int32_t index;
        const char* baseName;
        const char* arrayName;
        int32_t floats;
        bool flagged;
        const char* type;
    } cases[] = {
        {0, "zeroza_RenderingLayer", "zeroza_RenderingLayerArray", 1, false, "float"},
        {1, "zeroza_LODFade", "zeroza_LODFadeArray", 2, false, "float2"},
        {2, "zeroza_SpriteFlipArray", "zeroza_SpriteFlipArray", 2, true, "float2"},
        {4, "zeroza_SHAr", "zeroza_SHArArray", 4, true, "float4"},
        {11, "zeroza_ProbesOcclusion", "zeroza_ProbesOcclusionArray", 4, true, "float4"},
        {13, "zeroza_DynamicLightmapST", "zeroza_DynamicLightmapSTArray", 4, false, "float4"},
        {17, "zeroza_PrevWorldToObjectArray", "zeroza_PrevWorldToObjectArray", 16, false, "float4x4"},
    };
    for (const Case& c : cases)
    {
        const BuiltinInstancedProperty& p = properties[c.index];
        EXPECT_STREQ(p.baseName.GetName(), c.baseName) << c.index;
        EXPECT_STREQ(p.arrayName.GetName(), c.arrayName) << c.index;
        EXPECT_EQ(p.FloatCount(), c.floats) << c.index;
        EXPECT_EQ((p.valueDescription & 0x100) != 0, c.flagged) << c.index;
        EXPECT_STREQ(p.shaderType, c.type) << c.index;
    }
    // The SH and occlusion base names are the builtin vectors of the same names.
    EXPECT_TRUE(properties[4].baseName.IsBuiltinVector());
    // The array name is a separate property: being derived from a builtin vector's name does not
    // make it builtin.
    EXPECT_FALSE(properties[4].arrayName.IsBuiltin());
}

TEST_F(BuiltinInstancedPropertiesTest, DrawNamesAreInterned)
{
    // The pairs hold addresses, so the globals themselves are checked and not copies.
    for (const auto& [name, text] : {std::pair{&g_BaseInstanceIDName, "zeroza_BaseInstanceID"},
                                     std::pair{&g_IndirectDrawArgsName, "zeroza_IndirectDrawArgs"},
                                     std::pair{&g_BaseCommandIDName, "zeroza_BaseCommandID"}})
    {
        EXPECT_TRUE(name->IsValid()) << text;
        EXPECT_STREQ(name->GetName(), text);
    }
}
