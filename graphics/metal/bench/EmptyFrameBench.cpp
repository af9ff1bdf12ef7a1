// Empty frames (begin, submit, present) through the Metal graphics device,
// against the same stand-in calls made directly, in one run. The ratio is the
// speed of the device path relative to the direct calls (1.0 = no overhead).
// Frames are bound by the rasterizer's submission, which is noisy: compare with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
std::atomic<uint64_t> s_Completed{0};

void DeviceEmptyFrame(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    {
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        for (auto _ : state)
        {
            device.BeginFrame();
            device.EndFrame();
            device.PresentFrame();
        }
        device.FinishCommands();
    }
    SetGfxDevice(nullptr);
}
BENCHMARK(DeviceEmptyFrame)->UseRealTime();

void DirectEmptyFrame(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    std::shared_ptr<MTLCommandQueue> queue = metal->newCommandQueue();
    std::shared_ptr<MTLCommandBuffer> last;
    uint64_t frame = 1;
    for (auto _ : state)
    {
        last = queue->commandBufferWithDescriptor(MTLCommandBufferDescriptor{});
        const uint64_t current = frame++;
        last->addCompletedHandler([current](MTLCommandBuffer*) { s_Completed.store(current, std::memory_order_release); });
        last->commit();
    }
    if (last)
        last->waitUntilCompleted();
}
BENCHMARK(DirectEmptyFrame)->UseRealTime();
}  // namespace

// scripts/bench.sh prints the ratios against their references.
BENCHMARK_MAIN();
