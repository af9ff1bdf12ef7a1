#pragma once
// The frame-completion trackers of parallel render batches: taken from a small
// pool for each batch, kept in flight with their frame number, and given back
// once the GPU completed that frame.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct FrameCompletionTracker;

class FrameCompletionTrackerPool
{
public:
    FrameCompletionTrackerPool();
    ~FrameCompletionTrackerPool();
    FrameCompletionTrackerPool(const FrameCompletionTrackerPool&) = delete;
    FrameCompletionTrackerPool& operator=(const FrameCompletionTrackerPool&) = delete;

    // A tracker waiting for `jobs` jobs: the one given back last, or a new one.
    FrameCompletionTracker* Acquire(int32_t jobs);
    // The batch of `frame` uses the tracker until that frame completed.
    void Retire(uint64_t frame, FrameCompletionTracker* tracker);
    // Gives back, in frame order, the trackers of frames up to `lastCompletedFrame`.
    void ReleaseCompleted(uint64_t lastCompletedFrame);

    size_t GetPooledCount() const { return m_Pool.size(); }
    size_t GetInFlightCount() const { return m_InFlight.size(); }

private:
    void GiveBack(FrameCompletionTracker* tracker);

    std::vector<FrameCompletionTracker*> m_Pool;
    // In the order the batches were made: frame order.
    std::vector<std::pair<uint64_t, FrameCompletionTracker*>> m_InFlight;
};
