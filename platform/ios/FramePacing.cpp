/*
 * Converts raw monotonic time to the engine clock and passes it to the Metal frame pacer, doing
 * nothing on other renderers.
 */
#include "platform/ios/FramePacing.h"

#include <ctime>
#include <mutex>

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

void FramePacingTick()
{
    GfxDevice* device = GetThreadOrMainGfxDevice();
    if (device == nullptr || device->GetRenderer() != kGfxRendererMetal)
        return;
    // The engine clock and the raw monotonic clock differ by a fixed offset, taken once.
    static double s_TimeBase = 0;
    static std::once_flag s_TimeBaseOnce;
    // If the raw clock reads 105 when the engine clock reads 5, the base is 100, and a raw reading
    // of 107 is stamped as 7.
    std::call_once(s_TimeBaseOnce, [] { s_TimeBase = MonotonicRawSeconds() - GetTimeSinceStartup(); });
    FramePacingTick(MonotonicRawSeconds() - s_TimeBase);
}
