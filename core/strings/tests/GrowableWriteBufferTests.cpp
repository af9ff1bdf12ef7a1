/*
 * Checks how a byte buffer places values: a write rounds the position up to its alignment, grows
 * the block if the end lies past the capacity, then moves the position on. The last argument of
 * Initialize picks how growth works out the new capacity, and a copy must bring over both bytes
 * and position.
 */
#include "core/strings/GrowableWriteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory/tests/MemoryTestSupport.h"

TEST(GrowableWriteBuffer, AlignedWritePastCapacityGrowsByIncrement)
{
    GrowableWriteBuffer buffer;
    buffer.Initialize(MemLabelId::Default, 256, 8192, false);
    // From 250, an 8-byte value aligns up to 256 and ends at 264, past the 256 bytes held; without
    // doubling, the capacity grows by the 8192 increment to 8448.
    buffer.SetPosition(250);
    const uint64_t value = 0x1122334455667788ull;
    buffer.WriteValue(value);
    EXPECT_EQ(buffer.GetCapacity(), 256u + 8192u);
    EXPECT_EQ(buffer.GetPosition(), 264u);
    EXPECT_EQ(*reinterpret_cast<const uint64_t*>(buffer.GetData() + 256), value);
    buffer.Destroy();
}

TEST(GrowableWriteBuffer, DoublingAndCopy)
{
    GrowableWriteBuffer buffer;
    buffer.Initialize(MemLabelId::Default, 16, 8, true);
    for (uint32_t i = 0; i < 5; ++i)
        buffer.WriteValue(i);
    // Four values fill the 16 bytes and the fifth needs 20, so a single growth gives (16 + 8) * 2
    // = 48.
    EXPECT_EQ(buffer.GetCapacity(), (16u + 8u) * 2u);

    GrowableWriteBuffer copy;
    copy.CopyConstruct(buffer, MemLabelId::String);
    EXPECT_EQ(copy.GetCapacity(), buffer.GetCapacity());
    EXPECT_EQ(copy.GetPosition(), 20u);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(copy.GetData())[4], 4u);
    copy.Destroy();
    buffer.Destroy();
}

// A write whose rounded size or end wraps past the largest size would copy
// past the block, or land at the start over bytes already written: it stops
// as the memory manager's size overflow instead.
TEST(GrowableWriteBufferDeathTest, WriteWhoseEndWrapsStops)
{
    struct Case
    {
        const char* name;
        size_t position;
        size_t size;
        size_t alignment;
    };
    // The wrapped ends are 0, then 64 + (SIZE_MAX - 32) = 31, then 0 + 8 = 8: each would pass a
    // plain comparison with the capacity of 256.
    const Case cases[] = {
        {"size rounding up past the largest", 0, SIZE_MAX - 8, 16},
        {"end past the largest", 64, SIZE_MAX - 32, 1},
        {"position rounding up past the largest", SIZE_MAX - 4, 8, 8},
    };
    static const uint8_t source[64] = {};
    for (const Case& c : cases)
    {
        EXPECT_DEATH(
            {
                RouteConsoleToStandardError();
                GrowableWriteBuffer buffer;
                buffer.Initialize(MemLabelId::Default, 256, 8192, false);
                buffer.SetPosition(c.position);
                buffer.Write(source, c.size, c.alignment);
            },
            "Overflow in memory allocator\\.")
            << c.name;
    }
}
