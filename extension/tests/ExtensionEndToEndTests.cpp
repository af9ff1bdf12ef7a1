#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "extension/bridge/VistrelIOS.h"
#include "extension/scripted/ScriptedProductLogic.h"
#include "extension/tests/BridgeHarness.h"
#include "extension/tests/CallSetup.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/kits/rtckit/RtcKitHost.h"
#include "sdk/kits/tevl/tevl.h"

// The call kit's side loads the plug-in, starts the "vistrel" filter and feeds
// it camera frames from its video thread while the embedded player runs on
// lavapipe with the scripted product logic. The player's life changes
// process-wide state, so the case runs in a child process.

namespace
{
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;
constexpr int32_t kFrames = 60;

// Waits on the calling thread; false after 60 seconds (a loaded machine with
// sanitizers needs tens of seconds for the first rendered frame).
bool WaitFor(const std::function<bool()>& done)
{
    for (int waited = 0; waited < 6000 && !done(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// The plug-in loaded and its "vistrel" filter made, or the child ends saying why not.
void LoadTheFilter(rtckit::RtcKitHost& host)
{
    std::string error;
    if (!host.loadExtension(PluginPath(), error) || !host.createFilter("vistrel"))
        Finish("no filter: " + error, "");
}

// Runs `body` in a child process, with the scripted product logic and the
// plug-in's filter loaded into a fresh host; the child must end with code 0.
void InAChildWithTheFilter(const std::function<void(rtckit::RtcKitHost&)>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ScriptedProductLogic::install();
            rtckit::RtcKitHost host;
            LoadTheFilter(host);
            body(host);
        },
        ::testing::ExitedWithCode(0), "");
}

// Starts the engine from the calling thread, or the child ends saying it never finished.
void InitializeFromThisThread(rtckit::RtcKitHost& host)
{
    host.setProperty("initialize", "{}");
    if (!Pump([&] { return HasEvent(host, "initializeFinish"); }))
        Finish("no initializeFinish", "");
}

// Counts the log lines that hold `text`, from its making until it goes.
class LogLines
{
public:
    explicit LogLines(std::string text) : state_(std::make_shared<State>())
    {
        state_->text = std::move(text);
        NSLogSetCapture([state = state_](const std::string& line) {
            if (line.find(state->text) != std::string::npos)
                state->count.fetch_add(1);
        });
    }
    ~LogLines() { NSLogSetCapture([](const std::string&) {}); }
    int count() const { return state_->count.load(); }

private:
    struct State
    {
        std::string text;
        std::atomic<int> count{0};
    };
    std::shared_ptr<State> state_;
};

// Sets the property with an empty object from a thread of its own.
void SetOffTheMainThread(rtckit::RtcKitHost& host, const char* key)
{
    std::thread([&host, key] { host.setProperty(key, "{}"); }).join();
}

// Returns once the main queue ran everything queued on it before the call.
void RunQueuedOnMainOrFinish()
{
    if (!RunQueuedOnMain())
        Finish("the main queue never ran", "");
}

struct SinkRecord
{
    std::mutex mutex;
    std::vector<std::string> kinds;  // "camera" or "rendered" per frame, "result N" otherwise
    std::atomic<int> count{0};
};

TEST(ExtensionEndToEndTest, CameraFramesReturnAsRenderedI420OnceTheMaterialLoaded)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        const auto hostView = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
        std::thread([&] { host.setProperty("initialize", "{}"); }).join();
        if (!Pump([&] { return HasEvent(host, "initializeFinish"); }))
            Finish("no initializeFinish", "");

        SinkRecord sink;
        rtckit::VideoRun run;
        run.frames = kFrames;
        run.fps = 20;
        // The call keeps its pace, but a loaded machine may answer slowly: the second half of the
        // frames waits for the view's answer and its first render, so they all meet the rendered path.
        run.source = [&host](int32_t index) {
            if (index == kFrames / 2)
                WaitFor([&] { return HasEvent(host, "addSceneViewResp"); });
            if (index == kFrames / 2 + 1)
                WaitFor([&] { return HasEvent(host, "firstRender"); });
            return rtckit::SyntheticI420Frame(kWidth, kHeight, index);
        };
        std::vector<rtckit::RefPtr<rtckit::VideoFrameBuffer>> cameraBuffers;
        run.sink = [&sink](int32_t result, const rtckit::VideoFrame& frame) {
            const auto i420 = frame.buffer->toI420();
            // Synthetic camera frames are packed; pooled rendered frames have 16-aligned strides and their own data.
            const bool camera = i420->strideY() == kWidth && i420->dataY()[1] == uint8_t(i420->dataY()[0] + 1);
            std::lock_guard lock(sink.mutex);
            sink.kinds.push_back(result != 0 ? "result " + std::to_string(result) : camera ? "camera" : "rendered");
            sink.count.fetch_add(1);
        };
        host.startVideo(std::move(run));
        std::thread sdk([&] {
            while (sink.count.load() < 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            host.setProperty("loadMaterial", LoadMaterialRequest(MaterialFolder(), hostView->handle()));
        });
        for (int round = 0; round < 6 && !Pump([&] { return sink.count.load() >= kFrames; }); ++round)
        {
        }
        sdk.join();
        host.waitVideo();
        // The last frame's planes are never replaced: the product logic can always take them.
        Pump([] { return ScriptedProductLogic::planesTaken.load() > 0; });

        std::vector<std::string> kinds;
        {
            std::lock_guard lock(sink.mutex);
            kinds = sink.kinds;
        }
        const auto firstRendered = std::find(kinds.begin(), kinds.end(), "rendered");
        const bool cameraUntilRendered = std::all_of(kinds.begin(), firstRendered, [](const std::string& kind) { return kind == "camera"; });
        const bool renderedAfter = std::all_of(firstRendered, kinds.end(), [](const std::string& kind) { return kind == "rendered"; });
        bool counter962 = false;
        for (const rtckit::RecordedCounter& counter : host.counters())
            counter962 |= counter.id == 962;
        std::string trace = "frames:" + std::to_string(kinds.size()) + " camera first:" + std::to_string(firstRendered - kinds.begin() >= 5) +
                            " camera until rendered:" + std::to_string(cameraUntilRendered) +
                            " rendered to the end:" + std::to_string(renderedAfter && firstRendered != kinds.end()) +
                            " planes taken:" + std::to_string(ScriptedProductLogic::planesTaken.load() > 0) +
                            " materialLoaded:" + std::to_string(HasEvent(host, "materialLoaded")) +
                            " firstRender:" + std::to_string(HasEvent(host, "firstRender")) + " counter 962:" + std::to_string(counter962);
        if (!renderedAfter || !cameraUntilRendered)
        {
            trace += " kinds:";
            for (const std::string& kind : kinds)
                trace += kind.substr(0, 1);
        }
        Finish(trace,
               "frames:60 camera first:1 camera until rendered:1 rendered to the end:1 planes taken:1 materialLoaded:1 "
               "firstRender:1 counter 962:1");
    });
}

// A host may set the properties from its main thread, where the facade starts
// and stops the engine at once and its events come straight back through the
// bridge; a deadlock ends the child with SIGALRM.
TEST(ExtensionEndToEndTest, TheEngineStartsAndStopsFromPropertiesSetOnTheMainThread)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        std::string trace = "initialize:" + std::to_string(host.setProperty("initialize", "{}"));
        trace += " finished:" + std::to_string(Pump([&] { return HasEvent(host, "initializeFinish"); }));
        trace += " destroy:" + std::to_string(host.setProperty("destroy", "{}"));
        trace += " unloaded:" + std::to_string(Pump([&] { return HasEvent(host, "uninitializeFinish"); }));
        Finish(trace, "initialize:0 finished:1 destroy:0 unloaded:1");
    });
}

// Every filter shares the one engine: a filter goes later, on the event loop's
// queue, maybe after the call's next filter started the engine again (or, when
// the host never stopped the first, took the running engine over); its end must
// not stop that run.
TEST(ExtensionEndToEndTest, AFilterThatGoesLeavesTheNextFiltersRun)
{
    for (const bool firstStopped : {true, false})
    {
        SCOPED_TRACE(firstStopped ? "the host stopped the first filter's engine" : "the host never stopped the first filter's engine");
        InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
            alarm(120);
            const auto events = [&host](const std::string& key) { return CountEvents(host, key); };
            host.setProperty("initialize", "{}");
            if (!Pump([&] { return events("initializeFinish") == 1; }))
                Finish("no initializeFinish", "");
            rtckit::RefPtr<rtckit::VideoFilter> first(host.filter());
            const long unloads = firstStopped ? 1 : 0;
            if (firstStopped)
            {
                host.setProperty("destroy", "{}");
                if (!Pump([&] { return events("uninitializeFinish") == 1; }))
                    Finish("no uninitializeFinish", "");
            }

            if (!host.createFilter("vistrel"))
                Finish("no second filter", "");
            host.setProperty("initialize", "{}");
            if (!Pump([&] { return events("initializeFinish") == 2; }))
                Finish("the second filter's engine did not start", "");
            int stopsAsked = 0;
            {
                // A stop the going asks for is made on the main thread: at once, or queued before the fence.
                const LogLines stops("zeroza destroy !!");
                first.reset();
                // The filter goes on the queue, which then takes its controller and the bridge they shared.
                tevl_mpq_drain(tevl_mpq_main());
                RunQueuedOnMainOrFinish();
                stopsAsked = stops.count();
            }
            std::string trace = "stopped when the first filter went:" + std::to_string(stopsAsked);
            host.setProperty("destroy", "{}");
            trace += " stopped by the second filter's destroy:" +
                     std::to_string(Pump([&] { return events("uninitializeFinish") == unloads + 1; }));
            Finish(trace, "stopped when the first filter went:0 stopped by the second filter's destroy:1");
        });
    }
}

// The run of a filter that goes without "destroy", while no other filter took
// the engine over, ends with it.
TEST(ExtensionEndToEndTest, AFilterThatGoesWithoutDestroyStopsItsRun)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        InitializeFromThisThread(host);
        const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
        std::string trace = "running:" + std::to_string(running());
        // A filter made afresh, never started, lets the running one go.
        if (!host.createFilter("vistrel"))
            Finish("no second filter", "");
        tevl_mpq_drain(tevl_mpq_main());
        // Nobody hears "uninitializeFinish": its delegate went with the filter.
        trace += " stopped when it went:" + std::to_string(Pump([&] { return !running(); }));
        Finish(trace, "running:1 stopped when it went:1");
    });
}

// A restart, "destroy" and "initialize" set before the main thread ran the
// stop, from the main thread or another, or the stop from another and the start
// from the main thread: the start waits for the stopped run's end, so the engine
// runs afterwards, and what the stopped run says last does not reach the kit as
// the new run's.
TEST(ExtensionEndToEndTest, ARestartSetBeforeTheStopRanLeavesTheEngineRunning)
{
    const struct
    {
        const char* restarted;
        std::function<void(rtckit::RtcKitHost&)> restart;
    } cases[] = {
        {"from another thread",
         [](rtckit::RtcKitHost& host) {
             std::thread([&host] {
                 host.setProperty("destroy", "{}");
                 host.setProperty("initialize", "{}");
             }).join();
         }},
        {"on the main thread",
         [](rtckit::RtcKitHost& host) {
             host.setProperty("destroy", "{}");
             host.setProperty("initialize", "{}");
         }},
        {"stopped from another thread, started on the main thread",
         [](rtckit::RtcKitHost& host) {
             SetOffTheMainThread(host, "destroy");
             host.setProperty("initialize", "{}");
         }},
    };
    for (const auto& [restarted, restart] : cases)
    {
        SCOPED_TRACE(std::string("restarted ") + restarted);
        InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
            alarm(120);
            const auto events = [&host](const std::string& key) { return CountEvents(host, key); };
            const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
            InitializeFromThisThread(host);
            const LogLines unloadsEnded("zerozaDidUnload");
            restart(host);
            // The stopped run's end is what a start made too early would be undone by.
            std::string trace = "stopped run ended:" + std::to_string(Pump([&] { return unloadsEnded.count() == 1; }));
            trace += " started again:" + std::to_string(Pump([&] { return events("initializeFinish") == 2; }));
            RunQueuedOnMainOrFinish();
            trace += " stopped after it:" + std::to_string(!running());
            trace += " stopped runs heard:" + std::to_string(events("uninitializeFinish"));
            host.setProperty("destroy", "{}");
            trace += " stopped by the next destroy:" + std::to_string(Pump([&] { return events("uninitializeFinish") > 0 && !running(); }));
            Finish(trace, "stopped run ended:1 started again:1 stopped after it:0 stopped runs heard:0 stopped by the next destroy:1");
        });
    }
}

// A stop set off the main thread once the engine already stopped stops nothing:
// a start set on the main thread meanwhile, which waited for it, still starts.
TEST(ExtensionEndToEndTest, AStartWaitingForAStopOfNoRunStillStarts)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        InitializeFromThisThread(host);
        host.setProperty("destroy", "{}");
        const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
        std::string trace = "stopped:" + std::to_string(Pump([&] { return CountEvents(host, "uninitializeFinish") == 1 && !running(); }));
        SetOffTheMainThread(host, "destroy");
        host.setProperty("initialize", "{}");
        trace += " started again:" + std::to_string(Pump([&] { return CountEvents(host, "initializeFinish") == 2; }));
        trace += " running:" + std::to_string(running());
        Finish(trace, "stopped:1 started again:1 running:1");
    });
}

// The engine's answers reach the main thread in its own order: a scene the
// running engine loaded may be answered after a restart set from another thread
// and before the main thread ran the stop. That scene is the stopped run's: the
// new run takes no camera data until its own scene loaded.
TEST(ExtensionEndToEndTest, ASceneLoadedBeforeTheQueuedStopRanIsNotTheNewRuns)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        InitializeFromThisThread(host);
        const auto cameraFramesTaken = [&host] {
            VistrelEngine::sharedInstance()->delegate()->onValueChange("VistrelCapbility", PlistValue(int(VistrelIOS::kNeedsCameraPlanes)));
            const int before = ScriptedProductLogic::planesTaken.load() + ScriptedProductLogic::planesReplaced.load();
            const rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(CameraFrame(16, 8)));
            rtckit::RefPtr<rtckit::VideoFrameObject> output;
            host.filter()->adaptVideoFrame(input, output);
            RunQueuedOnMainOrFinish();
            return ScriptedProductLogic::planesTaken.load() + ScriptedProductLogic::planesReplaced.load() - before;
        };
        std::thread([&host] {
            host.setProperty("destroy", "{}");
            host.setProperty("initialize", "{}");
        }).join();
        ReceiveMessageFromManaged("loadSceneResp", "{}");
        std::string trace = "started again:" + std::to_string(Pump([&] { return CountEvents(host, "initializeFinish") == 2; }));
        trace += " taken before its scene:" + std::to_string(cameraFramesTaken());
        ReceiveMessageFromManaged("loadSceneResp", "{}");
        trace += " taken once it loaded:" + std::to_string(cameraFramesTaken());
        Finish(trace, "started again:1 taken before its scene:0 taken once it loaded:1");
    });
}

// A filter that goes while its restart waits for the stopped run's end stops
// nothing more: that run is already ending, and the start it held never began,
// so the engine is not paused and resumed again inside its unload.
TEST(ExtensionEndToEndTest, AFilterThatGoesWhileItsRestartWaitsStopsTheEngineOnce)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        InitializeFromThisThread(host);
        const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
        std::mutex logMutex;
        int stops = 0;
        NSLogSetCapture([&](const std::string& line) {
            const std::lock_guard lock(logMutex);
            if (line.find("zeroza destroy !!") != std::string::npos)
                ++stops;
        });
        host.setProperty("destroy", "{}");
        host.setProperty("initialize", "{}");
        std::string trace = "still unloading:" + std::to_string(running());
        if (!host.createFilter("vistrel"))
            Finish("no second filter", "");
        tevl_mpq_drain(tevl_mpq_main());
        trace += " stopped:" + std::to_string(Pump([&] { return !running(); }));
        NSLogSetCapture(nullptr);
        trace += " stops made:" + std::to_string(stops);
        Finish(trace, "still unloading:1 stopped:1 stops made:1");
    });
}

// A host that sets "destroy" again while the run its first one stopped still
// unloads, also with a restart between, stops the engine once: a second stop
// would pause and resume the scripts inside the unload and ask for it again.
TEST(ExtensionEndToEndTest, ADestroySetWhileTheStoppedRunUnloadsStopsNothingMore)
{
    for (const bool restartBetween : {false, true})
    {
        SCOPED_TRACE(restartBetween ? "a restart between the two" : "two destroys");
        InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
            alarm(120);
            InitializeFromThisThread(host);
            const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
            const LogLines stops("zeroza destroy !!");
            host.setProperty("destroy", "{}");
            std::string trace = "still unloading:" + std::to_string(running());
            if (restartBetween)
                host.setProperty("initialize", "{}");
            host.setProperty("destroy", "{}");
            trace += " stopped:" + std::to_string(Pump([&] { return !running(); }));
            RunQueuedOnMainOrFinish();
            trace += " running after:" + std::to_string(running());
            trace += " stops made:" + std::to_string(stops.count());
            Finish(trace, "still unloading:1 stopped:1 running after:0 stops made:1");
        });
    }
}

// A filter that goes before the main thread ran a "destroy" set off it still
// stops the engine, but only once: the stop its first "destroy" made, one
// queued before, or the one its going makes for a restart it asked since, is
// that run's end, and a second stop would pause and resume the scripts inside
// the unload and ask for it again.
TEST(ExtensionEndToEndTest, AFilterThatGoesBeforeItsStopRanStopsTheEngineOnce)
{
    const struct
    {
        const char* asked;
        std::function<void(rtckit::RtcKitHost&)> ask;
    } cases[] = {
        {"a destroy on the main thread, then one off it",
         [](rtckit::RtcKitHost& host) {
             host.setProperty("destroy", "{}");
             SetOffTheMainThread(host, "destroy");
         }},
        {"two destroys off it",
         [](rtckit::RtcKitHost& host) {
             SetOffTheMainThread(host, "destroy");
             SetOffTheMainThread(host, "destroy");
         }},
        {"a destroy and a restart off it",
         [](rtckit::RtcKitHost& host) {
             SetOffTheMainThread(host, "destroy");
             SetOffTheMainThread(host, "initialize");
         }},
    };
    for (const auto& [asked, ask] : cases)
    {
        SCOPED_TRACE(asked);
        InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
            alarm(120);
            InitializeFromThisThread(host);
            const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
            const LogLines stops("zeroza destroy !!");
            ask(host);
            if (!host.createFilter("vistrel"))
                Finish("no second filter", "");
            tevl_mpq_drain(tevl_mpq_main());
            std::string trace = "stopped:" + std::to_string(Pump([&] { return !running(); }));
            RunQueuedOnMainOrFinish();
            trace += " stops made:" + std::to_string(stops.count());
            Finish(trace, "stopped:1 stops made:1");
        });
    }
}

// An error the stopped run reports while the restart waits for its end is not
// the new run's: the kit is not told it, while one after the start is told.
TEST(ExtensionEndToEndTest, AnErrorOfTheRunARestartReplacesDoesNotReachTheKit)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        InitializeFromThisThread(host);
        const auto heard = [&host](const std::string& text) {
            const std::vector<rtckit::RecordedEvent> events = host.events();
            return std::count_if(events.begin(), events.end(), [&](const rtckit::RecordedEvent& event) {
                return event.key == "vistrel" && event.value.find(text) != std::string::npos;
            });
        };
        host.setProperty("destroy", "{}");
        host.setProperty("initialize", "{}");
        std::string trace = "still unloading:" + std::to_string(VistrelEngine::sharedInstance()->zerozaIsInitialized());
        ReceiveErrorFromManaged("error of the stopped run");
        trace += " started again:" + std::to_string(Pump([&] { return CountEvents(host, "initializeFinish") == 2; }));
        ReceiveErrorFromManaged("error of the new run");
        tevl_mpq_drain(tevl_mpq_main());
        trace += " stopped run's errors heard:" + std::to_string(heard("error of the stopped run"));
        trace += " new run's errors heard:" + std::to_string(heard("error of the new run"));
        Finish(trace, "still unloading:1 started again:1 stopped run's errors heard:0 new run's errors heard:1");
    });
}

// A "destroy" set off the main thread stops the engine even when the filter
// goes before the main thread ran the stop.
TEST(ExtensionEndToEndTest, AStopSetOffTheMainThreadOutlivesTheFilter)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        alarm(120);
        InitializeFromThisThread(host);
        const auto running = [] { return VistrelEngine::sharedInstance()->zerozaIsInitialized(); };
        std::thread([&host] { host.setProperty("destroy", "{}"); }).join();
        if (!host.createFilter("vistrel"))
            Finish("no second filter", "");
        tevl_mpq_drain(tevl_mpq_main());
        Finish("stopped:" + std::to_string(Pump([&] { return !running(); })), "stopped:1");
    });
}

// The answer to "createSceneView" is a pointer's text, up to 19 bytes with its
// zero: a buffer that cannot hold any such text is refused before a view is
// made, so the main rendering view keeps its frame.
TEST(ExtensionEndToEndTest, ASceneViewQueryWithoutRoomForTheAnswerChangesNoView)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        InitializeFromThisThread(host);
        const CGSize before = GetMainRenderingView()->frame().size;
        std::string trace;
        for (const size_t size : {size_t(4), size_t(18), size_t(19)})
        {
            char text[32] = "untouched";
            const int32_t result = host.getProperty("createSceneView", text, size);
            const CGSize now = GetMainRenderingView()->frame().size;
            trace += std::to_string(size) + ":" + std::to_string(result) + (now == before ? " kept " : " resized ");
            if (result != 0 && std::string(text) != "untouched")
                trace += "(written) ";
        }
        Finish(trace, "4:2 kept 18:2 kept 19:0 resized ");
    });
}

// A query off the main thread that gave up waiting for it answered no view: the
// main thread coming to the request later makes none, so the main rendering view
// keeps its frame, and the next query is answered with a view.
TEST(ExtensionEndToEndTest, ASceneViewQueryThatGaveUpWaitingChangesNoView)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        InitializeFromThisThread(host);
        const CGSize before = GetMainRenderingView()->frame().size;
        VistrelIOS::SetSceneViewWait(50 * NSEC_PER_MSEC);
        char text[32] = "untouched";
        int32_t result = -1;
        // The main thread runs no queue while it joins the asking thread.
        std::thread([&] { result = host.getProperty("createSceneView", text, sizeof text); }).join();
        RunQueuedOnMainOrFinish();
        std::string trace = "late:" + std::to_string(result) + (GetMainRenderingView()->frame().size == before ? " kept" : " resized");
        if (std::string(text) != "untouched")
            trace += " (written)";
        trace += " again:" + std::to_string(host.getProperty("createSceneView", text, sizeof text));
        Finish(trace, "late:1 kept again:0");
    });
}

// The main thread came to the request, and was still making the view (held up in
// a log line the making writes) as the query gave up and answered no view: the
// main rendering view keeps its frame, as when the main thread never came.
TEST(ExtensionEndToEndTest, ASceneViewQueryGivingUpWhileItsViewIsMadeChangesNoView)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        InitializeFromThisThread(host);
        const CGSize before = GetMainRenderingView()->frame().size;
        // Long enough for the main thread to come to the request first.
        VistrelIOS::SetSceneViewWait(3 * NSEC_PER_SEC);
        static std::atomic<bool> s_Answered{false};
        static std::atomic<bool> s_Making{false};
        NSLogSetCapture([](const std::string& line) {
            if (line.find("isMainThread") == std::string::npos)
                return;
            s_Making = true;
            for (int i = 0; i < 2000 && !s_Answered; ++i)
                usleep(10000);
        });
        char text[32] = "untouched";
        std::atomic<int32_t> result{-1};
        std::thread asking([&] {
            result = host.getProperty("createSceneView", text, sizeof text);
            s_Answered = true;
        });
        Pump([] { return s_Answered.load(); }, std::chrono::seconds(30));
        asking.join();
        NSLogSetCapture([](const std::string&) {});
        RunQueuedOnMainOrFinish();
        std::string trace = "making:" + std::to_string(s_Making.load()) + " late:" + std::to_string(result.load()) +
                            (GetMainRenderingView()->frame().size == before ? " kept" : " resized");
        Finish(trace, "making:1 late:1 kept");
    });
}

// Every answered query names the same main view; the bridge keeps it once, so
// its hold on the view does not grow with the number of queries.
TEST(ExtensionEndToEndTest, RepeatedSceneViewQueriesHoldTheMainViewOnce)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        InitializeFromThisThread(host);
        std::string trace;
        long firstHolds = 0;
        for (int query = 0; query < 4; ++query)
        {
            char text[32] = "";
            if (host.getProperty("createSceneView", text, sizeof text) != 0)
                Finish("query " + std::to_string(query) + " refused", "");
            const long holds = GetMainRenderingView().use_count();
            if (query == 0)
                firstHolds = holds;
            trace += std::to_string(holds - firstHolds) + " ";
        }
        Finish(trace, "0 0 0 0 ");
    });
}

// The query asks the engine the bridge started, not whatever facade is shared
// now: once the shared one was dropped, a fresh facade without the player
// answered no view.
TEST(ExtensionEndToEndTest, ASceneViewQueryAsksTheEngineTheFilterStarted)
{
    InAChildWithTheFilter([&](rtckit::RtcKitHost& host) {
        InitializeFromThisThread(host);
        char before[32] = "";
        std::string trace = "before:" + std::to_string(host.getProperty("createSceneView", before, sizeof before));
        VistrelEngine::destroySharedInstance();
        char after[32] = "";
        trace += " after:" + std::to_string(host.getProperty("createSceneView", after, sizeof after));
        trace += std::string(before) == after ? " same view" : " another view";
        Finish(trace, "before:0 after:0 same view");
    });
}

// In a child: the engine started in the threaded graphics mode, camera frames
// flowing from the call kit's video thread and the material loaded into a host
// view, until five rendered frames came back; the child ends at a failed step.
class PresentingCall
{
public:
    PresentingCall()
    {
        std::ofstream(PrepareEmbeddedProcess() + "/Data/boot.config") << "force-gfx-mt=1\n";
        ScriptedProductLogic::install();
        LoadTheFilter(host);
        std::thread([&] { host.setProperty("initialize", "{}"); }).join();
        if (!Pump([&] { return HasEvent(host, "initializeFinish"); }))
            Finish("no initializeFinish", "");
        rtckit::VideoRun run;
        run.frames = 100000;
        run.fps = 60;
        run.source = [this](int32_t index) {
            return stopped_.load() ? nullptr : rtckit::SyntheticI420Frame(kWidth, kHeight, index);
        };
        run.sink = [this](int32_t, const rtckit::VideoFrame& frame) {
            const auto i420 = frame.buffer->toI420();
            if (i420->dataY()[1] != uint8_t(i420->dataY()[0] + 1))  // not the camera's gradient
                rendered_.fetch_add(1);
        };
        host.startVideo(std::move(run));
        std::thread([&] { host.setProperty("loadMaterial", LoadMaterialRequest(MaterialFolder(), hostView_->handle())); }).join();
        if (!Pump([&] { return rendered() >= 5; }, std::chrono::seconds(90)))
            Finish("no rendered frames", "");
    }

    int rendered() const { return rendered_.load(); }

    void stopVideo()
    {
        stopped_ = true;
        host.waitVideo();
    }

private:
    // Declared before the host, so they outlive the video run it ends.
    const std::shared_ptr<ZerozaView> hostView_ = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
    std::atomic<bool> stopped_{false};
    std::atomic<int> rendered_{0};

public:
    rtckit::RtcKitHost host;
};

// "destroy" set on the main thread while the render thread hands rendered
// frames to the bridge: the facade asks at once for the video view's removal,
// and the answer comes back through the bridge before the call returns. A
// deadlock ends the child with SIGALRM.
TEST(ExtensionEndToEndTest, DestroyOnTheMainThreadWhileTheRenderThreadPresentsFrames)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PresentingCall call;
            rtckit::RtcKitHost& host = call.host;
            alarm(120);
            std::string trace = "destroy:" + std::to_string(host.setProperty("destroy", "{}"));
            trace += " unloaded:" + std::to_string(Pump([&] { return HasEvent(host, "uninitializeFinish"); }));
            call.stopVideo();
            Finish(trace, "destroy:0 unloaded:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// Host views added and removed by properties set on the main thread while the
// render thread hands rendered frames to the bridge: adding a view rebuilds its
// surface, which waits for the render thread. A deadlock ends the child with SIGALRM.
TEST(ExtensionEndToEndTest, ViewsAddedOnTheMainThreadWhileTheRenderThreadPresentsFrames)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PresentingCall call;
            rtckit::RtcKitHost& host = call.host;
            alarm(120);
            int added = 0;
            for (int round = 0; round < 20; ++round)
            {
                const auto view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
                const std::string message = "{\"view\": \"" + std::to_string(view->handle()) + "\"}";
                host.setProperty("addSceneView", message);
                const int before = call.rendered();
                Pump([&] { return call.rendered() > before + 1; }, std::chrono::seconds(10));
                host.setProperty("removeSceneView", message);
                ++added;
            }
            std::string trace = "added:" + std::to_string(added);
            call.stopVideo();
            Finish(trace, "added:20");
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace
