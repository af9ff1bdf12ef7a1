#pragma once

#include <cstdint>

// Chooses how the writer stores the pieces of a block streamed through a ring:
// through the cache or past it. Through the cache the ring's lines pass from
// core to core without touching memory, which is fastest while the two
// threads share a cache; on cores that do not, every line crosses between
// their caches twice a pass, and storing past the cache (the reader then
// fetching from memory) takes less than half as long. Where the threads run
// changes while they run, so the writer times its own copying of each window
// of pieces in both forms and keeps the faster, trying the other form now
// and then.
class PieceStoreChooser
{
public:
    static constexpr uint32_t kPiecesPerWindow = 16;
    // One window in this many tries the form not in use.
    static constexpr uint32_t kWindowsPerTrial = 64;

    // The form of the next window's pieces.
    bool NextWindowPastCache();
    // How long the window last begun took to copy; not called for a window
    // the writer waited in for space, which times the reader instead.
    void RecordWindow(uint64_t nanoseconds);

    // Average time of a window in each form, 0 until first timed.
    uint64_t GetEstimate(bool pastCache) const { return m_Estimate[pastCache]; }

private:
    uint64_t m_Estimate[2] = {0, 0};
    uint32_t m_Windows = 0;
    bool m_WindowPastCache = false;
    // The window is timed to learn or check its form rather than for speed.
    bool m_WindowIsTrial = true;
};
