#include <benchmark/benchmark.h>

#include <thread>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "extension/filter/VistrelProvider.h"
#include "extension/tests/BridgeHarness.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/kits/rtckit/Extension.h"

// The extension's own work per 640×360 camera frame, outside the render: the
// filter's adaptVideoFrame with the scene loaded and a rendered picture in
// hand (camera planes copied and announced, the picture converted into a
// pooled I420 buffer), against libyuv's raw work on the same frame
// (LibyuvRawFrameWork.cpp). The 30 fps frame period is reported beside them
// as the counter "period_us".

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
}  // namespace

BENCHMARK_MAIN();
