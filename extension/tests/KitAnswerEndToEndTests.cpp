#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "api/FrameworkLibAPI.h"
#include "extension/filter/VistrelProvider.h"
#include "extension/scripted/ScriptedProductLogic.h"
#include "extension/tests/CallSetup.h"
#include "extension/tests/RecordingKit.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/kits/rtckit/RtcKitHost.h"

// A kit may answer what the filter posts by setting a property before postEvent
// returns. On the main thread the engine runs that property at once; adding a
// view rebuilds its surface, which waits for the render thread, while the render
// thread hands every presented frame to the bridge. The embedded player runs in
// the mt graphics mode with the scripted product logic, in a child process; a
// deadlock ends the child with SIGALRM.

namespace
{
void Set(rtckit::VideoFilter& filter, const char* key, const std::string& value)
{
    filter.setProperty(key, value.c_str(), value.size());
}

std::string ViewMessage(const ZerozaView& view)
{
    return "{\"view\": \"" + std::to_string(view.handle()) + "\"}";
}

// The main run loop runs until the player has run `count` more frames, each presented
// by the render thread. The time manager comes with the managers' load, after the start's answer.
void PumpFrames(int64_t count)
{
    if (!Pump([] { return GetTimeManagerPtr() != nullptr; }))
        Finish("no time manager", "");
    const int64_t first = GetTimeManager().GetFrameCount();
    if (!Pump([&] { return GetTimeManager().GetFrameCount() >= first + count; }))
        Finish("no frames", "");
}
int Count(RecordingControl& control, const char* key)
{
    const std::lock_guard lock(control.mutex);
    return int(std::count_if(control.events.begin(), control.events.end(), [&](const auto& event) { return event.first == key; }));
}

// The filter started on the engine in the mt graphics mode with the scripted product
// logic, from another thread as the call does; the child ends when the engine never finishes starting.
struct RunningFilter
{
    explicit RunningFilter(RecordingControl& control)
    {
        std::ofstream(PrepareEmbeddedProcess() + "/Data/boot.config") << "force-gfx-mt=1\n";
        ScriptedProductLogic::install();
        provider = rtckit::RefPtr<rtckit::ExtensionProvider>(new VistrelProvider);
        filter = provider->createVideoFilter("vistrel");
        filter->start(rtckit::RefPtr<rtckit::ExtensionControl>(&control));
        filter->setEnabled(true);
        std::thread([this] { Set(*filter, "initialize", "{}"); }).join();
        if (!Pump([&] { return Count(control, "initializeFinish") == 1; }))
            Finish("no initializeFinish", "");
    }

    rtckit::RefPtr<rtckit::ExtensionProvider> provider;
    rtckit::RefPtr<rtckit::VideoFilter> filter;
};

struct Report
{
    const char* name;
    // The event the kit hears, posted on the main thread.
    const char* event;
    std::function<void(rtckit::VideoFilter&)> cause;
};

TEST(KitAnswerEndToEndTest, AViewAddedInAnswerToAnEventWhileTheRenderThreadPresentsFrames)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Report reports[] = {
        {"a scene loaded", "loadSceneResp", [](rtckit::VideoFilter& f) { Set(f, "loadScene", "{}"); }},
        {"a scene unloaded", "unloadSceneResp", [](rtckit::VideoFilter& f) { Set(f, "unloadScene", "{}"); }},
        {"an error", "vistrel", [](rtckit::VideoFilter&) { ReceiveErrorFromManaged("boom"); }},
        {"a start refused while running", "initializeFinish", [](rtckit::VideoFilter& f) { Set(f, "initialize", "{}"); }},
    };
    for (const Report& report : reports)
    {
        ChildProcessFolder folders;
        EXPECT_EXIT(
            {
                RecordingControl control;
                const RunningFilter running(control);
                rtckit::VideoFilter* const filter = running.filter.get();
                PumpFrames(3);
                alarm(120);
                int answered = 0;
                for (int round = 0; round < 10; ++round)
                {
                    const auto view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
                    bool once = true;
                    control.onPost = [&](const char* key, const char*) {
                        if (std::string(key) == report.event && std::exchange(once, false))
                            Set(*filter, "addSceneView", ViewMessage(*view));
                    };
                    report.cause(*filter);
                    control.onPost = nullptr;
                    answered += once ? 0 : 1;
                    PumpFrames(1);
                    Set(*filter, "removeSceneView", ViewMessage(*view));
                }
                Finish("answered:" + std::to_string(answered), "answered:10");
            },
            ::testing::ExitedWithCode(0), "")
            << report.name;
    }
}

// Camera frames handed to the filter from a video thread of its own, as the call does, until the object goes.
class CameraThread
{
public:
    explicit CameraThread(rtckit::VideoFilter& filter)
        : thread_([this, &filter] {
              for (int32_t index = 0; !stopped_; ++index)
              {
                  rtckit::VideoFrame record;
                  record.buffer = rtckit::SyntheticI420Frame(640, 360, index);
                  rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(std::move(record)));
                  rtckit::RefPtr<rtckit::VideoFrameObject> output;
                  filter.adaptVideoFrame(input, output);
                  std::this_thread::sleep_for(std::chrono::milliseconds(4));
              }
          })
    {
    }
    ~CameraThread()
    {
        stopped_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

// A material of one scene-video view shown in `view`, asked for from another thread as the call does.
void LoadMaterial(rtckit::VideoFilter& filter, const ZerozaView& view)
{
    std::thread([&] { Set(filter, "loadMaterial", LoadMaterialRequest(MaterialFolder(), view.handle())); }).join();
}

struct FrameReport
{
    const char* name;
    const char* event;
    // A part of the event's text that tells it from others of its key.
    const char* text;
};

// Reports that come with frames, off the main thread. The kit answers by handing
// the main thread a property and then asking for a scene view, which waits for the
// main thread to make it: the main thread must not be kept from the bridge meanwhile.
TEST(KitAnswerEndToEndTest, ASceneViewAskedForInAnswerToAFrameReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FrameReport reports[] = {
        {"the first rendered picture, on the render thread", "firstRender", ""},
        {"camera frames without facial data, on the video thread", "vistrel", "facial"},
    };
    for (const FrameReport& report : reports)
    {
        ChildProcessFolder folders;
        EXPECT_EXIT(
            {
                RecordingControl control;
                const RunningFilter running(control);
                rtckit::VideoFilter* const filter = running.filter.get();
                std::atomic<bool> once{true};
                std::atomic<int> answer{-1};
                control.onPost = [&](const char* key, const char* value) {
                    if (std::string(key) != report.event || std::string(value).find(report.text) == std::string::npos ||
                        !once.exchange(false))
                        return;
                    dispatch_async(dispatch_get_main_queue(), [&] { Set(*filter, "vistrel_param", "{\"preferred_fps\": 30}"); });
                    char view[32] = {};
                    answer = filter->getProperty("createSceneView", view, sizeof view);
                };
                const auto hostView = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
                CameraThread camera(*filter);
                LoadMaterial(*filter, *hostView);
                // Well past a first picture under the sanitizers, well short of the view's own time limit.
                alarm(150);
                Pump([&] { return answer != -1; }, std::chrono::seconds(120));
                Finish("answer:" + std::to_string(answer.load()), "answer:0");
            },
            ::testing::ExitedWithCode(0), "")
            << report.name;
    }
}

// The stop runs on the main thread at once and removes the views shown; the kit
// answers what it hears meanwhile by adding a view, whose new surface waits for
// the render thread, which goes on handing frames to the bridge.
TEST(KitAnswerEndToEndTest, AViewAddedInAnswerToTheEngineStopping)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const events[] = {"removeSceneViewResp", "uninitializeFinish"};
    for (const char* event : events)
    {
        ChildProcessFolder folders;
        EXPECT_EXIT(
            {
                RecordingControl control;
                const RunningFilter running(control);
                rtckit::VideoFilter* const filter = running.filter.get();
                const auto shown = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
                CameraThread camera(*filter);
                LoadMaterial(*filter, *shown);
                if (!Pump([&] { return Count(control, "firstRender") == 1; }, std::chrono::seconds(90)))
                    Finish("no firstRender", "");
                const auto added = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
                bool once = true;
                control.onPost = [&](const char* key, const char*) {
                    if (std::string(key) == event && std::exchange(once, false))
                        Set(*filter, "addSceneView", ViewMessage(*added));
                };
                alarm(120);
                Set(*filter, "destroy", "{}");
                Pump([&] { return !once; });
                control.onPost = nullptr;
                Finish(std::string("answered:") + (once ? "no" : "yes"), "answered:yes");
            },
            ::testing::ExitedWithCode(0), "")
            << event;
    }
}

}  // namespace
