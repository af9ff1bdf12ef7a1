#include <gtest/gtest.h>

#include <cstring>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CachedReader.h"
#include "files/serialization/CachedWriter.h"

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
