/*
 * Checks that bytes put into a BlockMemoryCacheWriter one locked block at a time come back
 * unchanged through a MemoryCacherReadBlocks over the same blocks, and that a completed writer can
 * be written again. Each pass locks the blocks in rising order from 0, fills and unlocks them,
 * then calls CompleteWriting with the byte count; the read back takes its size from the writer's
 * length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "files/serialization/CacheReaderBase.h"
#include "objects/gameobjects/BlockMemoryCacheWriter.h"

namespace
{
    // Writes the bytes block by block, as the streamed write pass does.
    void WriteAll(BlockMemoryCacheWriter& writer, const std::vector<uint8_t>& bytes)
    {
        constexpr size_t kBlock = BlockMemoryCacheWriter::kBlockSize;
        for (size_t offset = 0, block = 0; offset < bytes.size(); offset += kBlock, ++block)
        {
            uint8_t* start = nullptr;
            uint8_t* end = nullptr;
            ASSERT_TRUE(writer.LockCacheBlock(block, &start, &end));
            ASSERT_EQ(static_cast<size_t>(end - start), kBlock);
            // The last block may be partial: the lock still hands out a whole block, but copying a
            // whole one would read past the end of the source vector.
            std::memcpy(start, bytes.data() + offset, std::min(kBlock, bytes.size() - offset));
            writer.UnlockCacheBlock(block);
        }
        ASSERT_TRUE(writer.CompleteWriting(bytes.size()));
    }

    std::vector<uint8_t> ReadBack(const BlockMemoryCacheWriter& writer)
    {
        std::vector<uint8_t> bytes(writer.length());
        MemoryCacherReadBlocks reader(writer.blocks(), writer.length(), BlockMemoryCacheWriter::kBlockSize);
        EXPECT_TRUE(reader.DirectRead(bytes.data(), 0, bytes.size()));
        return bytes;
    }
}

TEST(BlockMemoryCacheWriterTest, BytesSpanningBlocksReadBackAndTheBlocksServeTheNextWrite)
{
    BlockMemoryCacheWriter writer(MemLabelId::TempAlloc);
    std::vector<uint8_t> large(600);
    // The values wrap as bytes do: element 254 is 255, element 255 is 0 and element 256 is 1
    // again.
    std::iota(large.begin(), large.end(), uint8_t(1));
    WriteAll(writer, large);
    EXPECT_EQ(ReadBack(writer), large);
    // Kept to compare addresses after the next write, not to be read through.
    const uint8_t* firstBlock = writer.blocks()[0];

    const std::vector<uint8_t> small = { 9, 8, 7 };
    WriteAll(writer, small);
    EXPECT_EQ(ReadBack(writer), small);
    EXPECT_EQ(writer.blocks()[0], firstBlock) << "the first block is reused";

    WriteAll(writer, large);
    EXPECT_EQ(ReadBack(writer), large) << "blocks freed after the short write come back";
}

TEST(BlockMemoryCacheWriterTest, NamesItselfAMemoryStreamAndRefusesToHandOutItsBlocksAsOne)
{
    BlockMemoryCacheWriter writer(MemLabelId::TempAlloc);
    EXPECT_STREQ(writer.GetPathName(), "MemoryStream");
    LogCapture log;
    EXPECT_EQ(writer.GetAddressOfMemory(), nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "GetAddressOfMemory called on CacheWriterBase which does not support it");
}
