/*
 * Covers a table that maps ids to pointers through pages made on first write, and the allocator of
 * buffer ids. Reads create no page, id 0 is not stored, and ids past the last are refused with a
 * logged error. The swap test works on the process-wide texture table and clears it before it
 * ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxResourceTable.h"

namespace
{
TEST(GfxResourceTable, LastIdLivesOnTheLastPageAndTheNextIsRefused)
{
    GfxResourceTable table;
    int entry = 0;
    LogCapture log;
    EXPECT_EQ(table.Get(1048575), nullptr);
    EXPECT_FALSE(table.HasPage(1023)) << "a read makes no page";
    table.Set(1048575, &entry);
    EXPECT_TRUE(table.HasPage(1023));
    EXPECT_EQ(table.Get(1048575), &entry);
    EXPECT_TRUE(log.entries().empty());

    table.Set(1048576, &entry);
    EXPECT_EQ(table.Get(1048576), nullptr);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "Resource ID out of range in SetResource: 1048576 (max is 1048575)");
    EXPECT_EQ(log.entries()[1].message, "Resource ID out of range in GetResource: 1048576 (max is 1048575)");
    EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
    table.FreePages();
}

TEST(GfxResourceTable, IdZeroIsNeverStored)
{
    GfxResourceTable table;
    int entry = 0;
    table.Set(0, &entry);
    EXPECT_EQ(table.Get(0), nullptr);
    EXPECT_FALSE(table.HasPage(0));
}

TEST(GfxResourceTable, SwapExchangesEntriesAndSelfSwapKeepsThem)
{
    int a = 0, b = 0;
    GfxResourceTable& table = GetBaseTextureTable();
    // With 1024 ids to a page, 2000 lies on page 1 and 5000 on page 4, so the swap crosses pages.
    table.Set(2000, &a);
    table.Set(5000, &b);
    SwapTextureResources(2000, 5000);
    EXPECT_EQ(table.Get(2000), &b);
    EXPECT_EQ(table.Get(5000), &a);
    SwapTextureResources(2000, 2000);
    EXPECT_EQ(table.Get(2000), &b);
    ClearBaseTextureTable();
    EXPECT_EQ(table.Get(2000), nullptr);
    EXPECT_FALSE(table.HasPage(1));
}

// Readers index without a lock while another thread fills fresh pages.
TEST(GfxResourceTable, ReadersSeeEveryPublishedEntry)
{
    GfxResourceTable table;
    static int entries[64];
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // A step of 16384 ids is 16 pages, so each write opens a fresh one. The added 1 keeps i =
        // 0 off id 0, and the last id, 1032193, is still in range.
        for (uint32_t i = 0; i < 64; ++i)
            table.Set(1 + i * 16384, &entries[i]);
        done = true;
    });
    while (!done)
        for (uint32_t i = 0; i < 64; ++i)
        {
            void* seen = table.Get(1 + i * 16384);
            // Null is fine while the writer has yet to reach this id; another entry's pointer is
            // not.
            ASSERT_TRUE(seen == nullptr || seen == &entries[i]);
        }
    writer.join();
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(table.Get(1 + i * 16384), &entries[i]);
    table.FreePages();
}

// A fresh process (the test re-runs alone) hands out 1 first.
TEST(GfxBufferIDDeathTest, TheFirstIdOfAProcessIsOne)
{
    // The threadsafe style re-executes the binary for the child, so ids taken by other tests do
    // not count. The id comes back as the exit status.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(static_cast<int>(AllocateGfxBufferID())), ::testing::ExitedWithCode(1), "");
}

TEST(GfxBufferID, ZeroIsNeverHandedOutNorReleased)
{
    const GfxBufferID first = AllocateGfxBufferID();
    EXPECT_NE(first, 0u);
    ReleaseGfxBufferID(0);
    // The first id is still held, so this one must differ from it, and the release of 0 must not
    // have made 0 available.
    const GfxBufferID second = AllocateGfxBufferID();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    ReleaseGfxBufferID(second);
    ReleaseGfxBufferID(first);
}
}  // namespace
