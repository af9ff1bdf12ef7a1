#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/serialization/BlobWrite.h"

namespace
{
    // A record as the blob holds it: {u32 count; offset pointer to count floats; u8 flag; offset pointer to another array}.
    struct Record
    {
        uint32_t count;
        std::vector<float> values;
        uint8_t flag;
        std::vector<float> more;
    };

    size_t RecordSize(BlobOffsetWidth width = BlobOffsetWidth::k64Bit)
    {
        BlobSize size(width);
        size.Add<uint32_t>();
        size.AddPtr();
        size.Add<uint8_t>();
        size.AddPtr();
        return size.Finish(static_cast<size_t>(width));
    }

    void WriteFloats(BlobWrite& writer, const std::vector<float>& values)
    {
        const size_t field = writer.WritePtr(!values.empty(), alignof(float));
        if (values.empty())
            return;
        writer.Push(values.size() * sizeof(float), alignof(float));
        const size_t start = writer.FrameStart();
        for (float value : values)
            writer.Write(value);
        writer.Pop();
        writer.ReduceCopy(field, start, alignof(float));
    }

    void WriteRecord(BlobWrite& writer, const Record& record)
    {
        const size_t pointerSize = writer.OffsetPtrSize();
        writer.Push(RecordSize(static_cast<BlobOffsetWidth>(pointerSize)), pointerSize);
        writer.Write(record.count);
        WriteFloats(writer, record.values);
        writer.Write(record.flag);
        WriteFloats(writer, record.more);
        writer.Pop();
    }

    // Follows an offset pointer stored at `field` of a blob placed anywhere.
    const float* Follow(const uint8_t* field)
    {
        int64_t offset = 0;
        std::memcpy(&offset, field, sizeof(offset));
        return offset == 0 ? nullptr : reinterpret_cast<const float*>(field + offset);
    }

    const float* Follow32(const uint8_t* field)
    {
        int32_t offset = 0;
        std::memcpy(&offset, field, sizeof(offset));
        return offset == 0 ? nullptr : reinterpret_cast<const float*>(field + offset);
    }
}

TEST(BlobWrite, RecordsAndTargetsFormOneRelocatableBlob)
{
    EXPECT_EQ(RecordSize(), 32u);
    const Record record{ 3, { 1.5f, -2.0f, 8.0f }, 1, {} };
    dynamic_array<uint8_t> blob;
    BlobWrite writer(blob);
    WriteRecord(writer, record);
    // The record, then its one non-null target right behind it.
    ASSERT_EQ(blob.size(), 32u + 12u);

    // Read from a copy at another address.
    std::vector<uint8_t> moved(blob.begin(), blob.end());
    moved.insert(moved.begin(), 16, 0xee);
    const uint8_t* base = moved.data() + 16;
    uint32_t count = 0;
    std::memcpy(&count, base, 4);
    EXPECT_EQ(count, 3u);
    const float* values = Follow(base + 8);
    ASSERT_NE(values, nullptr);
    EXPECT_GT(reinterpret_cast<const uint8_t*>(values), base + 8);
    EXPECT_EQ(values[0], 1.5f);
    EXPECT_EQ(values[2], 8.0f);
    EXPECT_EQ(base[16], 1);
    // The empty array: a null pointer and no data.
    EXPECT_EQ(Follow(base + 24), nullptr);
}

TEST(BlobWrite, SharingKeepsOneCopyOfIdenticalTargets)
{
    const Record record{ 2, { 4.0f, 5.0f }, 0, { 4.0f, 5.0f } };
    for (bool share : { false, true })
    {
        SCOPED_TRACE(share);
        dynamic_array<uint8_t> blob;
        BlobWrite writer(blob, share);
        WriteRecord(writer, record);
        EXPECT_EQ(blob.size(), share ? 32u + 8u : 32u + 16u);
        const float* first = Follow(blob.data() + 8);
        const float* second = Follow(blob.data() + 24);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first == second, share);
        EXPECT_EQ(second[1], 5.0f);
    }
}

TEST(BlobWrite, ThirtyTwoBitModeStoresFourByteOffsetsAtFourByteAlignment)
{
    // {u32 count @0; ptr @4; u8 flag @8; ptr @12}: no 8-byte padding anywhere.
    EXPECT_EQ(RecordSize(BlobOffsetWidth::k32Bit), 16u);
    for (bool share : { false, true })
    {
        SCOPED_TRACE(share);
        const Record record{ 2, { 4.0f, 5.0f }, 1, { 4.0f, 5.0f } };
        dynamic_array<uint8_t> blob;
        BlobWrite writer(blob, share, BlobOffsetWidth::k32Bit);
        WriteRecord(writer, record);
        EXPECT_EQ(blob.size(), share ? 16u + 8u : 16u + 16u);

        std::vector<uint8_t> moved(blob.begin(), blob.end());
        moved.insert(moved.begin(), 4, 0xee);
        const uint8_t* base = moved.data() + 4;
        const float* first = Follow32(base + 4);
        const float* second = Follow32(base + 12);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first[0], 4.0f);
        EXPECT_EQ(second[1], 5.0f);
        EXPECT_EQ(first == second, share);
        EXPECT_EQ(base[8], 1);
    }
}

// Nodes {pointer to floats} whose floats were shared with earlier ones point
// outside themselves: byte-identical nodes then lead to different floats, so
// sharing must not make one node stand for another. Every mix of five nodes
// over four float arrays reads back its own values.
TEST(BlobWrite, SharedTargetsReadBackTheirOwnData)
{
    const std::vector<std::vector<float>> choices = { { 1.0f }, { 2.0f }, { 1.0f, 2.0f }, { 3.0f, 3.0f } };
    constexpr int kNodes = 5;
    int wrong = 0;
    for (int mix = 0; mix < 4 * 4 * 4 * 4 * 4; ++mix)
    {
        std::vector<int> picks;
        for (int m = mix, i = 0; i < kNodes; ++i, m /= 4)
            picks.push_back(m % 4);
        dynamic_array<uint8_t> blob;
        BlobWrite writer(blob, true);
        writer.Push(8 * kNodes, 8);
        for (int pick : picks)
        {
            const size_t field = writer.WritePtr(true, 8);
            writer.Push(8, 8);
            const size_t start = writer.FrameStart();
            WriteFloats(writer, choices[pick]);
            writer.Pop();
            writer.ReduceCopy(field, start, 8);
        }
        writer.Pop();
        for (int i = 0; i < kNodes; ++i)
        {
            const float* values = Follow(reinterpret_cast<const uint8_t*>(Follow(blob.data() + 8 * i)));
            const std::vector<float>& expected = choices[static_cast<size_t>(picks[static_cast<size_t>(i)])];
            if (std::vector<float>(values, values + expected.size()) != expected && wrong++ < 3)
                ADD_FAILURE() << "mix " << mix << ": node " << i << " reads another node's floats";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A target of zeros written while its owner is still open must not be shared
// with the owner's fields not written yet: they are zeros until written.
TEST(BlobWrite, SharedTargetsNeverLieInAnOwnerStillBeingWritten)
{
    for (BlobOffsetWidth width : { BlobOffsetWidth::k32Bit, BlobOffsetWidth::k64Bit })
    {
        SCOPED_TRACE(static_cast<int>(width));
        const size_t pointerSize = static_cast<size_t>(width);
        dynamic_array<uint8_t> blob;
        BlobWrite writer(blob, true, width);
        // {ptr to one u32 of 0; u32 5; u32 6; u32 7}
        writer.Push(pointerSize + 12, pointerSize);
        const size_t field = writer.WritePtr(true, 4);
        writer.Push(4, 4);
        const size_t start = writer.FrameStart();
        writer.Write(uint32_t(0));
        writer.Pop();
        writer.ReduceCopy(field, start, 4);
        for (uint32_t value : { 5u, 6u, 7u })
            writer.Write(value);
        writer.Pop();

        int64_t offset = 0;
        if (width == BlobOffsetWidth::k32Bit)
        {
            int32_t narrow = 0;
            std::memcpy(&narrow, blob.data() + field, sizeof(narrow));
            offset = narrow;
        }
        else
            std::memcpy(&offset, blob.data() + field, sizeof(offset));
        ASSERT_NE(offset, 0);
        uint32_t target = 1;
        ASSERT_LE(static_cast<size_t>(static_cast<int64_t>(field) + offset) + 4, blob.size());
        std::memcpy(&target, blob.data() + field + offset, sizeof(target));
        EXPECT_EQ(target, 0u);
    }
}
