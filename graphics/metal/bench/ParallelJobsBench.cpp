// A frame of 10,000 draws recorded by 8 parallel render jobs, against the same
// frame recorded by the frame device alone, in one run (target: the jobs more
// than 2x faster on 8 cores). The timed span is the encoding: from binding the
// target until every draw is recorded. Ending the pass, the commit and the
// software rasteriser's run of the draws are the same serial work on both
// sides; they are left out of the timed span and reported with it as the
// whole frame ("frame_ns"), together with the process CPU the encoding took
// ("encode_cpu_ns").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "graphics/shaders/FastPropertyName.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr int32_t kDraws = 10000;
constexpr int32_t kJobs = 8;
constexpr int32_t kSize = 16;
constexpr GraphicsFormat kRGBA8UNorm = 8;

double ProcessCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double SteadyNanoseconds()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// `jobs` 0 records on the frame device's thread.
void Frames(benchmark::State& state, int32_t jobs)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    // As at start-up: without the name table every name lookup logs an error.
    InitPropertyNameTable();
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
        double frameNanoseconds = 0;
        double encodeCpuNanoseconds = 0;
        for (auto _ : state)
        {
            if (!scene.IsReady())
                break;
            const double frameStart = SteadyNanoseconds();
            const double cpuStart = ProcessCpuNanoseconds();
            SetRenderTargetsSimple(device, 1, &target, nullptr, 0, -1, 0, 0);
            if (jobs == 0)
                scene.Draw(device, 0, kDraws);
            else
                device.ExecuteParallelRenderJobs(jobs, MetalStripScene::DrawItem, pointers.data(), &scene, JobFence());
            device.WaitForFrameJobs();
            encodeCpuNanoseconds += ProcessCpuNanoseconds() - cpuStart;
            state.PauseTiming();
            device.FinishCommands();
            frameNanoseconds += SteadyNanoseconds() - frameStart;
            state.ResumeTiming();
        }
        const double frames = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["frame_ns"] = frameNanoseconds / frames;
        state.counters["encode_cpu_ns"] = encodeCpuNanoseconds / frames;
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
