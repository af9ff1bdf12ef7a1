#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "api/tests/FacadeRecorder.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/ScreenState.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/uikit/UIView.h"
#include "sdk/tests/HeapWatch.h"

// The facade's message handling that needs no running player: key routing,
// view references, capability flags, display indices and the funnel.

namespace
{
using namespace std::chrono_literals;

class SceneViewMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NSLogSetCapture([](const std::string&) {});
        InstallRecordingManagedLogic();
        engine = std::make_shared<VistrelEngine>();
        host = std::make_shared<RecordingDelegate>();
        engine->setDelegate(host);
    }
    void TearDown() override
    {
        if (displayed_)
            DisplayManager::Destroy();
        NSLogSetCapture(nullptr);
    }

    // Gives the view a display connection, as a running player's add would, so
    // the facade takes it without one.
    std::shared_ptr<UIView> WithDisplay(const std::shared_ptr<UIView>& shown)
    {
        displayed_ = true;
        DisplayManager::Instance().registerView(shown);
        return shown;
    }

    std::shared_ptr<VistrelEngine> engine;
    std::shared_ptr<RecordingDelegate> host;
    std::shared_ptr<UIView> view = std::make_shared<UIView>(CGRectMake(0, 0, 64, 64));

private:
    bool displayed_ = false;
};

TEST_F(SceneViewMessageTest, KeysReachTheManagedLogicAsTheyShould)
{
    struct Case
    {
        const char* key;
        std::string message;
        int32_t result;
        bool forwarded;
    };
    const Case cases[] = {
        {"mirrorAvatar", "{\"enable\": 1}", 0, false},
        {"enableSceneVideo", ViewMessage(*view, "\"enable\": 0"), 0, false},
        {"removeSceneView", "{\"view\": 12}", 0, false},
        {"switchAvatarMode", "not json", 0, true},
        {"setEncodeParam", "{\"width\": 640, \"height\": 360}", 0, true},
        {"setCameraGyro", "{\"state\": \"off\"}", 0, true},
        {"setScreenOrientation", "{\"orientation\": 1}", 0, true},
        {"anyOtherKey", "", 0, true},
        // View references that name no live view are refused.
        {"addSceneView", "{\"view\": \"-5\"}", VistrelEngine::kViewReferenceRefused, false},
        {"addSceneView", "{\"view\": \"0\"}", VistrelEngine::kViewReferenceRefused, false},
        {"enableSceneVideo", "{\"view\": \"987654321\", \"enable\": 1}", VistrelEngine::kViewReferenceRefused, false},
        {"removeSceneView", "{\"view\": \"abc\"}", VistrelEngine::kViewReferenceRefused, false},
    };
    for (const Case& c : cases)
    {
        ClearManagedMessages();
        EXPECT_EQ(engine->sendMsgToVistrel(c.key, c.message), c.result) << c.key << " " << c.message;
        EXPECT_EQ(ManagedKeys(), c.forwarded ? std::vector<std::string>{c.key} : std::vector<std::string>{}) << c.key << " " << c.message;
    }
    EXPECT_EQ(engine->videoEncodeResolution().width, 640);
}

// The managed logic reads a key up to its first NUL, so the facade handles the
// key it will see there: a view message is the facade's own whatever follows
// the NUL, and a key with no text before one reaches nobody and is refused.
TEST_F(SceneViewMessageTest, KeysAreTheTextBeforeTheirFirstNul)
{
    WithDisplay(view);
    const std::string message = ViewMessage(*view);
    struct Case
    {
        std::string key;
        int32_t result;
        std::vector<std::string> forwarded;
        // Whether what was forwarded is the host's own text rather than the facade's request.
        bool hostText;
        size_t viewsHeld;
    };
    const Case cases[] = {
        {std::string("addSceneView\0", 13), 0, {}, false, 1},
        {std::string("addSceneView\0junk", 17), 0, {}, false, 1},
        {std::string("removeSceneView\0junk", 20), 0, {"removeSceneView"}, false, 1},
        {std::string("setCameraGyro\0", 14), 0, {"setCameraGyro"}, true, 1},
        {"", VistrelEngine::kRefused, {}, false, 1},
        {std::string("\0addSceneView", 13), VistrelEngine::kRefused, {}, false, 1},
    };
    for (const Case& c : cases)
    {
        ClearManagedMessages();
        EXPECT_EQ(engine->sendMsgToVistrel(c.key, message), c.result) << c.key.c_str() << " of " << c.key.size();
        EXPECT_EQ(ManagedKeys(), c.forwarded) << c.key.c_str() << " of " << c.key.size();
        if (!ManagedMessages().empty())
        {
            EXPECT_EQ(ManagedMessages()[0].second == message, c.hostText) << c.key.c_str() << " of " << c.key.size();
        }
        EXPECT_EQ(engine->views().size(), c.viewsHeld) << c.key.c_str() << " of " << c.key.size();
    }
}

// The facade reads a message with its NULs left out; the managed logic, which
// reads a text up to its first NUL, must be given that same text, or the two
// readers of one message act on different settings.
TEST_F(SceneViewMessageTest, TheManagedLogicReadsAMessageAsTheFacadeDoes)
{
    const std::string read = "{\"width\": 640, \"height\": 360, \"state\": \"on\", \"viewAddress\": \"1\", \"mode\": 1}";
    const auto withNuls = [&read](std::initializer_list<size_t> at) {
        std::string text = read;
        for (auto place = std::rbegin(at); place != std::rend(at); ++place)
            text.insert(*place, 1, '\0');
        return text;
    };
    const std::string sent[] = {withNuls({14}), withNuls({read.size()}), withNuls({0, 60, 60})};
    for (const char* key : {"setEncodeParam", "setCameraGyro", "switchAvatarMode", "anyOtherKey"})
        for (const std::string& message : sent)
        {
            ClearManagedMessages();
            EXPECT_EQ(engine->sendMsgToVistrel(key, message), 0) << key;
            ASSERT_EQ(ManagedMessages().size(), 1u) << key;
            EXPECT_EQ(ManagedMessages()[0].second, read) << key << " of " << message.size();
        }
    EXPECT_EQ(engine->videoEncodeResolution().width, 640);
    EXPECT_EQ(engine->videoEncodeResolution().height, 360);
}

// A view is named only by the whole decimal text of its handle: a text with
// more after the digits, or beyond the 64-bit range, names no view at all.
TEST_F(SceneViewMessageTest, ViewReferencesAreTheWholeTextOfAHandle)
{
    WithDisplay(view);
    const std::string handle = std::to_string(view->handle());
    struct Case
    {
        std::string text;
        int32_t result;
    };
    const Case cases[] = {
        {handle, 0},
        {"+" + handle, 0},
        {handle + "abc", VistrelEngine::kViewReferenceRefused},
        {handle + ".9", VistrelEngine::kViewReferenceRefused},
        {handle + "e3", VistrelEngine::kViewReferenceRefused},
        {handle + " ", VistrelEngine::kViewReferenceRefused},
        {" " + handle, VistrelEngine::kViewReferenceRefused},
        {"+-" + handle, VistrelEngine::kViewReferenceRefused},
        {"", VistrelEngine::kViewReferenceRefused},
        {"-", VistrelEngine::kViewReferenceRefused},
        {"99999999999999999999", VistrelEngine::kViewReferenceRefused},
        {"-99999999999999999999", VistrelEngine::kViewReferenceRefused},
        {"18446744073709551616" + handle, VistrelEngine::kViewReferenceRefused},
    };
    for (const char* key : {"addSceneView", "enableSceneVideo", "removeSceneView"})
        for (const Case& c : cases)
            EXPECT_EQ(engine->sendMsgToVistrel(key, "{\"view\": \"" + c.text + "\", \"enable\": 0}"), c.result) << key << " " << c.text;

    // Nor does such a text switch the named view's avatar mode.
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 0}\"}"));
    ASSERT_EQ(host->lastCapability(), 2);
    engine->sendMsgToVistrel("switchAvatarMode", "{\"viewAddress\": \"" + handle + "xyz\", \"mode\": 1}");
    EXPECT_EQ(host->lastCapability(), 2);
    engine->sendMsgToVistrel("switchAvatarMode", "{\"viewAddress\": \"" + handle + "\", \"mode\": 1}");
    EXPECT_EQ(host->lastCapability(), 4);
}

// What the host puts in a view reference is its own choice of length: the log
// shows a handle's text, and of any longer text only its length.
TEST_F(SceneViewMessageTest, AnOverlongViewReferenceDoesNotFloodTheLog)
{
    size_t logged = 0;
    bool handleLogged = false;
    const std::string handleLine = "viewPtr =" + std::to_string(view->handle());
    NSLogSetCapture([&](const std::string& line) {
        logged += line.size();
        handleLogged = handleLogged || line == handleLine;
    });
    const std::string overlong(1 << 20, '7');
    EXPECT_EQ(engine->sendMsgToVistrel("addSceneView", "{\"view\": \"" + overlong + "\"}"), VistrelEngine::kViewReferenceRefused);
    EXPECT_LT(logged, 1024u);
    EXPECT_EQ(engine->sendMsgToVistrel("addSceneView", ViewMessage(*view)), 0);
    EXPECT_TRUE(handleLogged) << "a handle's own text is still logged";
}

// A short view reference is logged as the host wrote it, save its control
// characters: a newline in it cannot forge a log line of its own.
TEST_F(SceneViewMessageTest, AViewReferenceCannotForgeALogLine)
{
    std::vector<std::string> log;
    NSLogSetCapture([&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(engine->sendMsgToVistrel("addSceneView", "{\"view\": \"1\\nFORGED\\r\"}"), VistrelEngine::kViewReferenceRefused);
    NSLogSetCapture([](const std::string&) {});
    EXPECT_NE(std::find(log.begin(), log.end(), "viewPtr =1\\nFORGED\\r"), log.end());
    // A line may end with its own newline, as the facade's fixed lines do; none has another.
    for (const std::string& line : log)
    {
        const std::string body = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
        EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << line;
    }
}

// A view reference that names no view, whatever its text, is refused with the
// line that says so; only a negative number is refused without it.
TEST_F(SceneViewMessageTest, AViewReferenceNamingNoViewIsLoggedAsSuch)
{
    const struct
    {
        const char* text;
        bool logged;
    } references[] = {{"", true}, {"abc", true}, {"0", true}, {"987654321", true}, {"-5", false}};
    const struct
    {
        const char* key;
        const char* name;
        const char* members;
    } messages[] = {{"addSceneView", "view", ""}, {"enableSceneVideo", "view", ", \"enable\": 1"}, {"removeSceneView", "view", ""},
                    {"removeSceneViewResp", "viewAddress", ""}};
    for (const auto& message : messages)
        for (const auto& reference : references)
        {
            bool logged = false;
            NSLogSetCapture([&](const std::string& line) { logged = logged || line == "viewPtrVoid is nil \n"; });
            const std::string text = std::string("{\"") + message.name + "\": \"" + reference.text + "\"" + message.members + "}";
            if (std::string(message.key) == "removeSceneViewResp")
                engine->onReceiveMessage(message.key, text);
            else
                EXPECT_EQ(engine->sendMsgToVistrel(message.key, text), VistrelEngine::kViewReferenceRefused) << text;
            NSLogSetCapture([](const std::string&) {});
            EXPECT_EQ(logged, reference.logged) << message.key << " " << text;
        }
}

// Encode sizes outside 1 to 3999, as for a view's config, are refused and the
// last size stays; the message still reaches the managed logic.
TEST_F(SceneViewMessageTest, EncodeSizesNoViewMayHaveAreRefused)
{
    struct Case
    {
        const char* message;
        double width, height;
    };
    const Case cases[] = {
        {"{\"width\": 640, \"height\": 360}", 640, 360},
        {"{\"width\": 100000, \"height\": 100000}", 640, 360},
        {"{\"width\": -1, \"height\": 360}", 640, 360},
        {"{\"width\": 640, \"height\": 0}", 640, 360},
        {"{\"width\": 4000, \"height\": 360}", 640, 360},
        {"{\"width\": 1e300, \"height\": -1e300}", 640, 360},
        {"{\"width\": 0.5, \"height\": 360}", 640, 360},
        {"{\"width\": 3999, \"height\": 1}", 3999, 1},
        {"{\"width\": 1280.7, \"height\": 720}", 1280, 720},
    };
    for (const Case& c : cases)
    {
        ClearManagedMessages();
        engine->sendMsgToVistrel("setEncodeParam", c.message);
        EXPECT_EQ(engine->videoEncodeResolution().width, c.width) << c.message;
        EXPECT_EQ(engine->videoEncodeResolution().height, c.height) << c.message;
        EXPECT_EQ(ManagedKeys(), std::vector<std::string>{"setEncodeParam"}) << c.message;
    }
}


// "enable" turns video on from 1 up, however large the number the host sends.
TEST_F(SceneViewMessageTest, EnableValuesAtTheirLimitsTurnVideoOnOrOff)
{
    WithDisplay(view);
    ASSERT_EQ(engine->addSceneView(view), 0);
    const struct
    {
        const char* value;
        bool on;
    } cases[] = {
        {"1", true},
        {"9223372036854775807", true},
        {"9223372036854775808", true},
        {"18446744073709551615", true},
        {"1e300", true},
        {"0", false},
        {"0.5", false},
        {"-9223372036854775808", false},
        {"-1e300", false},
    };
    for (const auto& c : cases)
    {
        // From the other state, so each message has to change it.
        ASSERT_EQ(engine->enableVideoFrame(view, !c.on), 0) << c.value;
        EXPECT_EQ(engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, std::string("\"enable\": ") + c.value)), 0) << c.value;
        ASSERT_TRUE(PumpPastDelayedSteps(60s)) << c.value;
        EXPECT_EQ(engine->enableSurfaces().size(), c.on ? 1u : 0u) << c.value;
    }
}
// The host may ask for mirrored frames before it starts the player: the views
// it adds later are made mirrored.
TEST_F(SceneViewMessageTest, AMirrorAskedForBeforeThePlayerRunsIsKept)
{
    engine->sendMsgToVistrel("mirrorAvatar", "{\"enable\": 1}");
    const DisplayManager* const manager = DisplayManager::Existing();
    const bool mirrored = manager != nullptr && manager->mirrorDisplay();
    DisplayManager::Instance().setMirrorDisplay(false);
    EXPECT_TRUE(mirrored);
}

TEST_F(SceneViewMessageTest, JsonTextsAreObjectsOrNothing)
{
    EXPECT_TRUE(engine->dictionaryWithJsonString(std::string("{\"a\": 1}\0", 9)).isDictionary());
    EXPECT_TRUE(engine->dictionaryWithJsonString(std::string("{\"a\":\0 1}", 9)).isDictionary());
    EXPECT_TRUE(engine->dictionaryWithJsonString("").isNull());
    EXPECT_TRUE(engine->dictionaryWithJsonString("[1, 2]").isNull());
    EXPECT_TRUE(engine->dictionaryWithJsonString("{broken").isNull());
}

TEST_F(SceneViewMessageTest, CapabilityFlagsFollowTheViewsConfiguration)
{
    struct Case
    {
        std::string config;
        int flags;
    };
    const Case cases[] = {
        {"\"extraInfo\": \"{\\\"avatarMode\\\": 0}\"", 2},
        {"\"extraInfo\": \"{\\\"avatarMode\\\": 1}\"", 4},
        {"\"extraInfo\": \"{\\\"avatarMode\\\": 7}\"", 1},
        {"\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"", 8},
        {"\"extraInfo\": \"{\\\"avatarMode\\\": 1, \\\"backgroundEffect\\\": true}\"", 12},
        {"\"extraInfo\": \"{\\\"backgroundEffect\\\": 1}\"", 0},
        {"\"extraInfo\": \"not json\"", 0},
        {"\"extraInfo\": 5", 0},
        {"\"width\": 100", 0},
    };
    WithDisplay(view);
    for (const Case& c : cases)
    {
        engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {" + c.config + "}"));
        EXPECT_EQ(host->lastCapability(), c.flags) << c.config;
    }
    // Without a config the stored flags stay.
    const size_t reports = host->capabilityCount();
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    EXPECT_EQ(host->capabilityCount(), reports);
}

TEST_F(SceneViewMessageTest, SwitchingTheAvatarModeKeepsTheBackgroundEffect)
{
    const auto other = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView",
                             ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 7, \\\"backgroundEffect\\\": true}\"}"));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*other, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 0}\"}"));
    EXPECT_EQ(host->lastCapability(), 1 | 8 | 2);
    engine->sendMsgToVistrel("switchAvatarMode", "{\"viewAddress\": \"" + std::to_string(view->handle()) + "\", \"mode\": 1}");
    EXPECT_EQ(host->lastCapability(), 4 | 8 | 2);
    engine->sendMsgToVistrel("removeSceneView", ViewMessage(*other));
    EXPECT_EQ(host->lastCapability(), 12);
    // An unknown view changes nothing, yet the state is reported again.
    engine->sendMsgToVistrel("switchAvatarMode", "{\"viewAddress\": \"123456789\", \"mode\": 0}");
    EXPECT_EQ(host->capabilityCount(), 5u);
    EXPECT_EQ(host->lastCapability(), 12);
}

// Only views the facade holds count in the flags: a view it refused, or one
// removed since, leaves the host with the flags of the others.
TEST_F(SceneViewMessageTest, RefusedAndRemovedViewsLeaveTheCapabilityFlags)
{
    using Removal = void (*)(VistrelEngine&, const std::shared_ptr<UIView>&);
    struct Case
    {
        const char* what;
        bool displayed;
        bool indicesTaken;
        Removal removal;  // null: the add is refused
    };
    const Case cases[] = {
        {"refused: no display", false, false, nullptr},
        {"refused: all indices taken", true, true, nullptr},
        {"removed directly", true, false, [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) { facade.removeSceneView(shown); }},
        {"removed by message", true, false,
         [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) { facade.sendMsgToVistrel("removeSceneView", ViewMessage(*shown)); }},
    };
    for (const Case& c : cases)
    {
        const auto facade = std::make_shared<VistrelEngine>();
        const auto watcher = std::make_shared<RecordingDelegate>();
        facade->setDelegate(watcher);
        const auto kept = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        facade->sendMsgToVistrel("addSceneView", ViewMessage(*kept, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 0}\"}"));
        ASSERT_EQ(watcher->lastCapability(), 2) << c.what;
        while (c.indicesTaken && facade->getDisplayIdx() != -1)
        {
        }
        const auto subject = std::make_shared<UIView>(CGRectMake(0, 0, 8, 8));
        if (c.displayed)
            WithDisplay(subject);
        facade->sendMsgToVistrel("addSceneView", ViewMessage(*subject, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
        const auto& views = facade->views();
        ASSERT_EQ(std::find(views.begin(), views.end(), subject) != views.end(), c.removal != nullptr) << c.what;
        if (c.removal != nullptr)
        {
            EXPECT_EQ(watcher->lastCapability(), 2 | 8) << c.what;
            c.removal(*facade, subject);
        }
        EXPECT_EQ(watcher->lastCapability(), 2) << c.what;
        DisplayManager::Destroy();
    }
}

// A view sent again with a config while its removal waits for the answer keeps
// the flags of that config through the answer, and leaves none once removed.
TEST_F(SceneViewMessageTest, AViewConfiguredWhileItsRemovalWaitsLeavesNoFlagsOnceRemoved)
{
    WithDisplay(view);
    const std::string effect = "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}";
    const std::string answer = "{\"viewAddress\": \"" + std::to_string(view->handle()) + "\"}";
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, effect));
    // The recording sender answers the shared facade: this one's answer is given by hand.
    engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, effect));
    ASSERT_EQ(host->lastCapability(), 8);
    engine->onReceiveMessage("removeSceneViewResp", answer);
    EXPECT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{view});
    EXPECT_EQ(host->lastCapability(), 8);
    engine->sendMsgToVistrel("removeSceneView", ViewMessage(*view));
    engine->onReceiveMessage("removeSceneViewResp", answer);
    EXPECT_TRUE(engine->views().empty());
    EXPECT_EQ(host->lastCapability(), 0);
}

// Acts once, as it hears the answer of the given key.
struct ReaddingHost : RecordingDelegate
{
    explicit ReaddingHost(std::string answer) : answer(std::move(answer)) {}
    void onReceiveMessage(const std::string& key, const std::string& message) override
    {
        RecordingDelegate::onReceiveMessage(key, message);
        if (key == answer && readd)
            std::exchange(readd, nullptr)();
    }
    const std::string answer;
    std::function<void()> readd;
};

// A host told that a view's removal is done may add the view again from that
// very answer: the add holds, with the view's index and the flags it sent.
TEST_F(SceneViewMessageTest, AViewAddedAgainFromItsRemovalAnswerStaysRegistered)
{
    using Readd = void (*)(VistrelEngine&, const std::shared_ptr<UIView>&);
    const struct
    {
        const char* how;
        Readd readd;
        int flags;  // the last "VistrelCapbility", -1 for none
    } cases[] = {
        {"by message",
         [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) {
             facade.sendMsgToVistrel("addSceneView", ViewMessage(*shown, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
         },
         8},
        {"directly", [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) { facade.addSceneView(shown); }, -1},
    };
    WithDisplay(view);
    for (const auto& c : cases)
    {
        const auto facade = std::make_shared<VistrelEngine>();
        const auto readding = std::make_shared<ReaddingHost>("removeSceneViewResp");
        facade->setDelegate(readding);
        ASSERT_EQ(facade->addSceneView(view), 0) << c.how;
        ASSERT_EQ(facade->removeSceneView(view), 0) << c.how;
        readding->readd = [&] { c.readd(*facade, view); };
        facade->onReceiveMessage("removeSceneViewResp", "{\"viewAddress\": \"" + std::to_string(view->handle()) + "\"}");
        EXPECT_EQ(facade->views(), std::vector<std::shared_ptr<UIView>>{view}) << c.how;
        EXPECT_EQ(facade->displayIdxBitmap(), 0b1) << c.how;
        EXPECT_EQ(readding->lastCapability(), c.flags) << c.how;
    }
}

// A host may add a view again while its removal is still unanswered: the
// managed logic hears of the add after the removal, so the answer to that
// removal leaves the view registered, as the managed logic now has it.
TEST_F(SceneViewMessageTest, AViewAddedAgainBeforeItsRemovalIsAnsweredStaysRegistered)
{
    const auto shown = WithDisplay(view);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    ASSERT_EQ(engine->sendMsgToVistrel("addSceneView", ViewMessage(*shown)), 0);
    ASSERT_TRUE(PumpPastDelayedSteps(60s));
    HoldRemovalAnswers();
    ASSERT_EQ(engine->sendMsgToVistrel("removeSceneView", ViewMessage(*shown)), 0);
    ASSERT_EQ(engine->sendMsgToVistrel("addSceneView", ViewMessage(*shown)), 0);
    ASSERT_TRUE(PumpPastDelayedSteps(60s));
    EXPECT_EQ(ManagedMessages().back().first, "addSceneView");
    EXPECT_TRUE(AnswerOldestRemoval());
    EXPECT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{shown});
    EXPECT_EQ(engine->displayIdxBitmap(), 0b1);
    EXPECT_TRUE(DisplayManager::Instance().displayAvailable(shown.get()));
    // A removal asked for after that add is still carried out.
    ASSERT_EQ(engine->sendMsgToVistrel("removeSceneView", ViewMessage(*shown)), 0);
    EXPECT_TRUE(AnswerOldestRemoval());
    EXPECT_TRUE(engine->views().empty());
    EXPECT_EQ(engine->displayIdxBitmap(), 0);
}

// A removal asked before the view's announcement went out: told of the view after
// its removal, the managed logic would keep a scene view for a view that goes.
TEST_F(SceneViewMessageTest, AViewRemovedBeforeItIsAnnouncedIsNotAnnounced)
{
    const auto shown = WithDisplay(view);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    HoldRemovalAnswers();
    ASSERT_EQ(engine->sendMsgToVistrel("addSceneView", ViewMessage(*shown)), 0);
    ASSERT_EQ(engine->sendMsgToVistrel("removeSceneView", ViewMessage(*shown)), 0);
    ASSERT_TRUE(PumpPastDelayedSteps(60s));
    EXPECT_EQ(ManagedKeys(), std::vector<std::string>{"removeSceneView"});
    EXPECT_TRUE(AnswerOldestRemoval());
    EXPECT_TRUE(engine->views().empty());
}

// A host told that the scene unloaded may add its views from that very answer:
// the unload's removals are asked for before it hears it, so the view it adds
// (the same one, its removal answered or not yet, or another meanwhile) stays,
// also once the answers still due come, and sends video only once asked anew.
TEST_F(SceneViewMessageTest, AViewAddedFromTheUnloadAnswerStaysRegistered)
{
    const auto other = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    const struct
    {
        const char* how;
        bool answersHeld;
        std::shared_ptr<UIView> added;
    } cases[] = {{"the same view", false, view}, {"the same view, its removal unanswered", true, view}, {"another view", true, other}};
    WithDisplay(view);
    for (const auto& c : cases)
    {
        InstallRecordingManagedLogic();
        if (c.answersHeld)
            HoldRemovalAnswers();
        const auto facade = std::make_shared<VistrelEngine>();
        // The answers reach it, as a started facade's do.
        FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(facade);
        const auto readding = std::make_shared<ReaddingHost>("unloadSceneResp");
        facade->setDelegate(readding);
        ASSERT_EQ(facade->addSceneView(view), 0) << c.how;
        ASSERT_EQ(facade->enableVideoFrame(view, true), 0) << c.how;
        // And one still waiting its turn.
        ASSERT_EQ(facade->sendMsgToVistrel("enableSceneVideo", ViewMessage(*view, "\"enable\": 1")), 0) << c.how;
        int32_t added = -9;
        readding->readd = [&] { added = facade->addSceneView(c.added); };
        facade->onReceiveMessage("unloadSceneResp", "{}");
        EXPECT_EQ(added, 0) << c.how;
        EXPECT_EQ(facade->views(), std::vector<std::shared_ptr<UIView>>{c.added}) << c.how;
        EXPECT_EQ(facade->displayIdxBitmap(), 0b1) << c.how;
        ASSERT_TRUE(PumpPastDelayedSteps(60s)) << c.how;
        EXPECT_TRUE(facade->enableSurfaces().empty()) << c.how;
        while (AnswerOldestRemoval())
        {
        }
        EXPECT_EQ(facade->views(), std::vector<std::shared_ptr<UIView>>{c.added}) << c.how;
        EXPECT_EQ(facade->displayIdxBitmap(), 0b1) << c.how;
    }
}

// The unload asks the views' removals one after another, and the answer to one
// may reach the host first: a later view the host adds again from it was added
// after the unload, so the unload's removal of that view leaves it registered.
TEST_F(SceneViewMessageTest, AViewAddedAgainWhileTheUnloadAsksItsRemovalsStaysRegistered)
{
    const auto first = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    const auto later = WithDisplay(view);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    const auto readding = std::make_shared<ReaddingHost>("removeSceneViewResp");
    engine->setDelegate(readding);
    ASSERT_EQ(engine->addSceneView(first), 0);
    ASSERT_EQ(engine->addSceneView(later), 0);
    int32_t added = -9;
    readding->readd = [&] { added = engine->addSceneView(later); };
    engine->onReceiveMessage("unloadSceneResp", "{}");
    EXPECT_EQ(added, 0);
    ASSERT_EQ(engine->views().size(), 2u);
    EXPECT_EQ(engine->views()[1], later);
    EXPECT_EQ(engine->displayIdxBitmap(), 0b10);
}

// New views the host adds from the answer to the unload's first removal take
// the freed places, a later view's among them, before the unload came to it:
// the managed logic still holds that view and must be asked to let it go.
TEST_F(SceneViewMessageTest, AViewWhosePlaceIsTakenWhileTheUnloadAsksItsRemovalsIsStillRemoved)
{
    const auto first = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    const auto later = WithDisplay(view);
    const auto fresh = {WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8))),
                        WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)))};
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    const auto readding = std::make_shared<ReaddingHost>("removeSceneViewResp");
    engine->setDelegate(readding);
    ASSERT_EQ(engine->addSceneView(first), 0);
    ASSERT_EQ(engine->addSceneView(later), 0);
    readding->readd = [&] {
        for (const auto& added : fresh)
            ASSERT_EQ(engine->addSceneView(added), 0);
    };
    ClearManagedMessages();
    engine->onReceiveMessage("unloadSceneResp", "{}");
    std::vector<std::string> asked;
    for (const auto& [key, message] : ManagedMessages())
        if (key == "removeSceneView")
            asked.push_back(message.substr(message.find("\"viewAddress\":")));
    const auto address = [](const UIView& shown) { return "\"viewAddress\":\"" + std::to_string(shown.handle()) + "\"}"; };
    EXPECT_EQ(asked, (std::vector<std::string>{address(*first), address(*later)}));
    EXPECT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>(fresh));
    EXPECT_EQ(engine->displayIdxBitmap(), 0b11);
}

// A later view the host itself removes from the answer to the unload's first
// removal, or that a second unload coming with that answer removes, is gone
// from the managed logic once that answer comes, or will be once its own
// answer comes: it is not asked again.
TEST_F(SceneViewMessageTest, AViewTheHostRemovesWhileTheUnloadAsksItsRemovalsIsAskedOnce)
{
    const auto first = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    const auto later = WithDisplay(view);
    const struct
    {
        const char* how;
        void (*remove)(VistrelEngine&, const std::shared_ptr<UIView>&);
    } cases[] = {
        {"by the host", [](VistrelEngine& facade, const std::shared_ptr<UIView>& removed) { ASSERT_EQ(facade.removeSceneView(removed), 0); }},
        {"by a second unload", [](VistrelEngine& facade, const std::shared_ptr<UIView>&) { facade.onReceiveMessage("unloadSceneResp", "{}"); }},
        {"by the host, answered later",
         [](VistrelEngine& facade, const std::shared_ptr<UIView>& removed) {
             HoldRemovalAnswers();
             ASSERT_EQ(facade.removeSceneView(removed), 0);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        InstallRecordingManagedLogic();
        const auto facade = std::make_shared<VistrelEngine>();
        FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(facade);
        const auto removing = std::make_shared<ReaddingHost>("removeSceneViewResp");
        facade->setDelegate(removing);
        ASSERT_EQ(facade->addSceneView(first), 0);
        ASSERT_EQ(facade->addSceneView(later), 0);
        removing->readd = [&] { c.remove(*facade, later); };
        ClearManagedMessages();
        facade->onReceiveMessage("unloadSceneResp", "{}");
        while (AnswerOldestRemoval())
            ;
        size_t asked = 0;
        for (const auto& [key, message] : ManagedMessages())
            asked += key == "removeSceneView" && message.ends_with("\"viewAddress\":\"" + std::to_string(later->handle()) + "\"}");
        EXPECT_EQ(asked, 1u);
        EXPECT_EQ(std::count(facade->views().begin(), facade->views().end(), later), 0);
    }
}

// A host handler that throws out of the unload's asking leaves the engine as
// it was: a removal the host asks later goes as any other.
TEST_F(SceneViewMessageTest, AHandlerThrowingWhileTheUnloadAsksItsRemovalsLeavesLaterRemovalsSound)
{
    const auto first = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    const auto later = WithDisplay(view);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    const auto throwing = std::make_shared<ReaddingHost>("removeSceneViewResp");
    engine->setDelegate(throwing);
    ASSERT_EQ(engine->addSceneView(first), 0);
    throwing->readd = [] { throw std::runtime_error("host handler failed"); };
    EXPECT_THROW(engine->onReceiveMessage("unloadSceneResp", "{}"), std::runtime_error);
    throwing->readd = nullptr;
    ASSERT_EQ(engine->addSceneView(later), 0);
    ClearManagedMessages();
    ASSERT_EQ(engine->removeSceneView(later), 0);
    EXPECT_EQ(std::count(engine->views().begin(), engine->views().end(), later), 0);
}

// A host whose next report of the capability flags throws.
struct FlagsThrowingHost : RecordingDelegate
{
    void onValueChange(const std::string& key, const PlistValue& value) override
    {
        RecordingDelegate::onValueChange(key, value);
        if (std::exchange(throwing, false))
            throw std::runtime_error("host handler failed");
    }
    bool throwing = false;
};

// The flags a view's add brings are reported before the add: a handler throwing
// from that report fails the add whole, so later reports give the flags the
// view had before, none for a view that was not held.
TEST_F(SceneViewMessageTest, AnAddWhoseFlagsReportThrowsLeavesTheFlagsAsTheyWere)
{
    const std::string background = "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}";
    const std::string avatar = "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 0}\"}";
    const struct
    {
        const char* what;
        bool heldBefore;
        int flagsAfter;
    } cases[] = {{"a view not held", false, 0}, {"a view held with its flags", true, 8}};
    for (const auto& c : cases)
    {
        const auto facade = std::make_shared<VistrelEngine>();
        const auto host = std::make_shared<FlagsThrowingHost>();
        facade->setDelegate(host);
        const auto subject = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        const auto other = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        if (c.heldBefore)
            facade->sendMsgToVistrel("addSceneView", ViewMessage(*subject, background));
        host->throwing = true;
        EXPECT_THROW(facade->sendMsgToVistrel("addSceneView", ViewMessage(*subject, c.heldBefore ? avatar : background)), std::runtime_error)
            << c.what;
        EXPECT_EQ(facade->views().size(), c.heldBefore ? 1u : 0u) << c.what;
        facade->sendMsgToVistrel("addSceneView", ViewMessage(*other, "\"config\": {\"extraInfo\": \"{}\"}"));
        EXPECT_EQ(host->lastCapability(), c.flagsAfter) << c.what;
        DisplayManager::Destroy();
    }
}

// A removal reports the flags the view takes away before it is asked: a handler
// throwing from that report fails the removal whole, so the view still held keeps
// its flags until a removal of it goes through.
TEST_F(SceneViewMessageTest, ARemovalWhoseFlagsReportThrowsLeavesTheViewWithItsFlags)
{
    const auto host = std::make_shared<FlagsThrowingHost>();
    engine->setDelegate(host);
    const auto removed = WithDisplay(view);
    const auto other = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*removed, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
    host->throwing = true;
    EXPECT_THROW(engine->removeSceneView(removed), std::runtime_error);
    EXPECT_EQ(std::count(engine->views().begin(), engine->views().end(), removed), 1);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*other, "\"config\": {\"extraInfo\": \"{}\"}"));
    EXPECT_EQ(host->lastCapability(), 8);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    EXPECT_EQ(engine->removeSceneView(removed), 0);
    EXPECT_EQ(std::count(engine->views().begin(), engine->views().end(), removed), 0);
    EXPECT_EQ(host->lastCapability(), 0);
}

// The host hears the unload took every view's flags away before their removals
// are asked, and may throw from that report or from the answer to one of them:
// the removals are still all asked, so the facade holds no view whose display
// the unload cleaned up, and the caller gets the first throw.
TEST_F(SceneViewMessageTest, AHandlerThrowingFromTheUnloadsFlagsReportLeavesTheRemovalsAsked)
{
    struct ThrowingHost : FlagsThrowingHost
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            FlagsThrowingHost::onReceiveMessage(key, message);
            if (key == "removeSceneViewResp" && std::exchange(throwingFromAnswer, false))
                throw std::runtime_error("removal answer failed");
        }
        bool throwingFromAnswer = false;
    };
    const struct
    {
        const char* what;
        bool fromReport;
        bool fromAnswer;
        const char* thrown;
    } cases[] = {
        {"from the flags report", true, false, "host handler failed"},
        {"from the first removal's answer", false, true, "removal answer failed"},
        {"from both", true, true, "host handler failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto facade = std::make_shared<VistrelEngine>();
        const auto first = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        const auto later = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(facade);
        const auto throwing = std::make_shared<ThrowingHost>();
        facade->setDelegate(throwing);
        ASSERT_EQ(facade->addSceneView(first), 0);
        ASSERT_EQ(facade->addSceneView(later), 0);
        ClearManagedMessages();
        throwing->throwing = c.fromReport;
        throwing->throwingFromAnswer = c.fromAnswer;
        std::string thrown = "none";
        try
        {
            facade->onReceiveMessage("unloadSceneResp", "{}");
        }
        catch (const std::runtime_error& error)
        {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        const auto keys = ManagedKeys();
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "removeSceneView"), 2);
        for (const auto& unloaded : {first, later})
            EXPECT_EQ(std::count(facade->views().begin(), facade->views().end(), unloaded), 0);
        EXPECT_EQ(facade->displayIdxBitmap(), 0);
        DisplayManager::Destroy();
    }
}

// A mode switch is the managed logic's to make: a handler throwing from the
// report of the new flags still lets the switch reach it, so the avatar it
// draws and the flags later reports give stay one mode.
TEST_F(SceneViewMessageTest, AModeSwitchWhoseFlagsReportThrowsStillReachesTheManagedLogic)
{
    const auto throwing = std::make_shared<FlagsThrowingHost>();
    engine->setDelegate(throwing);
    WithDisplay(view);
    const auto other = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 0}\"}"));
    ClearManagedMessages();
    throwing->throwing = true;
    const std::string switchToMode1 = "{\"viewAddress\": \"" + std::to_string(view->handle()) + "\", \"mode\": 1}";
    EXPECT_THROW(engine->sendMsgToVistrel("switchAvatarMode", switchToMode1), std::runtime_error);
    EXPECT_EQ(ManagedMessages(), (std::vector<std::pair<std::string, std::string>>{{"switchAvatarMode", switchToMode1}}));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*other, "\"config\": {\"extraInfo\": \"{}\"}"));
    EXPECT_EQ(throwing->lastCapability(), 4);
}

// An unload's answer is done by the time the flags it clears are reported: a
// handler throwing from that report still leaves the host told of the answer,
// or it would wait for a scene unload that came.
TEST_F(SceneViewMessageTest, AnUnloadAnswerWhoseFlagsReportThrowsStillReachesTheHost)
{
    const auto throwing = std::make_shared<FlagsThrowingHost>();
    engine->setDelegate(throwing);
    WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
    ASSERT_EQ(throwing->lastCapability(), 8);
    throwing->throwing = true;
    EXPECT_THROW(engine->onReceiveMessage("unloadSceneResp", "{}"), std::runtime_error);
    EXPECT_EQ(throwing->count("unloadSceneResp"), 1);
    EXPECT_EQ(throwing->lastCapability(), 0);
}

// A host makes and drops views all through a long call, turning video on and
// off as it goes: the facade keeps nothing per view once no enable waits.
TEST_F(SceneViewMessageTest, VideoRequestsOfViewsLongGoneAreNotKept)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr int kViews = 2000;
    const auto requestVideo = [&](int round) {
        const auto gone = std::make_shared<UIView>(CGRectMake(0, 0, 8, 8));
        switch (round % 3)
        {
        case 0: engine->enableVideoFrame(gone, true); break;
        case 1: engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*gone, "\"enable\": 0")); break;
        default: engine->sendMsgToVistrel("enableSceneVideo", ViewMessage(*gone, "\"enable\": 1")); break;
        }
    };
    // A first pass grows what grows once: the log capture, the tables' buckets
    // for the views whose delayed enables wait together.
    for (int round = 0; round < kViews; ++round)
        requestVideo(round);
    ASSERT_TRUE(PumpPastDelayedSteps(60s));
    ASSERT_TRUE(HeapWatch::Start());
    for (int round = 0; round < kViews; ++round)
        requestVideo(round);
    // The delayed enables run, for views that no longer exist.
    const bool ran = PumpPastDelayedSteps(60s);
    const int64_t held = HeapWatch::Held();
    HeapWatch::Stop();
    ASSERT_TRUE(ran);
    EXPECT_LT(held, int64_t(kViews) * 4) << "bytes still held for " << kViews << " views that are gone";
}

// With no managed logic listening, a removal request reaches nobody and no
// answer will ever come: the view goes at once, with its index, flags and video.
TEST_F(SceneViewMessageTest, AViewGoesAtOnceWhenNoManagedLogicHearsItsRemoval)
{
    using Removal = int32_t (*)(VistrelEngine&, const std::shared_ptr<UIView>&);
    const struct
    {
        const char* how;
        Removal removal;
    } cases[] = {
        {"directly", [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) { return facade.removeSceneView(shown); }},
        {"by message",
         [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) {
             return facade.sendMsgToVistrel("removeSceneView", ViewMessage(*shown));
         }},
    };
    RegisterManagedMessageSender(nullptr);
    for (const auto& c : cases)
    {
        const auto facade = std::make_shared<VistrelEngine>();
        const auto watcher = std::make_shared<RecordingDelegate>();
        facade->setDelegate(watcher);
        const auto first = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        const auto second = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
        facade->sendMsgToVistrel("addSceneView", ViewMessage(*first, "\"config\": {\"extraInfo\": \"{\\\"backgroundEffect\\\": true}\"}"));
        facade->sendMsgToVistrel("addSceneView", ViewMessage(*second));
        ASSERT_EQ(facade->enableVideoFrame(first, true), 0) << c.how;
        ASSERT_EQ(watcher->lastCapability(), 8) << c.how;

        EXPECT_EQ(c.removal(*facade, first), 0) << c.how;
        const auto& views = facade->views();
        EXPECT_EQ(std::find(views.begin(), views.end(), first), views.end()) << c.how;
        EXPECT_EQ(views.size(), 2u) << c.how << ": a placeholder keeps the later view's index";
        EXPECT_EQ(facade->displayIdxBitmap(), 0b10) << c.how;
        EXPECT_TRUE(facade->enableSurfaces().empty()) << c.how;
        EXPECT_EQ(watcher->lastCapability(), 0) << c.how;
        EXPECT_EQ(c.removal(*facade, second), 0) << c.how;
        EXPECT_EQ(facade->displayIdxBitmap(), 0) << c.how;
        EXPECT_EQ(c.removal(*facade, second), c.removal == cases[0].removal ? VistrelEngine::kRefused : 0) << c.how << ": gone";
        DisplayManager::Destroy();
    }
}

// The placeholder a removed middle view leaves shows nothing: the screen state
// stays what the main view reported, here turned to landscape.
TEST_F(SceneViewMessageTest, APlaceholderLeavesTheScreenStateAlone)
{
    ResetScreenState();
    const int32_t orientation = UpdateScreenState(2532, 1170, 3);
    SetSafeArea(141, 63, 2250, 1107);
    const ScreenState before = GetScreenState();
    ASSERT_EQ(orientation, 3);
    const auto first = WithDisplay(view);
    const auto second = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*first));
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*second));

    RegisterManagedMessageSender(nullptr);
    ASSERT_EQ(engine->removeSceneView(first), 0);
    ASSERT_EQ(engine->views().size(), 2u);
    ASSERT_NE(engine->views()[0], first);
    const ScreenState& after = GetScreenState();
    EXPECT_EQ(after.currentOrientation, before.currentOrientation);
    EXPECT_EQ(after.systemWidth, before.systemWidth);
    EXPECT_EQ(after.systemHeight, before.systemHeight);
    EXPECT_EQ(after.safeAreaX, before.safeAreaX);
    EXPECT_EQ(after.safeAreaWidth, before.safeAreaWidth);
    EXPECT_EQ(after.safeAreaHeight, before.safeAreaHeight);
    ResetScreenState();
}

// An unload frees every display index while the removals it asks for are still
// unanswered: a view added then takes the place of one of those views, which
// the facade no longer holds, so its video stops with it and the host hears
// "disableVideo" again rather than never.
TEST_F(SceneViewMessageTest, AViewWhosePlaceAnUnloadGaveAwayDeliversNoVideo)
{
    const auto unloaded = WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*unloaded));
    ASSERT_EQ(engine->enableVideoFrame(unloaded, true), 0);
    HoldRemovalAnswers();
    engine->onReceiveMessage("unloadSceneResp", "{}");
    const auto added = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    ASSERT_EQ(engine->addSceneView(added), 0);
    ASSERT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{added});

    EXPECT_TRUE(engine->enableSurfaces().empty());
    engine->onFrameResolved(nullptr, added.get());
    EXPECT_EQ(host->count("disableVideo"), 1);
    // Its late answer leaves the view that took its place alone.
    EXPECT_TRUE(AnswerOldestRemoval());
    EXPECT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{added});
    EXPECT_EQ(engine->displayIdxBitmap(), 0b1);
}

TEST_F(SceneViewMessageTest, DisplayIndicesAreTheLowestFreeOfSeven)
{
    for (int32_t expected = 0; expected < 7; ++expected)
        EXPECT_EQ(engine->getDisplayIdx(), expected);
    EXPECT_EQ(engine->getDisplayIdx(), -1);
    engine->updateDisplayIdx(3);
    engine->updateDisplayIdx(9);
    EXPECT_EQ(engine->displayIdxBitmap(), 0x77);
    EXPECT_EQ(engine->getDisplayIdx(), 3);
}

// A host asks for and gives back indices on its own threads, answered at once,
// while main takes and frees them for the views it adds: each index taken is
// held by one taker only, and none is lost.
TEST_F(SceneViewMessageTest, IndicesTakenOnSeveralThreadsAtOnceGoToOneTakerEach)
{
    constexpr int kHostThreads = 3;
    constexpr int kRounds = 20000;
    std::atomic<int> holders[7] = {};
    std::atomic<int> sharedTakes{0}, refusedTakes{0};
    const auto take = [&] {
        for (int round = 0; round < kRounds; ++round)
        {
            const int32_t index = engine->getDisplayIdx();
            if (index < 0 || index >= 7)
            {
                ++refusedTakes;
                continue;
            }
            if (holders[index].fetch_add(1) != 0)
                ++sharedTakes;
            holders[index].fetch_sub(1);
            engine->updateDisplayIdx(index);
        }
    };
    std::vector<std::thread> hosts;
    for (int thread = 0; thread < kHostThreads; ++thread)
        hosts.emplace_back(take);
    take();
    for (std::thread& thread : hosts)
        thread.join();
    EXPECT_EQ(sharedTakes.load(), 0);
    EXPECT_EQ(refusedTakes.load(), 0);
    EXPECT_EQ(engine->displayIdxBitmap(), 0);
}

// After an unload a view still standing in its place is added again while a
// host thread takes an index at that moment (the add's log line stands in for
// it): the place's index goes to the view or to the host, never to both.
TEST_F(SceneViewMessageTest, AViewAddedAgainInItsPlaceSharesItsIndexWithNoHostThread)
{
    const auto shown = WithDisplay(view);
    ASSERT_EQ(engine->addSceneView(shown), 0);
    HoldRemovalAnswers();
    engine->onReceiveMessage("unloadSceneResp", "{}");
    ASSERT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{shown});
    ASSERT_EQ(engine->displayIdxBitmap(), 0);
    int32_t hostIndex = -9;
    NSLogSetCapture([&](const std::string& line) {
        if (hostIndex == -9 && line.find("addSceneView change view") != std::string::npos)
            hostIndex = engine->getDisplayIdx();
    });
    ASSERT_EQ(engine->addSceneView(shown), 0);
    NSLogSetCapture([](const std::string&) {});
    ASSERT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{shown});
    EXPECT_EQ(hostIndex, 1);
    EXPECT_EQ(engine->displayIdxBitmap(), 0b11);
}

// After an unload the host takes the index of the place a view still stands in
// for its removal answer, and then adds that view again: the index is the
// host's, so the add is refused, and the answer lets the view go rather than
// leave it in a place whose index the host holds, where the next view taking
// that index would put it out unseen.
TEST_F(SceneViewMessageTest, AViewAddedAgainInAPlaceWhoseIndexTheHostTookIsRefused)
{
    const auto shown = WithDisplay(view);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    ASSERT_EQ(engine->addSceneView(shown), 0);
    HoldRemovalAnswers();
    engine->onReceiveMessage("unloadSceneResp", "{}");
    ASSERT_EQ(engine->getDisplayIdx(), 0);
    EXPECT_EQ(engine->addSceneView(shown), VistrelEngine::kRefused);
    EXPECT_EQ(engine->displayIdxBitmap(), 0b1);
    ASSERT_TRUE(AnswerOldestRemoval());
    EXPECT_TRUE(engine->views().empty());
    EXPECT_EQ(engine->displayIdxBitmap(), 0b1);
}

// An unload frees every index while the removals it asks are unanswered: the
// host takes one meanwhile, which a view still waiting for its answer stood
// at. The late answer lets that view go, and the host keeps the index.
TEST_F(SceneViewMessageTest, ALateRemovalAnswerLeavesAnIndexTakenAfterTheUnload)
{
    const auto shown = WithDisplay(view);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    ASSERT_EQ(engine->addSceneView(shown), 0);
    HoldRemovalAnswers();
    engine->onReceiveMessage("unloadSceneResp", "{}");
    ASSERT_EQ(engine->getDisplayIdx(), 0);
    ASSERT_TRUE(AnswerOldestRemoval());
    EXPECT_TRUE(engine->views().empty());
    EXPECT_EQ(engine->displayIdxBitmap(), 0b1);
    EXPECT_EQ(engine->getDisplayIdx(), 1);
}

// The host holds the lowest index when it adds a view: the view stands at the
// index it took, so the host giving its own back leaves the view's alone, and
// the next view taking that one does not put the first out unseen.
TEST_F(SceneViewMessageTest, AViewAddedPastAnIndexTheHostHoldsKeepsItsOwn)
{
    const auto first = WithDisplay(view);
    const auto second = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    ASSERT_EQ(engine->getDisplayIdx(), 0);
    ASSERT_EQ(engine->addSceneView(first), 0);
    EXPECT_EQ(engine->displayIdxBitmap(), 0b11);
    ASSERT_EQ(engine->views().size(), 2u);
    EXPECT_EQ(engine->views()[1], first);
    engine->updateDisplayIdx(0);
    ASSERT_EQ(engine->addSceneView(second), 0);
    EXPECT_EQ(engine->views(), (std::vector<std::shared_ptr<UIView>>{second, first}));
    EXPECT_EQ(engine->displayIdxBitmap(), 0b11);
}

// After an unload a view still standing in its place, its add refused as the
// host holds that index, is configured again; the place goes to the next view
// taking the index. The view put out holds no flags: neither then nor once its
// removal is answered does the report hold them.
TEST_F(SceneViewMessageTest, AViewPutOutOfItsPlaceTakesItsFlagsAlong)
{
    const auto shown = WithDisplay(view);
    const auto next = WithDisplay(std::make_shared<UIView>(CGRectMake(0, 0, 8, 8)));
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    ASSERT_EQ(engine->addSceneView(shown), 0);
    HoldRemovalAnswers();
    engine->onReceiveMessage("unloadSceneResp", "{}");
    ASSERT_EQ(engine->getDisplayIdx(), 0);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*shown, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 1}\"}"));
    engine->updateDisplayIdx(0);
    ASSERT_EQ(engine->addSceneView(next), 0);
    ASSERT_EQ(engine->views(), std::vector<std::shared_ptr<UIView>>{next});
    EXPECT_EQ(host->lastCapability(), 0);
    ASSERT_TRUE(AnswerOldestRemoval());
    EXPECT_EQ(host->lastCapability(), 0);
}

TEST_F(SceneViewMessageTest, WithoutAPlayerNothingStartsStopsOrRegisters)
{
    EXPECT_EQ(engine->destroy(), VistrelEngine::kRefused);
    EXPECT_EQ(engine->addSceneView(view), VistrelEngine::kRefused);
    EXPECT_EQ(engine->displayIdxBitmap(), 0) << "a refused view keeps no index";
    EXPECT_EQ(engine->removeSceneView(view), VistrelEngine::kRefused);
    EXPECT_EQ(engine->enableVideoFrame(view, true), VistrelEngine::kRefused);
    EXPECT_EQ(engine->createSceneView(CGRectMake(0, 0, 10, 10)), nullptr);
}

TEST_F(SceneViewMessageTest, OtherThreadsGetZeroAndTheCallRunsOnTheMainQueue)
{
    int32_t offMain = -9;
    std::thread([&] { offMain = engine->sendMsgToVistrel("later", "{}"); }).join();
    EXPECT_EQ(offMain, 0);
    EXPECT_TRUE(ManagedMessages().empty());
    RunLoopCore::main().runUntil([] { return !ManagedMessages().empty(); }, 60s);
    EXPECT_EQ(ManagedKeys(), std::vector<std::string>{"later"});

    // A facade that is gone by then runs nothing.
    ClearManagedMessages();
    std::thread([&] { engine->sendMsgToVistrel("orphan", "{}"); }).join();
    engine.reset();
    // Queued after the orphan's call, so once it has run the call has had its turn.
    ASSERT_TRUE(PumpPastDelayedSteps(60s));
    EXPECT_TRUE(ManagedMessages().empty());
}

// The flags are main's: a refresh a host thread asks reads them there, not under
// an add or removal main is making meanwhile.
TEST_F(SceneViewMessageTest, ARefreshAskedOffMainReportsTheFlagsFromMain)
{
    WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view, "\"config\": {\"extraInfo\": \"{\\\"avatarMode\\\": 1}\"}"));
    ASSERT_EQ(host->lastCapability(), 4);
    const size_t reports = host->capabilityCount();
    std::thread([&] { engine->refreshViewState(); }).join();
    EXPECT_EQ(host->capabilityCount(), reports) << "reported from the host's thread";
    RunLoopCore::main().runUntil([&] { return host->capabilityCount() > reports; }, 60s);
    EXPECT_EQ(host->capabilityCount(), reports + 1);
    EXPECT_EQ(host->lastCapability(), 4);
}

// The presenting thread tells the delegate about frames while the host swaps
// delegates on main: each report reaches one whole delegate.
TEST_F(SceneViewMessageTest, FramesReportedWhileTheHostSwapsDelegatesReachOneOfThem)
{
    constexpr int kFrames = 2000;
    const std::vector<std::shared_ptr<RecordingDelegate>> hosts = {host, std::make_shared<RecordingDelegate>()};
    std::atomic<bool> presenting{true};
    std::thread presenter([&] {
        for (int frame = 0; frame < kFrames; ++frame)
            engine->onFrameResolved(nullptr, nullptr);
        presenting = false;
    });
    for (size_t swap = 0; presenting.load(); ++swap)
        engine->setDelegate(hosts[swap % hosts.size()]);
    presenter.join();
    EXPECT_EQ(hosts[0]->count("disableVideo") + hosts[1]->count("disableVideo"), kFrames);
}

// With a render thread the host enables a view's video on main while frames
// are presented with none enabled: once the enable returned, no "disableVideo"
// is the host's any more, as no frame of a disabled view is after its stop.
TEST_F(SceneViewMessageTest, NoDisableVideoReachesTheHostAfterItsEnableReturned)
{
    struct EnableWatchingHost : RecordingDelegate
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            if (key == "disableVideo" && enabled.load())
                ++late;
            std::this_thread::yield();
            RecordingDelegate::onReceiveMessage(key, message);
        }
        std::atomic<bool> enabled{false};
        std::atomic<int> late{0};
    };
    WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    const auto watcher = std::make_shared<EnableWatchingHost>();
    engine->setDelegate(watcher);
    std::atomic<bool> presenting{true};
    std::thread presenter([&] {
        while (presenting.load())
            engine->onFrameResolved(nullptr, view.get());
    });
    // A loaded machine may not run the presenter before the rounds are over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watcher->count("disableVideo") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    for (int round = 0; round < 2000; ++round)
    {
        ASSERT_EQ(engine->enableVideoFrame(view, true), 0);
        watcher->enabled = true;
        std::this_thread::yield();
        watcher->enabled = false;
        ASSERT_EQ(engine->enableVideoFrame(view, false), 0);
    }
    presenting = false;
    presenter.join();
    EXPECT_GT(watcher->count("disableVideo"), 0);
    EXPECT_EQ(watcher->late.load(), 0);
}

// With a render thread the host disables a view's video on main while that
// view's frame waits for its GPU work: once the disable is done the frame is
// not the host's any more, as it is not for a frame presented after it.
TEST_F(SceneViewMessageTest, AFrameWhoseViewIsDisabledDuringItsGpuWaitDoesNotReachTheHost)
{
    WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    ASSERT_EQ(engine->enableVideoFrame(view, true), 0);
    struct DisablingDevice : StubGfxDevice
    {
        void FinishCommands() override
        {
            if (disable)
                disable();
        }
        std::function<void()> disable;
    } device;
    device.disable = [&] { engine->enableVideoFrame(view, false); };
    ZerozaDisplaySurfaceBase surface;
    surface.api = apiMetal;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    SetGfxDevice(&device);
    engine->onFrameResolved(&surface, view.get());
    SetGfxDevice(nullptr);
    EXPECT_TRUE(engine->enableSurfaces().empty());
    EXPECT_EQ(host->frameCount.load(), 0);
}

// With a render thread the host replaces or clears its delegate on main while a
// view's frame waits for its GPU work: the frame goes to the delegate set when
// it is handed over, never to the one the host let go of.
TEST_F(SceneViewMessageTest, AFrameGoesToTheDelegateSetWhenItIsHandedOver)
{
    WithDisplay(view);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    ASSERT_EQ(engine->enableVideoFrame(view, true), 0);
    struct SwappingDevice : StubGfxDevice
    {
        void FinishCommands() override { swap(); }
        std::function<void()> swap;
    } device;
    ZerozaDisplaySurfaceBase surface;
    surface.api = apiMetal;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    for (const bool cleared : {false, true})
    {
        SCOPED_TRACE(cleared ? "cleared" : "replaced");
        const auto before = std::make_shared<RecordingDelegate>();
        const auto after = std::make_shared<RecordingDelegate>();
        engine->setDelegate(before);
        device.swap = [&] { engine->setDelegate(cleared ? nullptr : after); };
        SetGfxDevice(&device);
        engine->onFrameResolved(&surface, view.get());
        SetGfxDevice(nullptr);
        EXPECT_EQ(before->frameCount.load(), 0);
        EXPECT_EQ(after->frameCount.load(), cleared ? 0 : 1);
    }
}

// A host that keeps a view's frame until it is released.
struct HoldingHost : RecordingDelegate
{
    void onFrameResolved(UIView* shown, CVPixelBufferRef buffer) override
    {
        hold();
        RecordingDelegate::onFrameResolved(shown, buffer);
    }
    void hold()
    {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// Sets `holder` as the delegate and hands it a frame of `shown` on another
// thread, returning once the host holds that frame.
static std::thread HandAFrameTo(VistrelEngine& facade, const std::shared_ptr<HoldingHost>& holder, ZerozaDisplaySurfaceBase& surface,
                                UIView* shown)
{
    facade.setDelegate(holder);
    std::thread presenter([&facade, &surface, shown] { facade.onFrameResolved(&surface, shown); });
    std::unique_lock lock(holder->mutex);
    holder->changed.wait(lock, [&] { return holder->held; });
    return presenter;
}

// With a render thread the host may stop a view's video on main while a frame
// of that view is in its hands: the stop returns only once the host let that
// frame go, so no frame of the view is the host's after it.
TEST_F(SceneViewMessageTest, AStopOfAViewsVideoReturnsOnlyOnceTheHostLetItsFrameGo)
{
    struct Stop
    {
        const char* name;
        std::function<void(VistrelEngine&, const std::shared_ptr<UIView>&)> stop;
        bool videoStops = true;
    };
    const Stop stops[] = {
        {"disable", [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) { facade.enableVideoFrame(shown, false); }},
        {"message", [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) {
             facade.sendMsgToVistrel("enableSceneVideo", ViewMessage(*shown, "\"enable\": 0"));
         }},
        {"removal", [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) {
             facade.onReceiveMessage("removeSceneViewResp", "{\"viewAddress\": \"" + std::to_string(shown->handle()) + "\"}");
         }},
        // The host lets go of its delegate: no frame is that delegate's after it.
        {"delegate cleared", [](VistrelEngine& facade, const std::shared_ptr<UIView>&) { facade.setDelegate(nullptr); }, false},
    };
    WithDisplay(view);
    ZerozaDisplaySurfaceBase surface;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    for (const Stop& stop : stops)
    {
        engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
        ASSERT_EQ(engine->enableVideoFrame(view, true), 0) << stop.name;
        const auto holder = std::make_shared<HoldingHost>();
        std::thread presenter = HandAFrameTo(*engine, holder, surface, view.get());
        // The host lets the frame go once the stop waits for it.
        NSLogSetCapture([&](const std::string& line) {
            if (line.find("waits for the host") != std::string::npos)
                holder->release();
        });
        stop.stop(*engine, view);
        const int framesAtReturn = holder->frameCount.load();
        NSLogSetCapture([](const std::string&) {});
        holder->release();
        presenter.join();
        EXPECT_EQ(framesAtReturn, 1) << stop.name;
        EXPECT_EQ(engine->enableSurfaces().empty(), stop.videoStops) << stop.name;
    }
}

// With no view delivering video each frame tells the host "disableVideo" on the
// presenting thread. A host replacing or clearing its delegate on main while that
// call is in its hands: the setter returns only once the call ended, so the
// delegate let go of is told nothing after it.
TEST_F(SceneViewMessageTest, ADelegateLetGoOfIsToldNothingOnceTheSetterReturns)
{
    struct HoldingDisableHost : HoldingHost
    {
        void onReceiveMessage(const std::string& key, const std::string& message) override
        {
            if (key == "disableVideo")
                hold();
            RecordingDelegate::onReceiveMessage(key, message);
        }
    };
    for (const bool cleared : {false, true})
    {
        SCOPED_TRACE(cleared ? "cleared" : "replaced");
        const auto holder = std::make_shared<HoldingDisableHost>();
        const auto next = std::make_shared<RecordingDelegate>();
        engine->setDelegate(holder);
        std::thread presenter([&] { engine->onFrameResolved(nullptr, nullptr); });
        {
            std::unique_lock lock(holder->mutex);
            holder->changed.wait(lock, [&] { return holder->held; });
        }
        // The host lets the call go once the setter waits for it.
        NSLogSetCapture([&](const std::string& line) {
            if (line.find("waits for the host") != std::string::npos)
                holder->release();
        });
        engine->setDelegate(cleared ? nullptr : next);
        const int toldAtReturn = holder->count("disableVideo");
        NSLogSetCapture([](const std::string&) {});
        holder->release();
        presenter.join();
        EXPECT_EQ(toldAtReturn, 1);
        EXPECT_EQ(next->count("disableVideo"), 0);
    }
}

// A host setting its delegate again, maybe under a lock of its own its frame call
// takes too, while that delegate holds a frame on another thread: nothing changed
// hands, so the call returns at once.
TEST_F(SceneViewMessageTest, SettingTheSameDelegateAgainDoesNotWaitForItsFrame)
{
    WithDisplay(view);
    ZerozaDisplaySurfaceBase surface;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    ASSERT_EQ(engine->enableVideoFrame(view, true), 0);
    const auto holder = std::make_shared<HoldingHost>();
    std::thread presenter = HandAFrameTo(*engine, holder, surface, view.get());
    bool waited = false;
    NSLogSetCapture([&](const std::string& line) { waited = waited || line.find("waits for the host") != std::string::npos; });
    engine->setDelegate(holder);
    NSLogSetCapture([](const std::string&) {});
    holder->release();
    presenter.join();
    EXPECT_FALSE(waited);
    EXPECT_EQ(holder->frameCount.load(), 1);
}

// The setter waits for the frames of the delegate it replaces, not for those the
// new one gets meanwhile: a host setting it under a lock that its frame call takes
// too would hold the setter for nothing.
TEST_F(SceneViewMessageTest, ASetterDoesNotWaitForTheFramesOfTheDelegateItSets)
{
    WithDisplay(view);
    ZerozaDisplaySurfaceBase surface;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    ASSERT_EQ(engine->enableVideoFrame(view, true), 0);
    const auto replaced = std::make_shared<HoldingHost>();
    const auto next = std::make_shared<HoldingHost>();
    std::thread first = HandAFrameTo(*engine, replaced, surface, view.get());
    // Once the setter waits, a frame goes to the new delegate and stays there; only
    // then does the replaced one let its frame go.
    std::thread second, releaser;
    bool gaveUp = false;
    NSLogSetCapture([&](const std::string& line) {
        if (line.find("waits for the host") != std::string::npos && !second.joinable())
        {
            second = std::thread([&] { engine->onFrameResolved(&surface, view.get()); });
            releaser = std::thread([&] {
                std::unique_lock lock(next->mutex);
                next->changed.wait(lock, [&] { return next->held; });
                lock.unlock();
                replaced->release();
            });
        }
        gaveUp = gaveUp || line.find("still holds") != std::string::npos;
    });
    engine->setDelegate(next);
    NSLogSetCapture([](const std::string&) {});
    const bool nextStillHeld = [&] {
        const std::lock_guard lock(next->mutex);
        return next->held && !next->released;
    }();
    next->release();
    first.join();
    if (second.joinable())
        second.join();
    if (releaser.joinable())
        releaser.join();
    EXPECT_FALSE(gaveUp) << "the setter waited out its grace for the new delegate's frame";
    EXPECT_TRUE(nextStillHeld);
    EXPECT_EQ(replaced->frameCount.load(), 1);
    EXPECT_EQ(next->frameCount.load(), 1);
}

// A host whose frame call waits for main (as a kit answering on main may) while
// main stops that view would never let the frame go: the stop waits a bounded
// time, says so, and returns.
TEST_F(SceneViewMessageTest, AStopReturnsWhenTheHostKeepsItsFrameUntilTheStopIsDone)
{
    WithDisplay(view);
    ZerozaDisplaySurfaceBase surface;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    ASSERT_EQ(engine->enableVideoFrame(view, true), 0);
    const auto holder = std::make_shared<HoldingHost>();
    std::thread presenter = HandAFrameTo(*engine, holder, surface, view.get());
    std::vector<std::string> log;
    NSLogSetCapture([&](const std::string& line) { log.push_back(line); });
    engine->enableVideoFrame(view, false);
    NSLogSetCapture([](const std::string&) {});
    holder->release();
    presenter.join();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("the stop returns without waiting longer") != std::string::npos;
    }));
    EXPECT_TRUE(engine->enableSurfaces().empty());
}

// A host's frame call that throws on the render thread has let its frame go:
// a later stop of the view's video, or of the delegate, has nothing to wait for.
TEST_F(SceneViewMessageTest, AFrameWhoseHostCallThrewIsNoLongerWaitedFor)
{
    struct ThrowingHost : RecordingDelegate
    {
        void onFrameResolved(UIView*, CVPixelBufferRef) override { throw std::runtime_error("host frame call failed"); }
    };
    const struct
    {
        const char* name;
        std::function<void(VistrelEngine&, const std::shared_ptr<UIView>&)> stop;
    } stops[] = {
        {"disable", [](VistrelEngine& facade, const std::shared_ptr<UIView>& shown) { facade.enableVideoFrame(shown, false); }},
        {"delegate replaced", [this](VistrelEngine& facade, const std::shared_ptr<UIView>&) { facade.setDelegate(host); }},
    };
    WithDisplay(view);
    ZerozaDisplaySurfaceBase surface;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &surface.pixelBuffer), kCVReturnSuccess);
    engine->sendMsgToVistrel("addSceneView", ViewMessage(*view));
    for (const auto& stop : stops)
    {
        ASSERT_EQ(engine->enableVideoFrame(view, true), 0) << stop.name;
        const auto throwing = std::make_shared<ThrowingHost>();
        engine->setDelegate(throwing);
        bool thrown = false;
        std::thread([&] {
            try
            {
                engine->onFrameResolved(&surface, view.get());
            }
            catch (const std::runtime_error&)
            {
                thrown = true;
            }
        }).join();
        bool waited = false;
        NSLogSetCapture([&](const std::string& line) { waited = waited || line.find("waits for the host") != std::string::npos; });
        stop.stop(*engine, view);
        NSLogSetCapture([](const std::string&) {});
        EXPECT_TRUE(thrown) << stop.name;
        EXPECT_FALSE(waited) << stop.name;
    }
}

// A host may create views from another thread while the player's unload
// reaches the facade on main: the creating thread reads the framework once,
// never while main changes it.
TEST_F(SceneViewMessageTest, ViewsCreatedOffMainWhileThePlayerUnloadsReadTheFrameworkSafely)
{
    std::atomic<bool> creating{true};
    std::thread creator([&] {
        for (int i = 0; i < 2000; ++i)
            EXPECT_EQ(engine->createSceneView(CGRectMake(0, 0, 10, 10)), nullptr);
        creating = false;
    });
    int unloads = 0;
    for (; creating.load() || unloads == 0; ++unloads)
        engine->zerozaDidUnload(NSNotification{"kZerozaDidUnload", nullptr, PlistValue()});
    creator.join();
    EXPECT_EQ(host->count("uninitializeFinish"), unloads);
}

TEST(VistrelEngineShared, DestroyingTheSharedFacadeGivesAFreshOne)
{
    const std::shared_ptr<VistrelEngine> first = VistrelEngine::sharedInstance();
    EXPECT_EQ(VistrelEngine::sharedInstance(), first);
    first->getDisplayIdx();
    VistrelEngine::destroySharedInstance();
    const std::shared_ptr<VistrelEngine> second = VistrelEngine::sharedInstance();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->displayIdxBitmap(), 0);
    EXPECT_TRUE(second->views().empty());
    EXPECT_EQ(second->videoEncodeResolution().width, 0);
    VistrelEngine::destroySharedInstance();
}
}  // namespace
