#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/MessageParameterTypes.h"
#include "platform/ios/PellionVistrel.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/PlayerPreferences.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UITouch.h"
#include "startup/PlayerPause.h"

// What the scripts hear of the application's pause while the host resigns
// and activates the embedded player; each case runs in a child process.

namespace
{
std::string s_Heard;
// The frame count when the last message was heard.
int64_t s_HeardAtFrame = -1;

// Writes every "OnApplicationPause" its game object receives as " 1" or " 0".
class PauseListener : public Zeroza::Component
{
    VISTREL_CLASS(PauseListener, Zeroza::Component)
public:
    explicit PauseListener(MemLabelId label) : Zeroza::Component(label) {}
    void OnPause(const MessageData& data)
    {
        s_Heard += " " + std::to_string(data.value);
        s_HeardAtFrame = GetTimeManager().GetFrameCount();
        if (data.value == 1 && std::exchange(s_ThrowOnPause, false))
            throw std::runtime_error("host handler failed");
    }
    // The next pause throws, as a script passing it to a failing host handler would.
    static inline bool s_ThrowOnPause = false;
};

void RegisterPauseHandler()
{
    GetMessageHandlerRegistry().RegisterMessageCallback(PauseListener::GetTypeInfo(), kOnApplicationPause,
                                                        VISTREL_MESSAGE_HANDLER(PauseListener, OnPause), &MessageParameterType::Bool);
}
}  // namespace

VISTREL_IMPLEMENT_CLASS(PauseListener, 900510, { .initialize = &RegisterPauseHandler });

namespace
{
template<typename T>
T* Make()
{
    return static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

void AddListener()
{
    GameObject* gameObject = Make<GameObject>();
    gameObject->Reset();
    gameObject->SetName("listener");
    gameObject->InsertTransformFirst(*Make<Transform>());
    gameObject->AppendComponent(*Make<PauseListener>());
    gameObject->Activate();
}

void RunFrames(int64_t count)
{
    const int64_t first = GetTimeManager().GetFrameCount();
    Pump([&] { return GetTimeManager().GetFrameCount() >= first + count; });
}

// A resume is told from the next frame: a resign and an activation that
// come before it (no frame in between) make no second pause and no second resume.
TEST(PauseMessageTest, EveryResignAndActivationTellsOnePauseAndOneResume)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        int cycles;
        bool frameBetween;
        const char* heard;
    };
    const Case cases[] = {
        {"one cycle", 1, false, " 1 0"},
        {"two cycles with frames between", 2, true, " 1 0 1 0"},
        {"two cycles without a frame between", 2, false, " 1 0"},
    };
    for (const Case& c : cases)
    {
        ChildProcessFolder folders;
        EXPECT_EXIT(
            {
                PrepareEmbeddedProcess();
                ZerozaAppController& controller = RunUntilFramesRun();
                UIApplication& application = UIApplication::sharedApplication();
                AddListener();
                for (int cycle = 0; cycle < c.cycles; ++cycle)
                {
                    controller.applicationWillResignActive(application);
                    controller.applicationDidBecomeActive(application);
                    if (c.frameBetween)
                        RunFrames(2);
                }
                RunFrames(2);
                Finish(s_Heard, c.heard);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

// A view laid out anew before the first frame after an activation is rebuilt by that
// frame, whose repaint runs frames at once: the scripts hear of the resume before them.
TEST(PauseMessageTest, TheResumeIsToldBeforeTheFramesOfASurfaceRebuild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            UIApplication& application = UIApplication::sharedApplication();
            AddListener();
            controller.applicationWillResignActive(application);
            controller.applicationDidBecomeActive(application);
            const int64_t resumedAt = GetTimeManager().GetFrameCount();
            ZerozaView& view = *controller.zerozaView();
            view.setFrame(CGRect{{0, 0}, {view.frame().size.height, view.frame().size.width}});
            view.layoutSubviews();
            controller.repaint();
            Finish(s_Heard + " frames before the resume:" + std::to_string(s_HeardAtFrame - resumedAt) +
                       " frames:" + std::to_string(GetTimeManager().GetFrameCount() - resumedAt),
                   " 1 0 frames before the resume:0 frames:2");
        },
        ::testing::ExitedWithCode(0), "");
}

// Every call tells the scripts once, also when pausing had already begun
// and the call only completes the pause.
TEST(PauseMessageTest, EachPauseCallAfterPausingBeganTellsOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        int32_t pause;
        const char* heard;
    };
    const Case cases[] = {
        {"pause once pausing began", 1, " 1 1"},
        {"resume once pausing began", 0, " 1 0"},
    };
    for (const Case& c : cases)
    {
        ChildProcessFolder folders;
        EXPECT_EXIT(
            {
                PrepareEmbeddedProcess();
                RunUntilFramesRun();
                AddListener();
                SetPlayerPause(kPlayerPausing, true);
                ZerozaPause(c.pause);
                Finish(s_Heard, c.heard);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}


// A pause call once pausing began tells the scripts again itself; a handler
// that throws from that must not keep the player from pausing fully, nor the
// preferences from being saved: the throw reaches the caller after both.
TEST(PauseMessageTest, AHandlerThrowingFromTheRepeatedPauseStillPausesAndSaves)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            RunUntilFramesRun();
            AddListener();
            SetPlayerPause(kPlayerPausing, true);
            PlayerPrefsSetInt("coins", 40);
            PauseListener::s_ThrowOnPause = true;
            bool threw = false;
            try
            {
                ZerozaPause(1);
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            // A second store on the same file reads only what was saved.
            const NSUserDefaults saved(NSUserDefaults::standardUserDefaults()->filePath());
            Finish("threw:" + std::to_string(threw) + " paused:" + std::to_string(ZerozaIsPaused()) +
                       " saved:" + std::to_string(saved.integerForKey("coins")) + " heard:" + s_Heard,
                   "threw:1 paused:1 saved:40 heard: 1 1");
        },
        ::testing::ExitedWithCode(0), "");
}


// A tap on the main view, its begin and end sent to the view on the run loop's next turn.
void SendTap(ZerozaAppController& controller, double x)
{
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = CGPoint{x, 10};
    const UITouchPtr touch = std::make_shared<UITouch>(controller.zerozaView(), UITouchTypeDirect, sample);
    UIHostSendTouches(UITouchPhaseBegan, {touch}, {touch});
    touch->hostUpdate(UITouchPhaseEnded, sample);
    UIHostSendTouches(UITouchPhaseEnded, {touch}, {});
}

// The display link goes on while the host holds the player paused, and the view
// still takes the user's taps; the frames after the resume must not play them back,
// also when a listener of the resume throws (the player runs again all the same).
TEST(PauseMessageTest, TapsOnAPausedPlayerAreNotPlayedBackAfterTheResume)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool listenerThrows : {false, true})
    {
        SCOPED_TRACE(listenerThrows ? "a listener of the resume throws" : "the resume goes through");
        ChildProcessFolder folders;
        EXPECT_EXIT(
            {
                PrepareEmbeddedProcess();
                ZerozaAppController& controller = RunUntilFramesRun();
                controller.setPaused(true);
                if (listenerThrows)
                    GetGlobalCallbacks().playerPauseChanged.Register(+[](bool paused) {
                        if (!paused)
                            throw std::runtime_error("host handler failed");
                    });
                for (int tap = 1; tap <= 3; ++tap)
                    SendTap(controller, 10.0 * tap);
                NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
                std::string published;
                try
                {
                    controller.setPaused(false);
                }
                catch (const std::runtime_error&)
                {
                    published += " threw";
                }
                for (int frame = 0; frame < 2; ++frame)
                {
                    RunFrames(1);
                    published += " " + std::to_string(GetTouchCount());
                }
                Finish(published, listenerThrows ? " threw 0 0" : " 0 0");
            },
            ::testing::ExitedWithCode(0), "");
    }
}
// A script's pause handler may throw on the host's resign (a host handler it
// told failing): the resign still counts as the player's inactive spell and
// its pause, so the next activation lifts that pause.
TEST(PauseMessageTest, APauseAHandlerThrowsOutOfOnTheResignIsLiftedByTheActivation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            UIApplication& application = UIApplication::sharedApplication();
            AddListener();
            PauseListener::s_ThrowOnPause = true;
            bool threw = false;
            try
            {
                controller.applicationWillResignActive(application);
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            const bool pausedWhileInactive = ZerozaIsPaused();
            controller.applicationDidBecomeActive(application);
            RunFrames(2);
            Finish("threw:" + std::to_string(threw) + " paused while inactive:" + std::to_string(pausedWhileInactive) +
                       " paused:" + std::to_string(ZerozaIsPaused()) + " heard:" + s_Heard,
                   "threw:1 paused while inactive:1 paused:0 heard: 1 0");
        },
        ::testing::ExitedWithCode(0), "");
}

// The unload pauses the player, and a script's pause handler may throw then (a
// host handler it told failing): the unload is over all the same, the host hears
// of it, and its next run reloads the player rather than waiting for it for good.
TEST(PauseMessageTest, AnUnloadWhosePauseAHandlerThrowsOutOfStillEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder folders;
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            RunUntilFramesRun();
            AddListener();
            int unloads = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &unloads, [&](const NSNotification&) { ++unloads; }, "kZerozaDidUnload", nullptr);
            PellionVistrel& framework = PellionVistrel::getInstance();
            PauseListener::s_ThrowOnPause = true;
            framework.unloadApplication();
            bool threw = false;
            try
            {
                Pump([&] { return unloads > 0; }, std::chrono::seconds(2));
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            Pump([&] { return unloads > 0; }, std::chrono::seconds(2));
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            Finish("threw:" + std::to_string(threw) + " unloads:" + std::to_string(unloads) +
                       " runs:" + std::to_string(framework.runCount()) + " paused:" + std::to_string(ZerozaIsPaused()),
                   "threw:1 unloads:1 runs:2 paused:0");
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace
