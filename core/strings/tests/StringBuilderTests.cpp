/*
 * Exercises a builder that collects text in fixed-size chunks and joins them in ToString. Bytes
 * fill the current chunk before a new one is taken, so the chunk count is the length divided by
 * the chunk size, rounded up. Small chunk sizes make even short texts cross chunk borders.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "core/memory/tests/MemoryTestSupport.h"
#include "core/strings/FormatToString.h"
#include "core/strings/StringBuilder.h"

namespace
{
std::string Text(const StringBuilder& builder)
{
    // Going by begin and end, not by a terminator, lets the comparison see every byte the builder
    // returns.
    const core::string s = builder.ToString(MemLabelId::TempAlloc);
    return std::string(s.begin(), s.end());
}
} // namespace

TEST(StringBuilder, AppendsSpanChunksWithoutLosingBytes)
{
    StringBuilder builder(MemLabelId::Default, 4);
    builder.Append("abc", 3);
    builder.Append("defghij", 7); // fills the first chunk, one more, and part of a third
    builder.Append("", 0);
    EXPECT_EQ(Text(builder), "abcdefghij");
    EXPECT_EQ(builder.GetLength(), 10u);
    // With chunks of 4, the d completes abc, efgh fills the second chunk and ij starts the third:
    // 10 bytes in 3 chunks.
    EXPECT_EQ(builder.GetChunkCount(), 3u);
}

TEST(StringBuilder, EmptyAppendTakesNoChunk)
{
    StringBuilder builder(MemLabelId::Default);
    builder.Append("", 0);
    EXPECT_EQ(builder.GetChunkCount(), 0u);
    EXPECT_EQ(Text(builder), "");
}

TEST(StringBuilder, LongTextMatchesByteForByte)
{
    std::string expected;
    StringBuilder builder(MemLabelId::Default, 512);
    for (int i = 0; i < 1000; ++i)
    {
        const std::string piece = "line " + std::to_string(i) + "\n";
        expected += piece;
        builder.Append(piece.data(), piece.size());
    }
    EXPECT_EQ(Text(builder), expected);
    // Adding 511 rounds the division up; a chunk left partly empty before the next one was taken
    // would raise the count above this.
    EXPECT_EQ(builder.GetChunkCount(), (expected.size() + 511) / 512);
}

TEST(StringBuilder, NumbersAppendTheirDecimalText)
{
    // Chunks of 8 split the numbers themselves: INT32_MIN alone takes 11 characters. It is also
    // the one int32_t whose magnitude does not fit the type, so negating it as an int32_t would
    // overflow.
    StringBuilder builder(MemLabelId::Default, 8);
    AppendIntToStringBuilder(builder, INT32_MIN);
    builder.Append(" ", 1);
    AppendIntToStringBuilder(builder, 0);
    builder.Append(" ", 1);
    AppendUInt64ToStringBuilder(builder, UINT64_MAX);
    EXPECT_EQ(Text(builder), "-2147483648 0 18446744073709551615");
}

// A chunk size whose block size wraps would give a block too small for the bytes
// copied into it: it stops as the memory manager's size overflow instead.
TEST(StringBuilderDeathTest, ChunkSizeWhoseBlockSizeWrapsStops)
{
    for (const size_t chunkSize : {SIZE_MAX, SIZE_MAX - 8})
    {
        EXPECT_DEATH(
            {
                RouteConsoleToStandardError();
                StringBuilder builder(MemLabelId::Default, chunkSize);
                builder.Append("abc", 3);
            },
            "Overflow in memory allocator\\.")
            << chunkSize;
    }
}
