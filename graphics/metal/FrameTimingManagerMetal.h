#pragma once
// The Metal device's frame timings: the present path's CPU times and the GPU
// durations the frame's command buffers report when they complete.

#include <atomic>

#include "graphics/device/FrameTimingManagerBuffered.h"

class FrameTimingManagerMetal : public FrameTimingManagerBuffered
{
public:
    float GetDisplayRefreshRate() override;

    // The present path, with frame-timing statistics on: its start and end in
    // 100-nanosecond ticks since 1970. Fills the next record.
    void RecordFrame(uint64_t frameStartTicks, uint64_t frameEndTicks);

    // The completion handlers of the main and the asynchronous-compute command
    // buffers, on Metal's completion thread: GPU end minus GPU start, in
    // seconds. The frame's GPU time is the two together.
    void SetMainCommandBufferGpuTime(double seconds) { m_MainGpuTime.store(seconds, std::memory_order_relaxed); }
    void SetAsyncComputeGpuTime(double seconds) { m_AsyncComputeGpuTime.store(seconds, std::memory_order_relaxed); }

protected:
    void FillFrameTiming(FrameTiming& record) override;

private:
    // Read without the lock: a record may pair one frame's CPU times with an earlier frame's GPU times.
    std::atomic<double> m_MainGpuTime{0.0};
    std::atomic<double> m_AsyncComputeGpuTime{0.0};
};

// 100-nanosecond ticks since 1970, the clock of frame-timing records.
uint64_t FrameTimingTicksNow();
// The player setting "enableFrameTimingStats".
bool FrameTimingStatsEnabled();
// Completion handlers of the frame's main and asynchronous-compute command
// buffers: their GPU times into the device's manager.
class MTLCommandBuffer;
void OnCommandBufferGpuTime(MTLCommandBuffer* commandBuffer);
void OnAsyncComputeGpuTime(MTLCommandBuffer* commandBuffer);
