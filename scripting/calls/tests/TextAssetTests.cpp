/*
 * Tests that a text asset treats its script as counted bytes and not as a zero-terminated string.
 * The transfer tests write an asset, describe its type tree and read it back, also from a layout
 * that lacks the script. The managed tests turn the same bytes into a managed byte array and need
 * the scripting runtime, so they use the scripting fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/calls/TextAsset.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
// The zeros inside make any code that stops at a terminator return one byte instead of five. The
// array has no terminator of its own, so its length is always passed along.
const char kFiveBytes[] = {'a', '\0', 'b', '\0', 'c'};

// A stored layout without m_Script, as input for the type-checked read.
struct StoredName
{
    core::string m_Name;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_Name, "m_Name"); }
};

// The full layout, with the fields in the order that the type tree test expects: name, then
// script.
struct StoredTextAsset
{
    core::string m_Name;
    core::string m_Script;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Script, "m_Script");
    }
};

TEST(TextAssetTransfer, StreamsTheCountTheBytesAndPaddingAndReadsEveryByteBack)
{
    TextAsset source(MemLabelId::Default);
    source.SetScript(core::string(kFiveBytes, sizeof(kFiveBytes)));
    const dynamic_array<uint8_t> bytes = WriteObject(source);
    // Empty name (a 4-byte count), then the script starting on a 4-byte boundary.
    ASSERT_EQ(bytes.size(), 4u + 4u + 5u + 3u);
    // The empty name takes bytes 0 to 3, so the script's count is at offset 4 and its bytes start
    // at offset 8. Three bytes of padding bring 13 up to 16.
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + 4, 4);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, kFiveBytes, 5), 0);

    TextAsset target(MemLabelId::Default);
    ASSERT_TRUE(ReadObject(bytes, target));
    EXPECT_EQ(std::string(target.GetScript().data(), target.GetScript().size()), std::string(kFiveBytes, 5));
}

TEST(TextAssetTransfer, TypeTreeStoresTheScriptAsAnAlignedString)
{
    TextAsset asset(MemLabelId::Default);
    TypeTree tree;
    BuildObjectTree(asset, tree);
    std::vector<std::string> fields = DescribeTree(tree);
    // The root names the registered class, which depends on how the program started.
    fields.erase(fields.begin());
    const std::vector<std::string> expected = {" m_Name:string",  "  Array:Array", "   size:int",
                                               "   data:char",   " m_Script:string", "  Array:Array", "   size:int",
                                               "   data:char"};
    EXPECT_EQ(fields, expected);
    // Node numbers still count the root, which was erased from fields only: 0 is the root, 1 to 4
    // are the name, 5 is m_Script and 6 its Array. Both bits of the mask must be set.
    EXPECT_EQ(tree.Node(5).m_MetaFlag & 0x04000001u, 0x04000001u);
    EXPECT_NE(tree.Node(6).m_MetaFlag & kAlignBytesFlag, 0u) << "aligned after the array";
}

TEST(TextAssetTransfer, TypeCheckedReadKeepsTheScriptWhenTheDataHasNone)
{
    TextAsset asset(MemLabelId::Default);
    asset.SetScript(core::string("kept"));
    StoredName withoutScript{core::string("named")};
    TypeTree tree;
    dynamic_array<uint8_t> bytes = StoreLayout(withoutScript, "TextAsset", tree);
    ASSERT_TRUE(SafeReadObject(bytes, tree, asset));
    EXPECT_STREQ(asset.GetName(), "named");
    EXPECT_STREQ(asset.GetScript().c_str(), "kept");

    StoredTextAsset full{core::string("full"), core::string(kFiveBytes, sizeof(kFiveBytes))};
    TypeTree fullTree;
    bytes = StoreLayout(full, "TextAsset", fullTree);
    // Reads into the same asset, so the new script has to replace "kept" completely.
    ASSERT_TRUE(SafeReadObject(bytes, fullTree, asset));
    EXPECT_EQ(std::string(asset.GetScript().data(), asset.GetScript().size()), std::string(kFiveBytes, 5));
}

class TextAssetBytesTest : public ScriptingTest
{
};

TEST_F(TextAssetBytesTest, ManagedBytesHoldEveryByteAndAreEmptyNotNullForNoData)
{
    TextAsset asset(MemLabelId::Default);
    asset.SetScript(core::string(kFiveBytes, sizeof(kFiveBytes)));
    ScriptingArrayPtr array = asset.GetBytesAsManagedArray();
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(ScriptingArrayLength(array), 5u);
    EXPECT_EQ(std::memcmp(ScriptingArrayElementPtr(array, 1, 0), kFiveBytes, 5), 0);

    TextAsset empty(MemLabelId::Default);
    ScriptingArrayPtr none = empty.GetBytesAsManagedArray();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(ScriptingArrayLength(none), 0u);
}

TEST_F(TextAssetBytesTest, NoManagedArrayGivesNullWithoutCopying)
{
    TextAsset asset(MemLabelId::Default);
    asset.SetScript(core::string(kFiveBytes, sizeof(kFiveBytes)));
    // A reference to the shared class entry, so nulling it affects the whole runtime. It is
    // restored right after the call, before the check.
    ScriptingClassPtr& byteClass = GetMonoManagerCommonClasses().byte;
    ScriptingClassPtr const kept = byteClass;
    byteClass = nullptr;
    ScriptingArrayPtr array = asset.GetBytesAsManagedArray();
    byteClass = kept;
    EXPECT_EQ(array, nullptr);
}
}
