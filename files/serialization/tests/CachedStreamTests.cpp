#include <gtest/gtest.h>

#include <cstring>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CachedReader.h"
#include "files/serialization/CachedWriter.h"
#include "files/serialization/tests/FirstBlockOnlySource.h"

TEST(CachedStreams, ValuesCrossingBlocksRoundTrip)
{
    for (size_t blockSize : {size_t(1), size_t(2), size_t(3), size_t(8), size_t(64)})
    {
        SCOPED_TRACE(blockSize);
        dynamic_array<uint8_t> bytes;
        MemoryCacheWriter sink(bytes, blockSize);
        CachedWriter writer;
        writer.InitWrite(sink);
        for (uint32_t i = 0; i < 20; ++i)
        {
            writer.Write(static_cast<uint8_t>(i));
            writer.Write(uint64_t(0x1111111111111111ull) * i);
        }
        ASSERT_TRUE(writer.CompleteWriting());
        ASSERT_EQ(bytes.size(), 20u * 9u);

        MemoryCacheReader source(bytes.data(), bytes.size());
        CachedReader reader;
        reader.InitRead(source, 0, bytes.size());
        for (uint32_t i = 0; i < 20; ++i)
        {
            uint8_t small = 0;
            uint64_t big = 0;
            reader.Read(small);
            reader.Read(big);
            EXPECT_EQ(small, i);
            EXPECT_EQ(big, uint64_t(0x1111111111111111ull) * i);
        }
        EXPECT_FALSE(reader.HasError());
        EXPECT_EQ(reader.End(), bytes.size());
    }
}

TEST(CachedStreams, ReadingPastTheRangeZeroFillsAndStaysInError)
{
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    const uint8_t* blocks[] = {data, data + 4};
    MemoryCacherReadBlocks source(blocks, sizeof(data), 4);
    CachedReader reader;
    // Only [1, 5) is readable.
    reader.InitRead(source, 1, 4);
    uint32_t value = 0;
    reader.Read(value);
    EXPECT_EQ(value, 0x05040302u);
    EXPECT_FALSE(reader.HasError());
    uint16_t past = 0xffff;
    reader.Read(past);
    EXPECT_EQ(past, 0);
    EXPECT_TRUE(reader.HasError());
    // Positioned reads outside the range fail too.
    uint8_t byte = 9;
    EXPECT_FALSE(CachedReaderReadByteAt(reader, byte, 0));
    EXPECT_EQ(byte, 0);
}

// A caller told a read failed must not be handed bytes of the data: neither
// those before the end of the range nor those of the block still held.
TEST(CachedStreams, AFailedReadYieldsNoBytesOfTheData)
{
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case
    {
        const char* what;
        size_t blockSize;
        size_t rangeEnd;
        // Read first (must succeed), then the value that must fail.
        size_t goodBytes;
        bool setErrorFirst;
        size_t badBytes;
    };
    const Case cases[] = {
        {"crossing the end inside one block", 12, 6, 4, false, 4},
        {"crossing the end over blocks", 2, 7, 2, false, 8},
        {"after an error, inside the held block", 12, 12, 2, true, 4},
        {"after an error, a blob inside the held block", 12, 12, 0, true, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint8_t* blocks[12];
        for (size_t i = 0; i * c.blockSize < sizeof(data); ++i)
            blocks[i] = data + i * c.blockSize;
        MemoryCacherReadBlocks source(blocks, sizeof(data), c.blockSize);
        CachedReader reader;
        reader.InitRead(source, 0, c.rangeEnd);
        uint8_t good[8] = {};
        reader.Read(good, c.goodBytes);
        ASSERT_FALSE(reader.HasError());
        EXPECT_EQ(std::memcmp(good, data, c.goodBytes), 0);
        if (c.setErrorFirst)
            reader.SetError();
        uint8_t bad[8];
        std::memset(bad, 0xee, sizeof(bad));
        if (c.badBytes == 4)
        {
            uint32_t value = 0xeeeeeeee;
            reader.Read(value);
            EXPECT_EQ(value, 0u);
        }
        else
        {
            reader.Read(bad, c.badBytes);
            const uint8_t zeros[8] = {};
            EXPECT_EQ(std::memcmp(bad, zeros, c.badBytes), 0);
        }
        EXPECT_TRUE(reader.HasError());
        // Going back into the range does not bring the data back either.
        uint8_t again = 0xee;
        EXPECT_FALSE(CachedReaderReadByteAt(reader, again, 0));
        EXPECT_EQ(again, 0);
        reader.End();
    }
}

namespace
{
// A single-block source over memory that counts its reads from the "disk".
class CountingBlockSource : public SingleBlockCacher
{
public:
    CountingBlockSource(const dynamic_array<uint8_t>& bytes, size_t blockSize) : SingleBlockCacher(blockSize), m_Bytes(bytes) {}
    bool DirectRead(void* destination, size_t position, size_t size) override
    {
        if (position > m_Bytes.size() || size > m_Bytes.size() - position)
            return false;
        ++reads;
        std::memcpy(destination, m_Bytes.data() + position, size);
        return true;
    }
    const char* GetPathName() const override { return "counting"; }
    size_t GetFileLength() const override { return m_Bytes.size(); }

    int reads = 0;

private:
    const dynamic_array<uint8_t>& m_Bytes;
};
}

// A reader opened while another is in the middle of its block (an object read
// while the outer one resolves a reference) must leave the outer block intact.
TEST(CachedStreams, NestedReadersOfOneSourceKeepTheirOwnBlocks)
{
    dynamic_array<uint8_t> bytes;
    for (uint32_t i = 0; i < 4096; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    CountingBlockSource source(bytes, 256);

    CachedReader outer;
    outer.InitRead(source, 10, 1000);
    uint32_t value = 0;
    outer.Read(value);
    for (int depth = 0; depth < 3; ++depth)
    {
        // Each nested reader walks through many blocks while the outer one holds its own.
        CachedReader nested;
        nested.InitRead(source, 1024 + 512 * static_cast<size_t>(depth), 2000);
        dynamic_array<uint8_t> seen;
        seen.resize_uninitialized(2000);
        nested.Read(seen.data(), seen.size());
        EXPECT_EQ(std::memcmp(seen.data(), bytes.data() + 1024 + 512 * depth, seen.size()), 0);
        EXPECT_EQ(nested.End(), seen.size());
    }
    for (size_t at = 14; at < 200; at += 4)
    {
        outer.Read(value);
        uint32_t expected;
        std::memcpy(&expected, bytes.data() + at, 4);
        ASSERT_EQ(value, expected) << at;
    }
    EXPECT_FALSE(outer.HasError());
    outer.End();

    // The block the outer reader reloaded is still cached: it is not read again.
    const int reads = source.reads;
    CachedReader again;
    again.InitRead(source, 10, 4);
    again.Read(value);
    again.End();
    EXPECT_EQ(source.reads, reads);
}

// Moving the cursor onto bytes the source claims but cannot deliver fails the
// read: else the cursor would report the range's end, as if the range were read.
// Moves that stay in the delivered block, or land on the range's end, do not.
TEST(CachedStreams, MovingOntoBytesTheSourceCannotDeliverIsAnError)
{
    dynamic_array<uint8_t> head;
    head.resize_initialized(16, 7);
    constexpr size_t kBlock = 4096;
    struct Case
    {
        const char* what;
        size_t length;
        bool skip;
        size_t to;
        bool failed;
    };
    const Case cases[] = {
        {"a skip within the delivered block", 3 * kBlock, true, 100, false},
        {"a skip onto the next block", 3 * kBlock, true, kBlock, true},
        {"a skip into a later block", 3 * kBlock, true, 2 * kBlock + 5, true},
        {"a skip to the end of the range", 3 * kBlock, true, 3 * kBlock, false},
        {"a skip to the end right after the block", kBlock, true, kBlock, false},
        {"a position within the delivered block", 3 * kBlock, false, kBlock - 1, false},
        {"a position in a later block", 3 * kBlock, false, kBlock + 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FirstBlockOnlySource source(head, c.length);
        CachedReader reader;
        reader.InitRead(source, 0, c.length);
        if (c.skip)
            reader.Skip(c.to);
        else
            reader.SetPosition(c.to);
        EXPECT_EQ(reader.HasError(), c.failed);
        if (!c.failed)
        {
            EXPECT_EQ(reader.GetPosition(), c.to);
        }
        reader.End();
    }
}
