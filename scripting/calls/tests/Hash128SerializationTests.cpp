/*
 * Pins down the stored form of a 128-bit hash: sixteen bytes in order, described in a type tree as
 * sixteen separately named fields. One test writes and reads the plain stream, one inspects the
 * tree, and one reads data whose tree lacks a field through the type-checked reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/StreamedBinaryRead.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "files/serialization/TypeTree.h"
#include "files/serialization/TypeTreeBuilder.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "files/serialization/Hash128Serialization.h"

namespace
{
// The bytes run from 0xA0 to 0xAF and all differ, so a swapped, missing or repeated byte shows up
// in a comparison.
Hash128 Counting()
{
    Hash128 hash;
    for (int i = 0; i < 16; ++i)
        hash.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    return hash;
}

TEST(Hash128Serialization, StreamedFormIsTheSixteenBytesInOrder)
{
    Hash128 original = Counting();
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter writer(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(writer);
    write.Transfer(original, "m_Hash");
    // The writer is finished before the buffer's size and content are looked at.
    ASSERT_TRUE(write.EndWriting());
    ASSERT_EQ(bytes.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0xA0 + i);

    MemoryCacheReader reader(bytes.data(), bytes.size());
    StreamedBinaryRead read;
    read.BeginReading(reader, 0, bytes.size());
    Hash128 copy;
    read.Transfer(copy, "m_Hash");
    EXPECT_FALSE(read.HasError());
    EXPECT_TRUE(copy == original);
}

TEST(Hash128Serialization, TypeTreeNamesSixteenUInt8Fields)
{
    Hash128 hash;
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.Transfer(hash, "m_Hash");
    // One node for the hash itself and sixteen for its bytes. The hash is node 0, so byte i is
    // found at node i + 1.
    ASSERT_EQ(tree.NodeCount(), 17u);
    EXPECT_STREQ(tree.FieldName(0), "m_Hash");
    EXPECT_STREQ(tree.TypeName(0), "Hash128");
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ(std::string(tree.FieldName(i + 1)), "bytes[" + std::to_string(i) + "]");
        EXPECT_STREQ(tree.TypeName(i + 1), "UInt8");
        EXPECT_EQ(tree.Node(i + 1).m_ByteSize, 1);
    }
}

// A hash stored with fewer than sixteen bytes.
struct StoredShortHash
{
    uint8_t bytes[15];
    // Carries the type name of the real hash and the same field names, so the reader meets a
    // familiar type that merely lacks "bytes[15]".
    static const char* GetTypeString() { return "Hash128"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The temporary string lives until the Transfer call has returned, so the name is valid
        // for the length of that call.
        for (int i = 0; i < 15; ++i)
            transfer.Transfer(bytes[i], ("bytes[" + std::to_string(i) + "]").c_str());
    }
};

struct StoredHashHolder
{
    StoredShortHash m_Hash;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_Hash, "m_Hash"); }
};

// Has the same field name as StoredHashHolder, so the stored short hash is matched to the full
// one.
struct HashHolder
{
    Hash128 m_Hash;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_Hash, "m_Hash"); }
};

// Fields are matched by name through the stored tree: the fifteen stored bytes arrive as 1 to 15,
// and the sixteenth keeps what the holder had before the read.
TEST(Hash128Serialization, TypeCheckedReadKeepsBytesTheDataLacks)
{
    StoredHashHolder stored;
    for (int i = 0; i < 15; ++i)
        stored.m_Hash.bytes[i] = static_cast<uint8_t>(i + 1);
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "HashHolder", tree);

    HashHolder holder;
    // 0xEE is neither zero nor one of the stored values, so an untouched byte can be told from one
    // that was cleared or overwritten.
    std::memset(holder.m_Hash.bytes, 0xEE, 16);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size(), tree);
    holder.Transfer(read);
    EXPECT_FALSE(read.HasError());
    read.EndReading();
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(holder.m_Hash.bytes[i], i + 1);
    EXPECT_EQ(holder.m_Hash.bytes[15], 0xEE);
}
}
