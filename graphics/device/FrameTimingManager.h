#pragma once
// How a graphics device reports CPU and GPU frame timings: it captures records
// at the end of each frame, and readers take the latest published ones.

#include <cstdint>

// One frame's timing; filled by the device's own manager.
struct FrameTiming
{
    uint64_t frameStartTicks;
    double cpuFrameTimeMs;
    uint64_t frameEndTicks;
    double gpuFrameTimeMs;
    float heightScale;
    float widthScale;
    uint32_t scaleValue;
};
static_assert(sizeof(FrameTiming) == 48, "a frame-timing record is 48 bytes");

class FrameTimingManager
{
public:
    static constexpr uint32_t kMaxTimings = 3;

    virtual ~FrameTimingManager() = default;
    virtual void CaptureTimings() {}
    virtual void PublishLatestTimings(uint32_t count) { (void)count; }
    virtual float GetDisplayRefreshRate() { return 0.0f; }
    virtual uint64_t GetCpuTimerFrequency() { return 0; }
    virtual uint64_t GetGpuTimerFrequency() { return 0; }

    // Newest first, as of the last publish.
    uint32_t GetLatestCount() const { return m_LatestCount; }
    const FrameTiming* GetLatestTimings() const { return m_LatestTimings; }

protected:
    FrameTiming m_LatestTimings[kMaxTimings] = {};
    uint32_t m_LatestCount = 0;
};
