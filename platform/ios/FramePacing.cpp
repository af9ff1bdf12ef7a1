#include "platform/ios/FramePacing.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "core/threads/Semaphore.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/MetalFramePacing.h"
#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
double MonotonicRawSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
}  // namespace

int32_t CappedSemaphoreRelease(CappedSemaphore& semaphore, int32_t n)
{
    int32_t count = semaphore.count.load(std::memory_order_acquire);
    for (;;)
    {
        if (count >= semaphore.maximum)
            return 0;
        const int32_t released = std::min(n, semaphore.maximum - count);
        if (!semaphore.count.compare_exchange_weak(count, count + released, std::memory_order_acq_rel))
            continue;
        if (count < 0)
            semaphore.semaphore->Release(uint32_t(std::min(released, -count)));
        return released;
    }
}

void FramePacingTick()
{
    GfxDevice* device = GetThreadOrMainGfxDevice();
    if (device == nullptr || device->GetRenderer() != kGfxRendererMetal)
        return;
    // The engine clock and the raw monotonic clock differ by a fixed offset, taken once.
    static double s_TimeBase = 0;
    static std::once_flag s_TimeBaseOnce;
    std::call_once(s_TimeBaseOnce, [] { s_TimeBase = MonotonicRawSeconds() - GetTimeSinceStartup(); });
    FramePacingTick(MonotonicRawSeconds() - s_TimeBase);
}
