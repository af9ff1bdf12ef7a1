#include "core/threads/PieceStoreChooser.h"

#include <gtest/gtest.h>

namespace
{
struct WindowCounts
{
    uint32_t cached = 0;
    uint32_t pastCache = 0;
};

// Runs windows whose copy takes the given time in each form.
WindowCounts RunWindows(PieceStoreChooser& chooser, uint32_t windows, uint64_t cachedNanoseconds, uint64_t pastCacheNanoseconds)
{
    WindowCounts counts;
    for (uint32_t i = 0; i < windows; ++i)
    {
        const bool pastCache = chooser.NextWindowPastCache();
        ++(pastCache ? counts.pastCache : counts.cached);
        chooser.RecordWindow(pastCache ? pastCacheNanoseconds : cachedNanoseconds);
    }
    return counts;
}
} // namespace

TEST(PieceStoreChooser, TimesBothFormsThenKeepsTheFasterTryingTheOtherNowAndThen)
{
    constexpr uint32_t kWindows = 20 * PieceStoreChooser::kWindowsPerTrial;
    struct Case
    {
        uint64_t cached;
        uint64_t pastCache;
        bool pastCacheWins;
    };
    for (const Case& c : {Case{2300, 3600, false}, Case{8000, 2900, true}, Case{3000, 2990, true}})
    {
        SCOPED_TRACE(testing::Message() << c.cached << " ns cached, " << c.pastCache << " ns past the cache");
        PieceStoreChooser chooser;
        EXPECT_FALSE(chooser.NextWindowPastCache());
        chooser.RecordWindow(c.cached);
        EXPECT_TRUE(chooser.NextWindowPastCache());
        chooser.RecordWindow(c.pastCache);
        const WindowCounts counts = RunWindows(chooser, kWindows, c.cached, c.pastCache);
        const uint32_t trials = kWindows / PieceStoreChooser::kWindowsPerTrial;
        EXPECT_EQ(c.pastCacheWins ? counts.cached : counts.pastCache, trials);
        EXPECT_EQ(chooser.GetEstimate(false), c.cached);
        EXPECT_EQ(chooser.GetEstimate(true), c.pastCache);
    }
}

// The threads move to cores where the form in use has become the slower:
// the choice turns within a few windows, not at the next trial.
TEST(PieceStoreChooser, TurnsSoonAfterTheFormInUseSlowsDown)
{
    PieceStoreChooser chooser;
    RunWindows(chooser, 4 * PieceStoreChooser::kWindowsPerTrial, 2300, 3600);
    RunWindows(chooser, 8, 8000, 3600);
    EXPECT_GT(chooser.GetEstimate(false), chooser.GetEstimate(true));
    const WindowCounts after = RunWindows(chooser, 10 * PieceStoreChooser::kWindowsPerTrial, 8000, 3600);
    EXPECT_EQ(after.cached, 10u);
}

// A window the system interrupted for a millisecond neither turns the
// choice nor, taken as a form's first time, keeps that form out past its
// next trial.
TEST(PieceStoreChooser, AnInterruptedWindowCountsForLittle)
{
    PieceStoreChooser inUse;
    RunWindows(inUse, 4 * PieceStoreChooser::kWindowsPerTrial, 2300, 3600);
    RunWindows(inUse, 1, 1000000, 3600);
    EXPECT_LT(inUse.GetEstimate(false), inUse.GetEstimate(true));
    EXPECT_EQ(RunWindows(inUse, PieceStoreChooser::kWindowsPerTrial, 2300, 3600).pastCache, 1u);

    PieceStoreChooser firstTimed;
    RunWindows(firstTimed, 1, 1000000, 3600);
    const WindowCounts counts = RunWindows(firstTimed, 20 * PieceStoreChooser::kWindowsPerTrial, 2300, 3600);
    EXPECT_LT(counts.pastCache, 2 * PieceStoreChooser::kWindowsPerTrial);
    EXPECT_LT(firstTimed.GetEstimate(false), firstTimed.GetEstimate(true));
}
