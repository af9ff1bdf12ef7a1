/*
 * Measures how fast whole 2048x2048 images are decoded in software, for one compressed format on
 * synthetic blocks and for a second one on blocks made by compressing a generated image. Both
 * benchmarks fill their input before the timed loop and call DecompressCompressedImage inside it.
 * The second also decodes the same blocks directly with astcenc and reports the two times as a
 * ratio. The main function starts the job workers before the benchmarks run and shuts them down
 * afterwards, so the decoder finds them in place.
 */
#include <benchmark/benchmark.h>

#include <astcenc.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/textures/image/ImageDecompression.h"

// Software decoding of 2048x2048 images (items_per_second = pixels per second), with
// the job system started as in the player. "speed_vs_astcenc" is the time of one direct
// library decode of the same blocks into the same pixels, on as many threads as the
// dispatcher uses (one std::thread per thread index), divided by the dispatcher's
// time, in the same run.

namespace
{
constexpr int32_t kSize = 2048;
constexpr size_t kPixels = size_t(kSize) * kSize;

void ETC2RGBA(benchmark::State& state)
{
    std::vector<uint8_t> blocks(kPixels); // one byte per pixel: 16 bytes per 4x4 block
    // The multiplier scatters the index over the bytes, so neighbouring blocks differ while each
    // run decodes the same data. For i = 1 the product shifted right by 13 is 324027, whose low
    // byte is 187.
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    std::vector<uint8_t> pixels(kPixels * 4);
    for (auto _ : state)
    {
        DecompressCompressedImage(124, 8, kSize, kSize, blocks.data(), blocks.size(), kSize, kSize, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
// Wall time is reported because decoding may run on job workers, whose work the CPU time of the
// calling thread would miss.
BENCHMARK(ETC2RGBA)->Unit(benchmark::kMillisecond)->UseRealTime();

// A smooth gradient with some noise, compressed once with the library's fastest preset.
std::vector<uint8_t> CompressTestImage()
{
    std::vector<uint8_t> image(kPixels * 4);
    for (int32_t y = 0; y < kSize; ++y)
    {
        for (int32_t x = 0; x < kSize; ++x)
        {
            uint8_t* p = &image[(size_t(y) * kSize + x) * 4];
            // Dividing by 8 maps 0..2047 onto 0..255, so the red and green ramps fit a byte
            // exactly. Alpha wraps instead: at x = y = 2047 the shifted product is 8184, stored as
            // 248.
            p[0] = static_cast<uint8_t>(x / 8), p[1] = static_cast<uint8_t>(y / 8);
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) * 0.05)), p[3] = static_cast<uint8_t>((x * y) >> 9);
        }
    }
    astcenc_config config;
    astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FASTEST, 0, &config);
    astcenc_context* context = nullptr;
    // The context is for one thread, so the single compress call with index 0 does all the work.
    astcenc_context_alloc(&config, 1, &context);
    void* slices[1] = {image.data()};
    astcenc_image description = {kSize, kSize, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle identity = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    std::vector<uint8_t> blocks(kPixels);
    astcenc_compress_image(context, &description, &identity, blocks.data(), blocks.size(), 0);
    astcenc_context_free(context);
    return blocks;
}

void ASTC4x4(benchmark::State& state)
{
    // Static because the library may enter this function several times while it settles the
    // iteration count; compression then happens only once.
    static const std::vector<uint8_t> blocks = CompressTestImage();
    std::vector<uint8_t> pixels(kPixels * 4);
    const auto dispatcher = [&] {
        DecompressCompressedImage(130, 8, kSize, kSize, blocks.data(), blocks.size(), kSize, kSize, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    };

    // The calling thread decodes too, hence the extra one: 7 workers give 8 threads. Without a job
    // system the comparison is single-threaded.
    const uint32_t threads = IsJobSystemCreated() ? GetJobWorkerCount() + 1 : 1;
    astcenc_config config;
    astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, &config);
    astcenc_context* context = nullptr;
    astcenc_context_alloc(&config, threads, &context);
    void* slices[1] = {pixels.data()};
    astcenc_image description = {kSize, kSize, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle identity = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    // Each index below the context's thread count is used by exactly one thread, the caller taking
    // 0. All helpers are joined before the reset, which must not run while a thread still decodes.
    // The reset makes the context ready for the next decode, as this lambda is called repeatedly.
    const auto direct = [&] {
        std::vector<std::thread> helpers;
        for (uint32_t index = 1; index < threads; ++index)
            helpers.emplace_back([&, index] { astcenc_decompress_image(context, blocks.data(), blocks.size(), &description, &identity, index); });
        astcenc_decompress_image(context, blocks.data(), blocks.size(), &description, &identity, 0);
        for (std::thread& helper : helpers)
            helper.join();
        astcenc_decompress_reset(context);
        benchmark::DoNotOptimize(pixels.data());
    };

    for (auto _ : state)
        dispatcher();
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
    const double dispatcherNanoseconds = MedianNanoseconds(dispatcher, 5);
    // Above 1 the dispatcher is faster: 30 ms direct against 15 ms gives 2.
    state.counters["speed_vs_astcenc"] = MedianNanoseconds(direct, 5) / dispatcherNanoseconds;
    state.counters["threads"] = threads;
    astcenc_context_free(context);
}
BENCHMARK(ASTC4x4)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    // One processor is left for the calling thread, but there is at least one worker: 8 processors
    // give 7 workers, and an unknown count, reported as 0, gives 1.
    JobSystem::CreateJobQueue("Job", "Worker", static_cast<int32_t>(processors > 1 ? processors - 1 : 1), true);
    benchmark::RunSpecifiedBenchmarks();
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
    return 0;
}
