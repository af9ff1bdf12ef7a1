// A frame of 10,000 draws recorded by 8 parallel render jobs, against the same
// frame recorded by the frame device alone, in one run (target: the jobs more
// than 2x faster on 8 cores). A frame is timed until its draws are recorded;
// the GPU's work is finished between frames, untimed.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/tests/MetalStripScene.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr int32_t kDraws = 10000;
constexpr int32_t kJobs = 8;
constexpr int32_t kSize = 16;
constexpr GraphicsFormat kRGBA8UNorm = 8;

// `jobs` 0 records on the frame device's thread.
void Frames(benchmark::State& state, int32_t jobs)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    JobSystem::CreateJobQueue("Job", "Worker", kJobs, true);
    SetGfxThreadingMode(kGfxThreadingModeNativeGraphicsJobs);
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    {
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        MetalStripScene scene(device, *metal, kDraws, kSize);
        RenderSurfaceBase* target = device.CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
        std::vector<MetalStripItem> items(static_cast<size_t>(jobs));
        std::vector<GfxParallelRenderItem*> pointers;
        for (int32_t i = 0; i < jobs; ++i)
        {
            items[i].first = kDraws * i / jobs;
            items[i].count = kDraws * (i + 1) / jobs - items[i].first;
            pointers.push_back(&items[i]);
        }
        if (!scene.IsReady())
            state.SkipWithError("the strip programs did not compile");
        for (auto _ : state)
        {
            if (!scene.IsReady())
                break;
            SetRenderTargetsSimple(device, 1, &target, nullptr, 0, -1, 0, 0);
            if (jobs == 0)
                scene.Draw(device, 0, kDraws);
            else
                device.ExecuteParallelRenderJobs(jobs, MetalStripScene::DrawItem, pointers.data(), &scene, JobFence());
            device.WaitForFrameJobs();
            // The GPU's work is the same for both and not timed.
            state.PauseTiming();
            device.FinishCommands();
            state.ResumeTiming();
        }
        device.FinishCommands();
        device.DestroyRenderSurface(target);
    }
    SetGfxDevice(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void OneThread(benchmark::State& state) { Frames(state, 0); }
void EightJobs(benchmark::State& state) { Frames(state, kJobs); }
BENCHMARK(OneThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EightJobs)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

// scripts/bench.sh prints the speed-up (one thread's time / the jobs' time).
BENCHMARK_MAIN();
