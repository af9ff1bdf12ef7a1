#include "graphics/metal/MetalFrameTrackers.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "graphics/metal/MetalSubmissionQueue.h"

namespace
{
constexpr size_t kPooledTrackers = 8;
}  // namespace

FrameCompletionTrackerPool::FrameCompletionTrackerPool() { m_Pool.reserve(kPooledTrackers); }

FrameCompletionTrackerPool::~FrameCompletionTrackerPool()
{
    for (FrameCompletionTracker* tracker : m_Pool)
        VISTREL_DELETE(tracker, MemLabelId::GfxDevice);
    for (const auto& entry : m_InFlight)
        VISTREL_DELETE(entry.second, MemLabelId::GfxDevice);
}

FrameCompletionTracker* FrameCompletionTrackerPool::Acquire(int32_t jobs)
{
    FrameCompletionTracker* tracker = nullptr;
    if (!m_Pool.empty())
    {
        tracker = m_Pool.back();
        m_Pool.pop_back();
    }
    else
        tracker = VISTREL_NEW(FrameCompletionTracker, MemLabelId::GfxDevice)();
    tracker->runningJobs.store(jobs, std::memory_order_release);
    return tracker;
}

void FrameCompletionTrackerPool::Retire(uint64_t frame, FrameCompletionTracker* tracker) { m_InFlight.emplace_back(frame, tracker); }

void FrameCompletionTrackerPool::ReleaseCompleted(uint64_t lastCompletedFrame)
{
    const auto firstKept = std::stable_partition(m_InFlight.begin(), m_InFlight.end(),
                                                 [lastCompletedFrame](const auto& entry) { return entry.first <= lastCompletedFrame; });
    for (auto it = m_InFlight.begin(); it != firstKept; ++it)
        GiveBack(it->second);
    m_InFlight.erase(m_InFlight.begin(), firstKept);
}

void FrameCompletionTrackerPool::GiveBack(FrameCompletionTracker* tracker)
{
    if (m_Pool.size() < kPooledTrackers)
        m_Pool.push_back(tracker);
    else
        VISTREL_DELETE(tracker, MemLabelId::GfxDevice);
}
