/*
 * Drives the handlers for deep links, low memory and quit requests, and checks what they call and
 * in which order. The service hooks are replaced by lambdas that append a word to a shared trace
 * string, which each test compares as a whole, so a missing, extra or misplaced call fails it.
 * Hooks, settings manager and low-memory callbacks are process-wide, so whatever a test changes
 * has to be put back.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "startup/PlayerApplicationEvents.h"
#include "startup/PlayerServiceHooks.h"

namespace
{
    // Global because the recording lambdas capture nothing. Each entry ends in a space, which the
    // expected strings must include.
    std::string g_Trace;
    // The answer the fixture's quit question gives. SetUp does not reset it, so a test that
    // changes it must set it back to true.
    bool g_WantsToQuit = true;

    class PlayerApplicationEventsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Trace.clear();
            // The copy must be taken before the first hook is replaced, or TearDown would put a
            // test lambda back.
            saved = GetPlayerServiceHooks();
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.invokeDeepLinkActivated = [](const char* url) { g_Trace += std::string("link:") + url + " "; };
            hooks.callLowMemory = [] { g_Trace += "managed-low-memory "; };
            hooks.applicationWantsToQuit = [] {
                g_Trace += "asked ";
                return g_WantsToQuit;
            };
            hooks.applicationQuit = [] { g_Trace += "quit "; };
            hooks.applicationUnload = [] { g_Trace += "unload "; };
        }
        void TearDown() override { GetPlayerServiceHooks() = saved; }
        PlayerServiceHooks saved;
    };
}

TEST_F(PlayerApplicationEventsTest, ADeepLinkBecomesTheAbsoluteURLBeforeScriptsHearIt)
{
    HandleDeepLink("app://before-settings"); // no settings yet: only managed code hears it
    PlayerSettings settings(MemLabelId::Default);
    // The previous manager goes back before the local settings object is destroyed; otherwise the
    // context would keep a dangling pointer.
    Object* saved = ManagerContextTryGet(ManagerContext::kPlayerSettings);
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    // Reads the URL from inside the hook, so the trace shows what a script would see at that
    // moment and not just the value left after the handler returned.
    GetPlayerServiceHooks().invokeDeepLinkActivated = [](const char* url) {
        g_Trace += std::string("link:") + url + " url:" + GetPlayerSettings().GetAbsoluteURL().c_str() + " ";
    };
    HandleDeepLink("app://open/item");
    SetManagerInContext(ManagerContext::kPlayerSettings, saved);
    EXPECT_EQ(g_Trace, "link:app://before-settings link:app://open/item url:app://open/item ");
}

TEST_F(PlayerApplicationEventsTest, ADeepLinkWithoutAURLKeepsTheOldOneAndReachesNoScript)
{
    PlayerSettings settings(MemLabelId::Default);
    settings.SetAbsoluteURL("app://kept");
    Object* saved = ManagerContextTryGet(ManagerContext::kPlayerSettings);
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    LogCapture log;
    // A null URL must leave the stored one alone, skip the hook and log one message.
    HandleDeepLink(nullptr);
    SetManagerInContext(ManagerContext::kPlayerSettings, saved);
    EXPECT_STREQ(settings.GetAbsoluteURL().c_str(), "app://kept");
    EXPECT_EQ(g_Trace, "");
    EXPECT_EQ(log.Count("A deep link without a URL was ignored"), 1);
}

TEST_F(PlayerApplicationEventsTest, LowMemoryReachesNativeCodeFirst)
{
    // Kept in a variable so that Unregister is given the same pointer that Register got.
    void (*const native)() = [] { g_Trace += "native-low-memory "; };
    GetLowMemoryCallbacks().Register(native);
    HandleLowMemory();
    GetLowMemoryCallbacks().Unregister(native);
    EXPECT_EQ(g_Trace, "native-low-memory managed-low-memory ");
}

TEST_F(PlayerApplicationEventsTest, ScriptsMayCancelOnlyAnUnforcedQuit)
{
    // The question is asked in every row, even when the quit is forced; forcing only makes the
    // answer irrelevant. With wants = false and forced = true the trace is still "asked quit ".
    // The unload flag chooses which hook follows, never both.
    const struct
    {
        bool wants;
        bool forced;
        bool unload;
        bool quits;
        const char* trace;
    } cases[] = {
        { true, false, false, true, "asked quit " },
        { true, false, true, true, "asked unload " },
        { false, false, false, false, "asked " },
        { false, true, false, true, "asked quit " },
        { false, true, true, true, "asked unload " },
    };
    for (const auto& c : cases)
    {
        g_Trace.clear();
        g_WantsToQuit = c.wants;
        EXPECT_EQ(HandleQuitRequest(c.forced, c.unload), c.quits) << c.trace;
        EXPECT_EQ(g_Trace, c.trace);
    }
    g_WantsToQuit = true;
}

// A native low-memory callback that throws still lets the scripts free what they hold;
// the throw goes on once they heard.
TEST_F(PlayerApplicationEventsTest, AThrowingNativeLowMemoryCallbackStillReachesScripts)
{
    void (*const native)() = [] {
        g_Trace += "native-low-memory ";
        throw std::runtime_error("native clean-up failed");
    };
    GetLowMemoryCallbacks().Register(native);
    // The macro catches the exception, so the callback below is still unregistered and cannot
    // throw into a later test.
    EXPECT_THROW(HandleLowMemory(), std::runtime_error);
    GetLowMemoryCallbacks().Unregister(native);
    EXPECT_EQ(g_Trace, "native-low-memory managed-low-memory ");
}

// A forced quit is no script's to refuse: a question that throws still lets the
// scripts hear of the quit (or unload), and its throw goes on after. An unforced
// quit has no answer and is not made.
TEST_F(PlayerApplicationEventsTest, AQuestionThatThrowsKeepsOnlyAnUnforcedQuit)
{
    // Rows differ in what follows the question: a forced request goes on to "quit " or "unload ",
    // an unforced one stops at "asked " whatever the unload flag says. All four must throw.
    const struct
    {
        bool forced;
        bool unload;
        const char* trace;
    } cases[] = {
        { true, false, "asked quit " },
        { true, true, "asked unload " },
        { false, false, "asked " },
        { false, true, "asked " },
    };
    // The return type is spelled out because the body never returns a value and would otherwise be
    // deduced as void.
    GetPlayerServiceHooks().applicationWantsToQuit = [] () -> bool {
        g_Trace += "asked ";
        throw std::runtime_error("the question failed");
    };
    for (const auto& c : cases)
    {
        g_Trace.clear();
        EXPECT_THROW(HandleQuitRequest(c.forced, c.unload), std::runtime_error) << c.trace;
        EXPECT_EQ(g_Trace, c.trace);
    }
}
