#include <benchmark/benchmark.h>

#include <vector>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include "sdk/kits/rtckit/RtcKitHost.h"

// The reference for the extension's work per 640×360 camera frame: libyuv's
// raw work on the same frame (three plane copies and one whole-picture
// conversion), with the 30 fps frame period as the counter "period_us".
// Linked into each frame benchmark so the ratio comes from one run.

namespace
{
constexpr int kWidth = 640;
constexpr int kHeight = 360;

void BM_LibyuvRawFrameWork(benchmark::State& state)
{
    const auto i420 = rtckit::SyntheticI420Frame(kWidth, kHeight, 0)->toI420();
    std::vector<uint8_t> planes(size_t(kWidth) * kHeight * 3 / 2);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4, 90);
    std::vector<uint8_t> out(planes.size());
    uint8_t* y = planes.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    for (auto _ : state)
    {
        libyuv::CopyPlane(i420->dataY(), i420->strideY(), y, kWidth, kWidth, kHeight);
        libyuv::CopyPlane(i420->dataU(), i420->strideU(), u, kWidth / 2, kWidth / 2, kHeight / 2);
        libyuv::CopyPlane(i420->dataV(), i420->strideV(), v, kWidth / 2, kWidth / 2, kHeight / 2);
        libyuv::ARGBToI420(picture.data(), kWidth * 4, out.data(), kWidth, out.data() + kWidth * kHeight, kWidth / 2,
                           out.data() + kWidth * kHeight * 5 / 4, kWidth / 2, kWidth, kHeight);
        benchmark::DoNotOptimize(planes.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["period_us"] = 1e6 / 30;
}
BENCHMARK(BM_LibyuvRawFrameWork)->Unit(benchmark::kMicrosecond);
}  // namespace
