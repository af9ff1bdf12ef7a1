/*
 * Presenting fills ring records and publishing copies them out under one lock, so no half-filled
 * record is published; the published copy stays unchanged until the next publish.
 */
#include "graphics/device/FrameTimingManagerBuffered.h"

#include <algorithm>
#include <mutex>

void FrameTimingManagerBuffered::PublishLatestTimings(uint32_t count)
{
    std::lock_guard<Mutex> lock(m_Lock);
    // Ring positions from the newest to the end, then from the start: newest to oldest.
    for (uint32_t i = 0; i < kMaxTimings; ++i)
        m_LatestTimings[i] = m_Ring[(m_NewestIndex + i) % kMaxTimings];
    // Slots beyond this count may still be zeroed, as after one present with three requested: the
    // count is 1.
    m_LatestCount = std::min(m_Available, count);
}

void FrameTimingManagerBuffered::OnFramePresented()
{
    std::lock_guard<Mutex> lock(m_Lock);
    // Stepping backwards (0, 2, 1, 0) overwrites the oldest record and leaves older ones at rising
    // positions.
    m_NewestIndex = m_NewestIndex == 0 ? kMaxTimings - 1 : m_NewestIndex - 1;
    FillFrameTiming(m_Ring[m_NewestIndex]);
    m_Available = std::min(m_Available + 1, kMaxTimings);
}

void FrameTimingManagerBuffered::SetResolutionScales(uint32_t value, float firstScale, float secondScale)
{
    std::lock_guard<Mutex> lock(m_Lock);
    m_ScaleValue = value;
    m_FirstScale = firstScale;
    m_SecondScale = secondScale;
}
