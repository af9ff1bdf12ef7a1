/*
 * Checks a GUI style's defaults, its stored layout and the handling of its object references. One
 * Transfer method serves each purpose: given a tree builder it describes the fields, given a
 * writer or reader it moves their values, and given a remapper it rewrites the references. The
 * round trip therefore builds the type tree first, then writes the bytes, then reads them back by
 * that tree.
 */
#include <gtest/gtest.h>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "serialization/GUIStyle.h"

TEST(GUIStyle, NewStyleHasTheDocumentedDefaults)
{
    GUIStyle style;
    EXPECT_TRUE(style.m_Name.empty());
    EXPECT_EQ(style.m_Name.get_memory_label(), MemLabelId::String);
    for (const GUIStyleState& state : style.m_States)
    {
        EXPECT_EQ(state.m_Background, 0);
        EXPECT_TRUE(state.m_TextColor == (ColorRGBA{0, 0, 0, 1}));
    }
    for (const RectOffset& offset : style.m_Offsets)
        EXPECT_EQ(offset.m_Left | offset.m_Right | offset.m_Top | offset.m_Bottom, 0);
    EXPECT_EQ(style.m_RichText, 1);
    EXPECT_EQ(style.m_StretchWidth, 1);
    EXPECT_EQ(style.m_StretchHeight, 0);
    EXPECT_EQ(style.m_WordWrap, 0);
    EXPECT_EQ(style.m_FixedWidth, 0.0f);
}

TEST(GUIStyle, SerializedFieldsKeepTheirOrderAndValues)
{
    GUIStyle style;
    style.m_Name = "box";
    // State 7 and offset 3 match the last of the eight state names and four offset names listed
    // below, so a transfer that stopped short in either group would lose them.
    style.m_States[7].m_Background = 12;
    style.m_Offsets[3].m_Bottom = -4;
    style.m_FixedHeight = 18;
    style.m_StretchHeight = 1;

    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "GUIStyle", &style, kNoTransferFlags);
    style.Transfer(builder);
    builder.EndTransfer();
    const char* const order[] = {"m_Name", "m_Normal", "m_Hover", "m_Active", "m_Focused", "m_OnNormal", "m_OnHover",
                                 "m_OnActive", "m_OnFocused", "m_Border", "m_Margin", "m_Padding", "m_Overflow", "m_Font",
                                 "m_FontSize", "m_FontStyle", "m_Alignment", "m_WordWrap", "m_RichText", "m_TextClipping",
                                 "m_ImagePosition", "m_ContentOffset", "m_FixedWidth", "m_FixedHeight", "m_StretchWidth",
                                 "m_StretchHeight"};
    // Node 0 is the root opened by BeginTransfer. Its children are walked in step with the list,
    // and a negative index means that no sibling is left, so both a missing and an extra field
    // fail.
    int child = tree.FirstChild(0);
    for (const char* name : order)
    {
        ASSERT_GE(child, 0) << name;
        EXPECT_STREQ(tree.FieldName(static_cast<size_t>(child)), name);
        child = tree.NextSibling(static_cast<size_t>(child));
    }
    EXPECT_LT(child, 0) << "no field after the last";

    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite writer;
    writer.BeginWriting(sink);
    style.Transfer(writer);
    ASSERT_TRUE(writer.EndWriting());
    // A new style has background 0 and stretch height 0, so the 12 and 1 expected below can only
    // come from the stored bytes.
    GUIStyle copy;
    MemoryCacheReader source(data.data(), data.size());
    SafeBinaryRead reader;
    reader.BeginReading(source, 0, data.size(), tree);
    copy.Transfer(reader);
    EXPECT_FALSE(reader.HasError());
    reader.EndReading();
    EXPECT_STREQ(copy.m_Name.c_str(), "box");
    EXPECT_EQ(copy.m_States[7].m_Background, 12);
    EXPECT_EQ(copy.m_Offsets[3].m_Bottom, -4);
    EXPECT_EQ(copy.m_FixedHeight, 18.0f);
    EXPECT_EQ(copy.m_StretchHeight, 1);
}

// The background textures and the font are object references: stored as
// references under their class's reference type and remapped with the others.
TEST(GUIStyle, TexturesAndFontAreStoredAndRemappedAsReferences)
{
    GUIStyle style;
    // Each state gets its own id, so a reference skipped or written to the wrong state shows up:
    // state 3 holds 13 and must end as 113.
    for (int i = 0; i < GUIStyle::kStateCount; ++i)
        style.m_States[i].m_Background = 10 + i;
    style.m_Font = 30;

    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "GUIStyle", &style, kNoTransferFlags);
    style.Transfer(builder);
    builder.EndTransfer();
    const TypeTreeCursor root(&tree, 0);
    for (const char* state : {"m_Normal", "m_OnFocused"})
        EXPECT_STREQ(root.FindChild(state).FindChild("m_Background").Type(), "PPtr<Texture2D>") << state;
    EXPECT_STREQ(root.FindChild("m_Font").Type(), "PPtr<Font>");

    struct AddHundred : GenerateIDFunctor
    {
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return id + 100; }
    } functor;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    // Remapping changes the style in place: each reference is replaced by what the functor returns
    // for it.
    style.Transfer(remap);
    for (int i = 0; i < GUIStyle::kStateCount; ++i)
        EXPECT_EQ(style.m_States[i].m_Background, 110 + i) << i;
    EXPECT_EQ(style.m_Font, 130);
}
