/*
 * Checks a builder that packs several arrays into one memory block. Arrays are first registered
 * with a size, count and alignment, which fixes their offsets; Allocate then makes the block and
 * writes each array's address into its registered pointer. The block is freed as a whole through
 * its start address. A refused array makes the entire group fail: Allocate returns null and the
 * pointers keep their values until Reset starts over.
 */
#include "core/memory/GroupedAllocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"

namespace
{
constexpr MemLabelId kLabel = MemLabelIdentifier::Default;

struct Header
{
    int32_t count;
    float* values;
    uint64_t* keys;
};

TEST(GroupedAllocation, LaysOutOffsetsTotalAndAlignment)
{
    struct Case
    {
        size_t sizes[2], counts[2], alignments[2];
        bool alignTo64Between;
        uint64_t secondOffset, total, blockAlignment;
    };
    // In the first row 3 x 12 bytes end at 36, the next multiple of 16 is 48, and 2 x 16 more
    // bytes make 80. In the second, 40 bytes are rounded up to 64 and the block itself takes
    // alignment 64. The third has an empty first array, which uses no space and shares offset 0
    // with the second.
    const Case cases[] = {
        { { 12, 16 }, { 3, 2 }, { 4, 16 }, false, 48, 80, 16 },
        { { 4, 8 }, { 10, 1 }, { 4, 8 }, true, 64, 72, 64 },
        { { 12, 4 }, { 0, 3 }, { 4, 4 }, false, 0, 12, 4 },
        { { 1, 4 }, { 3, 1 }, { 1, 4 }, false, 4, 8, 4 },
    };
    for (const Case& c : cases)
    {
        void* first = nullptr;
        void* second = nullptr;
        GroupedAllocation group;
        group.AddArray(&first, c.sizes[0], c.counts[0], c.alignments[0]);
        if (c.alignTo64Between)
            group.AlignTo64();
        group.AddArray(&second, c.sizes[1], c.counts[1], c.alignments[1]);
        EXPECT_EQ(group.GetOffset(0), 0u);
        EXPECT_EQ(group.GetOffset(1), c.secondOffset);
        EXPECT_EQ(group.GetTotalSize(), c.total);
        EXPECT_EQ(group.GetBlockAlignment(), c.blockAlignment);

        void* block = group.Allocate(kLabel, false);
        EXPECT_EQ(first, block);
        EXPECT_EQ(static_cast<uint8_t*>(second), static_cast<uint8_t*>(block) + c.secondOffset);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.blockAlignment, 0u);
        VISTREL_FREE(kLabel, block);
    }
}

TEST(GroupedAllocation, AlignTo64AfterFortyBytes)
{
    GroupedAllocation group;
    void* slot = nullptr;
    group.AddArray(&slot, 8, 5, 8);
    group.AlignTo64();
    EXPECT_EQ(group.GetTotalSize(), 64u);
    EXPECT_EQ(group.GetBlockAlignment(), 64u);
}

TEST(GroupedAllocation, HeaderFieldsReceiveTheirArraysAndTheRestIsZero)
{
    Header* header = nullptr;
    GroupedAllocation group;
    group.AddArray(&header, sizeof(Header), 1, alignof(Header));
    // Fields are named by their offset within the header, because the header has no address until
    // Allocate runs. With 8-byte pointers the header takes 24 bytes, the floats end at 52 and the
    // keys start at 56.
    group.AddArray(offsetof(Header, values), 0, sizeof(float), 7, alignof(float));
    group.AddArray(offsetof(Header, keys), 0, sizeof(uint64_t), 3, alignof(uint64_t));
    void* block = group.Allocate(kLabel, false);

    ASSERT_EQ(static_cast<void*>(header), block);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(header->values), static_cast<uint8_t*>(block) + sizeof(Header));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(header->keys) % alignof(uint64_t), 0u);
    // The test never writes to the block, so these zeros must come from Allocate.
    EXPECT_EQ(header->count, 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(header->values[i], 0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(header->keys[i], 0u);
    VISTREL_FREE(kLabel, block);
}

TEST(GroupedAllocation, ResizedArraysCarryTheSmallerCount)
{
    const struct
    {
        size_t oldCount, newCount;
    } cases[] = { { 5, 8 }, { 8, 5 }, { 4, 0 } };
    for (const auto& c : cases)
    {
        int32_t* values = static_cast<int32_t*>(VISTREL_MALLOC(kLabel, c.oldCount * sizeof(int32_t)));
        for (size_t i = 0; i < c.oldCount; ++i)
            values[i] = static_cast<int32_t>(100 + i);
        // Allocate points values at the new block. The old block is not freed by the group, so its
        // address is kept here for the release below.
        int32_t* old = values;

        GroupedAllocation group;
        group.AddResizedArray(&values, sizeof(int32_t), c.newCount, c.oldCount, alignof(int32_t));
        void* block = group.Allocate(kLabel, false);
        EXPECT_EQ(static_cast<void*>(values), block);
        // Growing from 5 to 8 keeps 100 to 104 and zeroes the other three; shrinking from 8 to 5
        // keeps the first five. With a new count of 0 there is nothing to compare, yet the pointer
        // must still receive the block.
        const size_t kept = c.newCount < c.oldCount ? c.newCount : c.oldCount;
        for (size_t i = 0; i < c.newCount; ++i)
            EXPECT_EQ(values[i], i < kept ? static_cast<int32_t>(100 + i) : 0) << i;
        VISTREL_FREE(kLabel, old);
        VISTREL_FREE(kLabel, block);
    }
}

TEST(GroupedAllocation, RefusesTheSixtyFifthEntryAndAllocatesNothing)
{
    LogCapture log;
    void* slots[GroupedAllocation::kMaxEntries + 1] = {};
    GroupedAllocation group;
    for (int i = 0; i < GroupedAllocation::kMaxEntries; ++i)
        EXPECT_TRUE(group.AddArray(&slots[i], 4, 1, 4));
    EXPECT_FALSE(group.AddArray(&slots[GroupedAllocation::kMaxEntries], 4, 1, 4));
    EXPECT_TRUE(log.Contains("at most 64 arrays"));
    // The 64 accepted arrays are not laid out either: one refusal fails the group, and no slot may
    // have been written.
    EXPECT_EQ(group.Allocate(kLabel, false), nullptr);
    for (void* slot : slots)
        EXPECT_EQ(slot, nullptr);

    // Clears the refusal together with the entries, so the same object can be used again.
    group.Reset();
    EXPECT_TRUE(group.AddArray(&slots[0], 4, 1, 4));
    void* block = group.Allocate(kLabel, true);
    EXPECT_EQ(slots[0], block);
    VISTREL_FREE(kLabel, block);
}

TEST(GroupedAllocation, RefusesArraysWhoseSizeWrapsAndAllocatesNothing)
{
    const struct
    {
        size_t elementSize, count, alignment;
    } cases[] = {
        { 8, (SIZE_MAX / 8) + 2, 8 },  // 8 bytes once the product wraps
        { SIZE_MAX / 2 + 1, 2, 4 },    // exactly 0 once it wraps
        { 1, SIZE_MAX - 2, 4 },        // fits alone, wraps after the header
        { 1, SIZE_MAX - 30, 4 },       // fits, but rounding up to the next array wraps
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so a message from an earlier case cannot satisfy the check.
        LogCapture log;
        Header* header = nullptr;
        void* big = nullptr;
        void* after = nullptr;
        GroupedAllocation group;
        EXPECT_TRUE(group.AddArray(&header, sizeof(Header), 1, alignof(Header)));
        const bool bigAdded = group.AddArray(&big, c.elementSize, c.count, c.alignment);
        group.AlignTo64();
        const bool afterAdded = group.AddArray(&after, 4, 1, 64);
        // The refusal may come at either array. In the last case the big array fits behind the
        // 24-byte header, ending 7 bytes short of the wrap, and the overflow appears when the end
        // is rounded up to 64 for the next one.
        EXPECT_FALSE(bigAdded && afterAdded) << c.elementSize << " x " << c.count;
        EXPECT_TRUE(log.Contains("refused")) << c.elementSize << " x " << c.count;
        EXPECT_EQ(group.Allocate(kLabel, false), nullptr) << c.elementSize << " x " << c.count << " laid out in " << group.GetTotalSize() << " bytes";
        // The header was accepted, but its pointer must stay null too, since no block exists for
        // it to point into.
        EXPECT_EQ(header, nullptr);
        EXPECT_EQ(big, nullptr);
        EXPECT_EQ(after, nullptr);
    }
}
} // namespace
