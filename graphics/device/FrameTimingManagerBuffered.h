#pragma once
// The device-independent part of a frame-timing manager: the last three
// records in a ring under a lock. The device appends one after each present;
// a capture publishes the newest ones, newest first.

#include "core/threads/Mutex.h"
#include "graphics/device/FrameTimingManager.h"

class FrameTimingManagerBuffered : public FrameTimingManager
{
public:
    void CaptureTimings() override { PublishLatestTimings(kMaxTimings); }
    void PublishLatestTimings(uint32_t count) override;

    // The thread that presents, after each present: fills the next ring record.
    void OnFramePresented();
    // Kept for the next record.
    void SetResolutionScales(uint32_t value, float firstScale, float secondScale);

protected:
    // Runs under the lock.
    virtual void FillFrameTiming(FrameTiming& record) = 0;

    Mutex m_Lock;
    // The present path's times, in 100-nanosecond ticks.
    uint64_t m_PreviousFrameEnd = 0;
    uint64_t m_FrameStart = 0;
    uint64_t m_FrameEnd = 0;
    float m_SecondScale = 0.0f;
    float m_FirstScale = 0.0f;
    uint32_t m_ScaleValue = 0;

private:
    FrameTiming m_Ring[kMaxTimings] = {};
    uint32_t m_NewestIndex = 0;
    uint32_t m_Available = 0;
};
