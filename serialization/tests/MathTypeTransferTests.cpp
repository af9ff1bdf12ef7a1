// The math value types through the passes: values round-trip (also byte-swapped),
// type trees name their fields, and a child the data lacks keeps its value.

#include <gtest/gtest.h>

#include <cstring>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// Holds one field of each math value type under test plus two arrays, so that the array path runs
// too. DECLARE_SERIALIZE declares the Transfer template that is defined below; the tree build, the
// write and both reads all go through that one function, which keeps the field order the same in
// each pass.
struct MathSample
{
    DECLARE_SERIALIZE(MathSample)
    Vector2f offset;
    Vector3f position;
    Vector4f tangent;
    Rectf rect;
    AABB bounds;
    dynamic_array<Vector3f> points;
    dynamic_array<SphericalHarmonicsL2> probes;
};

template<class TransferFunction>
void MathSample::Transfer(TransferFunction& transfer)
{
    TRANSFER(offset);
    TRANSFER(position);
    TRANSFER(tangent);
    TRANSFER(rect);
    TRANSFER(bounds);
    TRANSFER(points);
    TRANSFER(probes);
}

// A rectangle as an older writer stored it, without its height.
struct OldRect
{
    // Names the current type, so the root of the stored tree reads "Rectf" although the children
    // lack a height.
    static const char* GetTypeString() { return "Rectf"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(width, "width");
    }
    float x = 1, y = 2, width = 3;
};

// Runs the same transfer function twice over the value: first to record its type tree, then to
// produce the bytes. The explicit "Base" entry becomes node 0, so a type's first field is node 1
// in the tests below. The flags must match those of the later read, as they decide the byte order.
template<class T>
void Write(T& value, uint32_t flags, TypeTree& tree, dynamic_array<uint8_t>& data)
{
    TypeTreeBuilder builder(tree, flags);
    builder.BeginTransfer("Base", SerializeTraits<T>::GetTypeString(), &value, kNoTransferFlags);
    SerializeTraits<T>::Transfer(value, builder);
    builder.EndTransfer();
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite writer(flags);
    writer.BeginWriting(sink);
    SerializeTraits<T>::Transfer(value, writer);
    ASSERT_TRUE(writer.EndWriting());
}

// Reads through the stored tree instead of trusting that the bytes match today's layout. The error
// state is taken while the read is still open, before EndReading ends it.
template<class T>
bool ReadSafe(T& value, uint32_t flags, const TypeTree& tree, const dynamic_array<uint8_t>& data)
{
    MemoryCacheReader source(data.data(), data.size());
    SafeBinaryRead reader(flags);
    reader.BeginReading(source, 0, data.size(), tree);
    SerializeTraits<T>::Transfer(value, reader);
    const bool ok = !reader.HasError();
    reader.EndReading();
    return ok;
}

MathSample MakeSample()
{
    MathSample sample;
    sample.offset = {1.5f, -2};
    sample.position = {3, 4, 5};
    sample.tangent = {6, 7, 8, -1};
    sample.rect = {0.25f, 0.5f, 640, 480};
    sample.bounds = AABB({1, 2, 3}, {0.5f, 4, 6});
    sample.points.push_back({1, 2, 3});
    sample.points.push_back({-1, -2, -3});
    SphericalHarmonicsL2 probe{};
    // Gives 0, 0.25, 0.5 up to 6.5. Quarters are exact in a float, and no two coefficients are
    // equal, so a swapped pair would show.
    for (int i = 0; i < 27; ++i)
        probe.sh[i] = static_cast<float>(i) / 4;
    sample.probes.push_back(probe);
    return sample;
}

void ExpectSameSample(const MathSample& a, const MathSample& b)
{
    EXPECT_EQ(std::memcmp(&a.offset, &b.offset, sizeof(a.offset)), 0);
    EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof(a.position)), 0);
    EXPECT_EQ(std::memcmp(&a.tangent, &b.tangent, sizeof(a.tangent)), 0);
    EXPECT_TRUE(a.rect == b.rect);
    EXPECT_TRUE(a.bounds == b.bounds);
    // The sizes are asserted before the memcmp, which would otherwise run past the end of a
    // shorter array.
    ASSERT_EQ(b.points.size(), a.points.size());
    EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vector3f)), 0);
    ASSERT_EQ(b.probes.size(), a.probes.size());
    // Compares a single element, which is enough because MakeSample adds exactly one probe.
    EXPECT_EQ(std::memcmp(a.probes.data(), b.probes.data(), sizeof(SphericalHarmonicsL2)), 0);
}
}

TEST(MathTypeTransfers, ValuesRoundTripInBothByteOrders)
{
    for (uint32_t flags : {0u, uint32_t(kSwapEndianess)})
    {
        MathSample written = MakeSample();
        TypeTree tree;
        dynamic_array<uint8_t> data;
        Write(written, flags, tree, data);

        MathSample streamed;
        MemoryCacheReader source(data.data(), data.size());
        StreamedBinaryRead reader(flags);
        reader.BeginReading(source, 0, data.size());
        streamed.Transfer(reader);
        EXPECT_FALSE(reader.HasError());
        // The streamed read has no tree to guide it, so ending exactly at the last byte shows that
        // it consumed what the write produced, no more and no less.
        EXPECT_EQ(reader.EndReading(), data.size());
        ExpectSameSample(written, streamed);

        MathSample checked;
        EXPECT_TRUE(ReadSafe(checked, flags, tree, data));
        ExpectSameSample(written, checked);
    }
}

TEST(MathTypeTransfers, SphericalHarmonicsNameTheirCoefficients)
{
    SphericalHarmonicsL2 probe{};
    TypeTree tree;
    dynamic_array<uint8_t> data;
    Write(probe, 0, tree, data);
    // One root and 27 coefficients. The index in a name is padded to two characters, hence the
    // blank in "sh[ 0]".
    ASSERT_EQ(tree.NodeCount(), 28u);
    EXPECT_STREQ(tree.FieldName(1), "sh[ 0]");
    EXPECT_STREQ(tree.FieldName(27), "sh[26]");
    EXPECT_STREQ(tree.TypeName(27), "float");
    EXPECT_EQ(tree.Node(27).m_ByteSize, 4);
    EXPECT_EQ(data.size(), 27 * sizeof(float));
}

TEST(MathTypeTransfers, AChildTheDataLacksKeepsItsValue)
{
    OldRect old;
    TypeTree tree;
    dynamic_array<uint8_t> data;
    Write(old, 0, tree, data);
    // The height of 7 differs from the other starting values and from the stored ones. The read
    // replaces x, y and width with 1, 2 and 3 and must leave the 7 alone.
    Rectf rect{9, 9, 9, 7};
    ASSERT_TRUE(ReadSafe(rect, 0, tree, data));
    EXPECT_TRUE(rect == (Rectf{1, 2, 3, 7}));
}

TEST(MathTypeTransfers, MatricesAreStoredRowByRowUnderTheirElementNames)
{
    Matrix4x4f matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m_Data[i] = static_cast<float>(i + 1); // columns (1,2,3,4), (5,6,7,8), ...
    for (uint32_t flags : {0u, uint32_t(kSwapEndianess)})
    {
        TypeTree tree;
        dynamic_array<uint8_t> data;
        Write(matrix, flags, tree, data);
        ASSERT_EQ(tree.NodeCount(), 17u);
        EXPECT_STREQ(tree.TypeName(0), "Matrix4x4f");
        EXPECT_STREQ(tree.FieldName(1), "e00");
        EXPECT_STREQ(tree.FieldName(2), "e01");
        // Node 5 follows the root and the four elements of row 0, so it starts row 1.
        EXPECT_STREQ(tree.FieldName(5), "e10");
        EXPECT_STREQ(tree.FieldName(16), "e33");

        ASSERT_EQ(data.size(), 16 * sizeof(float));
        // The expected floats are in this machine's order, so they can be compared only with
        // unswapped data. The swapped pass is checked by reading back.
        if (flags == 0)
        {
            // Row r, column c comes from m_Data[r + 4 * c]: the second stored value, e01, is
            // m_Data[4], which is 5.
            const float expected[16] = { 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16 };
            EXPECT_EQ(std::memcmp(data.data(), expected, sizeof(expected)), 0);
        }

        Matrix4x4f read;
        // Cleared first, so that the match below can come only from the read.
        read.SetZero();
        ASSERT_TRUE(ReadSafe(read, flags, tree, data));
        EXPECT_EQ(std::memcmp(read.m_Data, matrix.m_Data, sizeof(matrix.m_Data)), 0);
    }
}

TEST(MathTypeTransfers, BoxesStoreCentreThenExtent)
{
    AABB box({1, 2, 3}, {4, 5, 6});
    TypeTree tree;
    dynamic_array<uint8_t> data;
    Write(box, 0, tree, data);
    // The box, two vectors and three floats in each: 1 + 2 * (1 + 3) = 9. The centre is node 1
    // with its floats at 2 to 4, which puts the extent at node 5.
    ASSERT_EQ(tree.NodeCount(), 9u);
    EXPECT_STREQ(tree.TypeName(0), "AABB");
    EXPECT_STREQ(tree.FieldName(1), "m_Center");
    EXPECT_STREQ(tree.TypeName(1), "Vector3f");
    EXPECT_STREQ(tree.FieldName(5), "m_Extent");
    // Stored trees mark both vectors (not the box) as vectors.
    EXPECT_EQ(tree.Node(0).m_MetaFlag & kTransferAsVector3Mask, 0u);
    EXPECT_NE(tree.Node(1).m_MetaFlag & kTransferAsVector3Mask, 0u);
    EXPECT_NE(tree.Node(5).m_MetaFlag & kTransferAsVector3Mask, 0u);
    const float expected[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(data.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(data.data(), expected, sizeof(expected)), 0);
}
