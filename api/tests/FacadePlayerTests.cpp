#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "api/tests/FacadeRecorder.h"
#include "core/math/ColorRGBA.h"
#include "core/memory/tests/LeakCheck.h"
#include "core/utilities/GlobalCallbacks.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PellionVistrel.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/foundation/NSThread.h"
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/metal/MTLResource.h"
#include "startup/EngineInitialization.h"
#include "startup/PlayerInitialization.h"
#include "startup/PlayerServiceHooks.h"

// The facade over a running player, on lavapipe. The player's life changes
// process-wide state, so every case runs in a child process.

namespace
{
class FacadePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    ChildProcessFolder bundles;
};

// A child starved by a loaded machine can take far longer than 10 s to run a
// few frames; waits that must come true get this much before the case fails.
constexpr std::chrono::seconds kStarvedChildLimit{90};

struct StartedFacade
{
    std::shared_ptr<VistrelEngine> engine = VistrelEngine::sharedInstance();
    std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
};

// A player started through the facade, with frames running; `bootLine` goes
// into the bundle's boot configuration (a threading mode, say).
StartedFacade StartFacade(const char* bootLine = nullptr)
{
    const std::string bundle = PrepareEmbeddedProcess();
    if (bootLine != nullptr)
        std::ofstream(bundle + "/Data/boot.config") << bootLine << "\n";
    InstallRecordingManagedLogic();
    StartedFacade started;
    started.engine->setDelegate(started.host);
    started.engine->initialize();
    if (!Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit))
        Finish("player not started", "");
    return started;
}

std::shared_ptr<ZerozaView> HostView()
{
    return std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
}

// Clears the view's rendering surface, as a camera drawing into it would; false
// before the view's display has one.
bool ClearViewSurface(const std::shared_ptr<ZerozaView>& view, const ColorRGBA& colour)
{
    const auto connection = view ? DisplayManager::Instance().display(view.get()) : nullptr;
    if (connection == nullptr || connection->surface() == nullptr || connection->surface()->renderingColor == nullptr)
        return false;
    RenderSurfaceBase* color = connection->surface()->renderingColor;
    SetRenderTargetsSimple(*GetGfxDevice(), 1, &color, nullptr, 0, -1, 0, 0);
    GetGfxDevice()->Clear(kGfxClearColor, colour, 1, 0);
    return true;
}

std::string Announcements()
{
    std::string indices;
    for (const auto& [key, message] : ManagedMessages())
        if (key == "addSceneView")
            indices += message.substr(message.find("\"viewIndex\":") + 12, 1);
    return indices;
}

// The view added, announced and its video enabled, with two frames delivered;
// otherwise the child ends saying which step did not come.
void ShowVideoView(const StartedFacade& started, const ZerozaView& view)
{
    started.engine->sendMsgToVistrel("addSceneView", ViewMessage(view));
    if (!Pump([] { return !Announcements().empty(); }, kStarvedChildLimit))
        Finish("not announced", "");
    started.engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(view, "\"enable\": 1"));
    if (!Pump([&] { return started.host->frameCount.load() >= 2; }, kStarvedChildLimit))
        Finish("no frames", "");
}

TEST_F(FacadePlayerTest, StartTwiceDestroyAndStartAgainOnceUnloaded)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            const auto engine = VistrelEngine::sharedInstance();
            const auto host = std::make_shared<RecordingDelegate>();
            engine->setDelegate(host);
            std::string trace = "early destroy:" + std::to_string(engine->destroy());
            trace += " start:" + std::to_string(engine->initialize());
            trace += " again:" + std::to_string(engine->initialize());
            trace += " destroy:" + std::to_string(engine->destroy());
            trace += " while unloading:" + std::to_string(engine->initialize());
            trace += " finishes:" + std::to_string(host->count("initializeFinish"));
            if (!Pump([&] { return host->count("uninitializeFinish") > 0; }))
                Finish("no unload", "");
            trace += " started:" + std::to_string(engine->zerozaIsInitialized());
            trace += " restart:" + std::to_string(engine->initialize());
            trace += " frames:" + std::to_string(Pump([] { return IsEngineStarted() && IsPlayerStarted(); }));
            Finish(trace, "early destroy:-1 start:0 again:-1 destroy:0 while unloading:-1 finishes:3 started:0 restart:0 frames:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// No frame runs while the application is inactive, so a destroy made then is
// served once the application is active again, the player paused until then: it hears that return,
// unloads, and starts again when the host asks, also through a facade made
// after the host dropped the one it destroyed the player with.
void DestroyWhileTheApplicationIsInactive(bool handedOver)
{
    StartedFacade started = StartFacade();
    UIApplication& application = UIApplication::sharedApplication();
    application.hostBecomeActive();
    application.hostResignActive();
    std::string trace = "paused while inactive:" + std::to_string(ZerozaIsPaused());
    trace += " destroy:" + std::to_string(started.engine->destroy());
    trace += " still paused:" + std::to_string(ZerozaIsPaused());
    if (handedOver)
    {
        started.engine.reset();
        VistrelEngine::destroySharedInstance();
        started.engine = VistrelEngine::sharedInstance();
        started.engine->setDelegate(started.host);
        trace += " while unloading:" + std::to_string(started.engine->initialize());
    }
    application.hostBecomeActive();
    trace += " unloaded:" + std::to_string(Pump([&] { return started.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
    trace += " restart:" + std::to_string(started.engine->initialize());
    trace += " frames:" + std::to_string(Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit));
    trace += " paused:" + std::to_string(ZerozaIsPaused());
    Finish(trace, std::string("paused while inactive:1 destroy:0 still paused:1") + (handedOver ? " while unloading:-1" : "") +
                      " unloaded:1 restart:0 frames:1 paused:0");
}

TEST_F(FacadePlayerTest, APlayerDestroyedWhileTheApplicationIsInactiveUnloadsOnceItIsActive)
{
    for (const bool handedOver : {false, true})
    {
        SCOPED_TRACE(handedOver ? "a new facade takes over" : "the same facade");
        EXPECT_EXIT(DestroyWhileTheApplicationIsInactive(handedOver), ::testing::ExitedWithCode(0), "");
    }
}

// A frame with a number that is no place on screen makes no view, and the
// player's main view, which a view made on main would be, keeps its frame.
void CreateViewsOfFramesNoScreenHas()
{
    StartedFacade started = StartFacade();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CGRect frames[] = {
        CGRectMake(0, 0, inf, 50), CGRectMake(0, 0, 100, -inf), CGRectMake(inf, 0, 100, 50),
        CGRectMake(0, nan, 100, 50), CGRectMake(-inf, -inf, 100, 50),
    };
    const CGRect before = GetMainRenderingView()->frame();
    std::string trace;
    for (const CGRect& frame : frames)
        trace += std::to_string(started.engine->createSceneView(frame) != nullptr);
    trace += " main kept:" + std::to_string(before == GetMainRenderingView()->frame());
    trace += " a real frame:" + std::to_string(started.engine->createSceneView(CGRectMake(-10, 0, 100, 50)) != nullptr);
    Finish(trace, "00000 main kept:1 a real frame:1");
}

// A facade made after the host dropped the one it stopped the player with finds
// the player still unloading: its start is refused as that one's would be, and
// the unload's end still reaches it, so the host knows when to start again.
TEST_F(FacadePlayerTest, AStartWhileThePlayerUnloadsIsRefusedWhicheverFacadeAsks)
{
    EXPECT_EXIT(
        {
            StartedFacade first = StartFacade();
            const int32_t stopped = first.engine->destroy();
            first.engine.reset();
            VistrelEngine::destroySharedInstance();
            const auto engine = VistrelEngine::sharedInstance();
            const auto host = std::make_shared<RecordingDelegate>();
            engine->setDelegate(host);
            std::string trace = "destroy:" + std::to_string(stopped);
            trace += " while unloading:" + std::to_string(engine->initialize());
            trace += " unloaded:" + std::to_string(Pump([&] { return host->count("uninitializeFinish") > 0; }));
            trace += " restart:" + std::to_string(engine->initialize());
            trace += " frames:" + std::to_string(Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit));
            Finish(trace, "destroy:0 while unloading:-1 unloaded:1 restart:0 frames:1");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FacadePlayerTest, AFrameThatIsNoPlaceOnScreenMakesNoView)
{
    EXPECT_EXIT(CreateViewsOfFramesNoScreenHas(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FacadePlayerTest, AnEnabledViewDeliversFramesOfTheEncodeSize)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            const auto& host = started.host;
            if (!Pump([&] { return host->count("disableVideo") >= 2; }))
                Finish("no disableVideo", "");
            const auto view = HostView();
            engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 480, \"height\": 270}");
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
            if (!Pump([] { return !Announcements().empty(); }))
                Finish("not announced", "");
            engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": 1"));
            if (!Pump([&] { return host->frameCount.load() >= 3; }))
                Finish("no frames", "");
            const int disabled = host->count("disableVideo");
            Pump([&] { return host->frameCount.load() >= 6; });
            const RecordedFrame frame = host->lastFrame();
            std::string trace = "view:" + std::to_string(frame.view == view.get()) + " size:" + std::to_string(frame.width) + "x" +
                                std::to_string(frame.height) + " BGRA:" + std::to_string(frame.format == kCVPixelFormatType_32BGRA) +
                                " disableVideo after enabling:" + std::to_string(host->count("disableVideo") - disabled);

            const ZerozaDisplaySurfaceMTL& record = *DisplayManager::Instance().display(view.get())->surfaceMTL();
            const auto* depth = AsMetalSurface(record.renderingDepth);
            trace += " over pixel buffer:" +
                     std::to_string(record.targetColorTexture->iosurface() == CVPixelBufferGetIOSurface(record.pixelBuffer).get()) +
                     " msaa texture:" + std::to_string(record.targetAAColorTexture != nullptr) +
                     " depth placeholder:" + std::to_string(depth->main.texture == nullptr && (depth->flags & kSurfaceCreateNoTextures) != 0);
            Finish(trace, "view:1 size:480x270 BGRA:1 disableVideo after enabling:0 over pixel buffer:1 msaa texture:0 depth placeholder:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// The encoder's size may change while a video enable is still on its way, and
// the size a view was added with may be applied while it waits (a host enabling
// video as soon as it added the view): either way the view's frames come at the
// encoder's latest size, also when the host adds the view again with a size
// of its own once its video runs.
struct SizesWhileVideoIsEnabled
{
    const char* name;
    const char* encodeBefore;
    const char* config;  // the add's members
    bool announcedBeforeTheEnable;
    const char* encodeAfter;  // null: none
    const char* configAddedAgain;  // the members of an add sent once frames come; null: none
};

[[noreturn]] void EnableVideoWhileSizesChange(const SizesWhileVideoIsEnabled& c)
{
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto& host = started.host;
    const auto view = HostView();
    engine->sendMsgToVistrel("setEncodeParam", c.encodeBefore);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, c.config));
    if (c.announcedBeforeTheEnable && !Pump([] { return !Announcements().empty(); }, kStarvedChildLimit))
        Finish("not announced", "");
    engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": 1"));
    if (c.encodeAfter != nullptr)
        engine->sendMsgToVistrel("setEncodeParam", c.encodeAfter);
    if (!Pump([&] { return host->frameCount.load() >= 1; }, kStarvedChildLimit))
        Finish("no frames", "");
    if (c.configAddedAgain != nullptr)
    {
        engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, c.configAddedAgain));
        if (!Pump([] { return Announcements().size() >= 2; }, kStarvedChildLimit))
            Finish("not announced again", "");
    }
    const int first = host->frameCount.load();
    Pump([&] { return host->frameCount.load() >= first + 4; }, kStarvedChildLimit);
    const RecordedFrame frame = host->lastFrame();
    Finish("size:" + std::to_string(frame.width) + "x" + std::to_string(frame.height), "size:480x270");
}

TEST_F(FacadePlayerTest, AVideoViewsFramesComeAtTheEncodersLatestSize)
{
    const SizesWhileVideoIsEnabled cases[] = {
        {"encode size sent while the enable waits", "{\"width\": 320, \"height\": 180}", "", true, "{\"width\": 480, \"height\": 270}",
         nullptr},
        {"view size applied while the enable waits", "{\"width\": 480, \"height\": 270}", "\"config\": {\"width\": 320, \"height\": 180}",
         false, nullptr, nullptr},
        {"view added again with a size while it delivers", "{\"width\": 480, \"height\": 270}", "", true, nullptr,
         "\"config\": {\"width\": 320, \"height\": 180}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(EnableVideoWhileSizesChange(c), ::testing::ExitedWithCode(0), "");
    }
}

// Once its removal is answered a view is gone: it delivers no video any more,
// so the other presented surfaces report "disableVideo" again.
TEST_F(FacadePlayerTest, ARemovedVideoViewNoLongerCountsAsVideoEnabled)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            const auto& host = started.host;
            const auto view = HostView();
            ShowVideoView(started, *view);
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            const int disabled = host->count("disableVideo");
            std::string trace = "registered:" + std::to_string(engine->views().size()) +
                                " video-enabled:" + std::to_string(engine->enableSurfaces().size());
            trace += " disableVideo again:" + std::to_string(Pump([&] { return host->count("disableVideo") > disabled; }));
            Finish(trace, "registered:0 video-enabled:0 disableVideo again:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// Video starts 100 ms after it is asked for; the host's last word decides, so a
// disable sent in between, or asked for by a direct call, keeps the view from delivering.
[[noreturn]] void PlayEnableSceneVideoSequences()
{
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto view = HostView();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    if (!Pump([] { return !Announcements().empty(); }, kStarvedChildLimit))
        Finish("not announced", "");
    const auto waitPastTheDelay = [] {
        if (!PumpPastDelayedSteps(kStarvedChildLimit))
            Finish("delayed steps not run", "");
    };
    struct Step
    {
        int enable;
        bool direct = false;  // enableVideoFrame called by the host instead of the message
    };
    const struct
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"enable, disable", {{1}, {0}}},
        {"disable, enable", {{0}, {1}}},
        {"enable, disable, enable", {{1}, {0}, {1}}},
        {"enable, enable, disable", {{1}, {1}, {0}}},
        {"enable, direct disable", {{1}, {0, true}}},
        {"direct disable, enable", {{0, true}, {1}}},
    };
    std::string trace;
    for (const auto& c : cases)
    {
        for (const Step& step : c.steps)
            if (step.direct)
                engine->enableVideoFrame(view, step.enable != 0);
            else
                engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": " + std::to_string(step.enable)));
        waitPastTheDelay();
        trace += std::string(c.what) + ":" + std::to_string(engine->enableSurfaces().size()) + " ";
        engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": 0"));
        waitPastTheDelay();
    }
    Finish(trace, "enable, disable:0 disable, enable:1 enable, disable, enable:1 enable, enable, disable:0 enable, direct disable:0 "
                  "direct disable, enable:1 ");
}

TEST_F(FacadePlayerTest, TheLastEnableSceneVideoMessageDecides)
{
    EXPECT_EXIT(PlayEnableSceneVideoSequences(), ::testing::ExitedWithCode(0), "");
}

// An enable still waiting its 100 ms when its view leaves the facade belongs to
// the view that went: the view added again delivers no video until asked anew.
enum class ViewLeaves
{
    kRemovedAndAnswered,
    kDroppedByADestroy,
};

void Leave(VistrelEngine& engine, const std::shared_ptr<ZerozaView>& view, ViewLeaves how)
{
    switch (how)
    {
    case ViewLeaves::kRemovedAndAnswered: engine.sendMsgToVistrel("removeSceneView", ViewMessage(*view)); break;
    case ViewLeaves::kDroppedByADestroy: engine.destroy(); break;
    }
}

// Runs `scenario` in a child once for each way a view leaves the facade.
void ExpectForEachWayAViewLeaves(void (*scenario)(ViewLeaves))
{
    const struct
    {
        ViewLeaves how;
        const char* name;
    } cases[] = {
        {ViewLeaves::kRemovedAndAnswered, "removed and answered"},
        {ViewLeaves::kDroppedByADestroy, "dropped by a destroy"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(scenario(c.how), ::testing::ExitedWithCode(0), "");
    }
}

[[noreturn]] void AddAgainWhileAnEnableWaits(ViewLeaves how)
{
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto view = HostView();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": 1"));
    Leave(*engine, view, how);
    std::string trace = "gone:" + std::to_string(engine->views().empty());
    trace += " added again:" + std::to_string(engine->addSceneView(view));
    if (!PumpPastDelayedSteps(kStarvedChildLimit))
        Finish("delayed steps not run", "");
    trace += " video-enabled:" + std::to_string(engine->enableSurfaces().size());
    Finish(trace, "gone:1 added again:0 video-enabled:0");
}

TEST_F(FacadePlayerTest, AnEnableWaitingWhenItsViewLeftDoesNotEnableTheViewAddedAgain)
{
    ExpectForEachWayAViewLeaves(&AddAgainWhileAnEnableWaits);
}

// Likewise an announcement still waiting: the managed logic hears of the view
// added again with that add's config only, and the view keeps its own size.
[[noreturn]] void AddAgainWhileAnAnnouncementWaits(ViewLeaves how)
{
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto view = HostView();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"width\": 320, \"height\": 180}"));
    Leave(*engine, view, how);
    ClearManagedMessages();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    std::string trace = "added again:" + std::to_string(engine->views().size());
    if (!PumpPastDelayedSteps(kStarvedChildLimit))
        Finish("delayed steps not run", "");
    std::string widths;
    for (const auto& [key, message] : ManagedMessages())
        if (key == "addSceneView")
            widths += std::to_string(std::stoi(message.substr(message.find("\"displayWidth\":") + 15))) + ";";
    trace += " announced widths:" + widths;
    trace += " resolution set:" + std::to_string(DisplayManager::Instance().viewResolution(view.get()) != nullptr);
    Finish(trace, "added again:1 announced widths:0; resolution set:0");
}

TEST_F(FacadePlayerTest, AnAnnouncementWaitingWhenItsViewLeftIsNotMadeForTheViewAddedAgain)
{
    ExpectForEachWayAViewLeaves(&AddAgainWhileAnAnnouncementWaits);
}

// A live view the facade does not hold may still have a display of the player.
enum class UnheldView
{
    kNeverGivenToTheFacade,  // the player renders it, the facade was never told
    kRemovedAndAnswered,
    kDroppedByADestroyNoAnswerReached,
};

[[noreturn]] void EnableVideoOfAViewTheFacadeDoesNotHold(UnheldView which)
{
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto view = HostView();
    engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 320, \"height\": 180}");
    switch (which)
    {
    case UnheldView::kNeverGivenToTheFacade: PellionVistrel::getInstance().addRenderView(view); break;
    case UnheldView::kRemovedAndAnswered:
        engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
        engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
        break;
    case UnheldView::kDroppedByADestroyNoAnswerReached:
        engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
        HoldRemovalAnswers();
        engine->destroy();
        break;
    }
    std::string trace = "held:" + std::to_string(std::count(engine->views().begin(), engine->views().end(), view));
    trace += " result:" + std::to_string(engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": 1")));
    trace += " resolution set:" + std::to_string(DisplayManager::Instance().viewResolution(view.get()) != nullptr);
    Finish(trace, "held:0 result:" + std::to_string(VistrelEngine::kViewReferenceRefused) + " resolution set:0");
}

TEST_F(FacadePlayerTest, VideoOfAViewTheFacadeDoesNotHoldIsRefusedBeforeItIsSized)
{
    const struct
    {
        UnheldView which;
        const char* name;
    } cases[] = {
        {UnheldView::kNeverGivenToTheFacade, "never given to the facade"},
        {UnheldView::kRemovedAndAnswered, "removed and answered"},
        {UnheldView::kDroppedByADestroyNoAnswerReached, "dropped by a destroy"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(EnableVideoOfAViewTheFacadeDoesNotHold(c.which), ::testing::ExitedWithCode(0), "");
    }
}

// Pumps until the player has run `count` more frames.
bool PumpPlayerFrames(int64_t count)
{
    const int64_t until = GetTimeManager().GetFrameCount() + count;
    return Pump([until] { return GetTimeManager().GetFrameCount() >= until; }, kStarvedChildLimit);
}

// The application may go inactive once the player unloaded: restarted then,
// the player renders no frame until the application is active again.
TEST_F(FacadePlayerTest, APlayerRestartedWhileTheApplicationIsInactiveWaitsForItToBeActive)
{
    EXPECT_EXIT(
        {
            StartedFacade started = StartFacade();
            UIApplication& application = UIApplication::sharedApplication();
            application.hostBecomeActive();
            std::string trace = "destroy:" + std::to_string(started.engine->destroy());
            trace += " unloaded:" + std::to_string(Pump([&] { return started.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
            application.hostResignActive();
            trace += " restart:" + std::to_string(started.engine->initialize());
            const int64_t frames = GetTimeManager().GetFrameCount();
            Pump([] { return false; }, std::chrono::seconds(1));
            trace += " frames while inactive:" + std::to_string(GetTimeManager().GetFrameCount() - frames);
            application.hostBecomeActive();
            trace += " frames once active:" + std::to_string(PumpPlayerFrames(2));
            Finish(trace, "destroy:0 unloaded:1 restart:0 frames while inactive:0 frames once active:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// An encode size no pixel buffer can have is refused: the view keeps its size
// and its frames, a valid size then takes over, and nothing is left behind.
TEST_F(FacadePlayerTest, AnImpossibleEncodeSizeIsRefusedAndTheViewKeepsItsFrames)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade("force-gfx-direct=1");
            const auto& engine = started.engine;
            const auto& host = started.host;
            const auto view = HostView();
            engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 320, \"height\": 180}");
            ShowVideoView(started, *view);
            const bool leakedBefore = LeaksFound();

            engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 100000, \"height\": 100000}");
            PumpPlayerFrames(2);
            const int refused = host->frameCount.load();
            PumpPlayerFrames(5);
            std::string trace = "frames while refused:" + std::to_string(host->frameCount.load() - refused > 0);
            const RecordedFrame kept = host->lastFrame();
            trace += " kept:" + std::to_string(kept.width) + "x" + std::to_string(kept.height);

            engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 480, \"height\": 270}");
            const int valid = host->frameCount.load();
            trace += " back:" + std::to_string(Pump([&] { return host->frameCount.load() >= valid + 2; }, kStarvedChildLimit));
            const RecordedFrame frame = host->lastFrame();
            trace += " size:" + std::to_string(frame.width) + "x" + std::to_string(frame.height);
            trace += " new leaks:" + std::to_string(LeaksFound() && !leakedBefore);
            Finish(trace, "frames while refused:1 kept:320x180 back:1 size:480x270 new leaks:0");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FacadePlayerTest, SevenHostViewsShareSixDisplaysAndARemovedMiddleViewLeavesAPlaceholder)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            std::vector<std::shared_ptr<ZerozaView>> views;
            for (int i = 0; i < 8; ++i)
            {
                views.push_back(HostView());
                engine->sendMsgToVistrel("addSceneView", ViewMessage(*views.back()));
            }
            // Each announcement is a timer and a main-queue block, which may come a frame apart.
            if (!Pump([] { return Announcements().size() >= 6; }, kStarvedChildLimit))
                Finish("announced only:" + Announcements(), "");
            std::string trace = "announced:" + Announcements();
            trace += " direct add:" + std::to_string(engine->addSceneView(views[7]));
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());

            engine->removeSceneView(views[1]);
            trace += " after middle removal:" + std::to_string(engine->views().size()) +
                     " placeholder:" + std::to_string(engine->views()[1] != views[1]) +
                     " display:" + std::to_string(DisplayManager::Instance().displayAvailable(views[1].get()));
            trace += " re-add:" + std::to_string(engine->addSceneView(views[6]));
            trace += " at 1:" + std::to_string(engine->views()[1] == views[6]);
            engine->removeSceneView(views[5]);
            trace += " after last removal:" + std::to_string(engine->views().size());
            Finish(trace, "announced:012345 direct add:-1 bitmap:63 after middle removal:6 placeholder:1 display:0 re-add:0 at 1:1 "
                          "after last removal:5");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host may answer the removal of one view by adding another. When that
// happens while an unloaded scene's views are being removed, the new view keeps
// its display, its index and its flags, and the next view gets another index.
TEST_F(FacadePlayerTest, AViewAddedFromARemovalAnswerDuringAnUnloadStaysRegistered)
{
    struct AddingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            RecordingDelegate::onReceiveMessage(key, message);
            if (key == "removeSceneViewResp" && std::exchange(pending, nullptr) != nullptr)
                VistrelEngine::sharedInstance()->sendMsgToVistrel(
                    "addSceneView", ViewMessage(*added, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
        }
        std::shared_ptr<ZerozaView> added = HostView();
        std::shared_ptr<ZerozaView> pending = added;
    };
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            const auto host = std::make_shared<AddingHost>();
            engine->setDelegate(host);
            const auto unloaded = HostView();
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*unloaded));
            ReceiveMessageFromManaged("unloadSceneResp", "{}");
            const auto& views = engine->views();
            const auto at = std::find(views.begin(), views.end(), host->added);
            std::string trace = "registered:" + std::to_string(at != views.end());
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(host->added.get()));
            trace += " flags:" + std::to_string(host->lastCapability());
            const auto next = HostView();
            engine->addSceneView(next);
            trace += " next at:" + std::to_string(std::find(views.begin(), views.end(), next) - views.begin());
            trace += " added at:" + std::to_string(std::find(views.begin(), views.end(), host->added) - views.begin());
            Finish(trace, "registered:1 bitmap:1 display:1 flags:8 next at:1 added at:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A managed logic that never answers the removals a destroy asks for still lets
// the player unload: the views' display indices are free again afterwards, so
// a host restarting the player can make as many views as before.
TEST_F(FacadePlayerTest, IndicesOfViewsASilentLogicNeverLetGoAreFreeOnceThePlayerUnloaded)
{
    EXPECT_EXIT(
        {
            StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            HoldRemovalAnswers();
            std::vector<std::shared_ptr<ZerozaView>> views;
            std::string trace = "added:";
            for (int i = 0; i < 6; ++i)
            {
                views.push_back(HostView());
                trace += std::to_string(engine->addSceneView(views.back()));
            }
            trace += " destroy:" + std::to_string(engine->destroy());
            trace += " unloaded:" + std::to_string(Pump([&] { return started.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            trace += " restart:" + std::to_string(engine->initialize());
            if (!Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit))
                Finish("no restart", "");
            trace += " added again:";
            for (int i = 0; i < 6; ++i)
                trace += std::to_string(engine->addSceneView(HostView()));
            Finish(trace, "added:000000 destroy:0 unloaded:1 bitmap:0 restart:0 added again:000000");
        },
        ::testing::ExitedWithCode(0), "");
}

// A facade made while the player runs, after the host dropped the one it
// started the player with, starts the player's first scene again: the views
// of the dropped facade, which no facade can remove any more, give their
// displays back, so the new facade can have as many views as the first had.
TEST_F(FacadePlayerTest, AFacadeTakingOverARunningPlayerCanHaveEveryDisplay)
{
    EXPECT_EXIT(
        {
            StartedFacade first = StartFacade();
            std::vector<std::shared_ptr<ZerozaView>> dropped;
            for (int i = 0; i < 3; ++i)
            {
                dropped.push_back(HostView());
                first.engine->addSceneView(dropped.back());
            }
            first.engine.reset();
            VistrelEngine::destroySharedInstance();
            const auto engine = VistrelEngine::sharedInstance();
            engine->setDelegate(first.host);
            std::string trace = "start:" + std::to_string(engine->initialize());
            trace += " dropped displays:";
            for (const auto& view : dropped)
                trace += std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
            trace += " added:";
            for (int i = 0; i < 6; ++i)
                trace += std::to_string(engine->addSceneView(HostView()));
            trace += " main display:" + std::to_string(DisplayManager::Instance().displayAvailable(GetMainRenderingView().get()));
            Finish(trace, "start:0 dropped displays:000 added:000000 main display:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// The managed logic may speak as the player's first scene loads again for a
// new facade, one taking over the running player or one starting it again
// after the unload: the new facade's host hears it.
TEST_F(FacadePlayerTest, WhatTheManagedLogicSaysAsANewFacadeStartsThePlayerReachesItsHost)
{
    for (const bool unloadedFirst : {false, true})
    {
        SCOPED_TRACE(unloadedFirst ? "after the unload" : "over the running player");
        EXPECT_EXIT(
            {
                StartedFacade first = StartFacade();
                if (unloadedFirst)
                {
                    first.engine->destroy();
                    if (!Pump([&] { return first.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit))
                        Finish("no unload", "");
                }
                GetPlayerServiceHooks().runSceneReloadCallbacks = [] { ReceiveMessageFromManaged("sceneReloaded", "{}"); };
                first.engine.reset();
                VistrelEngine::destroySharedInstance();
                const auto engine = VistrelEngine::sharedInstance();
                engine->setDelegate(first.host);
                std::string trace = "start:" + std::to_string(engine->initialize());
                trace += " heard:" + std::to_string(first.host->count("sceneReloaded"));
                Finish(trace, "start:0 heard:1");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A host handler may throw out of what the managed logic says as the first
// scene loads again for a new facade: the throw reaches the host, and the start
// is whole all the same, resumed and drawing for that facade, so the host can
// stop it and start it again.
TEST_F(FacadePlayerTest, AHandlerThrowingAsANewFacadeStartsThePlayerLeavesItStartedWhole)
{
    struct ThrowingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            RecordingDelegate::onReceiveMessage(key, message);
            if (key == "sceneReloaded" && std::exchange(throwing, false))
                throw std::runtime_error("host handler failed");
        }
        bool throwing = false;
    };
    // A module told of the resume that follows may throw as well: the host still
    // gets the first throw.
    static bool s_ResumeThrows = false;
    const struct
    {
        const char* name;
        bool unloadedFirst;
        bool resumeThrows;
        const char* expected;
    } cases[] = {
        { "over the running player", false, false,
          "threw:host handler failed paused:0 told started:1 drawing for it:1 link paused:0 destroy:0 unloaded:1 restart:0 paused again:0" },
        { "after the unload", true, false,
          "threw:host handler failed paused:0 told started:1 drawing for it:1 link paused:0 destroy:0 unloaded:1 restart:0 paused again:0" },
        { "after the unload, its resume throwing too", true, true,
          "threw:host handler failed paused:1 told started:1 drawing for it:1 link paused:0 destroy:0 unloaded:1 restart:0 paused again:0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                StartedFacade first = StartFacade();
                if (c.unloadedFirst)
                {
                    first.engine->destroy();
                    if (!Pump([&] { return first.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit))
                        Finish("no unload", "");
                }
                GetPlayerServiceHooks().runSceneReloadCallbacks = [] { ReceiveMessageFromManaged("sceneReloaded", "{}"); };
                first.engine.reset();
                VistrelEngine::destroySharedInstance();
                const auto engine = VistrelEngine::sharedInstance();
                const auto host = std::make_shared<ThrowingHost>();
                engine->setDelegate(host);
                host->throwing = true;
                s_ResumeThrows = c.resumeThrows;
                GetPlayerServiceHooks().pauseAudio = [](bool paused) {
                    if (!paused && std::exchange(s_ResumeThrows, false))
                        throw std::runtime_error("resume failed");
                };
                std::string threw = "none";
                try
                {
                    engine->initialize();
                }
                catch (const std::runtime_error& error)
                {
                    threw = error.what();
                }
                ZerozaAppController* controller = GetAppController();
                std::string trace = "threw:" + threw + " paused:" + std::to_string(ZerozaIsPaused());
                trace += " told started:" + std::to_string(host->count("initializeFinish"));
                trace += " drawing for it:" + std::to_string(controller != nullptr && controller->renderDelegate() == engine);
                trace += " link paused:" + std::to_string(controller == nullptr || controller->zerozaDisplayLink()->isPaused());
                trace += " destroy:" + std::to_string(engine->destroy());
                trace += " unloaded:" + std::to_string(Pump([&] { return host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
                trace += " restart:" + std::to_string(engine->initialize());
                trace += " paused again:" + std::to_string(ZerozaIsPaused());
                Finish(trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The player's main view, which the dropped facade had as one of its views, is
// the main view again for the facade taking over: that one can hand it out.
TEST_F(FacadePlayerTest, TheMainViewADroppedFacadeHeldIsFreeForTheFacadeTakingOver)
{
    EXPECT_EXIT(
        {
            StartedFacade first = StartFacade();
            const CGRect frame = CGRectMake(0, 0, 160, 90);
            const std::shared_ptr<UIView> main = first.engine->createSceneView(frame);
            std::string trace = "main made:" + std::to_string(main == GetMainRenderingView());
            trace += " added:" + std::to_string(first.engine->addSceneView(main));
            first.engine.reset();
            VistrelEngine::destroySharedInstance();
            const auto engine = VistrelEngine::sharedInstance();
            engine->setDelegate(first.host);
            trace += " start:" + std::to_string(engine->initialize());
            trace += " main again:" + std::to_string(engine->createSceneView(frame) == GetMainRenderingView());
            trace += " main display:" + std::to_string(DisplayManager::Instance().displayAvailable(main.get()));
            Finish(trace, "main made:1 added:0 start:0 main again:1 main display:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// The host asked twice for a view's removal and added the view again once the
// first answer came: the second answer, to a request older than the new add,
// leaves the view registered with its display and index.
TEST_F(FacadePlayerTest, ALateAnswerToAnEarlierRemovalLeavesAViewAddedAgain)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            const auto view = HostView();
            // Answered at once the first time: that answer is no late one.
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            HoldRemovalAnswers();
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            std::string trace = "first:" + std::to_string(AnswerOldestRemoval());
            trace += " removed:" + std::to_string(engine->views().empty());
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
            trace += " second:" + std::to_string(AnswerOldestRemoval());
            trace += " registered:" + std::to_string(engine->views().size() == 1 && engine->views()[0] == view);
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
            // A removal asked for after the new add is still carried out.
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            trace += " third:" + std::to_string(AnswerOldestRemoval());
            trace += " gone:" + std::to_string(engine->views().empty()) + " bitmap:" + std::to_string(engine->displayIdxBitmap());
            Finish(trace, "first:1 removed:1 second:1 registered:1 bitmap:1 display:1 third:1 gone:1 bitmap:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A destroy drops its views and asks for their removal. An answer to one of
// those coming while the player unloads leaves the view the host added again
// meanwhile; an answer the unloading logic never sent is not waited for once
// the player runs again, so the view added then is removed when asked.
[[noreturn]] void AddAgainAfterADestroy(bool answeredWhileUnloading)
{
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto view = HostView();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    HoldRemovalAnswers();
    std::string trace = "destroy:" + std::to_string(engine->destroy());
    const auto registered = [&] { return std::to_string(engine->views() == std::vector<std::shared_ptr<UIView>>{view}); };
    if (answeredWhileUnloading)
    {
        trace += " added again:" + std::to_string(engine->addSceneView(view));
        trace += " answered:" + std::to_string(AnswerOldestRemoval());
        trace += " registered:" + registered();
        trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
    }
    trace += " unloaded:" + std::to_string(Pump([&] { return started.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
    if (answeredWhileUnloading)
        Finish(trace + " registered:" + registered(), "destroy:0 added again:0 answered:1 registered:1 display:1 unloaded:1 registered:1");
    trace += " restart:" + std::to_string(engine->initialize());
    if (!Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit))
        Finish("no restart", "");
    InstallRecordingManagedLogic();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    trace += " added again:" + registered();
    engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
    trace += " removed:" + std::to_string(engine->views().empty());
    Finish(trace, "destroy:0 unloaded:1 restart:0 added again:1 removed:1");
}

TEST_F(FacadePlayerTest, AnswersToADestroysRemovalsLeaveTheViewsAddedAgain)
{
    for (const bool answeredWhileUnloading : {true, false})
    {
        SCOPED_TRACE(answeredWhileUnloading ? "answered while the player unloads" : "never answered");
        EXPECT_EXIT(AddAgainAfterADestroy(answeredWhileUnloading), ::testing::ExitedWithCode(0), "");
    }
}

// A host may add a view from the answer to one of the removals a destroy asks
// for, into the place the first view just left, also after destroying the
// player itself from that answer and laying out the main view, which repaints a
// running player. The destroy under way drops its views right after, so the
// add is refused, no display is left behind, and the player unloads once.
struct AnswerToADestroysRemoval
{
    const char* label;
    bool destroyFirst;
    bool layOutMainView;
};

void AddFromAnAnswerToADestroysRemoval(const AnswerToADestroysRemoval& answer)
{
    struct AddingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            RecordingDelegate::onReceiveMessage(key, message);
            if (key != "removeSceneViewResp" || !std::exchange(pending, false))
                return;
            const auto engine = VistrelEngine::sharedInstance();
            if (how.destroyFirst)
                innerDestroy = engine->destroy();
            if (how.layOutMainView)
                engine->createSceneView(CGRectMake(0, 0, 200, 120));
            result = engine->addSceneView(added);
        }
        explicit AddingHost(const AnswerToADestroysRemoval& answer) : how(answer) {}
        const AnswerToADestroysRemoval how;
        std::shared_ptr<ZerozaView> added = HostView();
        bool pending = false;
        int32_t innerDestroy = 0;
        int32_t result = 1;
    };
    const StartedFacade started = StartFacade();
    const auto& engine = started.engine;
    const auto host = std::make_shared<AddingHost>(answer);
    engine->setDelegate(host);
    engine->addSceneView(HostView());
    engine->addSceneView(HostView());
    host->pending = true;
    std::string trace = "destroy:" + std::to_string(engine->destroy());
    trace += " inner destroy:" + std::to_string(host->innerDestroy);
    trace += " added:" + std::to_string(host->result);
    trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(host->added.get()));
    trace += " unloaded:" + std::to_string(Pump([&] { return host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
    trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(host->added.get()));
    trace += " restart:" + std::to_string(engine->initialize());
    trace += " frames:" + std::to_string(Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit));
    trace += " unload finishes:" + std::to_string(host->count("uninitializeFinish"));
    Finish(trace, "destroy:0 inner destroy:0 added:-1 display:0 unloaded:1 display:0 restart:0 frames:1 unload finishes:1");
}

TEST_F(FacadePlayerTest, AnAddFromAnAnswerToADestroysRemovalIsRefusedAndKeepsNoDisplay)
{
    const AnswerToADestroysRemoval answers[] = {
        {"the host only adds", false, false},
        {"the host destroys the player, then adds", true, false},
        {"the host destroys the player, lays out the main view, then adds", true, true},
    };
    for (const AnswerToADestroysRemoval& answer : answers)
    {
        SCOPED_TRACE(answer.label);
        EXPECT_EXIT(AddFromAnAnswerToADestroysRemoval(answer), ::testing::ExitedWithCode(0), "");
    }
}

// A host may drop the facade, its last reference included, from the answer to
// one of the removals a destroy asks for: the destroy still ends soundly, and
// the player unloads for the facade made next.
TEST_F(FacadePlayerTest, AFacadeDroppedFromAnAnswerToItsDestroysRemovalStillStopsThePlayer)
{
    struct DroppingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            RecordingDelegate::onReceiveMessage(key, message);
            if (key == "removeSceneViewResp" && holder != nullptr)
            {
                std::exchange(holder, nullptr)->reset();
                VistrelEngine::destroySharedInstance();
            }
        }
        std::shared_ptr<VistrelEngine>* holder = nullptr;
    };
    EXPECT_EXIT(
        {
            StartedFacade started = StartFacade();
            const auto host = std::make_shared<DroppingHost>();
            started.engine->setDelegate(host);
            started.engine->addSceneView(HostView());
            host->holder = &started.engine;
            VistrelEngine* const engine = started.engine.get();
            std::string trace = "destroy:" + std::to_string(engine->destroy());
            trace += " dropped:" + std::to_string(started.engine == nullptr);
            trace += " unloaded:" + std::to_string(Pump([] { return !IsPlayerUnloadRequested(); }, kStarvedChildLimit));
            const auto next = VistrelEngine::sharedInstance();
            next->setDelegate(host);
            trace += " restart:" + std::to_string(next->initialize());
            Finish(trace, "destroy:0 dropped:1 unloaded:1 restart:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host handler may throw out of the answer to one of the removals a destroy
// asks for, a listener out of the pause before them, and a module told of the
// resume that follows out of that: the
// destroy fails, its caller gets the first throw, and the host can destroy it
// again. The player it paused for its removals runs on, unless its resume failed;
// one paused before the destroy (an application in the background) stays paused.
bool s_ThrowOnResume = false;
bool s_ThrowOnPause = false;

void PauseListenerThrowingOnce(bool paused)
{
    if (paused && std::exchange(s_ThrowOnPause, false))
        throw std::runtime_error("pause failed");
}

TEST_F(FacadePlayerTest, AHandlerThrowingFromADestroysRemovalLeavesThePlayerRunning)
{
    struct ThrowingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            RecordingDelegate::onReceiveMessage(key, message);
            if (key != "removeSceneViewResp" || !std::exchange(throwing, false))
                return;
            if (pausing)
                PellionVistrel::getInstance().pause(true);
            if (resigning)
                UIApplication::sharedApplication().hostResignActive();
            throw std::runtime_error("host handler failed");
        }
        bool throwing = false;
        // The host pauses the player itself before its handler throws.
        bool pausing = false;
        // The application goes inactive before the handler throws.
        bool resigning = false;
    };
    const struct
    {
        const char* name;
        bool throwFromRemoval;
        bool throwFromResume;
        bool throwFromPause;
        bool pausedFirst;
        bool hostPausesThere;
        bool resignsThere;
        const char* expected;
    } cases[] = {
        { "from a removal's answer", true, false, false, false, false, false,
          "threw:host handler failed paused:0 active:0 destroy:0 unloaded:1 views:0" },
        { "from the resume", false, true, false, false, false, false,
          "threw:resume failed paused:1 active:1 destroy:0 unloaded:1 views:0" },
        { "from both", true, true, false, false, false, false,
          "threw:host handler failed paused:1 active:1 destroy:0 unloaded:1 views:0" },
        { "from the pause", false, false, true, false, false, false,
          "threw:pause failed paused:0 active:0 destroy:0 unloaded:1 views:0" },
        { "from a removal's answer, the player paused before", true, false, false, true, false, false,
          "threw:host handler failed paused:1 active:1 destroy:0 unloaded:1 views:0" },
        { "from a removal's answer whose handler paused the player", true, false, false, false, true, false,
          "threw:host handler failed paused:1 active:1 destroy:0 unloaded:1 views:0" },
        // Inactive, the player stays paused as the resign would have left it, until the activation.
        { "from a removal's answer whose handler the application resigned in", true, false, false, false, false, true,
          "threw:host handler failed paused:1 active:0 destroy:0 unloaded:1 views:0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const StartedFacade started = StartFacade();
                const auto& engine = started.engine;
                const auto host = std::make_shared<ThrowingHost>();
                engine->setDelegate(host);
                engine->addSceneView(HostView());
                engine->addSceneView(HostView());
                host->throwing = c.throwFromRemoval;
                host->pausing = c.hostPausesThere;
                host->resigning = c.resignsThere;
                UIApplication& application = UIApplication::sharedApplication();
                application.hostBecomeActive();
                s_ThrowOnResume = c.throwFromResume;
                s_ThrowOnPause = c.throwFromPause;
                GetGlobalCallbacks().playerPauseChanged.Register(&PauseListenerThrowingOnce);
                GetPlayerServiceHooks().pauseAudio = [](bool paused) {
                    if (!paused && std::exchange(s_ThrowOnResume, false))
                        throw std::runtime_error("resume failed");
                };
                if (c.pausedFirst)
                    ZerozaPause(1);
                std::string threw = "none";
                try
                {
                    engine->destroy();
                }
                catch (const std::runtime_error& error)
                {
                    threw = error.what();
                }
                std::string trace = "threw:" + threw + " paused:" + std::to_string(ZerozaIsPaused());
                application.hostBecomeActive();
                trace += " active:" + std::to_string(ZerozaIsPaused());
                trace += " destroy:" + std::to_string(engine->destroy());
                trace += " unloaded:" + std::to_string(Pump([&] { return host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
                trace += " views:" + std::to_string(engine->views().size());
                Finish(trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Making a view's display repaints the player, and that frame may end the
// unload a destroy started: the view added then keeps its index through it, so
// a view added after the restart gets another place instead of taking its own.
TEST_F(FacadePlayerTest, AViewWhoseDisplayIsMadeAsTheUnloadEndsKeepsItsPlace)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*HostView()));
            engine->destroy();
            const auto view = HostView();
            std::string trace = "added:" + std::to_string(engine->addSceneView(view));
            trace += " unloaded:" + std::to_string(Pump([&] { return started.host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            engine->initialize();
            if (!Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, kStarvedChildLimit))
                Finish("no restart", "");
            const auto other = HostView();
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*other));
            trace += " views:" + std::to_string(engine->views() == std::vector<std::shared_ptr<UIView>>{view, other});
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            Finish(trace, "added:0 unloaded:1 bitmap:1 views:1 bitmap:3");
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs the managed logic's answer given here in the frame that the next display made repaints.
std::function<bool()> s_AnswerInFrame;
bool s_Answered = false;

StartedFacade StartFacadeAnsweringInRepaints()
{
    GetPlayerServiceHooks().renderCameras = [] {
        if (const auto answer = std::exchange(s_AnswerInFrame, nullptr))
            s_Answered = answer();
    };
    return StartFacade();
}

// The frame that making a display repaints may also bring the answer to an
// earlier removal, so the view being added lands in the place that answer
// freed: it holds that place's index only, and none stays taken once it goes.
TEST_F(FacadePlayerTest, AViewLandingInAPlaceFreedWhileItsDisplayIsMadeHoldsOneIndex)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacadeAnsweringInRepaints();
            const auto& engine = started.engine;
            const auto first = HostView();
            const auto added = HostView();
            engine->addSceneView(first);
            HoldRemovalAnswers();
            engine->removeSceneView(first);
            s_AnswerInFrame = AnswerOldestRemoval;
            std::string trace = "added:" + std::to_string(engine->addSceneView(added));
            trace += " answered in its frame:" + std::to_string(s_Answered);
            trace += " views:" + std::to_string(engine->views() == std::vector<std::shared_ptr<UIView>>{added});
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            engine->removeSceneView(added);
            trace += " removed:" + std::to_string(AnswerOldestRemoval() && engine->views().empty());
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            Finish(trace, "added:0 answered in its frame:1 views:1 bitmap:1 removed:1 bitmap:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// An answer to a removal asked before the view was added again leaves it, also
// when it comes in the frame that making the view's display repaints.
TEST_F(FacadePlayerTest, AnOldAnswerInTheFrameOfAnAddLeavesTheViewAdded)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacadeAnsweringInRepaints();
            const auto& engine = started.engine;
            const auto view = HostView();
            engine->addSceneView(view);
            HoldRemovalAnswers();
            engine->removeSceneView(view);
            engine->removeSceneView(view);
            std::string trace = "removed:" + std::to_string(AnswerOldestRemoval() && engine->views().empty());
            s_AnswerInFrame = AnswerOldestRemoval;
            trace += " added:" + std::to_string(engine->addSceneView(view));
            trace += " answered in its frame:" + std::to_string(s_Answered);
            trace += " views:" + std::to_string(engine->views() == std::vector<std::shared_ptr<UIView>>{view});
            trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            Finish(trace, "removed:1 added:0 answered in its frame:1 views:1 display:1 bitmap:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host handler may throw out of what the managed logic says in the frame that
// making a view's display repaints: the add fails whole, giving back the index
// it took and the display it made, so no display is lost to a view nobody holds,
// and the capability reported keeps no flags the view's configuration brought.
// Its caller gets that throw, also when the report of the flags' drop throws.
TEST_F(FacadePlayerTest, AnAddAHandlerThrowsOutOfKeepsNoIndexAndNoDisplay)
{
    struct ThrowingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            RecordingDelegate::onReceiveMessage(key, message);
            if (key == "sceneEvent")
            {
                reportThrowing = reportThrowsAfter;
                throw std::runtime_error("host handler failed");
            }
        }
        void onValueChange(const std::string& key, const PlistValue& value) override
        {
            RecordingDelegate::onValueChange(key, value);
            if (std::exchange(reportThrowing, false))
                throw std::runtime_error("report failed");
        }
        // The report that takes the flags away again throws as well.
        bool reportThrowsAfter = false;
        bool reportThrowing = false;
    };
    const struct
    {
        const char* name;
        void (*add)(VistrelEngine& engine, const std::shared_ptr<UIView>& view);
        bool reportThrowsAfter;
        // Held from before an unload whose removal of it is still unanswered.
        bool heldThroughAnUnload;
        const char* expected;
    } cases[] = {
        { "added by the facade", [](VistrelEngine& engine, const std::shared_ptr<UIView>& view) { engine.addSceneView(view); }, false,
          false, "threw:host handler failed views:0 bitmap:0 display:0 capability:-1 added:000000" },
        { "added by a message with flags",
          [](VistrelEngine& engine, const std::shared_ptr<UIView>& view) {
              engine.sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
          },
          false, false, "threw:host handler failed views:0 bitmap:0 display:0 capability:0 added:000000" },
        { "added by a message with flags whose drop's report throws too",
          [](VistrelEngine& engine, const std::shared_ptr<UIView>& view) {
              engine.sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
          },
          true, false, "threw:host handler failed views:0 bitmap:0 display:0 capability:0 added:000000" },
        { "held through an unload and added again by a message with flags",
          [](VistrelEngine& engine, const std::shared_ptr<UIView>& view) {
              engine.sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
          },
          false, true, "threw:host handler failed views:1 bitmap:0 display:0 capability:0 added:000000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const StartedFacade started = StartFacadeAnsweringInRepaints();
                const auto& engine = started.engine;
                const auto host = std::make_shared<ThrowingHost>();
                host->reportThrowsAfter = c.reportThrowsAfter;
                engine->setDelegate(host);
                const auto view = HostView();
                if (c.heldThroughAnUnload)
                {
                    engine->addSceneView(view);
                    HoldRemovalAnswers();
                    ReceiveMessageFromManaged("unloadSceneResp", "{}");
                }
                s_AnswerInFrame = [] {
                    ReceiveMessageFromManaged("sceneEvent", "{}");
                    return true;
                };
                std::string threw = "none";
                try
                {
                    c.add(*engine, view);
                }
                catch (const std::runtime_error& error)
                {
                    threw = error.what();
                }
                std::string trace = "threw:" + threw + " views:" + std::to_string(engine->views().size());
                trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
                trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
                trace += " capability:" + std::to_string(host->lastCapability());
                // The host views still have every display between them.
                trace += " added:";
                for (int i = 0; i < 6; ++i)
                    trace += std::to_string(engine->addSceneView(HostView()));
                Finish(trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

bool AnswerUnload()
{
    ReceiveMessageFromManaged("unloadSceneResp", "{}");
    return true;
}

// The unload a host asked for before adding a view may be answered in the frame
// that making the view's display repaints: the views it unloads go, and the view
// added after it keeps its display and its index.
TEST_F(FacadePlayerTest, AnUnloadAnsweredInTheFrameOfAnAddLeavesTheViewAdded)
{
    const struct
    {
        const char* name;
        bool holdRemovals;
        const char* expected;
    } cases[] = {
        {"removals answered at once", false, "added:0 answered in its frame:1 at:0 display:1 unloaded display:0 bitmap:1 then at:0 1 bitmap:3"},
        {"removals unanswered", true, "added:0 answered in its frame:1 at:1 display:1 unloaded display:0 bitmap:2 then at:1 0 bitmap:3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const StartedFacade started = StartFacadeAnsweringInRepaints();
                const auto& engine = started.engine;
                const auto& views = engine->views();
                const auto at = [&views](const std::shared_ptr<ZerozaView>& view) {
                    return std::to_string(std::find(views.begin(), views.end(), view) - views.begin());
                };
                const auto unloaded = HostView();
                const auto view = HostView();
                engine->addSceneView(unloaded);
                if (c.holdRemovals)
                    HoldRemovalAnswers();
                s_AnswerInFrame = AnswerUnload;
                std::string trace = "added:" + std::to_string(engine->addSceneView(view));
                trace += " answered in its frame:" + std::to_string(s_Answered);
                trace += " at:" + at(view);
                trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
                trace += " unloaded display:" + std::to_string(DisplayManager::Instance().displayAvailable(unloaded.get()));
                trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
                const auto next = HostView();
                engine->addSceneView(next);
                trace += " then at:" + at(view) + " " + at(next);
                trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
                Finish(trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The view added in the frame that answers an unload asked before it keeps the
// capability flags its add brought, as it keeps its display: the unload clears
// the flags of the views it unloads, not of the view added after it.
TEST_F(FacadePlayerTest, AViewAddedAsAnUnloadIsAnsweredKeepsItsFlags)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacadeAnsweringInRepaints();
            const auto& engine = started.engine;
            engine->addSceneView(HostView());
            const auto view = HostView();
            s_AnswerInFrame = AnswerUnload;
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
            std::string trace = "answered in its frame:" + std::to_string(s_Answered);
            trace += " held:" + std::to_string(std::count(engine->views().begin(), engine->views().end(), view));
            trace += " capability:" + std::to_string(started.host->lastCapability());
            Finish(trace, "answered in its frame:1 held:1 capability:8");
        },
        ::testing::ExitedWithCode(0), "");
}

// The flags such a view keeps past the unload are reported again: a handler
// throwing from that report still leaves the view announced to the managed logic.
TEST_F(FacadePlayerTest, AViewAddedAsAnUnloadIsAnsweredIsAnnouncedThoughItsFlagsReportThrows)
{
    struct ThrowingHost : RecordingDelegate
    {
        void onValueChange(const std::string& key, const PlistValue& value) override
        {
            RecordingDelegate::onValueChange(key, value);
            if (s_Answered && lastCapability() == 8 && std::exchange(throwing, false))
                throw std::runtime_error("host handler failed");
        }
        bool throwing = true;
    };
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacadeAnsweringInRepaints();
            const auto& engine = started.engine;
            const auto host = std::make_shared<ThrowingHost>();
            engine->setDelegate(host);
            engine->addSceneView(HostView());
            const auto view = HostView();
            s_AnswerInFrame = AnswerUnload;
            bool threw = false;
            try
            {
                engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            const std::string address = std::to_string(view->handle());
            const bool announced = Pump(
                [&] {
                    return std::any_of(ManagedMessages().begin(), ManagedMessages().end(), [&](const auto& sent) {
                        return sent.first == "addSceneView" && sent.second.find(address) != std::string::npos;
                    });
                },
                std::chrono::seconds(5));
            std::string trace = "threw:" + std::to_string(threw) + " held:" +
                                std::to_string(std::count(engine->views().begin(), engine->views().end(), view));
            trace += " announced:" + std::to_string(announced);
            Finish(trace, "threw:1 held:1 announced:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A view an unload left standing with its removal unanswered, added again in
// the frame that answers a later unload asked before the add: that unload asks
// its removal once more, and neither answer takes the view the add kept.
TEST_F(FacadePlayerTest, AViewAddedAgainInTheFrameOfAnUnloadOutlivesTheRemovalsItAsks)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacadeAnsweringInRepaints();
            const auto& engine = started.engine;
            const auto view = HostView();
            engine->addSceneView(view);
            HoldRemovalAnswers();
            AnswerUnload();
            s_AnswerInFrame = AnswerUnload;
            std::string trace = "added:" + std::to_string(engine->addSceneView(view));
            trace += " answered in its frame:" + std::to_string(s_Answered);
            const bool answered = AnswerOldestRemoval() && AnswerOldestRemoval();
            trace += " removals answered:" + std::to_string(answered);
            trace += " views:" + std::to_string(engine->views() == std::vector<std::shared_ptr<UIView>>{view});
            trace += " display:" + std::to_string(DisplayManager::Instance().displayAvailable(view.get()));
            trace += " bitmap:" + std::to_string(engine->displayIdxBitmap());
            Finish(trace, "added:0 answered in its frame:1 removals answered:1 views:1 display:1 bitmap:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A removal asked for while no managed sender listens reaches nobody, so no
// answer to it will come: the view goes at once, and added again later it is
// still removed when asked.
TEST_F(FacadePlayerTest, ARemovalNobodyHeardLeavesNoAnswerToWaitFor)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            const auto view = HostView();
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
            RegisterManagedMessageSender(nullptr);
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            std::string trace = "unheard:" + std::to_string(engine->views().size());
            InstallRecordingManagedLogic();
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            trace += " heard:" + std::to_string(engine->views().size());
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
            trace += " again:" + std::to_string(engine->views().size());
            engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
            trace += " gone:" + std::to_string(engine->views().empty()) + " bitmap:" + std::to_string(engine->displayIdxBitmap());
            Finish(trace, "unheard:0 heard:0 again:1 gone:1 bitmap:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// The managed sender goes with the runtime the player's quit stops: a message
// sent afterwards is dropped instead of calling into it.
TEST_F(FacadePlayerTest, MessagesAfterThePlayerQuitNoLongerReachTheManagedSender)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            started.engine->sendMsgToVistrel("beforeQuit", "{}");
            PellionVistrel::getInstance().quitApplication(0);
            if (!Pump([] { return GetAppController() == nullptr; }, kStarvedChildLimit))
                Finish("no quit", "");
            started.engine->sendMsgToVistrel("afterQuit", "{}");
            FrameworkLibAPI::sharedInstance().sendMessageToZeroza("afterQuit", "{}");
            const std::vector<std::string> keys = ManagedKeys();
            Finish("before:" + std::to_string(std::count(keys.begin(), keys.end(), "beforeQuit")) +
                       " after:" + std::to_string(std::count(keys.begin(), keys.end(), "afterQuit")),
                   "before:1 after:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// Once the player has quit its views are gone: the facade's view calls and the
// mirror switch find no player and make no display manager again.
enum class ViewCallAfterQuit
{
    kAddSceneView,
    kMirrorAvatar,
};

[[noreturn]] void CallTheFacadesViewsAfterTheQuit(ViewCallAfterQuit call)
{
    const StartedFacade started = StartFacade();
    PellionVistrel::getInstance().quitApplication(0);
    if (!Pump([] { return GetAppController() == nullptr; }, kStarvedChildLimit))
        Finish("no quit", "");
    const std::shared_ptr<ZerozaView> view = HostView();
    switch (call)
    {
    case ViewCallAfterQuit::kAddSceneView: started.engine->addSceneView(view); break;
    case ViewCallAfterQuit::kMirrorAvatar: started.engine->sendMsgToVistrel("mirrorAvatar", "{\"enable\":1}"); break;
    }
    Finish("display manager:" + std::to_string(DisplayManager::Existing() != nullptr), "display manager:0");
}

TEST_F(FacadePlayerTest, TheFacadesViewCallsAfterAQuitMakeNoDisplayManager)
{
    const struct
    {
        ViewCallAfterQuit call;
        const char* name;
    } cases[] = {
        {ViewCallAfterQuit::kAddSceneView, "addSceneView"},
        {ViewCallAfterQuit::kMirrorAvatar, "mirrorAvatar message"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(CallTheFacadesViewsAfterTheQuit(c.call), ::testing::ExitedWithCode(0), "");
    }
}

// A quit cleans the player up for the process: starting again reloads nothing
// and says so, where it used to reload a cleaned-up player and report a start.
TEST_F(FacadePlayerTest, StartingAgainAfterThePlayerQuitIsRefused)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            PellionVistrel::getInstance().quitApplication(0);
            if (!Pump([] { return GetAppController() == nullptr; }, kStarvedChildLimit))
                Finish("no quit", "");
            const int32_t result = started.engine->initialize();
            Finish("restart:" + std::to_string(result) + " reloaded:" + std::to_string(IsPlayerStarted()) +
                       " finishes:" + std::to_string(started.host->count("initializeFinish")) +
                       " destroy:" + std::to_string(started.engine->destroy()),
                   "restart:-1 reloaded:0 finishes:1 destroy:-1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A start whose launch throws and whose take-down then throws or is refused
// leaves the engine up; the host's application ending still takes it down.
TEST_F(FacadePlayerTest, TheApplicationsEndTakesDownWhatAFailedLaunchLeftUp)
{
    static bool (*s_LoadManagers)(const char*, core::string&) = nullptr;
    const struct
    {
        const char* name;
        bool takeDownThrows;
    } cases[] = {
        {"the take-down throws", true},
        {"the take-down is refused", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                PrepareEmbeddedProcess();
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                s_LoadManagers = hooks.loadFirstGlobalManagers;
                hooks.loadFirstGlobalManagers = [](const char* path, core::string& error) -> bool {
                    if (s_LoadManagers != nullptr)
                        s_LoadManagers(path, error);
                    throw std::runtime_error("damaged");
                };
                if (c.takeDownThrows)
                    GetGlobalCallbacks().beforeCleanupEngine.Register(+[] {
                        static int calls = 0;
                        if (calls++ == 0)
                            throw std::logic_error("listener failed");
                    });
                else
                    hooks.unloadAllAssets = [] {
                        static int calls = 0;
                        return ++calls > 1;
                    };
                const auto engine = VistrelEngine::sharedInstance();
                std::string trace = "threw:0";
                try
                {
                    engine->initialize();
                }
                catch (const std::runtime_error&)
                {
                    trace = "threw:1";
                }
                trace += " left up:" + std::to_string(IsRuntimeInitialized());
                UIApplication::sharedApplication().hostTerminate();
                trace += " runtime after the end:" + std::to_string(IsRuntimeInitialized()) +
                         " engine:" + std::to_string(IsEngineInitialized());
                Finish(trace, "threw:1 left up:1 runtime after the end:0 engine:0");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A host whose process goes on after the player quit and then ends as processes
// do: the statics are destroyed, the framework's before the shared facade, which
// still unregisters from it.
TEST_F(FacadePlayerTest, AHostProcessEndingAfterThePlayerQuitExitsCleanly)
{
    EXPECT_EXIT(
        {
            {
                const StartedFacade started = StartFacade();
                PellionVistrel::getInstance().quitApplication(0);
                if (!Pump([] { return GetAppController() == nullptr; }, kStarvedChildLimit))
                    Finish("no quit", "");
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FacadePlayerTest, CallsFromOtherThreadsRunOnTheMainThread)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            const auto engine = VistrelEngine::sharedInstance();
            int32_t started = -9;
            std::thread([&] { started = engine->initialize(); }).join();
            std::string trace = "start:" + std::to_string(started) + " now:" + std::to_string(engine->zerozaIsInitialized());
            Pump([] { return IsEngineStarted() && IsPlayerStarted(); });
            trace += " later:" + std::to_string(engine->zerozaIsInitialized());

            std::shared_ptr<UIView> created;
            std::atomic<bool> done{false};
            std::thread worker([&] {
                created = engine->createSceneView(CGRectMake(0, 0, 100, 50));
                done = true;
            });
            Pump([&] { return done.load(); });
            worker.join();
            trace += " created:" + std::to_string(dynamic_cast<ZerozaView*>(created.get()) != nullptr) +
                     " main view:" + std::to_string(created == GetMainRenderingView());
            trace += " on main:" + std::to_string(engine->createSceneView(CGRectMake(0, 0, 100, 50)) == GetMainRenderingView());
            Finish(trace, "start:0 now:0 later:1 created:1 main view:0 on main:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host thread asks whether the player runs while main starts it, unloads it,
// starts it again and quits it: each answer is one of the states it went
// through, and the last one after the quit is "no".
TEST_F(FacadePlayerTest, AHostThreadAsksWhetherThePlayerRunsWhileMainStartsAndQuitsIt)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            InstallRecordingManagedLogic();
            const auto engine = VistrelEngine::sharedInstance();
            const auto host = std::make_shared<RecordingDelegate>();
            engine->setDelegate(host);
            std::atomic<bool> stop{false};
            std::atomic<bool> sawRunning{false};
            std::thread asker([&] {
                while (!stop.load())
                    if (engine->zerozaIsInitialized())
                        sawRunning = true;
            });
            const auto started = [] { return IsEngineStarted() && IsPlayerStarted(); };
            std::string trace = "start:" + std::to_string(engine->initialize());
            trace += " ran:" + std::to_string(Pump(started, kStarvedChildLimit));
            trace += " destroy:" + std::to_string(engine->destroy());
            trace += " unloaded:" + std::to_string(Pump([&] { return host->count("uninitializeFinish") > 0; }, kStarvedChildLimit));
            trace += " restart:" + std::to_string(engine->initialize());
            trace += " ran again:" + std::to_string(Pump(started, kStarvedChildLimit));
            PellionVistrel::getInstance().quitApplication(0);
            trace += " quit:" + std::to_string(Pump([] { return GetAppController() == nullptr; }, kStarvedChildLimit));
            stop = true;
            asker.join();
            trace += " seen running:" + std::to_string(sawRunning.load()) + " after quit:" + std::to_string(engine->zerozaIsInitialized());
            Finish(trace, "start:0 ran:1 destroy:0 unloaded:1 restart:0 ran again:1 quit:1 seen running:1 after quit:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host thread creating views while main adds and removes scene views: the
// free display slots it asks about change on main, so they are read there, and
// the answer follows the slots (none free: no view; one free: a view).
TEST_F(FacadePlayerTest, ViewsCreatedOffMainWhileMainChangesTheDisplaySlotsFollowTheSlots)
{
    EXPECT_EXIT(
        {
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            std::vector<std::shared_ptr<ZerozaView>> views;
            while (DisplayManager::Instance().canGetNextDisplayIdx())
            {
                views.push_back(HostView());
                if (engine->addSceneView(views.back()) != 0)
                    Finish("a free slot refused a view", "");
            }
            const auto createOffMain = [&] {
                std::shared_ptr<UIView> view;
                std::atomic<bool> done{false};
                std::thread creator([&] {
                    view = engine->createSceneView(CGRectMake(0, 0, 10, 10));
                    done = true;
                });
                Pump([&] { return done.load(); }, kStarvedChildLimit);
                creator.join();
                return view != nullptr;
            };
            std::string trace = "full:" + std::to_string(createOffMain());
            engine->removeSceneView(views.back());
            trace += " one free:" + std::to_string(createOffMain());

            // The slots change 200 times while the host thread keeps creating.
            std::atomic<int> changes{0};
            std::atomic<bool> created{false};
            std::thread creator([&] {
                while (changes.load() < 200)
                    engine->createSceneView(CGRectMake(0, 0, 10, 10));
                created = true;
            });
            Pump(
                [&] {
                    if (changes.load() < 200)
                    {
                        if (changes.fetch_add(1) % 2 == 0)
                            engine->addSceneView(views.back());
                        else
                            engine->removeSceneView(views.back());
                    }
                    return created.load();
                },
                kStarvedChildLimit);
            changes = 200;  // a starved child stops the host thread too
            creator.join();
            Finish(trace, "full:0 one free:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// The delegate reads the buffer while later frames may already be on the GPU;
// every read still sees one whole frame.
TEST_F(FacadePlayerTest, AReaderNeverSeesATornFrame)
{
    EXPECT_EXIT(
        {
            static std::shared_ptr<ZerozaView> s_View;
            static int s_Frame = 0;
            GetPlayerServiceHooks().renderCameras = [] {
                const float level = float((s_Frame + 1) % 8) / 7.0f;
                if (ClearViewSurface(s_View, ColorRGBA(level, 1 - level, level, 1)))
                    ++s_Frame;
            };
            const StartedFacade started = StartFacade();
            const auto& engine = started.engine;
            s_View = HostView();
            struct TearCounter : RecordingDelegate
            {
                void onFrameResolved(UIView* view, CVPixelBufferRef buffer) override
                {
                    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
                    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
                    const size_t stride = CVPixelBufferGetBytesPerRow(buffer);
                    const auto* first = reinterpret_cast<const uint32_t*>(base);
                    const auto* last = reinterpret_cast<const uint32_t*>(base + stride * (CVPixelBufferGetHeight(buffer) - 1));
                    {
                        const std::lock_guard lock(mutex);
                        torn += *first != last[CVPixelBufferGetWidth(buffer) - 1] ? 1 : 0;
                        colours.insert(*first);
                    }
                    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
                    RecordingDelegate::onFrameResolved(view, buffer);
                }
                // Frames keep arriving on the presenting thread while the main thread reads.
                std::string counts()
                {
                    const std::lock_guard lock(mutex);
                    return " torn:" + std::to_string(torn) + " colours:" + std::to_string(colours.size() > 2);
                }
                std::mutex mutex;
                int torn = 0;
                std::set<uint32_t> colours;
            };
            const auto reader = std::make_shared<TearCounter>();
            engine->setDelegate(reader);
            engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 320, \"height\": 180}");
            engine->sendMsgToVistrel("addSceneView", ViewMessage(*s_View));
            Pump([] { return !Announcements().empty(); });
            engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*s_View, "\"enable\": 1"));
            Pump([&] { return reader->frameCount.load() >= 24; });
            // The colour changes every frame, so whole frames of several colours were read.
            Finish("frames:" + std::to_string(reader->frameCount.load() >= 24) + reader->counts(), "frames:1 torn:0 colours:1");
        },
        ::testing::ExitedWithCode(0), "");
}
// Frames clear to red, green and blue in turn, and a plug-in event after each
// clear tells, on the thread that draws, whose clear ran last. The buffer the
// host is handed must show that frame: not the previous one, nor a buffer
// nothing has drawn yet (the threaded first frame was black). Frames arrive on
// the thread that presents: the render thread when there is one.
struct HandOverMode
{
    const char* bootLine;
    bool presentsOnMainThread;
};

void PrintTo(const HandOverMode& mode, std::ostream* out)
{
    *out << mode.bootLine;
}

class FacadeFrameHandOverTest : public testing::TestWithParam<HandOverMode>
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    ChildProcessFolder bundles;
};

TEST_P(FacadeFrameHandOverTest, EachBufferHoldsItsOwnFramesPixels)
{
    EXPECT_EXIT(
        {
            static std::shared_ptr<ZerozaView> s_View;
            static int s_Frame = 0;
            static std::atomic<int> s_Drawn{-1};
            GetPlayerServiceHooks().renderCameras = [] {
                const int channel = s_Frame % 3;
                if (!ClearViewSurface(s_View, ColorRGBA(channel == 0 ? 1 : 0, channel == 1 ? 1 : 0, channel == 2 ? 1 : 0, 1)))
                    return;
                GetGfxDevice()->IssuePluginEvent([](int32_t frame) { s_Drawn = frame; }, s_Frame++);
            };
            const StartedFacade started = StartFacade(GetParam().bootLine);
            s_View = HostView();
            struct FrameChecker : RecordingDelegate
            {
                void onFrameResolved(UIView* view, CVPixelBufferRef buffer) override
                {
                    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
                    const auto* bgra = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
                    const int shown = bgra[2] > 128 ? 0 : bgra[1] > 128 ? 1 : bgra[0] > 128 ? 2 : -1;
                    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
                    const int drawn = s_Drawn.load();
                    std::lock_guard lock(mutex);
                    wrong += drawn < 0 || shown != drawn % 3 ? 1 : 0;
                    shownChannels.insert(shown);
                    onMainThread += NSThread::isMainThread() ? 1 : 0;
                    RecordingDelegate::onFrameResolved(view, buffer);
                }
                std::mutex mutex;
                int wrong = 0;
                int onMainThread = 0;
                std::set<int> shownChannels;
            };
            const auto checker = std::make_shared<FrameChecker>();
            started.engine->setDelegate(checker);
            started.engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 320, \"height\": 180}");
            started.engine->sendMsgToVistrel("addSceneView", ViewMessage(*s_View));
            Pump([] { return !Announcements().empty(); });
            started.engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*s_View, "\"enable\": 1"));
            Pump([&] { return checker->frameCount.load() >= 12; });
            std::lock_guard lock(checker->mutex);
            const int frames = checker->frameCount.load();
            Finish("frames:" + std::to_string(frames >= 12) + " wrong:" + std::to_string(checker->wrong) +
                       " colours:" + std::to_string(checker->shownChannels.size()) +
                       " on the main thread:" + std::to_string(checker->onMainThread == frames),
                   std::string("frames:1 wrong:0 colours:3 on the main thread:") + (GetParam().presentsOnMainThread ? "1" : "0"));
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Threading, FacadeFrameHandOverTest,
                         testing::Values(HandOverMode{"force-gfx-direct=1", true}, HandOverMode{"force-gfx-mt=1", false}),
                         [](const testing::TestParamInfo<HandOverMode>& info) { return info.param.presentsOnMainThread ? "direct" : "mt"; });
}  // namespace
