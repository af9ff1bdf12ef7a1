// A material's saved property values: applying them onto a built sheet,
// completing them from the shader's defaults, merging, and their stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/SavedMaterialProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/shaders/tests/AddOneRemapper.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "graphics/shaders/tests/ThreadProcessorTime.h"

namespace
{
// Passed to ColorSpaceScope by the tests whose expected values go through GammaToLinearSpace;
// those expectations hold only while that scope is alive.
constexpr int32_t kLinear = 1;

FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}

// Copies the raw stored bits at the offset a lookup by name and type gives, with no conversion
// back to gamma. The name must be in that type's range: a failed lookup gives a negative offset,
// and the copy would then read before the buffer.
float StoredFloat(const ShaderPropertySheet& sheet, const char* name, int32_t type)
{
    float value;
    std::memcpy(&value, sheet.GetValueData() + sheet.GetPropertyOffset(Name(name), type), sizeof(value));
    return value;
}

// Copies four floats, 16 bytes, exactly as stored, so a colour comes back in the sheet's own
// space. As with StoredFloat, the sheet must hold the name as a vector.
std::vector<float> StoredVector(const ShaderPropertySheet& sheet, const char* name)
{
    std::vector<float> value(4);
    std::memcpy(value.data(), sheet.GetValueData() + sheet.GetPropertyOffset(Name(name), kShaderPropertyVector), 16);
    return value;
}

// A shader's default sheet: an int, a plain and a colour float, a colour and
// a texture with its three companions and a tiled scale/offset.
void FillDefaults(ShaderPropertySheet& sheet)
{
    // The int setter takes the value and then the flags, while the float setter takes the flags
    // and then the value. Both arguments are numbers, so a swapped pair can still compile.
    sheet.SetInt(Name("_Count"), 3, 0);
    sheet.SetFloat(Name("_Gloss"), 0, 0.5f);
    // The colour flag is what makes this float subject to gamma conversion; "_Gloss" above is set
    // without it and is stored unchanged.
    sheet.SetFloat(Name("_Tint"), kShaderPropertyColor, 0.25f);
    const float color[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    sheet.SetVector(Name("_Color"), color, kShaderPropertyColor);
    // Only the texture's own name is given here. The scale and offset set below end up in the
    // vector "_MainTex_ST" as scale x, scale y, offset x, offset y, here 2, 3, 0.5, 0.25.
    TextureNameSet names{Name("_MainTex"), FastPropertyName{}, FastPropertyName{}, FastPropertyName{}};
    sheet.AddTextureWithDefaults(names, nullptr);
    const float scale[2] = {2.0f, 3.0f};
    const float offset[2] = {0.5f, 0.25f};
    sheet.SetTextureScaleOffset(names, scale, offset);
}

class SavedMaterialPropertiesTest : public testing::Test
{
protected:
    // Runs once before the first test of the suite, because the tests build property names from
    // text and those are interned in this table.
    static void SetUpTestSuite() { InitPropertyNameTable(); }
};

TEST_F(SavedMaterialPropertiesTest, ApplyWritesOnlyValuesTheSheetHoldsWithTheSameType)
{
    // Opened before the sheet is filled, so that the defaults and the applied values are stored
    // under the same colour space.
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    FillDefaults(sheet);

    ZerozaPropertySheet saved;
    saved.m_Ints[Name("_Count")] = 7;
    saved.m_Floats[Name("_Gloss")] = 0.75f;
    // The saved map holds a plain float with no colour mark. Whether it is converted is decided by
    // the flag on the sheet's own "_Tint" property.
    saved.m_Floats[Name("_Tint")] = 0.5f;
    saved.m_Colors[Name("_Gloss")] = ColorRGBA(1, 1, 1, 1); // declared as a float: not applied
    saved.m_Colors[Name("_Color")] = ColorRGBA(0.5f, 0.25f, 1.0f, 0.5f);
    saved.m_Floats[Name("_NotDeclared")] = 9.0f;
    ZerozaTexEnv env;
    // The nearest float to this sum is about 1.00000012, not 1. The exact comparison with 1.0f
    // further down therefore passes only if the scale was really snapped.
    env.m_Scale = Vector2f(1.0f + 1e-7f, 1.0f);
    env.m_Offset = Vector2f(0.125f, 0.0f);
    saved.m_TexEnvs[Name("_MainTex")] = env;
    const int32_t countBefore = sheet.GetPropertyCount();

    saved.ApplyTo(sheet);

    // Neither "_NotDeclared" nor "_Gloss" as a colour may add a property. The texture adds none
    // either, since its companions are already in the sheet.
    EXPECT_EQ(sheet.GetPropertyCount(), countBefore);
    int32_t count = 0;
    std::memcpy(&count, sheet.GetValueData() + sheet.GetPropertyOffset(Name("_Count"), kShaderPropertyInt), 4);
    EXPECT_EQ(count, 7);
    // Compared exactly, since a float without the colour flag is copied as it is; the converted
    // values below allow for rounding.
    EXPECT_EQ(StoredFloat(sheet, "_Gloss", kShaderPropertyFloat), 0.75f);
    // The colour float is stored linear; the saved form keeps the gamma value.
    EXPECT_FLOAT_EQ(StoredFloat(sheet, "_Tint", kShaderPropertyFloat), GammaToLinearSpace(0.5f));
    EXPECT_EQ(saved.m_Floats[Name("_Tint")], 0.5f);
    const std::vector<float> color = StoredVector(sheet, "_Color");
    EXPECT_FLOAT_EQ(color[0], GammaToLinearSpace(0.5f));
    EXPECT_FLOAT_EQ(color[1], GammaToLinearSpace(0.25f));
    // Alpha is not converted: the saved 0.5 stays 0.5 here, while the same 0.5 in the red channel
    // becomes its linear value.
    EXPECT_EQ(color[3], 0.5f);
    // The scale snaps to 1 within 1e-6.
    EXPECT_EQ(StoredVector(sheet, "_MainTex_ST"), (std::vector<float>{1.0f, 1.0f, 0.125f, 0.0f}));
    // Entries that could not be applied are skipped, not erased, so the saved sheet keeps them
    // after ApplyTo.
    EXPECT_EQ(saved.m_Colors.count(Name("_Gloss")), 1u);
    EXPECT_EQ(saved.m_Floats.count(Name("_NotDeclared")), 1u);
}

// A name the sheet holds twice in one type's range takes the saved value at
// its first place, where a lookup of the name lands.
TEST_F(SavedMaterialPropertiesTest, ApplyWritesTheFirstOfANameHeldTwice)
{
    struct Case
    {
        const char* name;
        int32_t type;
    };
    const Case cases[] = {
        {"int", kShaderPropertyInt},
        {"float", kShaderPropertyFloat},
        {"vector", kShaderPropertyVector},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderPropertySheet sheet(MemLabelId::Shader);
        const float zero[4] = {0, 0, 0, 0};
        for (const char* text : {"_Twice", "_Other", "_Twice"})
        {
            // Appending without a lookup is what puts "_Twice" in the sheet as two separate
            // properties; a set that found the first one would leave only two properties and fail
            // the range check below.
            if (c.type == kShaderPropertyInt)
                sheet.SetInt(Name(text), 0, kShaderPropertyAppendWithoutLookup);
            else if (c.type == kShaderPropertyFloat)
                sheet.SetFloat(Name(text), kShaderPropertyAppendWithoutLookup, 0.0f);
            else
                sheet.SetVector(Name(text), zero, kShaderPropertyAppendWithoutLookup);
        }
        ZerozaPropertySheet saved;
        // All three maps hold "_Twice" while the sheet declares it in one type only, so each case
        // also shows that entries of the other two types are left out.
        saved.m_Ints[Name("_Twice")] = 5;
        saved.m_Floats[Name("_Twice")] = 5.0f;
        saved.m_Colors[Name("_Twice")] = ColorRGBA(5, 5, 5, 5);

        saved.ApplyTo(sheet);

        // The values are read by position in the type's range, because a lookup by name would
        // reach only the first "_Twice".
        const int32_t begin = sheet.GetTypeBegin(c.type);
        ASSERT_EQ(sheet.GetTypeEnd(c.type) - begin, 3);
        std::vector<float> firsts;
        for (int32_t i = begin; i < begin + 3; ++i)
        {
            float first = 0.0f;
            std::memcpy(&first, sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(i)), sizeof(first));
            // An int's bits were copied into a float and mean nothing as one. Copying them back
            // out and converting by value turns a stored 5 into 5.0f, so one expectation serves
            // all three types.
            if (c.type == kShaderPropertyInt)
            {
                int32_t bits = 0;
                std::memcpy(&bits, &first, sizeof(bits));
                first = float(bits);
            }
            firsts.push_back(first);
        }
        // Only the first place changes. The third value is the second "_Twice", which keeps its
        // zero, as does "_Other" between them.
        EXPECT_EQ(firsts, (std::vector<float>{5.0f, 0.0f, 0.0f}));
    }
}

// Binding a saved texture whose companions the sheet lacks adds them ahead of
// the texture range; each later saved texture still lands on its own property.
TEST_F(SavedMaterialPropertiesTest, ApplyBindsEachTextureWhileCompanionsAreAdded)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    // Adds the textures alone, without companions, so ApplyTo has to create them while it works
    // through the saved textures.
    for (const char* name : {"_A", "_B", "_C", "_D"})
        sheet.SetTextureRaw(Name(name), 0, 2, 0);
    ZerozaPropertySheet saved;
    // "_B" is left out on purpose: it lies between bound textures and must get no companions.
    const struct
    {
        const char* name;
        float scale;
    } textures[] = {{"_A", 2.0f}, {"_C", 3.0f}, {"_D", 4.0f}};
    for (const auto& texture : textures)
    {
        ZerozaTexEnv env;
        env.m_Scale = Vector2f(texture.scale, texture.scale);
        // The scale is repeated in the offset, so each texture expects its own vector, such as 3,
        // 3, 0.5, 3 for "_C". A value landing on a neighbour would show.
        env.m_Offset = Vector2f(0.5f, texture.scale);
        saved.m_TexEnvs[Name(texture.name)] = env;
    }

    // "_C" starts third in the texture range. Once binding "_A" has added vectors ahead of that
    // range, its index in the whole sheet has moved up by the number added, so an index remembered
    // from before would name another property.
    saved.ApplyTo(sheet);

    for (const auto& texture : textures)
    {
        SCOPED_TRACE(texture.name);
        EXPECT_EQ(StoredVector(sheet, (std::string(texture.name) + "_ST").c_str()),
                  (std::vector<float>{texture.scale, texture.scale, 0.5f, texture.scale}));
        EXPECT_GE(sheet.GetPropertyOffset(Name((std::string(texture.name) + "_TexelSize").c_str()), kShaderPropertyVector), 0);
    }
    // A negative offset is how the lookup reports a missing name, here the companion that "_B"
    // must not have received.
    EXPECT_LT(sheet.GetPropertyOffset(Name("_B_ST"), kShaderPropertyVector), 0);
    // The companions are vectors, so the texture range still holds the four textures added at the
    // start.
    EXPECT_EQ(sheet.GetTypeEnd(kShaderPropertyTexture) - sheet.GetTypeBegin(kShaderPropertyTexture), 4);
}

// Saved maps and declared properties are outside input: searching the sheet
// for each saved name made a material of many properties take minutes.
TEST_F(SavedMaterialPropertiesTest, ApplyTakesTimeGrowingWithTheCountOfProperties)
{
    struct Case
    {
        const char* name;
        int32_t type;
        int32_t count;
    };
    const Case cases[] = {
        {"ints", kShaderPropertyInt, 100000},
        {"floats", kShaderPropertyFloat, 100000},
        {"colours", kShaderPropertyVector, 60000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderPropertySheet sheet(MemLabelId::Shader);
        // Room for all properties and their value bytes is taken up front, so filling a sheet this
        // large does not keep growing its storage.
        sheet.Reserve(size_t(c.count));
        sheet.ReserveValueBytes(size_t(c.count) * size_t(GetShaderPropertyElementSize(c.type)));
        ZerozaPropertySheet saved;
        const float zero[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < c.count; ++i)
        {
            const FastPropertyName name(("_Applied" + std::to_string(i)).c_str());
            if (c.type == kShaderPropertyInt)
            {
                // The names are distinct, so no lookup is needed. Searching the sheet on every
                // append would make the setup itself grow with the square of the count.
                sheet.SetInt(name, 0, kShaderPropertyAppendWithoutLookup);
                // The saved value is the index, which sets each property apart from the zero it
                // starts with. As a float it is still exact, since these counts are far below
                // 2^24.
                saved.m_Ints[name] = i;
            }
            else if (c.type == kShaderPropertyFloat)
            {
                sheet.SetFloat(name, kShaderPropertyAppendWithoutLookup, 0.0f);
                saved.m_Floats[name] = float(i);
            }
            else
            {
                sheet.SetVector(name, zero, kShaderPropertyAppendWithoutLookup);
                saved.m_Colors[name] = ColorRGBA(float(i), 0, 0, 0);
            }
        }

        // The two readings enclose ApplyTo alone; building the names, the sheet and the saved maps
        // is not counted.
        const double start = ThreadProcessorSeconds();
        saved.ApplyTo(sheet);
        const double seconds = ThreadProcessorSeconds() - start;

        // A search per saved name took about a minute for each of these.
        EXPECT_LT(seconds, 20.0);
        // The property appended last must hold the last index, 99999 or 59999, which shows that
        // the apply went through to the end of the range and did not merely finish early.
        const int32_t last = sheet.GetTypeEnd(c.type) - 1;
        float stored = 0.0f;
        std::memcpy(&stored, sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(last)), sizeof(stored));
        if (c.type == kShaderPropertyInt)
        {
            int32_t bits = 0;
            std::memcpy(&bits, &stored, sizeof(bits));
            stored = float(bits);
        }
        EXPECT_EQ(stored, float(c.count - 1));
    }
}

TEST_F(SavedMaterialPropertiesTest, CompletingFromDefaultsKeepsSavedValuesAndSkipsCompanions)
{
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet defaults(MemLabelId::Shader);
    FillDefaults(defaults);
    ZerozaPropertySheet saved;
    // Differs from the default of 0.5 in green, so the zero checked below proves that the saved
    // colour was kept.
    saved.m_Colors[Name("_Color")] = ColorRGBA(1, 0, 0, 1);

    // The result tells whether anything was added. The second call at the end finds every default
    // already present and returns false.
    EXPECT_TRUE(saved.AddMissingFromDefaults(defaults));

    EXPECT_EQ(saved.m_Ints.at(Name("_Count")), 3);
    EXPECT_EQ(saved.m_Floats.at(Name("_Gloss")), 0.5f);
    EXPECT_FLOAT_EQ(saved.m_Floats.at(Name("_Tint")), 0.25f); // read back in gamma
    EXPECT_EQ(saved.m_Colors.at(Name("_Color")).g, 0.0f);
    EXPECT_EQ(saved.m_Colors.size(), 1u); // no "_ST", "_TexelSize" or "_HDR"
    // The tiling comes from the default sheet's "_MainTex_ST" vector and is folded into the
    // texture entry, so it needs no entry among the colours.
    const ZerozaTexEnv& env = saved.m_TexEnvs.at(Name("_MainTex"));
    EXPECT_EQ(env.m_Scale.x, 2.0f);
    EXPECT_EQ(env.m_Scale.y, 3.0f);
    EXPECT_EQ(env.m_Offset.x, 0.5f);
    EXPECT_EQ(env.m_Offset.y, 0.25f);
    EXPECT_EQ(env.m_Texture, 0);

    EXPECT_FALSE(saved.AddMissingFromDefaults(defaults));
}

TEST_F(SavedMaterialPropertiesTest, MergeAddsOnlyMissingNamesMapByMap)
{
    ZerozaPropertySheet saved;
    saved.m_Floats[Name("_A")] = 1.0f;
    ZerozaPropertySheet other;
    other.m_Floats[Name("_A")] = 2.0f;
    other.m_Floats[Name("_B")] = 3.0f;
    // "_A" is already saved as a float but not as an int. Presence is judged within each map, so
    // this one is added although the float "_A" is refused.
    other.m_Ints[Name("_A")] = 4;
    other.m_Colors[Name("_C")] = ColorRGBA(1, 2, 3, 4);
    other.m_TexEnvs[Name("_T")].m_Texture = 5;

    saved.AddMissingFrom(other);

    EXPECT_EQ(saved.m_Floats.at(Name("_A")), 1.0f);
    EXPECT_EQ(saved.m_Floats.at(Name("_B")), 3.0f);
    EXPECT_EQ(saved.m_Ints.at(Name("_A")), 4);
    EXPECT_EQ(saved.m_Colors.at(Name("_C")).a, 4.0f);
    EXPECT_EQ(saved.m_TexEnvs.at(Name("_T")).m_Texture, 5);
}

TEST_F(SavedMaterialPropertiesTest, WritesEachMapInNameTextOrder)
{
    // "_Zb" is interned before "_Za": index order and text order differ.
    ZerozaPropertySheet saved;
    saved.m_Floats[Name("_Zb")] = 2.0f;
    saved.m_Floats[Name("_Za")] = 1.0f;
    saved.m_Ints[Name("_I")] = -3;
    saved.m_Colors[Name("_C")] = ColorRGBA(0.5f, 1, 2, 3);
    ZerozaTexEnv env;
    env.m_Texture = 0;
    env.m_Scale = Vector2f(2, 3);
    env.m_Offset = Vector2f(4, 5);
    saved.m_TexEnvs[Name("_Tex")] = env;

    StoredBytes expected;
    // Each map starts with its entry count. The three zero words are the empty texture reference,
    // followed by scale and offset.
    expected.Word(1).String("_Tex").Word(0).Word(0).Word(0).Float(2).Float(3).Float(4).Float(5);
    // "_I" is two characters, so two padding bytes follow before the value. -3 is stored as its
    // two's complement word, the bytes FD FF FF FF.
    expected.Word(1).String("_I").Word(static_cast<uint32_t>(-3));
    expected.Word(2).String("_Za").Float(1).String("_Zb").Float(2);
    expected.Word(1).String("_C").Float(0.5f).Float(1).Float(2).Float(3);
    EXPECT_EQ(WrittenBytes(saved), expected.Vector());

    ExpectBothReadsKeepEveryField(saved);
    ZerozaPropertySheet read;
    // Reads the bytes written by hand, not the writer's output, so a mistake shared by writer and
    // reader cannot hide.
    ASSERT_TRUE(ReadStreamed(expected.bytes, read));
    EXPECT_EQ(read.m_Floats, saved.m_Floats);
}

TEST_F(SavedMaterialPropertiesTest, StoredTreeListsTheMapsInStoredOrder)
{
    ZerozaPropertySheet saved;
    EXPECT_EQ(TreeLines(saved, 1), (std::vector<std::string>{"Base:ZerozaPropertySheet", " m_TexEnvs:map", " m_Ints:map",
                                                             " m_Floats:map", " m_Colors:map"}));
    // Five levels are needed to reach the fields of a map's value. The maps are empty here, yet
    // the tree still describes the layout of an element.
    const std::vector<std::string> lines = TreeLines(saved, 5);
    const auto second = std::find(lines.begin(), lines.end(), "    second:ZerozaTexEnv");
    ASSERT_LE(second + 4, lines.end());
    // Takes the three lines before the value's node, the node itself and its three fields, seven
    // in all. The search stops at the first match, which lies in the first map stored.
    EXPECT_EQ(std::vector<std::string>(second - 3, second + 4),
              (std::vector<std::string>{"   data:pair", "    first:string", "     Array:Array A", "    second:ZerozaTexEnv",
                                        "     m_Texture:PPtr<Texture>", "     m_Scale:Vector2f", "     m_Offset:Vector2f"}));
}

TEST_F(SavedMaterialPropertiesTest, StreamedReadReplacesTheMapsAndKeepsTheFirstOfARepeatedName)
{
    ZerozaPropertySheet saved;
    saved.m_Floats[Name("_Old")] = 1.0f;
    StoredBytes stored;
    // The counts say no textures, no ints, two floats and no colours. The repeated "_X" must still
    // be read in full, since ReadStreamed also fails when bytes are left over.
    stored.Word(0).Word(0).Word(2).String("_X").Float(1).String("_X").Float(2).Word(0);
    ASSERT_TRUE(ReadStreamed(stored.bytes, saved));
    // "_Old" is gone because a stored map replaces the one in memory, even though the names do not
    // overlap.
    EXPECT_EQ(saved.m_Floats, (std::map<FastPropertyName, float>{{Name("_X"), 1.0f}}));
}

// Version 2 keyed every map with a structure holding the name and had no
// ints; its keys or values may be missing from the stored tree.
template<bool kHasName>
struct VersionTwoName
{
    std::string text;
    static const char* GetTypeString() { return "FastPropertyName"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The text goes through a temporary that is never copied back, so this type serves for
        // writing only; reading into it would lose the name.
        core::string name(text.c_str());
        if constexpr (kHasName)
            transfer.Transfer(name, "name");
    }
};

// The flags drop the name or the value from the stored tree, not merely from the data. The member
// itself remains, so a test can still set it.
template<class Value, bool kHasName = true, bool kHasSecond = true>
struct VersionTwoPair
{
    VersionTwoName<kHasName> first;
    Value second{};
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(first);
        if constexpr (kHasSecond)
            TRANSFER(second);
    }
};

// Each map covers one case: textures without a value, floats whose key has no name, and colours
// with both.
struct VersionTwoSheet
{
    dynamic_array<VersionTwoPair<ZerozaTexEnv, true, false>> m_TexEnvs;
    dynamic_array<VersionTwoPair<float, false>> m_Floats;
    dynamic_array<VersionTwoPair<ColorRGBA>> m_Colors;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.TransferWithTypeString(m_TexEnvs, "m_TexEnvs", "map");
        transfer.TransferWithTypeString(m_Floats, "m_Floats", "map");
        transfer.TransferWithTypeString(m_Colors, "m_Colors", "map");
    }
};

TEST_F(SavedMaterialPropertiesTest, CheckedReadOfVersionTwoKeysAndMissingValues)
{
    VersionTwoSheet stored;
    stored.m_TexEnvs.push_back({});
    stored.m_TexEnvs[0].first.text = "_MainTex";
    stored.m_Floats.push_back({});
    stored.m_Floats[0].second = 2.0f;
    stored.m_Colors.push_back({});
    stored.m_Colors[0].first.text = "_Color";
    stored.m_Colors[0].second = ColorRGBA(1, 2, 3, 4);

    ZerozaPropertySheet saved;
    // Version 2 stores no ints, so the read finds no such field and leaves this map alone. The
    // texture map is stored, so "_Old" below is replaced.
    saved.m_Ints[Name("_Kept")] = 5;
    saved.m_TexEnvs[Name("_Old")].m_Texture = 3;
    ReadChecked(stored, "ZerozaPropertySheet", saved);

    EXPECT_EQ(saved.m_Ints.at(Name("_Kept")), 5);
    ASSERT_EQ(saved.m_TexEnvs.size(), 1u);
    const ZerozaTexEnv& env = saved.m_TexEnvs.at(Name("_MainTex"));
    // With no value in the tree the entry keeps what a new ZerozaTexEnv holds: scale 1, offset 0
    // and no texture.
    EXPECT_EQ(env.m_Scale.x, 1.0f);
    EXPECT_EQ(env.m_Scale.y, 1.0f);
    EXPECT_EQ(env.m_Offset.x, 0.0f);
    EXPECT_EQ(env.m_Texture, 0);
    // A key without its name stays the uninitialised name.
    EXPECT_EQ(saved.m_Floats, (std::map<FastPropertyName, float>{{FastPropertyName{}, 2.0f}}));
    EXPECT_EQ(saved.m_Colors.at(Name("_Color")).b, 3.0f);
}

TEST_F(SavedMaterialPropertiesTest, RemapVisitsEveryTextureReference)
{
    ZerozaPropertySheet saved;
    saved.m_TexEnvs[Name("_A")].m_Texture = 10;
    saved.m_TexEnvs[Name("_B")].m_Texture = 20;
    // A float that must come through unchanged, showing that the remapper touches references and
    // not every number.
    saved.m_Floats[Name("_F")] = 30.0f;
    AddOneRemapper remapper(true);
    RemapPPtrTransfer& remap = remapper.Transfer();
    // Runs the same Transfer that reads and writes the sheet, with a remapping transfer in its
    // place; each reference goes up by one, so 10 becomes 11.
    saved.Transfer(remap);
    EXPECT_EQ(saved.m_TexEnvs.at(Name("_A")).m_Texture, 11);
    EXPECT_EQ(saved.m_TexEnvs.at(Name("_B")).m_Texture, 21);
    EXPECT_EQ(saved.m_Floats.at(Name("_F")), 30.0f);
}
} // namespace
