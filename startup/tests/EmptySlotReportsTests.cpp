/*
 * Checks that callers which find a hook slot empty carry on and log the skipped step once, not
 * once per call. The fixture saves the three hook tables, fills slots with functions that do
 * nothing and puts the tables back afterwards. A table of cases then empties one slot at a time,
 * runs its caller twice and counts the message. The runtime's shutdown is checked in a child
 * process, since it takes down services the test program itself needs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "startup/PlayerApplicationEvents.h"
#include "startup/PlayerFrame.h"
#include "startup/PlayerInitialization.h"
#include "startup/PlayerPause.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/UnloadSceneObjects.h"

namespace
{
    void Nothing() {}
    void NothingPaused(bool) {}

    class EmptySlotReportsTest : public ::testing::Test
    {
    protected:
        // Each table must be copied before its first slot is overwritten, or TearDown would put
        // the fakes back as if they were the originals.
        void SetUp() override
        {
            savedPlayer = GetPlayerServiceHooks();
            savedUnload = GetSceneUnloadHooks();
            // Every slot these callers reach is filled but the one a case empties.
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.resetSceneManager = hooks.runSceneReloadCallbacks = hooks.cleanupCachedData = &Nothing;
            hooks.frameMemoryMaintenance = hooks.callLowMemory = hooks.applicationQuit = hooks.applicationUnload = &Nothing;
            // Agrees to the quit, so that a request is not turned down before it reaches the quit
            // or unload event under test.
            hooks.applicationWantsToQuit = [] { return true; };
            hooks.invokeDeepLinkActivated = [](const char*) {};
            hooks.pauseScreen = hooks.focusScreen = hooks.pauseXRDevice = hooks.pauseAudio = &NothingPaused;
            savedFrame = GetPlayerFrameHooks();
            GetPlayerFrameHooks().xrFrameStarted = &Nothing;
            GetSceneUnloadHooks().releaseFrameGraphicsAllocations = &Nothing;
        }
        void TearDown() override
        {
            // Ends a pause that a case may have left while the fixture's slots are still in place,
            // so the change does not run through the restored hooks.
            SetPlayerPause(kPlayerRunning, false);
            GetPlayerServiceHooks() = savedPlayer;
            GetSceneUnloadHooks() = savedUnload;
            GetPlayerFrameHooks() = savedFrame;
        }
        PlayerServiceHooks savedPlayer;
        PlayerFrameHooks savedFrame;
        SceneUnloadHooks savedUnload;
    };
}

// A caller that goes on past the empty slot of a subsystem still to come says
// so once, however often it runs.
TEST_F(EmptySlotReportsTest, EachCallerPastAnEmptySlotSaysSoOnce)
{
    // The lambdas capture nothing, which lets them convert to the plain function pointers held
    // here. A new case needs the slot to empty, a caller that can run twice in a row, and the
    // exact text expected.
    const struct
    {
        void (*empty)();
        void (*call)();
        const char* message;
    } cases[] = {
        { [] { GetPlayerServiceHooks().resetSceneManager = nullptr; }, [] { PlayerReloadFirstScene(0); },
          "Scene reload: the scene manager's reset is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().runSceneReloadCallbacks = nullptr; }, [] { PlayerReloadFirstScene(0); },
          "Scene reload: running the scene reload callbacks is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().cleanupCachedData = nullptr; }, &CleanupCachedData,
          "Player frame: the cached data clean-up is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().frameMemoryMaintenance = nullptr; }, &FrameMemoryMaintenance,
          "Player frame: the frame memory maintenance is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().callLowMemory = nullptr; }, &HandleLowMemory,
          "Low memory: the managed low-memory event is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().applicationQuit = nullptr; }, [] { HandleQuitRequest(true, false); },
          "Quit: the managed quit event is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().applicationUnload = nullptr; }, [] { HandleQuitRequest(true, true); },
          "Quit: the managed unload event is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().invokeDeepLinkActivated = nullptr; }, [] { HandleDeepLink("app://open"); },
          "Deep link: the managed deep-link event is not available yet; the step is skipped." },
        { [] { GetSceneUnloadHooks().releaseFrameGraphicsAllocations = nullptr; }, &UnloadSceneObjects,
          "Scene unload: the release of the frame's graphics allocations is not available yet; the step is skipped." },
        { [] { GetSceneUnloadHooks().markLoadedScenesUnloading = nullptr; }, &UnloadSceneObjects,
          "Scene unload: marking the loaded scenes as unloading is not available yet; the step is skipped." },
        { [] { GetSceneUnloadHooks().finishUnloadingScenes = nullptr; }, &UnloadSceneObjects,
          "Scene unload: the end of the scenes' unloading is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().pauseScreen = nullptr; },
          [] {
              // Pausing and then resuming brings the player back to where it began, so the second
              // run goes through the same two changes. Four changes in all must still give one
              // message.
              SetPlayerPause(kPlayerPaused, false);
              SetPlayerPause(kPlayerRunning, false);
          },
          "Player pause: the screen manager's pause is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().pauseXRDevice = nullptr; },
          [] {
              SetPlayerPause(kPlayerPaused, false);
              SetPlayerPause(kPlayerRunning, false);
          },
          "Player pause: the XR device's pause is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().pauseAudio = nullptr; },
          [] {
              SetPlayerPause(kPlayerPaused, false);
              SetPlayerPause(kPlayerRunning, false);
          },
          "Player pause: the audio's pause is not available yet; the step is skipped." },
        { [] { GetPlayerFrameHooks().xrFrameStarted = nullptr; }, &RunFrameStartedHooks,
          "Player frame: the XR frame start is not available yet; the step is skipped." },
        { [] { GetPlayerServiceHooks().focusScreen = nullptr; },
          [] {
              // Focus is lost first and then regained, so each run asks for both values and ends
              // with the player focused.
              SetPlayerFocus(false, false);
              SetPlayerFocus(true, false);
          },
          "Player focus: the screen manager's focus is not available yet; the step is skipped." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The framework has already called SetUp once, so the first pass undoes that call and
        // later passes undo the case before. Calling SetUp without this would save the fakes, and
        // the slot just emptied, as the originals. The framework's own TearDown after the loop
        // pairs with the last SetUp.
        TearDown();
        SetUp();
        c.empty();
        // The record of messages already said outlasts a case, and the TearDown above may itself
        // have run a caller. Cleared here, just before the capture, it cannot hold back the
        // message this case waits for.
        ClearLogMessageOnce();
        LogCapture log;
        c.call();
        c.call();
        // One rules out both failures: 0 would mean a silent skip, 2 a message repeated on the
        // second call. Only this case's own text is counted, so other lines in the log do not
        // matter.
        EXPECT_EQ(log.Count(c.message), 1);
    }
}

// Two full cycles of set-up and shutdown run in the child, so the second shutdown meets the same
// empty slot and must stay quiet. Only the exit status comes back from there, so the count is
// folded into it: 0 for exactly one message, 1 for none or more.
TEST(EmptySlotReportsRuntime, AShutdownWithoutTheFileSystemReleaseSaysSoOnce)
{
    // In this style the child starts the test program afresh and runs just this test, so it does
    // not inherit the state that earlier tests left in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GetPlayerServiceHooks().releaseFileSystem = nullptr;
            ClearLogMessageOnce();
            LogCapture log;
            RuntimeSetup();
            RuntimeShutdown();
            RuntimeSetup();
            RuntimeShutdown();
            // The memory manager has ended: leave without running exit handlers.
            _exit(log.Count("Runtime shutdown: the file system's release is not available yet; the step is skipped.") == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
