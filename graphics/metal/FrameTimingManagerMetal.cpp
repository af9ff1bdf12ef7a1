/*
 * Turns each presented frame's CPU ticks and the GPU seconds from completed command buffers into
 * one timing record in milliseconds. The present path calls RecordFrame under the lock, and
 * FillFrameTiming builds the record from the stored ticks. GPU times arrive separately through
 * atomics, written by the completion handlers at the end.
 */
#include "graphics/metal/FrameTimingManagerMetal.h"

#include <mutex>

#include "core/utilities/DateTime.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "objects/settings/PlayerSettings.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

float FrameTimingManagerMetal::GetDisplayRefreshRate()
{
    const MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    // An empty hook slot and an answer of 0 both lead to the fallback below.
    const int32_t rate = hooks.displayRefreshRate != nullptr ? hooks.displayRefreshRate(0) : 0;
    // Without display 0 the device assumes the usual 60 Hz.
    return rate > 0 ? float(rate) : 60.0f;
}

void FrameTimingManagerMetal::RecordFrame(uint64_t frameStartTicks, uint64_t frameEndTicks)
{
    // The lock is recursive: the record is filled under the same hold.
    std::lock_guard<Mutex> lock(m_Lock);
    m_FrameStart = frameStartTicks;
    m_FrameEnd = frameEndTicks;
    OnFramePresented();
    // Moved on only after the record is filled; set earlier, the CPU time would come out as 0.
    m_PreviousFrameEnd = frameEndTicks;
}

void FrameTimingManagerMetal::FillFrameTiming(FrameTiming& record)
{
    // The first record measures its own start to end.
    if (m_PreviousFrameEnd == 0)
        m_PreviousFrameEnd = m_FrameStart;
    record.frameStartTicks = m_FrameStart;
    // End to end, so time between frames counts too: ends 166,667 ticks apart give about 16.67 ms.
    record.cpuFrameTimeMs = double(m_FrameEnd - m_PreviousFrameEnd) / 10000.0;
    record.frameEndTicks = m_FrameEnd;
    // Asynchronous compute work counts once: a frame without any takes only its main time.
    record.gpuFrameTimeMs = (m_MainGpuTime.load(std::memory_order_relaxed) + m_AsyncComputeGpuTime.exchange(0.0, std::memory_order_relaxed)) * 1000.0;
    record.heightScale = m_SecondScale;
    record.widthScale = m_FirstScale;
    record.scaleValue = m_ScaleValue;
}

uint64_t FrameTimingTicksNow() { return uint64_t(GetDateTimeTicksNow() - kUnixEpochTicks); }

// Without settings the answer is false, and PresentFrame then records nothing.
bool FrameTimingStatsEnabled()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->enableFrameTimingStats;
}

namespace
{
FrameTimingManagerMetal* GetDeviceFrameTiming()
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    return device != nullptr ? static_cast<FrameTimingManagerMetal*>(device->GetFrameTimingManager()) : nullptr;
}

// Metal sets both times only once the buffer has completed.
double GpuSecondsOf(const MTLCommandBuffer& commandBuffer) { return commandBuffer.GPUEndTime() - commandBuffer.GPUStartTime(); }
}  // namespace

void OnCommandBufferGpuTime(MTLCommandBuffer* commandBuffer)
{
    if (FrameTimingManagerMetal* manager = GetDeviceFrameTiming())
        manager->SetMainCommandBufferGpuTime(GpuSecondsOf(*commandBuffer));
}

// With 0.004 s main and 0.002 s here, the next record reads 6 ms; one after it without new times
// reads 4 ms.
void OnAsyncComputeGpuTime(MTLCommandBuffer* commandBuffer)
{
    if (FrameTimingManagerMetal* manager = GetDeviceFrameTiming())
        manager->SetAsyncComputeGpuTime(GpuSecondsOf(*commandBuffer));
}

void GfxDeviceMetal::UpdateDynamicResolutionScale(const DynamicResolutionParams& params)
{
    m_FrameTiming->SetResolutionScales(uint32_t(params.vSyncCount), params.widthScale, params.heightScale);
}
