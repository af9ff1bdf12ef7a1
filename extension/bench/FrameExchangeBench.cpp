#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "extension/filter/VistrelProvider.h"
#include "extension/tests/BridgeHarness.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/kits/rtckit/Extension.h"

// The extension's own work per 640×360 camera frame, outside the render: the
// filter's adaptVideoFrame with the scene loaded and a rendered picture in
// hand (camera planes copied and announced, the picture converted into a
// pooled I420 buffer), against libyuv's raw work on the same frame (three
// plane copies and one whole-picture conversion). The 30 fps frame period is
// reported beside them as the counter "period_us".

namespace
{
constexpr int kWidth = 640;
constexpr int kHeight = 360;

void Ignore(const char*, const char*) {}

struct FilterWithPicture
{
    rtckit::RefPtr<rtckit::VideoFilter> filter;
    rtckit::RefPtr<rtckit::VideoFrameObject> camera{new rtckit::VideoFrameObject(CameraFrame(kWidth, kHeight))};

    FilterWithPicture()
    {
        RegisterManagedMessageSender(Ignore);
        rtckit::RefPtr<rtckit::ExtensionProvider> provider(new VistrelProvider);
        filter = provider->createVideoFilter("vistrel");
        filter->setEnabled(true);
        // Off the main thread the facade's start only queues: the bridge becomes its delegate, no player runs.
        std::thread([this] { filter->setProperty("initialize", "{}", 2); }).join();
        VistrelEngineDelegate& engine = *VistrelEngine::sharedInstance()->delegate();
        engine.onReceiveMessage("loadSceneResp", "{}");
        engine.onValueChange("VistrelCapbility", PlistValue(1));
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        filter->adaptVideoFrame(camera, output);
        CVPixelBufferRef picture = nullptr;
        CVPixelBufferCreate(nullptr, kWidth, kHeight, kCVPixelFormatType_32BGRA, nullptr, &picture);
        engine.onFrameResolved(nullptr, picture);
        CVPixelBufferRelease(picture);
    }
};

void BM_AdaptVideoFrameOwnWork(benchmark::State& state)
{
    FilterWithPicture setup;
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    for (auto _ : state)
    {
        // A fresh frame object per frame, as the call delivers them.
        rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(setup.camera->frame));
        if (setup.filter->adaptVideoFrame(input, output) != 0 || output->frame.buffer.get() == setup.camera->frame.buffer.get())
            state.SkipWithError("no rendered picture came back");
        output.reset();
    }
    state.counters["period_us"] = 1e6 / 30;
}
BENCHMARK(BM_AdaptVideoFrameOwnWork)->Unit(benchmark::kMicrosecond);

void BM_LibyuvRawFrameWork(benchmark::State& state)
{
    const rtckit::VideoFrame camera = CameraFrame(kWidth, kHeight);
    const auto i420 = camera.buffer->toI420();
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

BENCHMARK_MAIN();
