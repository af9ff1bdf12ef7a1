// The device's frame-statistics operations: they act on the process's record
// when graphics start-up has made it.
#include "core/profiler/ProfilerRecorder.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxDevice.h"

void GfxDevice::IncrementSetPassCalls()
{
    if (FrameStats* stats = GetFrameStats())
        stats->Add(FrameStats::kSetPassCalls, 1);
}

void GfxDevice::AddShadowCasterStats(int32_t count)
{
    if (FrameStats* stats = GetFrameStats())
        stats->Add(FrameStats::kShadowCasters, static_cast<uint64_t>(count));
}

void GfxDevice::ResetFrameStats()
{
    if (FrameStats* stats = GetFrameStats())
        stats->Reset();
}

void GfxDevice::BeginFrameStats()
{
    if (FrameStats* stats = GetFrameStats())
        stats->Begin();
}

void GfxDevice::EndFrameStats()
{
    if (FrameStats* stats = GetFrameStats())
        stats->End();
}

// The device's frame end is the GPU side of the profiler's frame: it samples
// the per-frame sums of GPU-timed markers. The CPU frame itself ends once per
// player frame in the player loop, so ending it here as well would count two.
void GfxDevice::FinishFrameStats()
{
    if (FrameStats* stats = GetFrameStats())
        stats->Finish();
    ProfilerSampleGpuRecorders();
}
