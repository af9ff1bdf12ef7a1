#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/VistrelEngine.h"
#include "api/VistrelEngineDelegate.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "extension/scripted/ScriptedProductLogic.h"
#include "extension/tests/CallSetup.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/kits/rtckit/RtcKitHost.h"

// A 640×360 camera frame's whole path through a call with the embedded player
// on lavapipe: the filter's adaptVideoFrame (the camera planes to the scene,
// the last rendered picture back as I420), one player frame rendering the
// scene, and the wait until its picture reached the plug-in. The filter runs
// on a video thread as in a call: its engine requests answer on the main thread. Reported beside
// libyuv's raw work on the same frame (LibyuvRawFrameWork.cpp) and the 30 fps
// frame period (the counter "period_ns"); the counter "own_ns" is the time
// spent in adaptVideoFrame.

namespace
{
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;

// Lets the main run loop see a change made on another thread at once.
void WakeMainLoop()
{
    dispatch_async(dispatch_get_main_queue(), [] {});
}

// The call's video thread: runs one job at a time while the main thread pumps.
class VideoThread
{
public:
    VideoThread() : thread_([this] { run(); }) {}
    ~VideoThread()
    {
        submit(nullptr);
        thread_.join();
    }
    // Runs `job` there and pumps the main run loop until it is done.
    bool runPumping(std::function<void()> job)
    {
        submit(std::move(job));
        return Pump([this] {
            std::lock_guard lock(mutex_);
            return job_ == nullptr;
        });
    }

private:
    void submit(std::function<void()> job)
    {
        std::lock_guard lock(mutex_);
        job_ = job != nullptr ? std::move(job) : std::function<void()>();
        stop_ = job_ == nullptr;
        changed_.notify_all();
    }
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;)
        {
            changed_.wait(lock, [this] { return job_ != nullptr || stop_; });
            if (stop_)
                return;
            lock.unlock();
            job_();
            lock.lock();
            job_ = nullptr;
            WakeMainLoop();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool stop_ = false;
    std::thread thread_;
};

// Counts the pictures the player hands to the plug-in's bridge, which it wraps.
class ResolvedFrameCounter : public VistrelEngineDelegate
{
public:
    explicit ResolvedFrameCounter(std::shared_ptr<VistrelEngineDelegate> bridge) : bridge_(std::move(bridge)) {}
    void onReceiveMessage(const std::string& key, const std::string& message) override { bridge_->onReceiveMessage(key, message); }
    void onErrorMessage(const std::string& message) override { bridge_->onErrorMessage(message); }
    void onValueChange(const std::string& key, const PlistValue& value) override { bridge_->onValueChange(key, value); }
    void onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer) override
    {
        bridge_->onFrameResolved(view, pixelBuffer);
        resolved.fetch_add(1);
        WakeMainLoop();
    }
    std::atomic<int64_t> resolved{0};

private:
    std::shared_ptr<VistrelEngineDelegate> bridge_;
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// A call whose material loaded and whose scene view rendered its first frame.
struct RunningCall
{
    ChildProcessFolder folders;
    rtckit::RtcKitHost host;
    std::shared_ptr<ZerozaView> view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
    std::shared_ptr<ResolvedFrameCounter> counter;
    rtckit::RefPtr<rtckit::VideoFrameBuffer> camera = rtckit::SyntheticI420Frame(kWidth, kHeight, 0);
    VideoThread video;
    bool rendered = false;

    RunningCall()
    {
        ExecuteInitializeCallbacks();
        PrepareEmbeddedProcess();
        ScriptedProductLogic::install();
        std::string error;
        if (!host.loadExtension(PluginPath(), error) || !host.createFilter("vistrel"))
            Fail(("no filter: " + error).c_str());
        // The kit sets properties off the main thread, and the engine answers them there.
        std::thread([this] { host.setProperty("initialize", "{}"); }).join();
        if (!Pump([this] { return HasEvent(host, "initializeFinish"); }))
            Fail("no initializeFinish");
        std::thread([this] { host.setProperty("loadMaterial", LoadMaterialRequest(MaterialFolder(), view->handle())); }).join();
        // Frames flow while the material loads, as in a call; the scene renders once its view is added.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!HasEvent(host, "firstRender") && std::chrono::steady_clock::now() < limit)
        {
            if (!video.runPumping([this] { adapt(); }))
                Fail("a frame did not come back");
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            Pump([next] { return std::chrono::steady_clock::now() >= next; });
        }
        if (!HasEvent(host, "firstRender"))
            Fail("no firstRender");
        // The player's own frame loop idles; each benchmark iteration runs one player frame.
        PlayerCallbackFramerateChange(1);
        counter = std::make_shared<ResolvedFrameCounter>(VistrelEngine::sharedInstance()->delegate());
        VistrelEngine::sharedInstance()->setDelegate(counter);
    }

    // One camera frame through the filter; `rendered` tells whether it came back as a rendered picture.
    void adapt()
    {
        rtckit::VideoFrame frame;
        frame.buffer = camera;
        rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(frame));
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        rendered = host.filter()->adaptVideoFrame(input, output) == 0 && output != nullptr && output->frame.buffer.get() != camera.get();
    }
};

void BM_WholePathPerFrame(benchmark::State& state)
{
    static RunningCall call;
    ZerozaAppController& controller = *GetAppController();
    double ownSeconds = 0;
    for (auto _ : state)
    {
        const int64_t resolved = call.counter->resolved.load();
        const bool adapted = call.video.runPumping([&] {
            const auto started = std::chrono::steady_clock::now();
            call.adapt();
            ownSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        });
        controller.repaintDisplayLink();
        if (!adapted || !call.rendered || !Pump([&] { return call.counter->resolved.load() > resolved; }))
        {
            state.SkipWithError("no rendered picture came back");
            break;
        }
    }
    state.counters["own_ns"] = benchmark::Counter(ownSeconds * 1e9, benchmark::Counter::kAvgIterations);
    state.counters["period_ns"] = 1e9 / 30;
}
BENCHMARK(BM_WholePathPerFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
