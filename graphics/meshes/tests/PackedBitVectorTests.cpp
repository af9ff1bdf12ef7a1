// Packed bit vectors, pinned to their bit layout and to the quantisation of
// the stored form: floats, integers and quaternions, round trips and the
// checks a loaded vector must pass.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/PackedBitVector.h"
#include "graphics/meshes/PackedBitVectorTransfer.h"

// The packed width comes from the largest value, and each PackInts must replace the size and the
// data left by the call before it, since one vector is reused throughout.
TEST(PackedBitVector, IntegersTakeTheBitsOfTheLargestLeastSignificantFirst)
{
    const uint32_t values[] = {1, 2, 3};
    PackedBitVectorInt vector;
    vector.PackInts(values, 3);
    EXPECT_EQ(vector.m_BitSize, 2);
    // 01, 10, 11 from bit 0 upwards: 0b00111001.
    ASSERT_EQ(vector.m_Data.size(), 1u);
    EXPECT_EQ(vector.m_Data[0], 0x39);

    // Values crossing byte boundaries, 16-bit input, and the full 32 bits.
    const uint16_t narrow[] = {0x1FF, 0, 0x155, 0x0AA, 7};
    vector.PackInts(narrow, 5);
    // 0x1FF needs nine bits, so five items take 45 bits, which round up to six bytes.
    EXPECT_EQ(vector.m_BitSize, 9);
    EXPECT_EQ(vector.m_Data.size(), 6u);
    std::vector<uint32_t> unpacked(5);
    vector.UnpackInts(unpacked.data());
    EXPECT_EQ(unpacked, (std::vector<uint32_t>{0x1FF, 0, 0x155, 0x0AA, 7}));
    const uint32_t wide[] = {0xFFFFFFFFu, 0x80000001u};
    // Full width is an edge case of its own: a 32-bit shift by 32 is undefined in C++, so a mask
    // built as (1 << bits) - 1 would not do here.
    vector.PackInts(wide, 2);
    EXPECT_EQ(vector.m_BitSize, 32);
    unpacked.resize(2);
    vector.UnpackInts(unpacked.data());
    EXPECT_EQ(unpacked, (std::vector<uint32_t>{0xFFFFFFFFu, 0x80000001u}));

    // A largest value of zero leaves a width of zero, so the items take no storage at all.
    const uint32_t zeros[] = {0, 0};
    vector.PackInts(zeros, 2);
    EXPECT_EQ(vector.m_BitSize, 0);
    EXPECT_TRUE(vector.m_Data.empty());
}

TEST(PackedBitVector, IntegerRangesStartMidByte)
{
    // Five bits each: item starts fall at every bit of a byte.
    const uint32_t values[] = {17, 3, 30, 8, 1, 25, 12, 31, 0, 19};
    PackedBitVectorInt vector;
    vector.PackInts(values, 10);
    ASSERT_EQ(vector.m_BitSize, 5);
    // Item n starts at bit 5n: range {3, 5} starts at bit 15, the last of byte 1, and {7, 3} at
    // bit 35, bit 3 of byte 4. The range {4, 0} must write nothing, as its destination has no
    // elements.
    const std::pair<uint32_t, uint32_t> ranges[] = {{0, 10}, {1, 3}, {3, 5}, {7, 3}, {9, 1}, {4, 0}};
    for (const auto& [start, count] : ranges)
    {
        std::vector<uint32_t> unpacked(count);
        vector.UnpackInts(unpacked.data(), start, count);
        EXPECT_EQ(unpacked, std::vector<uint32_t>(values + start, values + start + count)) << start << "+" << count;
    }
}

TEST(PackedBitVector, FloatsQuantiseOverTheirRange)
{
    // Two chunks of two floats, 12 bytes apart: the third float of each is skipped.
    const float data[] = {0, 10, 99, 5, 2.5f, 99};
    PackedBitVectorFloat vector;
    // The arguments are two floats per chunk, a stride of 12 bytes, two chunks and 16 bits,
    // without size adjustment. Had the skipped 99s been read, the range below would be 99 and not
    // 10.
    vector.PackFloats(data, 2, 12, 2, 16, false);
    EXPECT_EQ(vector.m_NumItems, 4u);
    EXPECT_EQ(vector.m_Start, 0.0f);
    EXPECT_EQ(vector.m_Range, 10.0f);
    EXPECT_EQ(vector.m_Data.size(), 8u);
    float unpacked[4];
    // A chunk count of -1 unpacks from the start item to the end, here the four packed items,
    // which is just what the array holds.
    vector.UnpackFloats(unpacked, 1, 4, 0, -1);
    EXPECT_EQ(unpacked[0], 0.0f);
    EXPECT_EQ(unpacked[1], 10.0f);
    // 5 packs as 32768 and comes back as 10 * 32768 / 65535.
    EXPECT_EQ(unpacked[2], 5.0000763f);
    // From an item on, into a strided destination.
    float strided[4] = {-1, -1, -1, -1};
    // Starts at item 2 and writes two chunks of one float 8 bytes apart, so items land in elements
    // 0 and 2 and the gap at element 1 must keep its -1.
    vector.UnpackFloats(strided, 1, 8, 2, 2);
    EXPECT_EQ(strided[0], 5.0000763f);
    EXPECT_EQ(strided[1], -1.0f);

    // Equal values need no bits; adjusted sizes grow with the range and stop at 24.
    const float flat[] = {3, 3, 3};
    vector.PackFloats(flat, 3, 12, 1, 16, false);
    // With a range of zero the stored start alone gives every item back, so 3 returns exactly
    // although there is no data to read.
    EXPECT_EQ(vector.m_BitSize, 0);
    EXPECT_TRUE(vector.m_Data.empty());
    vector.UnpackFloats(unpacked, 3, 12, 0, 1);
    EXPECT_EQ(unpacked[2], 3.0f);
    const float five[] = {0, 5};
    vector.PackFloats(five, 2, 8, 1, 16, true);
    // The range of 5 lies between 4 and 8 and adds three bits to the 16 asked for. A range of 2^30
    // would by the same growth ask for 46, hence the cap checked below.
    EXPECT_EQ(vector.m_BitSize, 19);
    const float huge[] = {0, 1073741824.0f};
    vector.PackFloats(huge, 2, 8, 1, 16, true);
    EXPECT_EQ(vector.m_BitSize, 24);
}

// Converting a NaN or an out-of-range float to an integer is undefined in C++, so such values have
// to be dealt with before they reach the integer step.
TEST(PackedBitVector, NonFiniteValuesPackToTheLowestStep)
{
    const float nan = std::nanf("");
    const float infinity = INFINITY;
    struct Case
    {
        std::vector<float> values;
        // Expected back where the range stays finite.
        std::vector<float> unpacked;
    };
    // NaN must not take part in finding the range, even as the first value: {nan, 4, 8} spans 4 to
    // 8 and the NaN comes back as the start, 4. The cases with an empty second list have no finite
    // range, so they only have to pack and unpack without failing.
    const Case cases[] = {
        {{0, nan, 2}, {0, 0, 2}},
        {{nan, 4, 8}, {4, 4, 8}},
        {{nan, nan}, {}},
        {{0, infinity}, {}},
        {{-infinity, infinity, 1}, {}},
    };
    for (const Case& c : cases)
    {
        const uint32_t count = static_cast<uint32_t>(c.values.size());
        PackedBitVectorFloat vector;
        vector.PackFloats(c.values.data(), count, 4 * count, 1, 16, false);
        std::vector<float> back(count);
        vector.UnpackFloats(back.data(), count, 4 * count, 0, 1);
        // Bounded by the expected list and not by the count, so an empty list compares nothing.
        for (size_t i = 0; i < c.unpacked.size(); ++i)
            EXPECT_EQ(back[i], c.unpacked[i]) << i;
    }

    // Sizes adjusted to an infinite range take the most bits.
    const std::vector<float> unbounded[] = {{0, infinity}, {-infinity, 1}, {-3e38f, 3e38f}};
    // The last pair holds finite values, but their difference of 6e38 exceeds the largest float
    // and becomes infinite, so it must end at the same size as the true infinities.
    for (const std::vector<float>& values : unbounded)
    {
        PackedBitVectorFloat vector;
        vector.PackFloats(values.data(), 2, 8, 1, 16, true);
        EXPECT_EQ(vector.m_BitSize, 24) << values[0] << " to " << values[1];
    }

    // One quaternion mixes NaN with both infinities, and the other has zeros and a NaN, so neither
    // has a usable length. The values they unpack to are left open as long as they are finite.
    const float broken[] = {nan, 0, infinity, -infinity, 0, 0, 0, nan};
    PackedBitVectorQuat quaternions;
    quaternions.PackQuats(broken, 2);
    float back[8];
    quaternions.UnpackQuats(back);
    for (float component : back)
        EXPECT_TRUE(std::isfinite(component));
}

TEST(PackedBitVector, QuaternionsKeepTheirSmallestThreeComponents)
{
    // The largest component, w, is dropped and rebuilt from unit length. Zero has no exact step:
    // it falls at 255.5 of 511 and is cut to 255, which reads back as 2 * 255 / 511 - 1, or
    // -0.0019569. In ten bits, 511 of 1023 gives -0.0009775.
    const float identity[] = {0, 0, 0, 1};
    PackedBitVectorQuat vector;
    vector.PackQuats(identity, 1);
    ASSERT_EQ(vector.m_Data.size(), 4u);
    uint32_t word = 0;
    std::memcpy(&word, vector.m_Data.data(), 4);
    // Code 3, then x in 9 bits (255), y and z in 10 bits (511 each).
    EXPECT_EQ(word, 3u | (255u << 3) | (511u << 12) | (511u << 22));
    float unpacked[4];
    vector.UnpackQuats(unpacked);
    EXPECT_NEAR(unpacked[0], -0.0019569f, 1e-7f);
    EXPECT_NEAR(unpacked[1], -0.0009775f, 1e-7f);
    EXPECT_NEAR(unpacked[2], -0.0009775f, 1e-7f);
    EXPECT_NEAR(unpacked[3], 0.9999971f, 1e-7f);

    // The first quaternion ties all four magnitudes, so any of them may be dropped. In the second
    // the dropped component is -0.8, and since a square root gives only 0.8, its sign has to be
    // stored too. A nine-bit step is 2 / 511, about 0.0039, within the tolerance of 0.005.
    const float turned[] = {0.5f, -0.5f, 0.5f, -0.5f, -0.8f, 0.0f, 0.6f, 0.0f};
    vector.PackQuats(turned, 2);
    float back[8];
    vector.UnpackQuats(back);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(back[i], turned[i], 0.005f) << i;
}

TEST(PackedBitVector, LoadedVectorsMustHoldTheirItems)
{
    PackedBitVectorFloat floats;
    floats.m_NumItems = 3;
    floats.m_BitSize = 24;
    // Three items of 24 bits are 72 bits, exactly nine bytes; one byte less must be refused.
    floats.m_Data.resize_initialized(9, 0);
    EXPECT_TRUE(floats.IsSound());
    floats.m_Data.resize_initialized(8, 0);
    EXPECT_FALSE(floats.IsSound());
    floats.m_BitSize = 25;
    // With no items the data is long enough for any width, so only the bit size of 25 can cause
    // the refusal.
    floats.m_NumItems = 0;
    EXPECT_FALSE(floats.IsSound());

    PackedBitVectorInt ints;
    // Count times size needs more than 32 bits here, so the check has to compute the length in a
    // wider type.
    ints.m_NumItems = 0xFFFFFFFFu;
    ints.m_BitSize = 32;
    EXPECT_FALSE(ints.IsSound());
    ints.m_NumItems = 0;
    ints.m_BitSize = 33;
    EXPECT_FALSE(ints.IsSound());

    PackedBitVectorQuat quats;
    quats.m_NumItems = 2;
    // A quaternion takes four bytes, so two need eight and seven fall short.
    quats.m_Data.resize_initialized(7, 0);
    EXPECT_FALSE(quats.IsSound());
}

namespace
{
// Runs the vector through the streamed writer and returns the raw bytes. EndWriting comes before
// the return, so the buffer is complete when it is handed back.
template<typename Vector>
dynamic_array<uint8_t> WriteVector(Vector& vector)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    write.Transfer(vector, "vector");
    EXPECT_TRUE(write.EndWriting());
    return bytes;
}

// Builds a type tree from the vector's own Transfer and reads the bytes back against it, so that
// the names and types in the tree are put to use as well as the byte order.
template<typename Vector>
void ReadVectorTypeChecked(Vector& stored, Vector& read)
{
    const dynamic_array<uint8_t> bytes = WriteVector(stored);
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    // The root node is opened and closed by hand, so the traits are called directly for what lies
    // inside it; the reader below does the same.
    builder.BeginTransfer("Base", "PackedBitVector", &stored, kNoTransferFlags);
    SerializeTraits<Vector>::Transfer(stored, builder);
    builder.EndTransfer();
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead reader;
    reader.BeginReading(cacher, 0, bytes.size(), tree);
    SerializeTraits<Vector>::Transfer(read, reader);
    EXPECT_FALSE(reader.HasError());
    reader.EndReading();
}
} // namespace

TEST(PackedBitVector, StoredFormsPadEachArrayAndTheRecord)
{
    const float values[] = {0, 1, 2};
    PackedBitVectorFloat floats;
    // Three items of two bits fit one byte. The values 0 and 2 sit on the first and last of the
    // four steps and come back exact, while 1 falls halfway between two steps, so only the last
    // item is compared at the end.
    floats.PackFloats(values, 3, 12, 1, 2, false);
    // Count, range, start, byte count, one byte, three padding, bit size, three padding.
    const dynamic_array<uint8_t> floatBytes = WriteVector(floats);
    ASSERT_EQ(floatBytes.size(), 24u);
    EXPECT_EQ(floatBytes[16], floats.m_Data[0]);
    EXPECT_EQ(floatBytes[20], 2);

    const uint32_t ints[] = {5, 6};
    PackedBitVectorInt integers;
    integers.PackInts(ints, 2);
    const dynamic_array<uint8_t> intBytes = WriteVector(integers);
    // Count, byte count, one data byte padded to four, and bit size padded to four: integers store
    // no range or start, which puts the bit size at byte 12. The largest value, 6, makes it three.
    ASSERT_EQ(intBytes.size(), 4u + 4u + 4u + 4u);
    EXPECT_EQ(intBytes[12], 3);

    PackedBitVectorFloat floatsBack;
    ReadVectorTypeChecked(floats, floatsBack);
    float unpacked[3];
    floatsBack.UnpackFloats(unpacked, 3, 12, 0, 1);
    EXPECT_EQ(unpacked[2], 2.0f);
    PackedBitVectorInt intsBack;
    ReadVectorTypeChecked(integers, intsBack);
    uint32_t unpackedInts[2];
    intsBack.UnpackInts(unpackedInts);
    EXPECT_EQ(unpackedInts[1], 6u);
}
