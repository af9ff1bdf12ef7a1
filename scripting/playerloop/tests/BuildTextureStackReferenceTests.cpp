/*
 * Checks how a reference made of two strings is serialized. One test writes it to a byte buffer,
 * compares the raw bytes, reads them into a second object and lists the type tree built from the
 * same transfer. The other stores a layout with one name missing and reads it back against the
 * type tree that describes that layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/playerloop/BuildTextureStackReference.h"

namespace
{
// Reports the type string of the real reference but transfers groupName alone, so data stored from
// it has no itemName.
struct StoredGroupOnly
{
    core::string groupName;
    static const char* GetTypeString() { return "BuildTextureStackReference"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(groupName, "groupName"); }
};

TEST(BuildTextureStackReference, StreamsBothNamesAlignedAndReadsThemBack)
{
    BuildTextureStackReference reference;
    reference.groupName = core::string("ab");
    reference.itemName = core::string("cde");
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter writer(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(writer);
    write.Transfer(reference, "reference");
    ASSERT_TRUE(write.EndWriting());
    // Each string is a four-byte little-endian length, its characters, then zeros up to a multiple
    // of four: "ab" takes 4 + 2 + 2 bytes and "cde" 4 + 3 + 1, 16 in all.
    const uint8_t expected[] = {2, 0, 0, 0, 'a', 'b', 0, 0, 3, 0, 0, 0, 'c', 'd', 'e', 0};
    ASSERT_EQ(bytes.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof(expected)), 0);

    MemoryCacheReader reader(bytes.data(), bytes.size());
    StreamedBinaryRead read;
    read.BeginReading(reader, 0, bytes.size());
    BuildTextureStackReference copy;
    read.Transfer(copy, "reference");
    EXPECT_FALSE(read.HasError());
    EXPECT_STREQ(copy.groupName.c_str(), "ab");
    EXPECT_STREQ(copy.itemName.c_str(), "cde");

    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.Transfer(reference, "reference");
    EXPECT_EQ(DescribeTree(tree), (std::vector<std::string>{"reference:BuildTextureStackReference", " groupName:string",
                                                            "  Array:Array", "   size:int", "   data:char", " itemName:string",
                                                            "  Array:Array", "   size:int", "   data:char"}));
}

TEST(BuildTextureStackReference, TypeCheckedReadKeepsANameTheDataLacks)
{
    StoredGroupOnly stored{core::string("group")};
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "BuildTextureStackReference", tree);
    BuildTextureStackReference reference;
    // Set before the read, so that a field absent from the data shows up as untouched rather than
    // emptied.
    reference.itemName = core::string("kept");
    MemoryCacheReader reader(bytes.data(), bytes.size());
    SafeBinaryRead read;
    read.BeginReading(reader, 0, bytes.size(), tree);
    reference.Transfer(read);
    EXPECT_FALSE(read.HasError());
    read.EndReading();
    EXPECT_STREQ(reference.groupName.c_str(), "group");
    EXPECT_STREQ(reference.itemName.c_str(), "kept");
}
}
