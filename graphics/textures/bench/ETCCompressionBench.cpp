#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/textures/image/ETCCompression.h"

// ETC2 compression of a 2048 x 2048 level (items = pixels), RGB24 to ETC2 RGB and
// RGBA32 to ETC2 RGBA8, on the job workers. "speed_up" is the time on the calling
// thread alone (no job system) divided by the time on the workers, in the same run;
// "threads" is the worker count plus the calling thread.

namespace
{
constexpr int32_t kSize = 2048;
constexpr size_t kPixels = size_t(kSize) * kSize;

void ETC2(benchmark::State& state)
{
    const TextureFormat source = static_cast<TextureFormat>(state.range(0)), target = static_cast<TextureFormat>(state.range(1));
    const int32_t bytes = source == 4 ? 4 : 3;
    std::vector<uint8_t> image(kPixels * bytes);
    for (size_t i = 0; i < kPixels; ++i)
    {
        const size_t x = i % kSize, y = i / kSize;
        for (int32_t channel = 0; channel < bytes; ++channel)
            image[i * bytes + channel] = static_cast<uint8_t>(128 + 100 * std::sin((x + 3 * y + 40 * channel) * 0.02) + (x * y) % 5);
    }
    std::vector<uint8_t> blocks(target == 47 ? kPixels : kPixels / 2);
    const auto compress = [&] {
        CompressETCImage(kSize, kSize, image.data(), source, blocks.data(), target);
        benchmark::DoNotOptimize(blocks.data());
    };
    const double oneThread = MedianNanoseconds(compress, 1);
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    JobSystem::CreateJobQueue("Job", "Worker", static_cast<int32_t>(processors > 1 ? processors - 1 : 1), true);
    for (auto _ : state)
        compress();
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
    state.counters["speed_up"] = oneThread / MedianNanoseconds(compress, 1);
    state.counters["threads"] = GetJobWorkerCount() + 1;
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
}
BENCHMARK(ETC2)->Args({3, 45})->Args({4, 47})->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
