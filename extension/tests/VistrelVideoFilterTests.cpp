#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <future>
#include <string>
#include <utility>
#include <vector>
#include <atomic>
#include <thread>

#include "api/VistrelEngine.h"
#include "extension/CountedObject.h"
#include "extension/filter/VistrelProvider.h"
#include "extension/filter/VistrelVideoFilter.h"
#include "extension/scripted/ScriptedProductLogic.h"
#include "extension/tests/BridgeHarness.h"
#include "extension/tests/RecordingKit.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/tests/TempFolder.h"
#include "sdk/kits/rtckit/RtcKitHost.h"
#include "sdk/kits/tevl/tevl.h"

namespace
{
void WriteMaterial(const TempFolder& folder, const std::string& text)
{
    std::FILE* file = std::fopen(folder.path("material.json").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Lines the engine logs while this lives: it names each view it is asked to
// add ("viewPtr =...") and each property it is set ("setProperty key =...,").
class EngineLog
{
public:
    EngineLog() : m_Previous(NSLogSetCapture([this](const std::string& line) { m_Lines.push_back(line); })) {}
    ~EngineLog() { NSLogSetCapture(m_Previous); }

    // A view's line ends with its name.
    std::vector<std::string> viewsAdded() const { return fields("viewPtr =", '\0'); }
    std::vector<std::string> propertiesSet() const { return fields("setProperty key =", ','); }

private:
    std::vector<std::string> fields(const std::string& prefix, char end) const
    {
        std::vector<std::string> found;
        for (const std::string& line : m_Lines)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line.substr(prefix.size(), line.find(end) - prefix.size()));
        return found;
    }

    std::vector<std::string> m_Lines;
    NSLogCapture m_Previous;
};

long Occurrences(const std::vector<std::string>& texts, const char* text)
{
    return std::count(texts.begin(), texts.end(), text);
}

class VistrelVideoFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rtckit::RefPtr<rtckit::ExtensionProvider> provider(new VistrelProvider);
        filter = provider->createVideoFilter("vistrel");
        ASSERT_TRUE(filter);
        filter->start(rtckit::RefPtr<rtckit::ExtensionControl>(&control));
    }

    void TearDown() override
    {
        filter.reset();
        tevl_mpq_drain(tevl_mpq_main());
        VistrelEngine::destroySharedInstance();
    }

    int32_t setProperty(const std::string& key, const std::string& value) { return filter->setProperty(key.c_str(), value.c_str(), value.size()); }

    // "initialize" from an SDK thread: the facade's start waits on the main queue, the bridge becomes its delegate.
    VistrelEngineDelegate& initializeEngine()
    {
        std::thread([this] { setProperty("initialize", "{}"); }).join();
        return *VistrelEngine::sharedInstance()->delegate();
    }

    // The filter on and the engine started and ready.
    VistrelEngineDelegate& startEnabledEngine()
    {
        filter->setEnabled(true);
        VistrelEngineDelegate& engine = initializeEngine();
        engine.onReceiveMessage("initializeFinish", "{}");
        return engine;
    }

    int32_t adapt(rtckit::RefPtr<rtckit::VideoFrameObject>& output)
    {
        const rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(CameraFrame(16, 8)));
        return filter->adaptVideoFrame(input, output);
    }

    int count(const std::string& key) const
    {
        return int(std::count_if(control.events.begin(), control.events.end(), [&](const auto& event) { return event.first == key; }));
    }

    void loadMaterial(const TempFolder& folder, const char* view)
    {
        setProperty("loadMaterial", R"({"path":")" + folder.path() + R"(","view":")" + view + "\"}");
    }

    RecordingControl control;
    rtckit::RefPtr<rtckit::VideoFilter> filter;
};

TEST_F(VistrelVideoFilterTest, AFilterAdaptsFramesOnlyWhileEnabled)
{
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    EXPECT_EQ(adapt(output), 1);
    EXPECT_FALSE(output) << "the output slot is left as it was";
    filter->setEnabled(true);
    EXPECT_EQ(adapt(output), 0);
    EXPECT_TRUE(output);

    struct Case
    {
        const char* value;
        bool enabled;
    } cases[] = {
        {R"({"force_disable":true})", false}, {R"({"force_disable":1})", true}, {R"({"force_disable":"yes"})", true},
        {R"({"force_disable":true})", false}, {R"({"other":1})", false},        {"{", false},
        {R"({"force_disable":false})", true},
    };
    for (const Case& entry : cases)
    {
        EXPECT_EQ(setProperty("vistrel_force_param", entry.value), 0);
        EXPECT_EQ(static_cast<VistrelVideoFilter*>(filter.get())->enabled(), entry.enabled) << entry.value;
    }
    EXPECT_EQ(filter->setProperty("", "{}", 2), -1);
    EXPECT_EQ(filter->setProperty(nullptr, "{}", 2), -1);
    EXPECT_EQ(filter->setProperty("key", nullptr, 0), -1);
}

// A filter forced off hears nothing of the engine; forced on again it must hear
// it again, or the kit learns no event and a material's views are never configured.
TEST_F(VistrelVideoFilterTest, AFilterForcedOffAndOnAgainHearsTheEngineAgain)
{
    VistrelEngineDelegate& engine = startEnabledEngine();
    setProperty("vistrel_force_param", R"({"force_disable":true})");
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 0) << "forced off";
    setProperty("vistrel_force_param", R"({"force_disable":false})");
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 1) << "forced on again";
    setProperty("vistrel_force_param", R"({"force_disable":false})");
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 2) << "told once however often it is forced on";
}

// The kit may switch a filter the host forced off on again itself: enabled, it
// adapts frames again and must hear the engine too, once however often it is switched on.
TEST_F(VistrelVideoFilterTest, AFilterForcedOffThatTheKitSwitchesOnHearsTheEngineAgain)
{
    VistrelEngineDelegate& engine = startEnabledEngine();
    setProperty("vistrel_force_param", R"({"force_disable":true})");
    filter->setEnabled(true);
    filter->setEnabled(true);
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 1);
    filter->setEnabled(false);
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 2) << "switched off by the kit, the filter still hears the engine";
}

// The kit may switch the filter on from its own thread while the host's force
// off is being handled: switched on last, the filter must hear the engine too,
// or it adapts frames while the kit learns no event and views stay unconfigured.
TEST_F(VistrelVideoFilterTest, AFilterTheKitSwitchesOnWhileTheHostForcesItOffHearsTheEngine)
{
    VistrelEngineDelegate& engine = startEnabledEngine();
    control.onPrint = [this](const char* line) {
        if (std::strstr(line, "force_disable") != nullptr)
            std::thread([this] { filter->setEnabled(true); }).join();
    };
    setProperty("vistrel_force_param", R"({"force_disable":true})");
    control.onPrint = nullptr;
    ASSERT_TRUE(static_cast<VistrelVideoFilter*>(filter.get())->enabled()) << "the kit switched it on last";
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 1);
}

// The kit's switch-on from its own thread, made as the host's force off detached
// the filter: it has a moment to finish inside the force off, unless shut out until after it.
rtckit::VideoFilter* s_FilterToSwitchOn = nullptr;
std::thread s_KitThread;

void SwitchOnFromTheKitsThread()
{
    rtckit::VideoFilter* const filter = std::exchange(s_FilterToSwitchOn, nullptr);
    if (filter == nullptr)
        return;
    const auto switched = std::make_shared<std::promise<void>>();
    const std::future<void> done = switched->get_future();
    s_KitThread = std::thread([filter, switched] {
        filter->setEnabled(true);
        switched->set_value();
    });
    done.wait_for(std::chrono::milliseconds(500));
}

// However the kit's switch-on crosses the host's force off, the filter must
// hear the engine exactly while it is on: off but listening, it tells the kit
// of a run whose frames it no longer adapts.
TEST_F(VistrelVideoFilterTest, AFilterSwitchedOnAsTheHostsForceOffDetachesItHearsTheEngineExactlyWhileOn)
{
    VistrelEngineDelegate& engine = startEnabledEngine();
    s_FilterToSwitchOn = filter.get();
    VistrelVideoFilter::SetDetachedHook(SwitchOnFromTheKitsThread);
    setProperty("vistrel_force_param", R"({"force_disable":true})");
    VistrelVideoFilter::SetDetachedHook(nullptr);
    ASSERT_TRUE(s_KitThread.joinable()) << "the kit switched it on";
    s_KitThread.join();
    const bool on = static_cast<VistrelVideoFilter*>(filter.get())->enabled();
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), on ? 1 : 0) << (on ? "switched on" : "switched off");
}

// The kit switches a filter on and off from its own threads while the video
// thread adapts frames; a frame sees the filter either on or off.
TEST_F(VistrelVideoFilterTest, SwitchingTheFilterWhileFramesArriveAnswersOnOrOff)
{
    std::atomic<bool> adapting{true};
    std::thread video([&] {
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        for (int frame = 0; frame < 200; ++frame)
            EXPECT_NE(adapt(output), 2);
        adapting = false;
    });
    for (bool on = true; adapting.load(); on = !on)
        filter->setEnabled(on);
    video.join();
}

// The kit may start a filter again, with another control, while the video
// thread adapts frames: every frame reports its cost to one of the two.
TEST_F(VistrelVideoFilterTest, StartingTheFilterWhileFramesArriveReportsEachFrameToOneControl)
{
    filter->setEnabled(true);
    RecordingControl other;
    std::atomic<bool> adapting{true};
    std::thread video([&] {
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        for (int frame = 0; frame < 200; ++frame)
            EXPECT_EQ(adapt(output), 0);
        adapting = false;
    });
    for (int turn = 0; adapting.load(); ++turn)
        filter->start(rtckit::RefPtr<rtckit::ExtensionControl>(turn % 2 == 0 ? &other : &control));
    video.join();
    filter->start(rtckit::RefPtr<rtckit::ExtensionControl>(&control));  // `other` goes first
    EXPECT_EQ(control.counters.size() + other.counters.size(), 200u);
}

// A clock that stands still: every frame costs nothing, however loaded the machine.
int64_t StoppedClock()
{
    return 0;
}

TEST_F(VistrelVideoFilterTest, RenderedFramesReportTheAverageCostEveryFrameAndLogItEvery300)
{
    filter->setEnabled(true);
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    VistrelVideoFilter::SetClock(StoppedClock);
    for (int i = 0; i < 300; ++i)
        adapt(output);
    VistrelVideoFilter::SetClock(nullptr);
    EXPECT_EQ(control.counters.size(), 300u) << "counter 962 only: no GPU frame time yet";
    EXPECT_TRUE(std::all_of(control.counters.begin(), control.counters.end(), [](const auto& c) { return c.first == 962; }));
    const auto averages = std::count_if(control.logs.begin(), control.logs.end(),
                                        [](const std::string& line) { return line.find("avg cost") != std::string::npos; });
    EXPECT_EQ(averages, 1);
    EXPECT_NE(std::find(control.logs.begin(), control.logs.end(), "[vistrel] :adaptVideoFrame avg cost: 0.0 interval: 300"), control.logs.end());
}

// The filter times frames by the wall clock, which the system may set back
// while a frame renders: such a frame counts as free, never as a negative cost.
// Set forward (a device whose clock starts at 1970 and then syncs), the cost is
// real to the filter, but the average it reports holds at the counter's top.
std::vector<int64_t> s_ClockReadings;
size_t s_ClockRead = 0;

int64_t ScriptedClock()
{
    return s_ClockRead < s_ClockReadings.size() ? s_ClockReadings[s_ClockRead++] : s_ClockReadings.back();
}

TEST_F(VistrelVideoFilterTest, AClockSetBackCountsAsNoCostAndOneSetFarForwardHoldsTheAverageInRange)
{
    const struct
    {
        const char* name;
        std::vector<int64_t> readings;  // start and end of each frame
        std::vector<int32_t> averages;  // counter 962 after each frame
    } cases[] = {
        {"forward", {1000, 1010, 2000, 2020}, {10, 15}},
        {"set back an hour", {3600000, 4, 10, 30}, {0, 10}},
        {"set back a little", {500, 499, 600, 606}, {0, 3}},
        {"set forward decades", {0, 1700000000000, 1700000000000, 1700000000010}, {INT32_MAX, INT32_MAX}},
        {"set forward a month", {0, 2600000000, 2600000000, 2600000000}, {INT32_MAX, 1300000000}},
    };
    for (const auto& entry : cases)
    {
        // A fresh filter: the average runs over its whole life so far.
        rtckit::RefPtr<rtckit::ExtensionProvider> provider(new VistrelProvider);
        rtckit::RefPtr<rtckit::VideoFilter> timed = provider->createVideoFilter("vistrel");
        RecordingControl timedControl;
        timed->start(rtckit::RefPtr<rtckit::ExtensionControl>(&timedControl));
        timed->setEnabled(true);
        s_ClockReadings = entry.readings;
        s_ClockRead = 0;
        VistrelVideoFilter::SetClock(ScriptedClock);
        for (size_t frame = 0; frame < entry.averages.size(); ++frame)
        {
            const rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(CameraFrame(16, 8)));
            rtckit::RefPtr<rtckit::VideoFrameObject> output;
            ASSERT_EQ(timed->adaptVideoFrame(input, output), 0);
            ASSERT_EQ(timedControl.counters.size(), frame + 1) << entry.name;
            EXPECT_EQ(timedControl.counters.back(), (std::pair<int32_t, int32_t>{962, entry.averages[frame]})) << entry.name << ", frame " << frame;
        }
        VistrelVideoFilter::SetClock(nullptr);
        timed.reset();
        provider.reset();
        tevl_mpq_drain(tevl_mpq_main());
    }
}

TEST_F(VistrelVideoFilterTest, EngineEventsReachTheKitAtOnceAndTheControllerAtTheNextFrame)
{
    filter->setEnabled(true);
    VistrelEngineDelegate& engine = initializeEngine();
    engine.onReceiveMessage("RendersTimerResp", R"({"gpuFrameTime":12,"cpuFrameTime":3})");
    engine.onReceiveMessage("loadSceneResp", "{}");
    EXPECT_EQ(count("loadSceneResp"), 1);
    EXPECT_EQ(count("materialLoaded"), 0) << "waits for the video thread";
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    EXPECT_EQ(count("materialLoaded"), 1);
    EXPECT_EQ(control.counters.back(), (std::pair<int32_t, int32_t>{1110, 12}));

    engine.onReceiveMessage("unloadSceneResp", "{}");
    std::thread([this] { setProperty("destroy", "{}"); }).join();
    adapt(output);
    EXPECT_EQ(count("materialUnLoaded"), 0) << "\"destroy\" discards queued events";

    engine.onErrorMessage("boom");
    EXPECT_EQ(control.events.back(), (std::pair<std::string, std::string>{"vistrel", R"({"code":-1,"message":"boom"})"}));

    setProperty("vistrel_force_param", R"({"force_disable":true})");
    engine.onReceiveMessage("zerozaLoadFinish", "{}");
    EXPECT_EQ(count("zerozaLoadFinish"), 0) << "a force-disabled filter hears no more";
}

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// While the kit sends no frame the engine goes on talking (timers, values):
// what waits for the next frame must not grow with that, and the answers the
// controller acts on must still reach it then.
TEST_F(VistrelVideoFilterTest, EngineMessagesWhileNoFrameComesKeepOnlyTheControllersAnswers)
{
    if (__sanitizer_get_current_allocated_bytes == nullptr)
        GTEST_SKIP() << "needs the address sanitizer's allocation count";
    // The recording kit would keep every event itself.
    control.onPost = [this](const char*, const char*) {
        const std::lock_guard lock(control.mutex);
        control.events.clear();
        control.logs.clear();
    };
    filter->setEnabled(true);
    VistrelEngineDelegate& engine = initializeEngine();
    const std::string message = R"({"padding":")" + std::string(4096, 'x') + "\"}";
    engine.onReceiveMessage("AvatarDressInfo", message);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < 2000; ++i)
        engine.onReceiveMessage("AvatarDressInfo", message);
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LT(after, before + (1u << 20)) << after - before << " bytes held for the next frame";

    control.onPost = nullptr;
    engine.onReceiveMessage("loadSceneResp", "{}");
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    EXPECT_EQ(count("materialLoaded"), 1);
}

// A kit may answer what the filter posts by calling the filter back before
// postEvent returns. Each engine report that the filter posts, answered by each
// call that takes the filter's own locks, must complete; a deadlock ends the
// child with SIGALRM, naming the case last started.
TEST_F(VistrelVideoFilterTest, AKitCallingTheFilterBackFromAPostedEventDoesNotDeadlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto answerEveryReport = [this] {
            alarm(30);
            filter->setEnabled(true);
            VistrelEngineDelegate& engine = initializeEngine();
            const struct
            {
                const char* name;
                std::function<void(VistrelEngineDelegate&)> report;
            } reports[] = {
                {"event", [](VistrelEngineDelegate& e) { e.onReceiveMessage("loadSceneResp", "{}"); }},
                {"error", [](VistrelEngineDelegate& e) { e.onErrorMessage("boom"); }},
            };
            const struct
            {
                const char* name;
                std::function<void(rtckit::VideoFilter&, RecordingControl&)> answer;
            } answers[] = {
                {"force param", [](rtckit::VideoFilter& f, RecordingControl&) {
                     const char value[] = R"({"force_disable":false})";
                     f.setProperty("vistrel_force_param", value, std::strlen(value));
                 }},
                {"destroy", [](rtckit::VideoFilter& f, RecordingControl&) { f.setProperty("destroy", "{}", 2); }},
                {"start", [](rtckit::VideoFilter& f, RecordingControl& c) { f.start(rtckit::RefPtr<rtckit::ExtensionControl>(&c)); }},
            };
            int answered = 0;
            for (const auto& report : reports)
                for (const auto& answer : answers)
                {
                    std::fprintf(stderr, "%s answered by %s\n", report.name, answer.name);
                    bool once = true;
                    control.onPost = [&](const char*, const char*) {
                        if (std::exchange(once, false))
                        {
                            answer.answer(*filter, control);
                            ++answered;
                        }
                    };
                    report.report(engine);
                    control.onPost = nullptr;
                }
            std::fprintf(stderr, "answered %d\n", answered);
            std::_Exit(answered == 6 ? 0 : 1);
    };
    EXPECT_EXIT(answerEveryReport(), ::testing::ExitedWithCode(0), "answered 6");
}

// The kit reads the buffer of a query answered 0: a query the bridge could not
// answer, or refused, must not say 0.
TEST_F(VistrelVideoFilterTest, AQueryAnswersZeroOnlyWhenItWroteTheAnswer)
{
    int32_t cost = -7;
    char text[32] = {};
    const struct
    {
        const char* key;
        void* buffer;
        size_t size;
        int32_t result;
    } cases[] = {
        {"GPURenderFrameTime", &cost, sizeof cost, 1},  // no frame time reported yet
        {"GPURenderFrameTime", &cost, 2, 2},            // no room for it
        {"GPURenderFrameTime", nullptr, sizeof cost, 2},
        {"", &cost, sizeof cost, 2},
        {nullptr, &cost, sizeof cost, 2},
        {"createSceneView", text, sizeof text, 1},  // no player, no view
        {"vistrel_param", &cost, sizeof cost, 2},   // a key nothing answers
    };
    for (const auto& entry : cases)
        EXPECT_EQ(filter->getProperty(entry.key, entry.buffer, entry.size), entry.result)
            << (entry.key != nullptr ? entry.key : "no key") << ", " << entry.size << " bytes";
    EXPECT_EQ(cost, -7);
    EXPECT_STREQ(text, "");

    filter->setEnabled(true);
    initializeEngine().onReceiveMessage("RendersTimerResp", R"({"gpuFrameTime":12,"cpuFrameTime":3})");
    EXPECT_EQ(filter->getProperty("GPURenderFrameTime", &cost, sizeof cost), 0);
    EXPECT_EQ(cost, 12);
}

TEST_F(VistrelVideoFilterTest, MaterialPropertiesNeedBothMembersAndReadTheViewAsDecimal)
{
    startEnabledEngine();
    const auto failures = [this] {
        return std::count_if(control.logs.begin(), control.logs.end(),
                             [](const std::string& line) { return line.find("failed in find config file: material.json") != std::string::npos; });
    };
    setProperty("loadMaterial", R"({"path":"/nonexistent"})");
    EXPECT_EQ(failures(), 0) << "no view: nothing happens";
    setProperty("loadMaterial", R"({"path":"/nonexistent","view":"abc"})");
    EXPECT_EQ(failures(), 1);
    setProperty("unloadMaterial", R"({"path":"/nonexistent"})");
    EXPECT_NE(std::find(control.logs.begin(), control.logs.end(),
                        "[vistrel] :onEvent: key:unloadMaterialAtPath, message:receive unexpected path: /nonexistent/ current base path: "),
              control.logs.end());
}

// What the engine says and the paths the host gives reach the kit's log one
// line each, their control characters escaped; the kit's events keep them as they are.
TEST_F(VistrelVideoFilterTest, EngineTextsAndHostPathsCannotForgeKitLogLines)
{
    VistrelEngineDelegate& engine = startEnabledEngine();
    control.logs.clear();
    engine.onReceiveMessage("said\nFORGED", "a\r\nb");
    engine.onErrorMessage("boom\nFORGED");
    setProperty("unloadMaterial", R"({"path":"/nonexistent\nFORGED"})");
    EXPECT_NE(std::find(control.events.begin(), control.events.end(), std::pair<std::string, std::string>{"said\nFORGED", "a\r\nb"}),
              control.events.end());
    const std::vector<std::string> expected = {
        "[vistrel] :onEvent: key:said\\nFORGED, message:a\\r\\nb",
        "[vistrel] :onFatalError: err_code:-1, message:boom\\nFORGED",
        "[vistrel] :onEvent: key:unloadMaterialAtPath, message:receive unexpected path: /nonexistent\\nFORGED/ current base path: ",
    };
    for (const std::string& line : expected)
    {
        EXPECT_NE(std::find(control.logs.begin(), control.logs.end(), line), control.logs.end()) << line;
    }
    for (const std::string& line : control.logs)
    {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
}

// The host names the view as text: a number with more around it is damaged and
// must not load the material into the view its digits name.
TEST_F(VistrelVideoFilterTest, AMaterialsViewTextWithMoreThanItsNumberNamesNoView)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    const struct
    {
        const char* view;
        bool asked;
    } cases[] = {{"12", true}, {"+12", true}, {"12abc", false}, {" 12", false}, {"12 ", false}, {"1 2", false}, {"+-12", false}};
    for (const auto& entry : cases)
    {
        const EngineLog log;
        VistrelEngineDelegate& engine = startEnabledEngine();
        loadMaterial(temporary, entry.view);
        engine.onReceiveMessage("loadSceneResp", "{}");
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        adapt(output);
        EXPECT_EQ(log.viewsAdded(), entry.asked ? std::vector<std::string>{"12"} : std::vector<std::string>{}) << '"' << entry.view << '"';
        TearDown();
        SetUp();
    }
}

// A run stopped while a material's views wait never answers for them, and a
// load between the stop and the next start finds no engine: either way the
// next material's views must wait for the next run's scene, not behind them.
class DestroyAroundALoadTest : public VistrelVideoFilterTest
{
protected:
    // How often the engine is asked to add the view of a material loaded after the restart.
    long timesTheNextViewIsAsked(bool loadBeforeTheDestroy)
    {
        const TempFolder temporary;
        WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
        const EngineLog log;
        VistrelEngineDelegate& engine = startEnabledEngine();
        if (loadBeforeTheDestroy)
            loadMaterial(temporary, "11");
        std::thread([this] { setProperty("destroy", "{}"); }).join();
        if (!loadBeforeTheDestroy)
            loadMaterial(temporary, "11");
        EXPECT_TRUE(RunQueuedOnMain());
        initializeEngine();
        engine.onReceiveMessage("initializeFinish", "{}");
        loadMaterial(temporary, "22");
        engine.onReceiveMessage("loadSceneResp", "{}");
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        adapt(output);
        return Occurrences(log.viewsAdded(), "22");
    }
};

TEST_F(DestroyAroundALoadTest, ALoadBeforeTheDestroy)
{
    EXPECT_EQ(timesTheNextViewIsAsked(true), 1);
}

TEST_F(DestroyAroundALoadTest, ALoadBetweenTheDestroyAndTheNextStart)
{
    EXPECT_EQ(timesTheNextViewIsAsked(false), 1);
}

// The scene and views of a stopped run are gone with it: unloading after a
// new start has nothing of the old run to remove.
TEST_F(VistrelVideoFilterTest, AnUnloadAfterADestroySendsNothingForTheOldRun)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    VistrelEngineDelegate& engine = startEnabledEngine();
    loadMaterial(temporary, "11");
    engine.onReceiveMessage("loadSceneResp", "{}");
    engine.onReceiveMessage("addSceneViewResp", R"({"viewAddress":"11"})");
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    std::thread([this] { setProperty("destroy", "{}"); }).join();
    initializeEngine();

    const EngineLog log;
    setProperty("unloadMaterial", R"({"path":")" + temporary.path() + "\"}");
    EXPECT_EQ(log.propertiesSet(), std::vector<std::string>{});
}

// A start comes between an unload and its answer: the next material's views
// are still configured once the engine added them.
TEST_F(VistrelVideoFilterTest, AnUnloadWhoseAnswerAStartDroppedLeavesTheNextViewsConfigured)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
    VistrelEngineDelegate& engine = startEnabledEngine();
    loadMaterial(temporary, "11");
    engine.onReceiveMessage("loadSceneResp", "{}");
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    setProperty("unloadMaterial", R"({"path":")" + temporary.path() + "\"}");
    engine.onReceiveMessage("unloadSceneResp", "{}");
    initializeEngine();
    engine.onReceiveMessage("initializeFinish", "{}");
    loadMaterial(temporary, "22");
    engine.onReceiveMessage("loadSceneResp", "{}");
    adapt(output);

    const EngineLog log;
    engine.onReceiveMessage("addSceneViewResp", R"({"viewAddress":"22"})");
    adapt(output);
    EXPECT_EQ(Occurrences(log.propertiesSet(), "enableSceneVideo"), 1);
}

// A start the running engine refuses leaves its run going: a scene it loaded
// is still there, and the answer waiting for the next frame must still add its
// view. A start after a stop still drops what the stopping run said since.
TEST_F(VistrelVideoFilterTest, AStartWhileTheEngineRunsKeepsItsAnswersForTheNextFrame)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    const EngineLog log;
    VistrelEngineDelegate& engine = startEnabledEngine();
    loadMaterial(temporary, "11");
    engine.onReceiveMessage("loadSceneResp", "{}");
    initializeEngine();
    engine.onReceiveMessage("initializeFinish", "{}");
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    EXPECT_EQ(count("materialLoaded"), 1);
    EXPECT_EQ(log.viewsAdded(), std::vector<std::string>{"11"});

    std::thread([this] { setProperty("destroy", "{}"); }).join();
    engine.onReceiveMessage("loadSceneResp", "{}");
    initializeEngine();
    adapt(output);
    EXPECT_EQ(count("materialLoaded"), 1) << "an answer of the stopped run";
}

// The host may unload the scene itself, past the material commands: the engine
// removes the views then, and one still waiting for its scene view gets none,
// so it must not keep the next material's view from being asked for.
TEST_F(VistrelVideoFilterTest, ASceneTheHostUnloadsItselfLeavesTheNextMaterialsViewAskedFor)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
    const EngineLog log;
    VistrelEngineDelegate& engine = startEnabledEngine();
    loadMaterial(temporary, "11");
    engine.onReceiveMessage("loadSceneResp", "{}");
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    setProperty("unloadScene", "{}");
    engine.onReceiveMessage("unloadSceneResp", "{}");
    loadMaterial(temporary, "22");
    engine.onReceiveMessage("loadSceneResp", "{}");
    adapt(output);
    EXPECT_EQ(Occurrences(log.viewsAdded(), "22"), 1);
}

// A view id past the 64-bit range names no view the host has: it must not be
// read as the largest id, which the largest id itself still names.
TEST_F(VistrelVideoFilterTest, AViewIdPastTheSixtyFourBitRangeNamesNoView)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    const EngineLog log;
    VistrelEngineDelegate& engine = startEnabledEngine();
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    for (const char* overlong : {"99999999999999999999", "9223372036854775808"})
    {
        loadMaterial(temporary, overlong);
        engine.onReceiveMessage("loadSceneResp", "{}");
        adapt(output);
    }
    EXPECT_EQ(log.viewsAdded(), std::vector<std::string>{});
    loadMaterial(temporary, "9223372036854775807");
    engine.onReceiveMessage("loadSceneResp", "{}");
    adapt(output);
    EXPECT_EQ(log.viewsAdded(), std::vector<std::string>{"9223372036854775807"});
}

// A start while the stopped run still unloads is refused, yet the engine says
// it is ready: a material loaded then waits for a run that ends without an
// answer. The next start must leave the next material's view asked for.
TEST_F(VistrelVideoFilterTest, AMaterialLoadedIntoARunThatEndsLeavesTheNextRunsViewAskedFor)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
    const EngineLog log;
    VistrelEngineDelegate& engine = startEnabledEngine();
    std::thread([this] { setProperty("destroy", "{}"); }).join();
    ASSERT_TRUE(RunQueuedOnMain());
    initializeEngine();
    engine.onReceiveMessage("initializeFinish", "{}");
    loadMaterial(temporary, "11");
    engine.onReceiveMessage("uninitializeFinish", "done");
    initializeEngine();
    engine.onReceiveMessage("initializeFinish", "{}");
    loadMaterial(temporary, "22");
    engine.onReceiveMessage("loadSceneResp", "{}");
    rtckit::RefPtr<rtckit::VideoFrameObject> output;
    adapt(output);
    EXPECT_EQ(Occurrences(log.viewsAdded(), "22"), 1);
}

// The filter the hook below stops, once, from another thread.
rtckit::VideoFilter* s_FilterToDestroy = nullptr;

void DestroyFromTheHostsThread()
{
    if (rtckit::VideoFilter* const filter = std::exchange(s_FilterToDestroy, nullptr))
        std::thread([filter] { filter->setProperty("destroy", "{}", 2); }).join();
}

// The host may stop the run on its own thread just as the video thread took an
// answer of that run off the queue: handled after the stop, the answer would
// act for the stopped run, and the next run would inherit what it set.
TEST_F(VistrelVideoFilterTest, AnAnswerTakenAsTheRunIsDestroyedIsNotHandledForIt)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    const auto refusedLoads = [this] {
        return std::count(control.logs.begin(), control.logs.end(),
                          "[vistrel] :onEvent: key:loadMaterialAtPath, message:failed because Vistrel is not intialized");
    };
    const struct
    {
        const char* key;
        // Checked once the next run started, before it says it is ready.
        std::function<void()> nothingLeftOfTheStoppedRun;
    } cases[] = {
        {"loadSceneResp",
         [&] {
             EXPECT_EQ(count("materialLoaded"), 0);
             const EngineLog log;
             setProperty("unloadMaterial", R"({"path":")" + temporary.path() + "\"}");
             EXPECT_EQ(log.propertiesSet(), std::vector<std::string>{}) << "an unload of a scene the run does not have";
         }},
        {"unloadSceneResp", [&] { EXPECT_EQ(count("materialUnLoaded"), 0); }},
        {"zerozaLoadFinish",
         [&] {
             const long before = refusedLoads();
             loadMaterial(temporary, "11");
             EXPECT_EQ(refusedLoads(), before + 1) << "the next run is not ready yet";
         }},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.key);
        std::thread([this] { setProperty("destroy", "{}"); }).join();
        ASSERT_TRUE(RunQueuedOnMain());
        control.events.clear();
        VistrelEngineDelegate& engine = startEnabledEngine();
        loadMaterial(temporary, "11");
        engine.onReceiveMessage(entry.key, "{}");
        s_FilterToDestroy = filter.get();
        VistrelVideoFilter::SetEventTakenHook(DestroyFromTheHostsThread);
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        adapt(output);
        VistrelVideoFilter::SetEventTakenHook(nullptr);
        EXPECT_EQ(s_FilterToDestroy, nullptr) << "the answer was taken";
        ASSERT_TRUE(RunQueuedOnMain());
        initializeEngine();
        entry.nothingLeftOfTheStoppedRun();
    }
}

// The engine stops on the main thread after the host's "destroy" returned, and
// answers sent before that still arrive: they are of the stopped run, whether a
// frame comes before the next start or not, and leave nothing to the next run.
TEST_F(VistrelVideoFilterTest, AnswersArrivingAfterADestroyLeaveNothingToTheNextRun)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    for (const bool frameBeforeTheStart : {false, true})
    {
        SCOPED_TRACE(frameBeforeTheStart ? "a frame before the next start" : "no frame before the next start");
        control.events.clear();
        VistrelEngineDelegate& engine = startEnabledEngine();
        loadMaterial(temporary, "11");
        std::thread([this] { setProperty("destroy", "{}"); }).join();
        const EngineLog log;
        engine.onReceiveMessage("loadSceneResp", "{}");
        engine.onReceiveMessage("addSceneViewResp", R"({"viewAddress":"11"})");
        rtckit::RefPtr<rtckit::VideoFrameObject> output;
        if (frameBeforeTheStart)
            adapt(output);
        EXPECT_EQ(count("loadSceneResp"), 1) << "the kit still hears it";
        EXPECT_EQ(count("materialLoaded"), 0);
        initializeEngine();
        setProperty("unloadMaterial", R"({"path":")" + temporary.path() + "\"}");
        adapt(output);
        EXPECT_EQ(log.propertiesSet(), std::vector<std::string>{}) << "no view or scene of the stopped run to remove";
        std::thread([this] { setProperty("destroy", "{}"); }).join();
    }
}

// What another thread asks while a host's start or stop is on its way to the bridge.
rtckit::VideoFilter* s_FilterToAsk = nullptr;
const char* s_KeyToAsk = nullptr;

void AskFromAnotherThread()
{
    if (rtckit::VideoFilter* const filter = std::exchange(s_FilterToAsk, nullptr))
        std::thread([filter] { filter->setProperty(s_KeyToAsk, "{}", 2); }).join();
}

// The host may start and stop the run from two threads at once: however they
// cross, the filter must take the engine's run for its own exactly when the
// bridge does, or a running engine's readiness is dropped (every material load
// refused) or a stopped run's is taken for the next one.
TEST_F(VistrelVideoFilterTest, AStartAndAStopCrossingOnTwoThreadsLeaveTheFilterAndTheBridgeAgreeing)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    const auto refusedLoads = [this] {
        return std::count(control.logs.begin(), control.logs.end(),
                          "[vistrel] :onEvent: key:loadMaterialAtPath, message:failed because Vistrel is not intialized");
    };
    const struct
    {
        const char* first;
        const char* crossing;
    } cases[] = {{"initialize", "destroy"}, {"destroy", "initialize"}};
    filter->setEnabled(true);
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(std::string(entry.first) + " crossed by " + entry.crossing);
        if (std::strcmp(entry.first, "destroy") == 0)
            startEnabledEngine();
        s_FilterToAsk = filter.get();
        s_KeyToAsk = entry.crossing;
        VistrelVideoFilter::SetRunRequestedHook(AskFromAnotherThread);
        std::thread([&] { setProperty(entry.first, "{}"); }).join();
        VistrelVideoFilter::SetRunRequestedHook(nullptr);
        EXPECT_EQ(s_FilterToAsk, nullptr) << "the other thread asked";
        // The engine's answers as a started run would give them; the bridge keeps a frame time only of a run it counts going.
        VistrelEngineDelegate& engine = *VistrelEngine::sharedInstance()->delegate();
        engine.onReceiveMessage("initializeFinish", "{}");
        engine.onReceiveMessage("RendersTimerResp", R"({"gpuFrameTime":12,"cpuFrameTime":3})");
        int32_t gpuFrameTime = 0;
        const bool running = filter->getProperty("GPURenderFrameTime", &gpuFrameTime, sizeof gpuFrameTime) == 0;
        const long before = refusedLoads();
        loadMaterial(temporary, "11");
        EXPECT_EQ(refusedLoads() > before, !running) << (running ? "the bridge counts the run going" : "the bridge counts it stopped");
        std::thread([this] { setProperty("destroy", "{}"); }).join();
    }
}

// What a host asks from its own thread while another thread's start is on its way to the bridge.
std::function<void()> s_HostAsks;

void HostAsksFromItsThread()
{
    if (const std::function<void()> asks = std::exchange(s_HostAsks, nullptr))
        std::thread(asks).join();
}

// A host's stop that waits behind another thread's start is answered at once;
// the same host's next command must still come after it: a material taken by
// the engine about to stop is never shown, and its answer is dropped with the run.
TEST_F(VistrelVideoFilterTest, AHostsCommandAfterItsQueuedStopWaitsForTheStop)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    startEnabledEngine();
    const EngineLog log;
    s_HostAsks = [&] {
        setProperty("destroy", "{}");
        loadMaterial(temporary, "11");
    };
    VistrelVideoFilter::SetRunRequestedHook(HostAsksFromItsThread);
    std::thread([this] { setProperty("initialize", "{}"); }).join();
    VistrelVideoFilter::SetRunRequestedHook(nullptr);
    ASSERT_EQ(s_HostAsks, nullptr) << "the host asked";
    tevl_mpq_drain(tevl_mpq_main());
    EXPECT_EQ(std::count(control.logs.begin(), control.logs.end(),
                         "[vistrel] :onEvent: key:loadMaterialAtPath, message:failed because Vistrel is not intialized"),
              1);
    EXPECT_EQ(Occurrences(log.propertiesSet(), "loadScene"), 0);
}

// A host's force off that waits behind the commands it asked before comes after
// them: on the main thread a start the queue makes answers before it returns, and
// that answer must still reach the kit and the controller, or a material loaded
// once the filter is forced on again is refused as if the engine never started.
// In a child: there a start runs the player.
TEST_F(VistrelVideoFilterTest, AHostsForceOffAfterItsQueuedStartLetsTheStartBeAnswered)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            alarm(120);
            PrepareEmbeddedProcess();
            ScriptedProductLogic::install();
            const TempFolder temporary;
            WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
            filter->setEnabled(true);
            s_HostAsks = [this] {
                setProperty("initialize", "{}");
                setProperty("vistrel_force_param", R"({"force_disable":true})");
            };
            VistrelVideoFilter::SetRunRequestedHook(HostAsksFromItsThread);
            setProperty("destroy", "{}");
            VistrelVideoFilter::SetRunRequestedHook(nullptr);
            std::string trace = "asked:" + std::to_string(s_HostAsks == nullptr) + " heard:" + std::to_string(count("initializeFinish"));
            setProperty("vistrel_force_param", R"({"force_disable":false})");
            loadMaterial(temporary, "11");
            trace += " refused:" + std::to_string(std::count(control.logs.begin(), control.logs.end(),
                                                             "[vistrel] :onEvent: key:loadMaterialAtPath, message:failed because "
                                                             "Vistrel is not intialized"));
            Finish(trace, "asked:1 heard:1 refused:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// Forced off and on again while another thread's stop is under way: the host's
// commands come in the order asked, so the load between the two is never made
// and the load after the force on is.
TEST_F(VistrelVideoFilterTest, HostsCommandsAroundAQueuedForceOffAndOnAreMadeOnlyWhileOn)
{
    const TempFolder temporary;
    WriteMaterial(temporary, R"({"scene":{"views":[{"sceneVideo":true}]}})");
    filter->setEnabled(true);
    s_HostAsks = [&] {
        setProperty("vistrel_force_param", R"({"force_disable":true})");
        loadMaterial(temporary, "11");
        setProperty("vistrel_force_param", R"({"force_disable":false})");
        loadMaterial(temporary, "12");
    };
    VistrelVideoFilter::SetRunRequestedHook(HostAsksFromItsThread);
    setProperty("destroy", "{}");
    VistrelVideoFilter::SetRunRequestedHook(nullptr);
    ASSERT_EQ(s_HostAsks, nullptr) << "the host asked";
    EXPECT_EQ(std::count(control.logs.begin(), control.logs.end(),
                         "[vistrel] :onEvent: key:loadMaterialAtPath, message:failed because Vistrel is not intialized"),
              1);
    EXPECT_TRUE(static_cast<VistrelVideoFilter*>(filter.get())->enabled());
}

// The kit deletes a filter it let go of on its own main queue, later than the app's
// main thread may run the start the filter queued: that start would run an engine
// for a filter gone. In a child: there a start runs the player, which quits the
// process for want of its data.
TEST_F(VistrelVideoFilterTest, AStartQueuedBeforeTheKitLetGoOfTheFilterIsNotMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            filter->setEnabled(true);
            initializeEngine();
            // The kit's main queue stays busy until the app's main thread ran its queue.
            std::promise<void> gate;
            PostReleaseTask([opened = gate.get_future().share()] { opened.wait(); });
            filter.reset();
            RunQueuedOnMain();
            gate.set_value();
            tevl_mpq_drain(tevl_mpq_main());
            RunQueuedOnMain();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The kit may answer the start's report by throwing back through the start (on
// the main thread the engine starts, and reports, before the start returns): the
// caller hears the throw, and the host's starts and stops, one the kit asked as
// it answered included, are still made rather than waiting for ever.
TEST_F(VistrelVideoFilterTest, AStartTheKitEndsByAThrowLeavesEveryStartAndStopMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    const auto running = [this] {
        VistrelEngineDelegate& engine = *VistrelEngine::sharedInstance()->delegate();
        engine.onReceiveMessage("RendersTimerResp", R"({"gpuFrameTime":12,"cpuFrameTime":3})");
        int32_t gpuFrameTime = 0;
        return filter->getProperty("GPURenderFrameTime", &gpuFrameTime, sizeof gpuFrameTime) == 0;
    };
    EXPECT_EXIT(
        {
            alarm(120);
            PrepareEmbeddedProcess();
            ScriptedProductLogic::install();
            filter->setEnabled(true);
            bool once = true;
            control.onPost = [&](const char* key, const char*) {
                if (std::strcmp(key, "initializeFinish") != 0 || !std::exchange(once, false))
                    return;
                setProperty("destroy", "{}");
                throw std::runtime_error("the kit's answer");
            };
            bool threw = false;
            try
            {
                setProperty("initialize", "{}");
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            control.onPost = nullptr;
            std::string trace = "threw:" + std::to_string(threw) + " running:" + std::to_string(running());
            // A start waits for the stopped run's end.
            trace += " ended:" + std::to_string(Pump([this] { return count("uninitializeFinish") > 0; }));
            setProperty("initialize", "{}");
            trace += " restarted:" + std::to_string(running());
            setProperty("destroy", "{}");
            trace += " stopped:" + std::to_string(!running());
            Finish(trace, "threw:1 running:0 ended:1 restarted:1 stopped:1");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VistrelProviderTest, TheEntryRegistersTheProviderWhichMakesOnlyTheVistrelFilter)
{
    rtckit::RtcKitHost host;  // the kit's control for the entry
    VistrelProviderEntry();
    EXPECT_EQ(host.providerNames(), std::vector<std::string>{"pellion_video_filters_vistrel"});
    const std::vector<std::string> logs = host.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "vistrel: sdk setExtensionControl for provider"), logs.end());

    rtckit::RefPtr<rtckit::ExtensionProvider> provider(new VistrelProvider);
    rtckit::ExtensionInfo infos[2];
    int32_t count = 2;
    provider->enumerateExtensions(infos, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(infos[0].type, 1);
    EXPECT_STREQ(infos[0].name, "vistrel");
    EXPECT_FALSE(provider->createVideoFilter("other"));
    EXPECT_FALSE(provider->createVideoFilter(nullptr));
    EXPECT_FALSE(provider->createAudioFilter("vistrel"));
    provider.reset();
    tevl_mpq_drain(tevl_mpq_main());
}
}  // namespace

namespace
{
// The kit's threads at once: the video thread adapts camera frames whose size
// changes every few frames, the engine (this thread) loads and unloads scenes
// and presents pictures of every size, and the kit sets properties and asks
// for the frame time, stops and starts the engine. Every frame goes back at
// the size it came in.
TEST_F(VistrelVideoFilterTest, FramesOfChangingSizesKeepTheirSizeWhileTheEngineAndTheKitTalk)
{
    VistrelEngineDelegate& engine = startEnabledEngine();
    const struct
    {
        int32_t width, height;
    } sizes[] = {{16, 8}, {17, 9}, {1, 1}, {32, 18}, {2, 3}};
    constexpr int kFrames = 400;
    std::atomic<bool> running{true};
    std::atomic<int> wrongSize{0};
    std::thread video([&] {
        for (int frame = 0; frame < kFrames; ++frame)
        {
            const auto& size = sizes[(frame / 3) % std::size(sizes)];
            rtckit::VideoFrame camera = CameraFrame(size.width, size.height, uint8_t(frame));
            if (frame % 2 == 0)
                camera.metadata.facialExpression = "{\"smile\":1}";
            if (frame % 5 == 0)
                camera.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(
                    new rtckit::AlphaBlock(std::vector<uint8_t>(size_t(size.width) * size_t(size.height) + frame % 3)));
            const rtckit::RefPtr<rtckit::VideoFrameObject> input(new rtckit::VideoFrameObject(camera));
            rtckit::RefPtr<rtckit::VideoFrameObject> output;
            EXPECT_EQ(filter->adaptVideoFrame(input, output), 0);
            if (output == nullptr || output->frame.buffer->width() != size.width || output->frame.buffer->height() != size.height)
                wrongSize.fetch_add(1);
        }
        running = false;
    });
    std::thread kit([&] {
        int32_t cost = 0;
        for (int turn = 0; running.load(); ++turn)
        {
            setProperty("vistrel_param", R"({"preferred_fps":)" + std::to_string(15 + turn % 16) + "}");
            setProperty(turn % 2 == 0 ? "loadMaterial" : "unloadMaterial", R"({"path":"/nonexistent","view":"7"})");
            filter->getProperty("GPURenderFrameTime", &cost, sizeof cost);
            if (turn % 10 == 9)
                setProperty(turn % 20 == 9 ? "destroy" : "initialize", "{}");
        }
    });
    const OSType formats[] = {kCVPixelFormatType_32BGRA, kCVPixelFormatType_32ARGB};
    for (int turn = 0; running.load(); ++turn)
    {
        engine.onValueChange("VistrelCapbility", PlistValue(15));
        engine.onReceiveMessage(turn % 7 == 6 ? "unloadSceneResp" : "loadSceneResp", "{}");
        const auto& size = sizes[turn % std::size(sizes)];
        CVPixelBufferRef picture = nullptr;
        if (CVPixelBufferCreate(nullptr, size.width, size.height, formats[turn % 2], nullptr, &picture) == kCVReturnSuccess)
        {
            engine.onFrameResolved(nullptr, picture);
            CVPixelBufferRelease(picture);
        }
        engine.onReceiveMessage("RendersTimerResp", R"({"gpuFrameTime":12,"cpuFrameTime":3})");
        if (turn % 11 == 10)
            engine.onReceiveMessage("disableVideo", "");
    }
    video.join();
    kit.join();
    EXPECT_EQ(wrongSize.load(), 0);
}
}  // namespace
