/*
 * Times two converters on the same random picture, so their results can be compared directly. Each
 * benchmark builds its picture before the timed loop and reuses the output planes, which keeps
 * allocation and filling out of the measurement.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <libyuv/convert.h>

#include "extension/frames/ConvertToI420.h"

// One 1280×720 B, G, R, A picture to I420 as the bridge converts it (full
// range, BT.601), against libyuv's own whole-picture converter (limited range).

namespace
{
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Picture
{
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kWidth) * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t(kWidth / 2) * (kHeight / 2));
    // Takes its size from u, so u must be declared first: 640 * 360 = 230400 bytes each, against
    // 921600 for y.
    std::vector<uint8_t> v = std::vector<uint8_t>(u.size());

    Picture()
    {
        // The fixed seed gives both benchmarks identical pixels on every run.
        std::mt19937 random(1);
        for (uint8_t& byte : pixels)
            byte = uint8_t(random());
    }
};

void BM_ConvertBGRAToI420(benchmark::State& state)
{
    Picture picture;
    for (auto _ : state)
    {
        convertBGRAToI420(picture.pixels.data(), kWidth * 4, picture.y.data(), kWidth, picture.u.data(), kWidth / 2, picture.v.data(),
                          kWidth / 2, kWidth, kHeight, 1, 5);
        // Makes the output count as used, so the compiler cannot drop the conversion.
        benchmark::DoNotOptimize(picture.y.data());
    }
}
BENCHMARK(BM_ConvertBGRAToI420);

void BM_LibyuvARGBToI420(benchmark::State& state)
{
    Picture picture;
    for (auto _ : state)
    {
        libyuv::ARGBToI420(picture.pixels.data(), kWidth * 4, picture.y.data(), kWidth, picture.u.data(), kWidth / 2, picture.v.data(),
                           kWidth / 2, kWidth, kHeight);
        benchmark::DoNotOptimize(picture.y.data());
    }
}
BENCHMARK(BM_LibyuvARGBToI420);
}  // namespace

BENCHMARK_MAIN();
