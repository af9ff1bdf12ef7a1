/*
 * Checks how a named object is stored and read back, through the plain byte path and through a
 * read guided by a type tree. Both tests write one object and read the bytes into a second one
 * whose starting name differs, so a matching name must come from the read.
 */
#include <gtest/gtest.h>

#include "objects/types/EditorExtension.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
    class TestAsset : public NamedObject
    {
        VISTREL_CLASS(TestAsset, NamedObject)
    public:
        explicit TestAsset(MemLabelId label) : NamedObject(label) {}
    };

    TestAsset& NewAsset(const char* name)
    {
        auto* asset = static_cast<TestAsset*>(Object::CreateOfType(TestAsset::GetTypeInfo(), &TestAsset::GetTypeInfo(), 0,
                                                                  MemLabelId::BaseObject, kCreateObjectDefault));
        asset->SetName(name);
        return *asset;
    }

    // Data of a class that stores no name.
    struct Nameless
    {
        int32_t m_Value = 7;
        static const char* GetTypeString() { return "TestAsset"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { TRANSFER(m_Value); }
    };
}

VISTREL_IMPLEMENT_CLASS(TestAsset, 900300, {});

TEST(NamedObjectTransfer, NameIsLengthBytesAndPaddingAndRoundTrips)
{
    const struct
    {
        const char* name;
        size_t bytes;
    } cases[] = { { "", 4 }, { "abcd", 8 }, { "hello", 12 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestAsset& source = NewAsset(c.name);
        // The old name must be replaced even when the stored one is empty.
        TestAsset& copy = NewAsset("before");
        const dynamic_array<uint8_t> bytes = WriteObject(source);
        EXPECT_EQ(bytes.size(), c.bytes);
        ASSERT_TRUE(ReadObject(bytes, copy));
        EXPECT_STREQ(copy.GetName(), c.name);
        Object::DestroyAndUnregister(&source);
        Object::DestroyAndUnregister(&copy);
    }
}

TEST(NamedObjectTransfer, TypeTreeAndTypeCheckedRead)
{
    TestAsset& asset = NewAsset("Rock");
    TypeTree tree;
    BuildObjectTree(asset, tree);
    EXPECT_EQ(DescribeTree(tree),
              (std::vector<std::string>{ "Base:TestAsset", " m_Name:string", "  Array:Array", "   size:int", "   data:char" }));

    TestAsset& copy = NewAsset("");
    ASSERT_TRUE(SafeReadObject(WriteObject(asset), tree, copy));
    EXPECT_STREQ(copy.GetName(), "Rock");

    // Data without "m_Name" leaves the name as it is.
    Nameless nameless;
    TypeTree namelessTree;
    // These bytes hold just m_Value under the same type name, so the read accepts them but finds
    // nothing to put in the name.
    const dynamic_array<uint8_t> bytes = StoreLayout(nameless, "TestAsset", namelessTree);
    ASSERT_TRUE(SafeReadObject(bytes, namelessTree, copy));
    EXPECT_STREQ(copy.GetName(), "Rock");

    Object::DestroyAndUnregister(&asset);
    Object::DestroyAndUnregister(&copy);
}
