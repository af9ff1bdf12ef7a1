// The stored form of a material: its byte layout and tree, both reads, older
// data without keyword lists, tags and passes as texts, the particle pass fix,
// completing the saved properties from the shader, and reference remapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/shaders/Material.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/TagIdPairs.h"
#include "graphics/shaders/tests/AddOneRemapper.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "graphics/shaders/tests/ShaderObjectsTest.h"
#include "graphics/shaders/tests/StoredMaterial.h"
#include "graphics/shaders/tests/StoredShader.h"

namespace
{
// Interns the text as a property name. The saved property maps are keyed by this type, so tests
// index them with it.
FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}

// Gives the registry id of a tag or pass name. An unknown name is registered by the call, so the
// order of calls decides the ids, and names that differ only in case share one id.
int32_t Tag(const char* text)
{
    return ShaderTagNameToID(text);
}

// A material of which only the name was stored.
struct NameOnlyMaterial
{
    // A value no fresh material has, which shows that the name really came from the stored bytes.
    core::string name = "only";
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version is the one Material itself writes, so a checked read meets absent fields
        // here and not an older layout.
        transfer.SetVersion(8);
        transfer.Transfer(name, "m_Name", kHideInEditorMask);
    }
};

// Each test makes its shaders and materials through the base fixture and compares what the
// transfers write, read or change.
class MaterialTransferTest : public ShaderObjectsTest
{
protected:
    // Puts the shader through its stored form: the properties go into a StoredShader, are laid out
    // as bytes and are read back as a Shader object. The tree is filled by StoreLayout but is not
    // needed by ReadShader.
    Shader& NewShader(const char* name, const std::vector<SerializedProperty>& properties = {})
    {
        StoredShader stored;
        stored.name = name;
        for (const SerializedProperty& property : properties)
            stored.parsedForm.m_PropInfo.m_Props.push_back(property);
        TypeTree tree;
        return ReadShader(StoreLayout(stored, "Shader", tree));
    }
    // A material with a value in every stored field.
    Material& FilledMaterial()
    {
        Material& material = New<Material>();
        material.SetName("m");
        // Id 0 is the null reference. It is written as zeros, and there is no shader from which
        // writing could complete the saved properties.
        material.SetShaderInstanceID(0);
        material.GetValidKeywords().push_back("A_ON");
        material.GetInvalidKeywords().push_back("NOPE");
        material.SetLightmapFlags(2);
        material.SetEnableInstancingVariants(true);
        material.SetCustomRenderQueue(3000);
        SharedMaterialData& data = material.UnshareMaterialData();
        data.SetOverrideTag(Tag("RenderType"), Tag("Opaque"));
        // Value id 0 stands for an empty text. The pair must survive the round trip with that
        // value, which differs from the tag being absent.
        data.SetOverrideTag(Tag("Zeta"), 0);
        // The same pass is pushed twice straight into the list, past the material's own setter, to
        // show that writing and reading keep duplicates.
        data.disabledPasses.push_back(Tag("SHADOWCASTER"));
        data.disabledPasses.push_back(Tag("SHADOWCASTER"));
        material.GetSavedProperties().m_Floats[Name("_F")] = 0.5f;
        BuildTextureStackReference stack;
        stack.groupName = "g";
        stack.itemName = "item";
        material.GetBuildTextureStacks().push_back(stack);
        return material;
    }
};

// Writes a filled material, compares it byte for byte with a hand-built layout, then reads it both
// by the plain stream and by the type tree and writes each result again. A field that one of the
// reads loses or misplaces changes the second output.
TEST_F(MaterialTransferTest, StreamedLayoutAndBothReadsKeepEveryField)
{
    Material& material = FilledMaterial();
    StoredBytes expected;
    // The three zero words after the name are the null shader reference, a 4-byte file id and an
    // 8-byte path id.
    expected.String("m").Word(0).Word(0).Word(0);
    expected.Word(1).String("A_ON").Word(1).String("NOPE");
    // The two flags take one byte each, so padding is needed before the queue: bytes 1 and 0, two
    // bytes of fill, then 3000 on a four-byte boundary.
    expected.Word(2).Byte(1).Byte(0).Align().Word(3000);
    expected.Word(2).String("RenderType").String("Opaque").String("Zeta").String("");
    expected.Word(2).String("SHADOWCASTER").String("SHADOWCASTER");
    // Each of the four property maps starts with its count. Only the floats hold an entry, so the
    // counts are 0, 0, 1 and 0.
    expected.Word(0).Word(0).Word(1).String("_F").Float(0.5f).Word(0);
    expected.Word(1).String("g").String("item");
    const dynamic_array<uint8_t> written = WriteObject(material);
    ASSERT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected.Vector());

    Material& streamed = New<Material>();
    ASSERT_TRUE(ReadObject(written, streamed));
    TypeTree tree;
    // The checked read follows this tree to find the fields in the bytes, while the streamed read
    // above relies on the order of the transfer calls alone.
    BuildObjectTree(material, tree);
    Material& checked = New<Material>();
    ASSERT_TRUE(SafeReadObject(written, tree, checked));
    for (Material* read : {&streamed, &checked})
    {
        const dynamic_array<uint8_t> again = WriteObject(*read);
        EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), expected.Vector());
        ASSERT_NE(read->GetSharedMaterialData(), nullptr);
        const SharedMaterialData& data = *read->GetSharedMaterialData();
        // An empty tag value is kept as value id 0, not dropped.
        ASSERT_NE(data.FindOverrideTag(Tag("Zeta")), nullptr);
        EXPECT_EQ(data.FindOverrideTag(Tag("Zeta"))->second, 0);
        EXPECT_EQ(data.disabledPasses.size(), 2u);
        // A read marks the textures as changed and leaves the shared data unbuilt, so nothing
        // derived from earlier properties counts as current.
        EXPECT_TRUE(read->GetTexturesChanged());
        EXPECT_FALSE(data.HasFlag(SharedMaterialData::kBuilt));
    }
}

TEST_F(MaterialTransferTest, TreeHasTheStoredFieldsAndAlignment)
{
    Material& material = New<Material>();
    TypeTree tree;
    BuildObjectTree(material, tree);
    std::vector<std::string> topLevel;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        // The root is level 0, so level 1 holds the material's own fields. They are gathered in
        // tree order, which makes the comparison below check the order as well as the names and
        // types.
        if (tree.Node(i).m_Level == 1)
            topLevel.push_back(std::string(tree.FieldName(i)) + ":" + tree.TypeName(i));
    }
    EXPECT_EQ(topLevel, (std::vector<std::string>{"m_Name:string", "m_Shader:PPtr<Shader>", "m_ValidKeywords:vector",
                                                  "m_InvalidKeywords:vector", "m_LightmapFlags:unsigned int",
                                                  "m_EnableInstancingVariants:bool", "m_DoubleSidedGI:bool", "m_CustomRenderQueue:int",
                                                  "stringTagMap:map", "disabledShaderPasses:vector", "m_SavedProperties:ZerozaPropertySheet",
                                                  "m_BuildTextureStacks:vector"}));
    // Node 0 is the root, and its version is the one that stored data is compared with on a
    // checked read.
    EXPECT_EQ(tree.Node(0).m_Version, 8);
    // Node for node, meta flags and sizes as the documented layout.
    StoredMaterial stored;
    // StoredMaterial is written out separately from Material, so its tree serves as an independent
    // reference for the layout.
    TypeTree storedTree;
    StoreLayout(stored, "Material", storedTree);
    ExpectTreeMatchesStored(material, storedTree);
    // The "Array" node following each field, and whether it carries the align flag.
    auto arrayAligned = [&](const char* field) {
        // The loop stops one node early because it looks at node i + 1.
        for (size_t i = 0; i + 1 < tree.NodeCount(); ++i)
        {
            if (tree.Node(i).m_Level == 1 && std::string(tree.FieldName(i)) == field)
                return (tree.Node(i + 1).m_MetaFlag & kAlignBytesFlag) != 0;
        }
        // A misspelt or missing field is reported by name, as the false returned here would
        // otherwise pass an EXPECT_FALSE.
        ADD_FAILURE() << field;
        return false;
    };
    EXPECT_TRUE(arrayAligned("m_ValidKeywords"));
    EXPECT_TRUE(arrayAligned("disabledShaderPasses"));
    EXPECT_TRUE(arrayAligned("m_BuildTextureStacks"));
    // Unlike the lists above, the tag map has no align flag on its array node.
    EXPECT_FALSE(arrayAligned("stringTagMap"));
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        if (std::string(tree.FieldName(i)) == "m_DoubleSidedGI")
        {
            // The second of two one-byte flags carries the alignment for both, which puts the
            // queue that follows on a four-byte boundary. The comparison is exact, so no other
            // flag may be set on this node.
            EXPECT_EQ(tree.Node(i).m_MetaFlag, static_cast<uint32_t>(kAlignBytesFlag));
        }
    }
}

TEST_F(MaterialTransferTest, CheckedReadOfVersionSevenKeepsKeywordListsAndRegistersUnknownTags)
{
    StoredMaterial stored;
    stored.version = 7;
    stored.queue = 2450;
    stored.lightmapFlags = 1;
    stored.tags.push_back({"NeverSeenTag", "NeverSeenValue"});
    // The same tag text comes twice and the first pair wins: the material ends up with one tag
    // whose value is NeverSeenValue, and Second is dropped.
    stored.tags.push_back({"NeverSeenTag", "Second"});
    stored.disabledPasses.push_back("NeverSeenPass");
    stored.saved.m_Colors[Name("_Color")] = ColorRGBA(1, 0, 0, 1);
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Material", tree);

    Material& material = New<Material>();
    // Set before the read, since a version 7 read must leave the keyword lists alone. If it
    // cleared or replaced them, this entry would be gone.
    material.GetValidKeywords().push_back("KEPT");
    ASSERT_TRUE(SafeReadObject(bytes, tree, material));

    ASSERT_EQ(material.GetValidKeywords().size(), 1u);
    EXPECT_EQ(material.GetValidKeywords()[0], "KEPT");
    EXPECT_TRUE(material.GetInvalidKeywords().empty());
    EXPECT_EQ(material.GetCustomRenderQueue(), 2450);
    EXPECT_EQ(material.GetLightmapFlags(), 1u);
    EXPECT_EQ(material.GetSavedProperties().m_Colors.at(Name("_Color")).r, 1.0f);
    const SharedMaterialData& data = *material.GetSharedMaterialData();
    ASSERT_EQ(data.overrideTags.size(), 1u);
    // The ids are turned back into texts, which shows that the read registered names the registry
    // had not been given by this test.
    EXPECT_EQ(ShaderTagIDToName(data.overrideTags[0].first), "NeverSeenTag");
    EXPECT_EQ(ShaderTagIDToName(data.overrideTags[0].second), "NeverSeenValue");
    ASSERT_EQ(data.disabledPasses.size(), 1u);
    EXPECT_EQ(ShaderTagIDToName(data.disabledPasses[0]), "NeverSeenPass");
}

// Guards the cost of reading many tags. The pairs are kept sorted by id, so inserting 2000
// descending ids one at a time would move 0 + 1 + ... + 1999 = 1,999,000 pairs. The read has to
// stay below 2000 moves and still give the right order.
TEST_F(MaterialTransferTest, OverrideTagsStoredAgainstRegistrationOrderAreReadWithoutShiftingPairs)
{
    // Registered in reverse name order, the names' ids descend in the order the read converts them.
    constexpr int kTags = 2000;
    std::vector<std::string> names;
    // Starting at 100000 gives every number six digits, so the order of the texts is the order of
    // i.
    for (int i = 0; i < kTags; ++i)
        names.push_back("OverrideShifted" + std::to_string(100000 + i));
    // Runs from 1999 down to 0, so the last name gets the lowest id and the first name the
    // highest.
    for (int i = kTags; i-- > 0;)
        Tag(names[i].c_str());
    StoredMaterial stored;
    for (const std::string& name : names)
        stored.tags.push_back({name.c_str(), "V"});
    // One registry name in two cases: the later in name order wins, as before.
    stored.tags.push_back({"OverrideLastWins", "Lower"});
    // Capital V sorts before small v, so this spelling comes first in name order and the other
    // one, with the value Lower, overwrites it.
    stored.tags.push_back({"OVERRIDELASTWINS", "Upper"});
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Material", tree);

    // The counter keeps running across tests, so only its growth during this read is measured.
    const uint64_t shiftsBefore = GetTagPairInsertShiftCount();
    Material& material = New<Material>();
    ASSERT_TRUE(SafeReadObject(bytes, tree, material));
    EXPECT_LT(GetTagPairInsertShiftCount() - shiftsBefore, uint64_t(kTags));

    const TagIdPairs& tags = material.GetSharedMaterialData()->overrideTags;
    // The two spellings share one id and make one pair, hence 2000 + 1 and not 2002.
    ASSERT_EQ(tags.size(), size_t(kTags + 1));
    for (int i = 0; i < kTags; ++i)
    {
        // Ascending ids mean reversed names: pair 0 is names[1999] and pair 1999 is names[0]. The
        // loop stops at the first mismatch, because one misplaced pair would make the following
        // ones fail too.
        if (tags[i].first != Tag(names[kTags - 1 - i].c_str()) || tags[i].second != Tag("V"))
        {
            ADD_FAILURE() << "pair " << i << " is (" << tags[i].first << ", " << tags[i].second << ")";
            break;
        }
    }
    // This name is first registered during the read, after all the others, so it has the highest
    // id and comes last.
    EXPECT_EQ(tags[kTags], std::make_pair(Tag("OverrideLastWins"), Tag("Lower")));
}

TEST_F(MaterialTransferTest, MissingFieldsKeepTheMaterialsValues)
{
    NameOnlyMaterial stored;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Material", tree);
    Material& material = New<Material>();
    // These three values are set before the read so that a field absent from the data can be told
    // from one reset to its default.
    material.SetCustomRenderQueue(2000);
    material.SetOverrideTag("RenderType", "Opaque");
    material.SetShaderPassEnabled(Tag("SHADOWCASTER"), false);
    ASSERT_TRUE(SafeReadObject(bytes, tree, material));
    EXPECT_STREQ(material.GetName(), "only");
    EXPECT_EQ(material.GetCustomRenderQueue(), 2000);
    // The flags were not set by this test, so 4 is the value a new material starts with, and the
    // read has not touched it.
    EXPECT_EQ(material.GetLightmapFlags(), 4u);
    // Neither the tag map nor the pass list was stored: both stay as they were.
    EXPECT_EQ(material.GetTag("RenderType", false, ""), "Opaque");
    EXPECT_FALSE(material.GetShaderPassEnabled(Tag("SHADOWCASTER")));
}

namespace
{
// A material whose stored data holds only the given one of its two lists.
template<bool kTags>
struct OneListMaterial
{
    core::string name = "one";
    dynamic_array<StoredPair<core::string, core::string>> tags;
    AlignedVector<core::string> disabledPasses;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The current version, so the absence of the other list is the only thing the read has to
        // cope with.
        transfer.SetVersion(8);
        transfer.Transfer(name, "m_Name", kHideInEditorMask);
        // The branch is chosen at compile time, so the tree describes only one list. The tags are
        // an array of pairs transferred under the type name "map", which lets them match the
        // material's own tag map.
        if constexpr (kTags)
            transfer.TransferWithTypeString(tags, "stringTagMap", "map");
        else
            transfer.Transfer(disabledPasses, "disabledShaderPasses");
    }
};
} // namespace

// A list that is stored replaces the material's, also when it is empty; the
// other, not stored, stays as it was.
TEST_F(MaterialTransferTest, AStoredListReplacesOnlyItsOwnEvenWhenEmpty)
{
    // Fills both lists before each read, so every block below can tell a replaced list from one
    // left alone. The tree is passed by reference and StoreLayout has filled it by the time the
    // body runs.
    const auto read = [this](const dynamic_array<uint8_t>& bytes, const TypeTree& tree) -> Material& {
        Material& material = New<Material>();
        material.SetOverrideTag("RenderType", "Opaque");
        material.SetShaderPassEnabled(Tag("SHADOWCASTER"), false);
        EXPECT_TRUE(SafeReadObject(bytes, tree, material));
        return material;
    };
    {
        // A StoredMaterial left at its defaults stores both lists with no entries, so both of the
        // material's lists must end up empty.
        StoredMaterial stored;
        TypeTree tree;
        Material& material = read(StoreLayout(stored, "Material", tree), tree);
        EXPECT_EQ(material.GetTag("RenderType", false, ""), "") << "both stored empty";
        EXPECT_TRUE(material.GetShaderPassEnabled(Tag("SHADOWCASTER"))) << "both stored empty";
    }
    {
        OneListMaterial<true> stored;
        // The stored tag differs from the material's, which shows replacement and not merging:
        // Queue arrives and RenderType goes.
        stored.tags.push_back({"Queue", "Geometry"});
        TypeTree tree;
        Material& material = read(StoreLayout(stored, "Material", tree), tree);
        EXPECT_EQ(material.GetTag("RenderType", false, ""), "") << "tags only";
        EXPECT_EQ(material.GetTag("Queue", false, ""), "Geometry") << "tags only";
        EXPECT_FALSE(material.GetShaderPassEnabled(Tag("SHADOWCASTER"))) << "tags only";
    }
    {
        // The pass list is stored with a count of zero, which enables the pass again, while the
        // tags, not being stored, remain.
        OneListMaterial<false> stored;
        TypeTree tree;
        Material& material = read(StoreLayout(stored, "Material", tree), tree);
        EXPECT_EQ(material.GetTag("RenderType", false, ""), "Opaque") << "empty pass list only";
        EXPECT_TRUE(material.GetShaderPassEnabled(Tag("SHADOWCASTER"))) << "empty pass list only";
    }
}

// The fix happens as a side effect of writing and changes the material itself, not only the bytes.
TEST_F(MaterialTransferTest, WritingMovesTheDisabledAlwaysPassOfParticleShadersToGrabPass)
{
    struct Case
    {
        const char* shaderName;
        bool fixed;
    };
    // The name must be "Particles/Standard " followed by exactly Unlit or Surface. A longer
    // ending, an empty one or a second space does not match.
    const Case cases[] = {
        {"Particles/Standard Unlit", true},
        {"Particles/Standard Surface", true},
        {"Particles/Standard UnlitExtra", false},
        {"Particles/Standard ", false},
        {"Particles/Standard  Unlit", false},
        {"Other/Unlit", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shaderName);
        Shader& shader = NewShader(c.shaderName);
        Material& material = New<Material>();
        material.SetShaderInstanceID(shader.GetInstanceID());
        material.SetShaderPassEnabled(Tag("ALWAYS"), false);
        // The bytes are not needed, as the list is looked at in the material after the write.
        WriteObject(material);
        const dynamic_array<int32_t>& disabled = material.GetSharedMaterialData()->disabledPasses;
        // ALWAYS is replaced, not joined, by GRABPASS, so the list has one entry in either case.
        const std::vector<int32_t> expected = c.fixed ? std::vector<int32_t>{Tag("GRABPASS")} : std::vector<int32_t>{Tag("ALWAYS")};
        EXPECT_EQ(std::vector<int32_t>(disabled.begin(), disabled.end()), expected);
    }
}

// Builds a property with up to four default components. A number uses x alone, a colour all four,
// and those left out are 0.
SerializedProperty Declared(const char* name, int32_t type, float x, float y = 0, float z = 0, float w = 0)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    property.m_DefValue[0] = x;
    property.m_DefValue[1] = y;
    property.m_DefValue[2] = z;
    property.m_DefValue[3] = w;
    return property;
}

TEST_F(MaterialTransferTest, WritingAnUnbuiltMaterialSavesEveryPropertyTheShaderDeclares)
{
    const float three = 3.0f;
    int32_t threeBits = 0;
    // Property defaults are held as floats, and an int property takes its value from the bits. For
    // 3.0f that is 0x40400000, or 1077936128, so a numeric conversion to 3 would fail the check
    // below.
    std::memcpy(&threeBits, &three, 4);
    // Covers a colour, a range, a texture, an int and a type 9 that matches no saved kind.
    Shader& shader = NewShader("Declaring", {Declared("_Color", 0, 0.5f, 0.25f, 1, 1), Declared("_Gloss", 3, 0.5f),
                                             Declared("_MainTex", 4, 0), Declared("_Count", 5, three), Declared("_Weird", 9, 1)});
    Material& material = New<Material>();
    material.SetShaderInstanceID(shader.GetInstanceID());
    // Already saved by the material, so completing must keep 0.9 and not put the declared 0.5 over
    // it.
    material.GetSavedProperties().m_Floats[Name("_Gloss")] = 0.9f;

    Material& copy = New<Material>();
    // The write fills in the missing properties before it stores them, so the material and the
    // copy read from its bytes must both have the full set.
    ASSERT_TRUE(ReadObject(WriteObject(material), copy));

    for (const ZerozaPropertySheet* saved : {&material.GetSavedProperties(), &copy.GetSavedProperties()})
    {
        EXPECT_EQ(saved->m_Floats.at(Name("_Gloss")), 0.9f);
        const ColorRGBA& color = saved->m_Colors.at(Name("_Color"));
        EXPECT_EQ(color.g, 0.25f);
        EXPECT_EQ(saved->m_Colors.size(), 1u);
        // The texture default carries no scale, so the entry made for it gets a scale of 1.
        EXPECT_EQ(saved->m_TexEnvs.at(Name("_MainTex")).m_Scale.x, 1.0f);
        EXPECT_EQ(saved->m_Ints.at(Name("_Count")), threeBits);
        // A property of an unknown type is left out and does not fall back to a float.
        EXPECT_EQ(saved->m_Floats.count(Name("_Weird")), 0u);
    }
}

// A remapper that adds one shows each visited reference: the shader goes from 40 to 41 and the
// texture from 50 to 51.
TEST_F(MaterialTransferTest, RemapVisitsTheShaderAndTextureReferences)
{
    Material& material = New<Material>();
    material.SetShaderInstanceID(40);
    material.GetSavedProperties().m_TexEnvs[Name("_MainTex")].m_Texture = 50;
    AddOneRemapper remapper(true);
    RemapPPtrTransfer& remap = remapper.Transfer();
    material.TransferRemapPPtr(remap);
    EXPECT_EQ(material.GetShaderId(), 41);
    EXPECT_EQ(material.GetSavedProperties().m_TexEnvs.at(Name("_MainTex")).m_Texture, 51);

    // With false the remapper only visits, so the shader id stays at 41 and does not become 42.
    AddOneRemapper visitOnly(false);
    material.TransferRemapPPtr(visitOnly.Transfer());
    EXPECT_EQ(material.GetShaderId(), 41);
}
} // namespace
