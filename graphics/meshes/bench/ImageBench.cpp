/*
 * Times ImageBlit for a copy, a format conversion and a bilinear halving. The first two share one
 * helper that differs only in destination format, and it runs a memcpy over the same two buffers
 * as the yardstick. Each benchmark builds its own pixel buffers before the timed loop, so
 * allocation and filling stay out of the figures.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/textures/image/ImageReference.h"

// Image blits on a 2048x2048 RGBA8 image. "speed_vs_memcpy" is the memcpy time of
// the same bytes divided by the blit time, in the same run (1.0 = as fast as memcpy).
// The bilinear halving reports pixels per second (items_per_second) of its source.

namespace
{
constexpr int32_t kSize = 2048;
constexpr size_t kBytes = size_t(kSize) * kSize * 4;

struct Buffers
{
    std::vector<uint8_t> source = std::vector<uint8_t>(kBytes);
    std::vector<uint8_t> destination = std::vector<uint8_t>(kBytes);

    Buffers()
    {
        // The shift term makes rows differ: a row is 8192 bytes and 8192 * 7 is a multiple of 256,
        // so without it every row would repeat. With it, row 1 starts at byte value 4.
        for (size_t i = 0; i < kBytes; ++i)
            source[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
        std::memset(destination.data(), 0, kBytes);
    }
};

void BlitAgainstMemcpy(benchmark::State& state, GraphicsFormat destinationFormat)
{
    Buffers buffers;
    const ImageReference source(8, kSize, kSize, kSize * 4, buffers.source.data());
    const ImageReference destination(destinationFormat, kSize, kSize, kSize * 4, buffers.destination.data());
    const auto blit = [&] {
        ImageBlit(source, destination, kImageBlitCopy);
        benchmark::DoNotOptimize(buffers.destination.data());
    };
    const auto copy = [&] {
        std::memcpy(buffers.destination.data(), buffers.source.data(), kBytes);
        benchmark::DoNotOptimize(buffers.destination.data());
    };
    for (auto _ : state)
        blit();
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    // Measured after the loop, so neither median counts towards the time the library reports.
    state.counters["speed_vs_memcpy"] = MedianNanoseconds(copy, 10) / MedianNanoseconds(blit, 10);
}

void CopySameFormat(benchmark::State& state)
{
    BlitAgainstMemcpy(state, 8);
}
BENCHMARK(CopySameFormat)->Unit(benchmark::kMillisecond);

void ConvertToBGRA(benchmark::State& state)
{
    BlitAgainstMemcpy(state, 59);
}
BENCHMARK(ConvertToBGRA)->Unit(benchmark::kMillisecond);

void BilinearHalving(benchmark::State& state)
{
    Buffers buffers;
    const ImageReference source(8, kSize, kSize, kSize * 4, buffers.source.data());
    // Half of 2048 pixels at 4 bytes gives a 4096-byte stride, so the result fills only the first
    // quarter of the destination buffer.
    const ImageReference destination(8, kSize / 2, kSize / 2, kSize * 2, buffers.destination.data());
    for (auto _ : state)
    {
        ImageBlit(source, destination, kImageBlitBilinear);
        benchmark::DoNotOptimize(buffers.destination.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}
BENCHMARK(BilinearHalving)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
