/*
 * Round-trips a gradient through the streamed writer and reader, then through the tree-driven
 * reader, and checks the bytes, the type tree and the repaired key counts. MakeGradient supplies
 * the sample, and ExpectSameLayout compares its stored fields with those read back. GradientV1
 * writes data in the older layout, so the last test can feed the tree-driven reader bytes that
 * don't match the current fields. Tests that use SafeRead build the tree from the same object that
 * produced the bytes, because that tree describes how to walk them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "core/math/Gradient.h"
#include "files/serialization/tests/SampleTypes.h"

using sample::BuildTree;
using sample::SafeRead;
using sample::Write;

namespace
{
Gradient MakeGradient()
{
    // Three colours against four alphas: unequal counts expose a reader or writer that swaps the
    // two.
    const GradientColorKey colors[] = {
        {ColorRGBA(0.1f, 0.2f, 0.3f), 0.0f}, {ColorRGBA(0.4f, 0.5f, 0.6f), 0.25f}, {ColorRGBA(0.7f, 0.8f, 0.9f), 1.0f}};
    const GradientAlphaKey alphas[] = {{0.5f, 0.1f}, {0.25f, 0.6f}, {1.0f, 0.7f}, {0.0f, 0.9f}};
    Gradient g;
    g.SetKeys(colors, 3, alphas, 4);
    g.m_Mode = Gradient::kFixed;
    return g;
}

// Keys and times are compared as raw bytes over the whole arrays, so slots beyond the key counts
// must survive too, and float channels must match bit for bit.
void ExpectSameLayout(const Gradient& expected, const Gradient& actual)
{
    EXPECT_EQ(0, std::memcmp(expected.m_Keys, actual.m_Keys, sizeof(expected.m_Keys)));
    EXPECT_EQ(0, std::memcmp(expected.m_ColorTimes, actual.m_ColorTimes, sizeof(expected.m_ColorTimes)));
    EXPECT_EQ(0, std::memcmp(expected.m_AlphaTimes, actual.m_AlphaTimes, sizeof(expected.m_AlphaTimes)));
    EXPECT_EQ(expected.m_NumColorKeys, actual.m_NumColorKeys);
    EXPECT_EQ(expected.m_NumAlphaKeys, actual.m_NumAlphaKeys);
    EXPECT_EQ(expected.m_Mode, actual.m_Mode);
}

// The layout version 1 wrote: each key one packed "rgba", everything else as now.
struct GradientV1
{
    // One 4-byte child named "rgba", where a current key stores four floats in 16 bytes.
    struct PackedKey
    {
        uint32_t rgba = 0;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.Transfer(rgba, "rgba"); }
    };

    PackedKey keys[8];
    // Colour times fill slots 0 to 7 and alpha times 8 to 15, so times[9] is stored as "atime1".
    uint16_t times[16] = {};
    int32_t mode = 0;
    uint8_t numColorKeys = 0;
    uint8_t numAlphaKeys = 0;

    // The root must carry the current type's name; only the version and the shape of the keys tell
    // the two layouts apart.
    static const char* GetTypeString() { return "Gradient"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        const char* const names[] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
        const char* const timeNames[] = {"ctime0", "ctime1", "ctime2", "ctime3", "ctime4", "ctime5", "ctime6", "ctime7",
                                         "atime0", "atime1", "atime2", "atime3", "atime4", "atime5", "atime6", "atime7"};
        // PackedKey has no type string of its own, so the name is passed in and the stored node
        // reads as a ColorRGBA with different children.
        for (int i = 0; i < 8; ++i)
            transfer.TransferWithTypeString(keys[i], names[i], "ColorRGBA");
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(times[i], timeNames[i]);
        transfer.Transfer(mode, "m_Mode");
        transfer.Transfer(numColorKeys, "m_NumColorKeys");
        transfer.Transfer(numAlphaKeys, "m_NumAlphaKeys");
        // The fields end at 8 * 4 + 16 * 2 + 4 + 2 = 70 bytes, which alignment pads to 72.
        transfer.Align();
    }
};
} // namespace

TEST(GradientTransfer, StreamedRoundTripKeepsEveryFieldAndPadsToFour)
{
    Gradient original = MakeGradient();
    // Writer and reader get the same flags, so the second pass covers swapped byte order on both
    // sides.
    for (uint32_t flags : {0u, static_cast<uint32_t>(kSwapEndianess)})
    {
        SCOPED_TRACE(flags);
        dynamic_array<uint8_t> bytes = Write(original, flags);
        // 8 colours, 16 times, mode, two counts, two bytes of padding.
        EXPECT_EQ(8u * 16 + 16 * 2 + 4 + 2 + 2, bytes.size());
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead read(flags);
        read.BeginReading(cacher, 0, bytes.size());
        Gradient copy;
        copy.TransferStreamedRead(read);
        EXPECT_FALSE(read.HasError());
        // The reader must also consume the two padding bytes, or an object stored after this one
        // would be read from the wrong place.
        EXPECT_EQ(bytes.size(), read.EndReading());
        ExpectSameLayout(original, copy);
    }
}

TEST(GradientTransfer, ReadsBringKeyCountsIntoRange)
{
    Gradient original = MakeGradient();
    const dynamic_array<uint8_t> bytes = Write(original);
    // 128 + 32 + 4 = 164: the colour count is byte 164 and the alpha count byte 165. Being single
    // bytes, they can be patched without regard to byte order.
    const size_t countsOffset = 8 * 16 + 16 * 2 + 4;
    struct Case
    {
        uint8_t storedColorKeys, storedAlphaKeys;
        uint8_t colorKeys, alphaKeys;
    };
    // Counts below 2 rise to 2, counts above 8 drop to 8, and a pair already at the limits (8 and
    // 2) stays as stored.
    const Case cases[] = {{0, 1, 2, 2}, {200, 9, 8, 8}, {8, 2, 8, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.storedColorKeys) << " " << int(c.storedAlphaKeys));
        dynamic_array<uint8_t> patched(bytes);
        patched[countsOffset] = c.storedColorKeys;
        patched[countsOffset + 1] = c.storedAlphaKeys;
        MemoryCacheReader cacher(patched.data(), patched.size());
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, patched.size());
        Gradient copy;
        copy.TransferStreamedRead(read);
        EXPECT_EQ(c.colorKeys, copy.m_NumColorKeys);
        EXPECT_EQ(c.alphaKeys, copy.m_NumAlphaKeys);
        // With no colour key stored, the first slot's colour is spread over the full range. The
        // stored second time came from 0.25, so 65535 shows that it was replaced.
        if (c.storedColorKeys < 2)
        {
            EXPECT_EQ(0, copy.m_ColorTimes[0]);
            EXPECT_EQ(65535, copy.m_ColorTimes[1]);
            EXPECT_EQ(copy.m_Keys[0].r, copy.m_Keys[1].r);
        }
        // The result is not compared; the call exercises evaluation with the adjusted counts.
        copy.Evaluate(0.5f);
    }
}

TEST(GradientTransfer, TypeTreeIsVersionTwoWithNamedFieldsThenAlignment)
{
    Gradient g;
    TypeTree tree;
    BuildTree(g, tree);
    TypeTreeCursor root(&tree, 0);
    EXPECT_STREQ("Gradient", root.Type());
    EXPECT_EQ(2, root.GetNode().m_Version);

    struct Expected
    {
        const char* name;
        const char* type;
    };
    const Expected expected[] = {
        {"key0", "ColorRGBA"}, {"key1", "ColorRGBA"}, {"key2", "ColorRGBA"}, {"key3", "ColorRGBA"},
        {"key4", "ColorRGBA"}, {"key5", "ColorRGBA"}, {"key6", "ColorRGBA"}, {"key7", "ColorRGBA"},
        {"ctime0", "UInt16"}, {"ctime1", "UInt16"}, {"ctime2", "UInt16"}, {"ctime3", "UInt16"},
        {"ctime4", "UInt16"}, {"ctime5", "UInt16"}, {"ctime6", "UInt16"}, {"ctime7", "UInt16"},
        {"atime0", "UInt16"}, {"atime1", "UInt16"}, {"atime2", "UInt16"}, {"atime3", "UInt16"},
        {"atime4", "UInt16"}, {"atime5", "UInt16"}, {"atime6", "UInt16"}, {"atime7", "UInt16"},
        {"m_Mode", "int"}, {"m_NumColorKeys", "UInt8"}, {"m_NumAlphaKeys", "UInt8"},
    };
    TypeTreeCursor child = root.FirstChild();
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(child.IsValid());
        EXPECT_STREQ(e.name, child.Name());
        EXPECT_STREQ(e.type, child.Type());
        // Compares addresses, so the loop variable must stay a reference into the array; a copy
        // would never match.
        const bool last = &e == &expected[std::size(expected) - 1];
        // Alignment shows up as a flag on the last field, not as a node of its own, and no earlier
        // field may carry it.
        EXPECT_EQ(last, (child.GetNode().m_MetaFlag & kAlignBytesFlag) != 0);
        child = child.Next();
    }
    EXPECT_FALSE(child.IsValid());

    TypeTreeCursor channel = root.FirstChild().FirstChild();
    for (const char* name : {"r", "g", "b", "a"})
    {
        ASSERT_TRUE(channel.IsValid());
        EXPECT_STREQ(name, channel.Name());
        EXPECT_STREQ("float", channel.Type());
        channel = channel.Next();
    }
    EXPECT_FALSE(channel.IsValid());
}

TEST(GradientTransfer, SafeReadOfCurrentDataMatchesTheWrittenGradient)
{
    Gradient original = MakeGradient();
    const dynamic_array<uint8_t> bytes = Write(original);
    TypeTree tree;
    BuildTree(original, tree);
    Gradient copy;
    ASSERT_TRUE(SafeRead(bytes, tree, copy));
    ExpectSameLayout(original, copy);
}

TEST(GradientTransfer, SafeReadConvertsVersionOnePackedKeys)
{
    GradientV1 old;
    old.keys[0].rgba = 0x80ff0000u; // r 0, g 0, b 255, a 128 from low to high
    // Red 255 with alpha 0; that zero alpha is what the final check expects to see replaced.
    old.keys[1].rgba = 0x000000ffu;
    old.times[1] = 65535;
    old.times[9] = 40000;
    old.mode = Gradient::kFixed;
    old.numColorKeys = 2;
    old.numAlphaKeys = 1;
    const dynamic_array<uint8_t> bytes = Write(old);
    TypeTree tree;
    BuildTree(old, tree);
    // Guards the premise: with any other version, the read below would not exercise the conversion
    // from version 1.
    ASSERT_EQ(1, tree.Node(0).m_Version);

    Gradient g;
    ASSERT_TRUE(SafeRead(bytes, tree, g));
    EXPECT_EQ(ColorRGBA(0, 0, 1, 128.0f / 255.0f), g.m_Keys[0]);
    EXPECT_EQ(ColorRGBA(0, 0, 0, 0), g.m_Keys[2]);
    EXPECT_EQ(65535, g.m_ColorTimes[1]);
    EXPECT_EQ(Gradient::kFixed, g.m_Mode);
    EXPECT_EQ(2, g.m_NumColorKeys);
    // One alpha key read is validated into two spanning the whole range.
    EXPECT_EQ(2, g.m_NumAlphaKeys);
    EXPECT_EQ(0, g.m_AlphaTimes[0]);
    // The stored 40000 gives way to the end of the range, since the second alpha key is now made
    // from the first.
    EXPECT_EQ(65535, g.m_AlphaTimes[1]);
    // Red comes from this key's own packed value, but alpha is key 0's 128, copied when the single
    // alpha key became two.
    EXPECT_EQ(ColorRGBA(1, 0, 0, 128.0f / 255.0f), g.m_Keys[1]);
}
