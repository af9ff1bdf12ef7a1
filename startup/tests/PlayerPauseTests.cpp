#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/settings/BuildSettings.h"
#include "startup/PlayerPause.h"
#include "startup/PlayerServiceHooks.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/MessageParameterTypes.h"

namespace
{
    std::vector<std::string> g_Trace;
    // Objects still in their file that the first message heard unloads, as
    // the unused-asset collection does: deleted, kept in the file.
    std::vector<int32_t> g_UnloadOnMessage;

    // Records the pause and focus messages its game object receives.
    class ApplicationListener : public Zeroza::Component
    {
        VISTREL_CLASS(ApplicationListener, Zeroza::Component)
    public:
        explicit ApplicationListener(MemLabelId label) : Zeroza::Component(label) {}
        void OnPause(const MessageData& data)
        {
            g_Trace.push_back(label + " pause " + std::to_string(data.value));
            for (int32_t id : g_UnloadOnMessage)
                Object::DestroyByInstanceID(id);
            g_UnloadOnMessage.clear();
            if (data.value != 0 && pauseOnMessage != kPlayerPaused)
                SetPlayerPause(pauseOnMessage, true);
            if (destroyOnMessage != nullptr)
            {
                DestroyGameObjectTree(*destroyOnMessage);
                destroyOnMessage = nullptr;
            }
            if (throwOnMessage)
                throw std::logic_error("handler failed");
        }
        void OnFocus(const MessageData& data)
        {
            g_Trace.push_back(label + " focus " + std::to_string(data.value));
            if (data.value != 0 && loseFocusOnFocus)
            {
                loseFocusOnFocus = false;
                SetPlayerFocus(false, false);
            }
            if (throwOnMessage)
                throw std::logic_error("handler failed");
        }

        std::string label;
        GameObject* destroyOnMessage = nullptr;
        // The pause a heard pause asks for; paused asks for none.
        PlayerPauseState pauseOnMessage = kPlayerPaused;
        // A heard focus is answered by losing it (a script that opens a system dialog).
        bool loseFocusOnFocus = false;
        bool throwOnMessage = false;
    };


    void RegisterListenerHandlers()
    {
        MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
        registry.RegisterMessageCallback(ApplicationListener::GetTypeInfo(), kOnApplicationPause,
                                         VISTREL_MESSAGE_HANDLER(ApplicationListener, OnPause), &MessageParameterType::Bool);
        registry.RegisterMessageCallback(ApplicationListener::GetTypeInfo(), kOnApplicationFocus,
                                         VISTREL_MESSAGE_HANDLER(ApplicationListener, OnFocus), &MessageParameterType::Bool);
    }
}

VISTREL_IMPLEMENT_CLASS(ApplicationListener, 900500, { .initialize = &RegisterListenerHandlers });

namespace
{
    class PlayerPauseTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Trace.clear();
            savedHooks = GetPlayerServiceHooks();
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.pauseXRDevice = [](bool paused) { g_Trace.push_back(std::string("xr ") + (paused ? "1" : "0")); };
            hooks.pauseAudio = [](bool paused) { g_Trace.push_back(std::string("audio ") + (paused ? "1" : "0")); };
            hooks.pauseScreen = [](bool paused) { g_Trace.push_back(std::string("screen ") + (paused ? "1" : "0")); };
            hooks.focusScreen = [](bool focus) { g_Trace.push_back(std::string("screen focus ") + (focus ? "1" : "0")); };
            hooks.invokeFocusChanged = [](bool focus) { g_Trace.push_back(std::string("scripts focus ") + (focus ? "1" : "0")); };
            GetGlobalCallbacks().playerPauseChanged.Register(&PauseCallback);
        }
        void TearDown() override
        {
            SetPlayerPause(kPlayerRunning, false);
            GetGlobalCallbacks().playerPauseChanged.Unregister(&PauseCallback);
            GetPlayerServiceHooks() = savedHooks;
            for (GameObject* root : roots)
                DestroyGameObjectTree(*root);
        }
        static void PauseCallback(bool paused) { g_Trace.push_back(std::string("callbacks ") + (paused ? "1" : "0")); }

        ApplicationListener& Listener(const char* name, bool active = true)
        {
            GameObject& gameObject = MakeGameObject(name);
            roots.push_back(&gameObject);
            auto* listener = NewObject<ApplicationListener>();
            listener->label = name;
            gameObject.AppendComponent(*listener);
            if (active)
                gameObject.Activate();
            return *listener;
        }

        PlayerServiceHooks savedHooks;
        std::vector<GameObject*> roots;
    };
}

TEST_F(PlayerPauseTest, PauseChangesReachServicesCallbacksAndActiveGameObjects)
{
    Listener("shown");
    Listener("hidden", false);

    SetPlayerPause(kPlayerPaused, true);
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 1", "audio 1", "screen 1", "callbacks 1", "shown pause 1" }));

    g_Trace.clear();
    SetPlayerPause(kPlayerPaused, true);
    SetPlayerPause(kPlayerPausing, true); // pausing while paused is no change
    EXPECT_TRUE(g_Trace.empty());
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);

    SetPlayerPause(kPlayerRunning, false); // no callbacks asked for
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 0", "audio 0", "screen 0" }));

    g_Trace.clear();
    SetPlayerPause(kPlayerPausing, true); // the pause callbacks hear only full pauses
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 1", "audio 1", "screen 1", "shown pause 1" }));
}

// Scripts hear a pause once, when pausing starts, and the pause callbacks
// once, when it is full; the step from one to the other repeats neither.
TEST_F(PlayerPauseTest, EachListenerHearsAPauseAndItsEndOnce)
{
    Listener("shown");
    const struct
    {
        const char* name;
        std::vector<PlayerPauseState> steps;
        std::vector<std::string> heard;
    } cases[] = {
        { "pausing, then paused, then running", { kPlayerPausing, kPlayerPaused, kPlayerRunning },
          { "xr 1", "audio 1", "screen 1", "shown pause 1", "xr 1", "audio 1", "screen 1", "callbacks 1",
            "xr 0", "audio 0", "screen 0", "callbacks 0", "shown pause 0" } },
        { "pausing, then running", { kPlayerPausing, kPlayerRunning },
          { "xr 1", "audio 1", "screen 1", "shown pause 1", "xr 0", "audio 0", "screen 0", "shown pause 0" } },
        { "paused, then running", { kPlayerPaused, kPlayerRunning },
          { "xr 1", "audio 1", "screen 1", "callbacks 1", "shown pause 1", "xr 0", "audio 0", "screen 0", "callbacks 0",
            "shown pause 0" } },
    };
    for (const auto& test : cases)
    {
        g_Trace.clear();
        for (PlayerPauseState step : test.steps)
            SetPlayerPause(step, true);
        EXPECT_EQ(g_Trace, test.heard) << test.name;
        EXPECT_EQ(GetPlayerPause(), kPlayerRunning) << test.name;
    }
}

TEST_F(PlayerPauseTest, AHandlerMayDestroyAnotherReceiver)
{
    // Each destroys the other: whichever hears first, the other hears nothing.
    ApplicationListener& first = Listener("first");
    ApplicationListener& second = Listener("second");
    GameObject* firstObject = roots[0];
    GameObject* secondObject = roots[1];
    first.destroyOnMessage = secondObject;
    second.destroyOnMessage = firstObject;
    roots.clear();

    SetPlayerPause(kPlayerPaused, true);
    const std::vector<std::string> heard(g_Trace.begin() + 4, g_Trace.end());
    ASSERT_EQ(heard.size(), 1u);
    roots.push_back(heard[0] == "first pause 1" ? firstObject : secondObject);
}

namespace
{
    // A pause callback that resumes the player when it hears a pause.
    void ResumeOnPause(bool paused)
    {
        if (paused)
            SetPlayerPause(kPlayerRunning, true);
    }
}

// A listener that changes the pause while it is told of one (a script that
// resumes or pauses again) gets its change, once every listener heard the
// first, and every end follows its start.
TEST_F(PlayerPauseTest, APauseChangedByAListenerFollowsTheChangeUnderWay)
{
    const std::vector<std::string> pauseThenResume = { "xr 1",   "audio 1",     "screen 1",      "callbacks 1", "shown pause 1",
                                                       "xr 0",   "audio 0",     "screen 0",      "callbacks 0", "shown pause 0" };
    const struct
    {
        const char* name;
        bool fromCallback;
        PlayerPauseState askedByScript;
        std::vector<std::string> heard;
        PlayerPauseState after;
    } cases[] = {
        { "a pause callback resumes", true, kPlayerPaused, pauseThenResume, kPlayerRunning },
        { "a script resumes", false, kPlayerRunning, pauseThenResume, kPlayerRunning },
        { "a script pauses again", false, kPlayerPausing, { "xr 1", "audio 1", "screen 1", "callbacks 1", "shown pause 1" },
          kPlayerPaused },
    };
    ApplicationListener& listener = Listener("shown");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetPlayerPause(kPlayerRunning, false);
        g_Trace.clear();
        listener.pauseOnMessage = c.askedByScript;
        if (c.fromCallback)
            GetGlobalCallbacks().playerPauseChanged.Register(&ResumeOnPause);
        SetPlayerPause(kPlayerPaused, true);
        GetGlobalCallbacks().playerPauseChanged.Unregister(&ResumeOnPause);
        listener.pauseOnMessage = kPlayerPaused;
        EXPECT_EQ(g_Trace, c.heard);
        EXPECT_EQ(GetPlayerPause(), c.after);
    }
}

// Callbacks that answer every change with the opposite one are let go after a few rounds.
TEST_F(PlayerPauseTest, ListenersThatAlwaysChangeThePauseAreStopped)
{
    auto flip = [](bool paused) { SetPlayerPause(paused ? kPlayerRunning : kPlayerPaused, true); };
    GetGlobalCallbacks().playerPauseChanged.Register(flip);
    LogCapture log;
    SetPlayerPause(kPlayerPaused, true);
    GetGlobalCallbacks().playerPauseChanged.Unregister(flip);
    EXPECT_TRUE(log.Contains("Pause listeners kept changing the pause; the player stays paused"));
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused);
}

TEST_F(PlayerPauseTest, FocusIsSentOnceTheBuildSettingsExistAndWhenItChanges)
{
    Listener("window");
    const bool initial = GetPlayerFocus();
    SetPlayerFocus(!initial, false);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ std::string("screen focus ") + (!initial ? "1" : "0") }))
        << "without build settings only the screen hears it";
    EXPECT_EQ(GetPlayerFocus(), initial);

    BuildSettings build(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    g_Trace.clear();
    SetPlayerFocus(false, true);
    SetPlayerFocus(false, false);
    SetPlayerFocus(true, false);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "screen focus 0", "window focus 0", "scripts focus 0", "screen focus 0",
                                                  "screen focus 1", "window focus 1", "scripts focus 1" }));
    EXPECT_TRUE(GetPlayerFocus());
    SetManagerInContext(ManagerContext::kBuildSettings, saved);
}

// A receiver that changes the focus while it is told of one: the others hear
// the first change before the second, so the last word everybody heard is the
// focus the player keeps.
TEST_F(PlayerPauseTest, AFocusChangedByAReceiverFollowsTheChangeUnderWay)
{
    ApplicationListener& first = Listener("first");
    Listener("second");
    BuildSettings build(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    SetPlayerFocus(false, true);
    g_Trace.clear();
    first.loseFocusOnFocus = true;
    SetPlayerFocus(true, false);
    // The receivers' order follows the object table; each change must reach all of them before the next.
    std::vector<std::string> heard = g_Trace;
    ASSERT_EQ(heard.size(), 8u);
    std::sort(heard.begin() + 1, heard.begin() + 3);
    std::sort(heard.begin() + 5, heard.begin() + 7);
    EXPECT_EQ(heard, (std::vector<std::string>{ "screen focus 1", "first focus 1", "second focus 1", "scripts focus 1",
                                                "screen focus 0", "first focus 0", "second focus 0", "scripts focus 0" }));
    EXPECT_FALSE(GetPlayerFocus());
    SetPlayerFocus(true, false);
    SetManagerInContext(ManagerContext::kBuildSettings, saved);
}

namespace
{
    // Two requests queued while a change is told: one that wants everybody
    // told, then a plain one for the same state (a resume without callbacks,
    // a focus nobody changed).
    void ResumeTwiceOnPause(bool paused)
    {
        if (!paused)
            return;
        SetPlayerPause(kPlayerRunning, true);
        SetPlayerPause(kPlayerRunning, false);
    }
    bool g_ResendFocus = false;
    void ResendFocusTwice(bool focus)
    {
        g_Trace.push_back(std::string("scripts focus ") + (focus ? "1" : "0"));
        if (!g_ResendFocus)
            return;
        g_ResendFocus = false;
        SetPlayerFocus(focus, true);
        SetPlayerFocus(focus, false);
    }
}

// A queued request that wants everybody told keeps that wish when a plain
// request follows it before the queue runs.
TEST_F(PlayerPauseTest, QueuedRequestsKeepAnyWishToTellEverybody)
{
    Listener("shown");
    GetGlobalCallbacks().playerPauseChanged.Register(&ResumeTwiceOnPause);
    SetPlayerPause(kPlayerPaused, true);
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ResumeTwiceOnPause);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 1", "audio 1", "screen 1", "callbacks 1", "shown pause 1", "xr 0", "audio 0",
                                                  "screen 0", "callbacks 0", "shown pause 0" }));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);

    BuildSettings build(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    SetPlayerFocus(true, true);
    GetPlayerServiceHooks().invokeFocusChanged = &ResendFocusTwice;
    g_ResendFocus = true;
    g_Trace.clear();
    SetPlayerFocus(false, false);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "screen focus 0", "shown focus 0", "scripts focus 0", "screen focus 0",
                                                  "shown focus 0", "scripts focus 0" }));
    EXPECT_FALSE(GetPlayerFocus());
    SetPlayerFocus(true, false);
    SetManagerInContext(ManagerContext::kBuildSettings, saved);
}

namespace
{
    void ThrowOnPause(bool paused)
    {
        if (paused)
            throw std::runtime_error("listener failed");
    }
    bool g_ThrowOnFocus = false;
    void ThrowOnFocus(bool)
    {
        if (g_ThrowOnFocus)
            throw std::runtime_error("receiver failed");
    }
}

// A listener that throws ends the change it hears; the next change is applied
// and told as any other rather than queued behind one that never finishes.
TEST_F(PlayerPauseTest, AChangeAfterAThrowingListenerIsApplied)
{
    GetGlobalCallbacks().playerPauseChanged.Register(&ThrowOnPause);
    EXPECT_THROW(SetPlayerPause(kPlayerPaused, true), std::runtime_error);
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ThrowOnPause);
    g_Trace.clear();
    SetPlayerPause(kPlayerRunning, true);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 0", "audio 0", "screen 0", "callbacks 0" }));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);

    BuildSettings build(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    SetPlayerFocus(true, false);
    GetPlayerServiceHooks().invokeFocusChanged = &ThrowOnFocus;
    g_ThrowOnFocus = true;
    EXPECT_THROW(SetPlayerFocus(false, false), std::runtime_error);
    g_ThrowOnFocus = false;
    SetPlayerFocus(true, false);
    EXPECT_TRUE(GetPlayerFocus());
    SetManagerInContext(ManagerContext::kBuildSettings, saved);
}

// A pause callback that throws does not keep the change from the scripts: told
// the pause and never its end, they would hold the player paused while it runs.
TEST_F(PlayerPauseTest, TheScriptsHearAChangeWhoseCallbackThrew)
{
    Listener("shown");
    const struct
    {
        const char* name;
        PlayerPauseState from;
        PlayerPauseState to;
        void (*callback)(bool paused);
        std::vector<std::string> heard;
    } cases[] = {
        { "pause", kPlayerRunning, kPlayerPaused, &ThrowOnPause, { "xr 1", "audio 1", "screen 1", "callbacks 1", "shown pause 1" } },
        { "resume", kPlayerPaused, kPlayerRunning, [](bool paused) {
              if (!paused)
                  throw std::runtime_error("listener failed");
          },
          { "xr 0", "audio 0", "screen 0", "callbacks 0", "shown pause 0" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetPlayerPause(c.from, false);
        GetGlobalCallbacks().playerPauseChanged.Register(c.callback);
        g_Trace.clear();
        EXPECT_THROW(SetPlayerPause(c.to, true), std::runtime_error);
        GetGlobalCallbacks().playerPauseChanged.Unregister(c.callback);
        EXPECT_EQ(g_Trace, c.heard);
        EXPECT_EQ(GetPlayerPause(), c.to);
    }
}

// A game object's handler may throw from the change the scripts still hear
// after a callback threw: the caller gets the callback's throw, the first.
TEST_F(PlayerPauseTest, AHandlerThatThrowsAfterACallbackThrewLeavesTheCallbacksThrow)
{
    Listener("shown").throwOnMessage = true;
    GetGlobalCallbacks().playerPauseChanged.Register(&ThrowOnPause);
    std::string heard = "nothing";
    try
    {
        SetPlayerPause(kPlayerPaused, true);
    }
    catch (const std::exception& e)
    {
        heard = e.what();
    }
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ThrowOnPause);
    EXPECT_EQ(heard, "listener failed");
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 1", "audio 1", "screen 1", "callbacks 1", "shown pause 1" }));
}

// Every active game object hears a pause and its end, also those after one
// whose handler threw; the caller gets that throw once all were told.
TEST_F(PlayerPauseTest, EveryGameObjectHearsAChangeAnotherOnesHandlerThrewFrom)
{
    Listener("first").throwOnMessage = true;
    Listener("second").throwOnMessage = true;
    for (const PlayerPauseState state : { kPlayerPaused, kPlayerRunning })
    {
        const std::string change = state == kPlayerPaused ? " pause 1" : " pause 0";
        SCOPED_TRACE(change);
        g_Trace.clear();
        EXPECT_THROW(SetPlayerPause(state, true), std::logic_error);
        EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "first" + change), 1);
        EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "second" + change), 1);
        EXPECT_EQ(GetPlayerPause(), state);
    }
}

// A focus change reaches the scripts' focus receivers also when a game
// object's handler threw from it: they would keep the focus it had before.
TEST_F(PlayerPauseTest, TheFocusReceiversHearAChangeAGameObjectThrewFrom)
{
    BuildSettings build(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    SetPlayerFocus(true, false);
    Listener("first").throwOnMessage = true;
    Listener("second");
    for (const bool focus : { false, true })
    {
        const std::string change = focus ? " focus 1" : " focus 0";
        SCOPED_TRACE(change);
        g_Trace.clear();
        EXPECT_THROW(SetPlayerFocus(focus, false), std::logic_error);
        // The game objects in any order, between the screen and the scripts' receivers.
        ASSERT_EQ(g_Trace.size(), 4u);
        EXPECT_EQ(g_Trace.front(), "screen" + change);
        EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "first" + change), 1);
        EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "second" + change), 1);
        EXPECT_EQ(g_Trace.back(), "scripts" + change);
        EXPECT_EQ(GetPlayerFocus(), focus);
    }
    SetManagerInContext(ManagerContext::kBuildSettings, saved);
}

// A change a listener asked before another threw still follows: the player
// does not stay paused against the resume that listener asked.
TEST_F(PlayerPauseTest, AChangeAskedBeforeAListenerThrewFollows)
{
    GetGlobalCallbacks().playerPauseChanged.Register(&ResumeOnPause);
    GetGlobalCallbacks().playerPauseChanged.Register(&ThrowOnPause);
    g_Trace.clear();
    EXPECT_THROW(SetPlayerPause(kPlayerPaused, true), std::runtime_error);
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ThrowOnPause);
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ResumeOnPause);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 1", "audio 1", "screen 1", "callbacks 1", "xr 0", "audio 0", "screen 0",
                                                  "callbacks 0" }));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

namespace
{
    void ThrowOnResume(bool paused)
    {
        if (!paused)
            throw std::runtime_error("resume failed");
    }
}

// The change a listener asked may throw in its turn as it follows one that
// threw: the caller gets the first throw, which says what went wrong first.
TEST_F(PlayerPauseTest, AFollowingChangeThatThrowsLeavesTheFirstThrow)
{
    GetGlobalCallbacks().playerPauseChanged.Register(&ResumeOnPause);
    GetGlobalCallbacks().playerPauseChanged.Register(&ThrowOnPause);
    GetGlobalCallbacks().playerPauseChanged.Register(&ThrowOnResume);
    std::string heard = "nothing";
    try
    {
        SetPlayerPause(kPlayerPaused, true);
    }
    catch (const std::exception& e)
    {
        heard = e.what();
    }
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ThrowOnResume);
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ThrowOnPause);
    GetGlobalCallbacks().playerPauseChanged.Unregister(&ResumeOnPause);
    EXPECT_EQ(heard, "listener failed");
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

namespace
{
    // Each asks its change once, the first time it hears the other one.
    bool g_ResumeAskedOnPause = false;
    bool g_PauseAskedOnResume = false;
    void ResumeOnTheFirstPause(bool paused)
    {
        if (paused && !std::exchange(g_ResumeAskedOnPause, true))
            SetPlayerPause(kPlayerRunning, true);
    }
    void PauseOnTheFirstResumeThenThrow(bool paused)
    {
        if (paused || std::exchange(g_PauseAskedOnResume, true))
            return;
        SetPlayerPause(kPlayerPaused, true);
        throw std::runtime_error("resume failed");
    }
}

// A change that follows may throw after one of its listeners asked another: that
// one still follows, whether the change before threw or not, and the caller gets
// the first throw.
TEST_F(PlayerPauseTest, AChangeAskedBeforeAFollowingChangeThrewFollows)
{
    for (const bool firstThrows : { false, true })
    {
        SCOPED_TRACE(firstThrows ? "the first change threw" : "the first change returned");
        SetPlayerPause(kPlayerRunning, false);
        g_ResumeAskedOnPause = false;
        g_PauseAskedOnResume = false;
        GetGlobalCallbacks().playerPauseChanged.Register(&ResumeOnTheFirstPause);
        if (firstThrows)
            GetGlobalCallbacks().playerPauseChanged.Register(&ThrowOnPause);
        GetGlobalCallbacks().playerPauseChanged.Register(&PauseOnTheFirstResumeThenThrow);
        std::string heard = "nothing";
        try
        {
            SetPlayerPause(kPlayerPaused, true);
        }
        catch (const std::exception& e)
        {
            heard = e.what();
        }
        GetGlobalCallbacks().playerPauseChanged.Unregister(&PauseOnTheFirstResumeThenThrow);
        GetGlobalCallbacks().playerPauseChanged.Unregister(&ThrowOnPause);
        GetGlobalCallbacks().playerPauseChanged.Unregister(&ResumeOnTheFirstPause);
        EXPECT_EQ(heard, firstThrows ? "listener failed" : "resume failed");
        EXPECT_EQ(GetPlayerPause(), kPlayerPaused);
    }
}

// The receivers are gathered before any hears the message; one unloaded
// meanwhile is gone, not read back from its file to be asked whether it is active.
TEST_F(PlayerPauseTest, AReceiverUnloadedMeanwhileIsNotLoadedBack)
{
    const std::string path = TempPath("stored game objects");
    // Several of each: the gathering's order is not known, and a stored object
    // gathered after the first listener is what shows it.
    constexpr int kCount = 8;
    std::vector<Placement> placements;
    for (int i = 0; i < kCount; ++i)
        placements.push_back({ NewObject<GameObject>(), path, i + 1 });
    WriteAndDestroy(placements);
    std::vector<int32_t> stored;
    for (int i = 0; i < kCount; ++i)
    {
        stored.push_back(IDFor(path, i + 1));
        ASSERT_NE(Object::IDToPointer(stored.back()), nullptr);
    }
    for (int i = 0; i < kCount; ++i)
        Listener(("listener " + std::to_string(i)).c_str());
    g_UnloadOnMessage = stored;

    SetPlayerPause(kPlayerPaused, true);
    EXPECT_TRUE(g_UnloadOnMessage.empty());
    EXPECT_EQ(g_Trace.size(), 4u + kCount);
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    for (int32_t id : stored)
    {
        EXPECT_TRUE(map.find(id) == map.end()) << id;
        Object::DestroyByInstanceID(id);
    }
}

namespace
{
    // The audio's pause, failing: it fails before it pauses anything.
    void FailingAudioPause(bool paused)
    {
        g_Trace.push_back(std::string("audio fails ") + (paused ? "1" : "0"));
        throw std::runtime_error("audio device lost");
    }
}

// A device whose pause fails leaves the player as it was: the devices told
// before it go back, so none runs on paused while the player reads running
// (a later pause would then be no change, and a resume never reach them).
TEST_F(PlayerPauseTest, ADeviceThatFailsToPauseLeavesEveryDeviceAsThePlayerReads)
{
    const struct
    {
        const char* name;
        PlayerPauseState from;
        PlayerPauseState to;
        std::vector<std::string> heard;
    } cases[] = {
        { "pause", kPlayerRunning, kPlayerPaused, { "xr 1", "audio fails 1", "xr 0" } },
        { "resume", kPlayerPaused, kPlayerRunning, { "xr 0", "audio fails 0", "xr 1" } },
        { "pausing to paused", kPlayerPausing, kPlayerPaused, { "xr 1", "audio fails 1" } },
    };
    const PlayerServiceHooks::PauseHook audio = GetPlayerServiceHooks().pauseAudio;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetPlayerPause(kPlayerRunning, false);
        SetPlayerPause(c.from, false);
        GetPlayerServiceHooks().pauseAudio = &FailingAudioPause;
        g_Trace.clear();
        EXPECT_THROW(SetPlayerPause(c.to, true), std::runtime_error);
        GetPlayerServiceHooks().pauseAudio = audio;
        EXPECT_EQ(g_Trace, c.heard);
        EXPECT_EQ(GetPlayerPause(), c.from);
    }
}

namespace
{
    bool g_XRFailsToResume = false;
    void XRPauseFailingToResume(bool paused)
    {
        g_Trace.push_back(std::string("xr ") + (paused ? "1" : "0"));
        if (!paused && g_XRFailsToResume)
            throw std::runtime_error("xr device lost");
    }
}

// A device that fails as it goes back after another's pause failed must not
// keep the devices after it paused, nor hide the first failure from the caller.
TEST_F(PlayerPauseTest, ADeviceThatFailsToGoBackLeavesTheOthersGoingBack)
{
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.pauseXRDevice = &XRPauseFailingToResume;
    hooks.pauseScreen = [](bool paused) {
        g_Trace.push_back(std::string("screen fails ") + (paused ? "1" : "0"));
        throw std::runtime_error("screen lost");
    };
    g_XRFailsToResume = true;
    std::string heard = "nothing";
    try
    {
        SetPlayerPause(kPlayerPaused, true);
    }
    catch (const std::exception& e)
    {
        heard = e.what();
    }
    g_XRFailsToResume = false;
    EXPECT_EQ(heard, "screen lost");
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr 1", "audio 1", "screen fails 1", "xr 0", "audio 0" }));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

// Game objects still hear a focus change with the managed receivers' slot
// empty; the log says once that the scripts' event was skipped.
TEST_F(PlayerPauseTest, AFocusPastAnEmptyManagedSlotSaysSoOnce)
{
    Listener("window");
    BuildSettings build(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    GetPlayerServiceHooks().invokeFocusChanged = nullptr;
    ClearLogMessageOnce();
    g_Trace.clear();
    LogCapture log;
    SetPlayerFocus(false, false);
    SetPlayerFocus(true, false);
    SetManagerInContext(ManagerContext::kBuildSettings, saved);
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "screen focus 0", "window focus 0", "screen focus 1", "window focus 1" }));
    EXPECT_EQ(log.Count("Player focus: the managed focus event is not available yet; the step is skipped."), 1);
}
