/*
 * Calls the player's frame functions directly, without the loop's step cells, and checks the order
 * in which they reach the hooks, the device and the log. The fixture puts a tracing function in
 * each slot the tests look at, and the recording device adds its calls to the same list of
 * strings. Rendering and presenting are separate stages joined by a process-wide pending state, so
 * a test can stop between them and TearDown has to finish what is left. Several tests also swap
 * managers or register callbacks, and undo this before their local objects go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/CommandLine.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "startup/PlayerFrame.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/tests/FrameRecordingDevice.h"

namespace
{
    std::vector<std::string> g_Trace;

// The unary plus turns the lambda into a plain function pointer, the type the hook slots hold.
// Nothing can be captured, so the text has to be a literal or a global.
#define TRACE(text) (+[] { g_Trace.push_back(text); })

    class PlayerFrameTest : public ::testing::Test
    {
    protected:
        // Replaces only the slots named here and leaves the others as they were. Both tables are
        // copied first, because the references below write straight into the shared ones.
        void SetUp() override
        {
            g_Trace.clear();
            savedHooks = GetPlayerServiceHooks();
            savedFrameHooks = GetPlayerFrameHooks();
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.renderCameras = TRACE("cameras");
            hooks.renderCanvases = TRACE("canvases");
            hooks.renderImmediateGUI = TRACE("gui");
            hooks.garbageCollectRenderBuffers = [](int32_t frames) { g_Trace.push_back("buffers " + std::to_string(frames)); };
            hooks.cleanupCachedData = TRACE("cached data");
            hooks.frameMemoryMaintenance = TRACE("maintenance");
            PlayerFrameHooks& frame = GetPlayerFrameHooks();
            frame.xrFrameStarted = TRACE("xr started");
            frame.beforeRender = TRACE("before render");
            frame.xrFrameComplete = TRACE("xr complete");
        }
        void TearDown() override
        {
            // Out of batch mode first: a batch-mode present leaves the frame pending for the next test.
            SetBatchMode(false);
            PlayerPresentFrame();
            GetPlayerServiceHooks() = savedHooks;
            GetPlayerFrameHooks() = savedFrameHooks;
        }

        PlayerServiceHooks savedHooks;
        PlayerFrameHooks savedFrameHooks;
        FrameRecordingDevice device{ [](const char* call) { g_Trace.push_back(call); } };
    };
}

// With false the frame stays pending until PlayerPresentFrame adds "present". With true the same
// call draws, ends the device frame and presents, so nothing is pending after it. The cameras hook
// here begins no device frame.
TEST_F(PlayerFrameTest, RendersEveryLayerThenPresentsWhenAsked)
{
    PlayerRenderFrame(false);
    EXPECT_TRUE(IsFrameAwaitingPresentation());
    PlayerPresentFrame();
    EXPECT_FALSE(IsFrameAwaitingPresentation());
    PlayerRenderFrame(true);
    EXPECT_FALSE(IsFrameAwaitingPresentation());
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "cameras", "canvases", "gui", "present", "cameras", "canvases", "gui",
                                                  "end frame", "present" }));
}

TEST_F(PlayerFrameTest, ALostDeviceSkipsTheFrame)
{
    // The frame is dropped before any layer draws, and nothing becomes pending even though a
    // present was asked for.
    device.valid = false;
    LogCapture log;
    PlayerRenderFrame(true);
    EXPECT_TRUE(g_Trace.empty());
    EXPECT_FALSE(IsFrameAwaitingPresentation());
    EXPECT_TRUE(log.Contains("Skipped rendering frame because GfxDevice is in invalid state (device lost)"));

    device.valid = true; // restored
    PlayerRenderFrame(false);
    EXPECT_TRUE(IsFrameAwaitingPresentation());
}

// A layer whose slot is empty is skipped, and the log says so once, however many frames render.
TEST_F(PlayerFrameTest, AnEmptyLayerSlotIsSaidOnce)
{
    const struct
    {
        // A pointer to member, so that one loop can empty a different slot for each case. The
        // drawn lists cover two frames: the two layers left, twice.
        void (*PlayerServiceHooks::*slot)();
        const char* message;
        std::vector<std::string> drawn;
    } cases[] = {
        { &PlayerServiceHooks::renderCameras, "Player frame: camera rendering is not available yet; the layer is skipped.",
          { "canvases", "gui", "canvases", "gui" } },
        { &PlayerServiceHooks::renderCanvases, "Player frame: canvas rendering is not available yet; the layer is skipped.",
          { "cameras", "gui", "cameras", "gui" } },
        { &PlayerServiceHooks::renderImmediateGUI,
          "Player frame: immediate-mode GUI rendering is not available yet; the layer is skipped.",
          { "cameras", "canvases", "cameras", "canvases" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The record of messages already said is process-wide; without this, a message logged by
        // an earlier test would be counted as 0 here instead of 1.
        ClearLogMessageOnce();
        PlayerServiceHooks& hooks = GetPlayerServiceHooks();
        void (*const filled)() = hooks.*c.slot;
        hooks.*c.slot = nullptr;
        g_Trace.clear();
        LogCapture log;
        PlayerRenderFrame(false);
        PlayerRenderFrame(false);
        // Refilled before the checks, so the next case misses its own slot and no other.
        hooks.*c.slot = filled;
        EXPECT_EQ(log.Count(c.message), 1);
        EXPECT_EQ(g_Trace, c.drawn);
    }
}

TEST_F(PlayerFrameTest, BatchModeOnlyFinishesTheDeviceFrame)
{
    SetBatchMode(true);
    PlayerRenderFrame(false);
    PlayerPresentFrame();
    // The layers do draw here: PlayerRenderFrame itself does not hold them back in batch mode,
    // unlike the loop step that leads to it. What changes is the end, where "finish frame" stands
    // in place of "present".
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "cameras", "canvases", "gui", "finish frame" }));
}

TEST_F(PlayerFrameTest, FrameHooksRunInOrderAndEndOfFrameCallsInsideTheMarker)
{
    ProfilerMarker* marker = FindMarkerByName(*GetProfilerMarkerRegistry(), "PlayerEndOfFrame");
    // Stops the test before anything is registered or created, so an early return leaves nothing
    // behind.
    ASSERT_NE(marker, nullptr);
    ProfilerMarkerEventCallbackNode node{ [](const ProfilerMarker*, uint16_t type, uint16_t, const ProfilerMetadataItem*, void*) {
                                              g_Trace.push_back(type == kProfilerMarkerEventBegin ? "marker begin" : "marker end");
                                          },
                                          nullptr };
    // The node is a local linked into the marker's callbacks, so it must be removed again before
    // the test returns.
    AddMarkerEventCallback(*GetProfilerMarkerRegistry(), &node, marker->callbacks);

    auto* delayedCalls = NewObject<DelayedCallManager>();
    Object* saved = ManagerContextTryGet(ManagerContext::kDelayedCallManager);
    SetManagerInContext(ManagerContext::kDelayedCallManager, delayedCalls);
    auto* owner = NewObject<SilentComponent>();
    const DelayedCallback endOfFrame = [](Object*, void*) -> int32_t {
        g_Trace.push_back("end-of-frame call");
        return 1;
    };
    // The call is tied to the owner by its instance ID, so the owner has to exist until the
    // frame-complete hooks have run.
    ScheduleDelayedCall(endOfFrame, owner->GetInstanceID(), nullptr, nullptr, 32, 0, 0);

    RunFrameStartedHooks();
    RunFrameCompleteHooks();
    RemoveMarkerEventCallback(*GetProfilerMarkerRegistry(), &node, marker->callbacks);
    // The context gets its old manager back before the temporary one is destroyed, so it never
    // points at a dead object.
    SetManagerInContext(ManagerContext::kDelayedCallManager, saved);
    Object::DestroyAndUnregister(owner);
    Object::DestroyAndUnregister(delayedCalls);

    // The first two entries come from RunFrameStartedHooks, the rest from RunFrameCompleteHooks.
    // The XR completion also falls inside the marker, after the end-of-frame call.
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "xr started", "before render", "marker begin", "device marker",
                                                  "end-of-frame call", "xr complete", "marker end" }));
}

TEST_F(PlayerFrameTest, MemoryCleanupsReleaseBuffersByAge)
{
    // Static because the hook below is a lambda without captures; set to 0 on each run, since a
    // static keeps its value when the test is repeated.
    static int applies;
    applies = 0;
    QualitySettingsHooks savedQuality = GetQualitySettingsHooks();
    GetQualitySettingsHooks().applyLODSettings = [](float, int32_t) { ++applies; };
    // Kept in a variable because Unregister needs the same pointer: writing the macro out a second
    // time would make a different function.
    void (*const unloaded)() = TRACE("unloaded objects");
    GetGlobalCallbacks().didUnloadSceneObjects.Register(unloaded);

    CleanupCachedData();
    FrameMemoryMaintenance();
    CleanupAfterUnload(); // no quality settings: nothing to re-apply
    EXPECT_EQ(applies, 0);

    QualitySettings quality(MemLabelId::Default);
    Object* saved = ManagerContextTryGet(ManagerContext::kQualitySettings);
    SetManagerInContext(ManagerContext::kQualitySettings, &quality);
    CleanupAfterUnload();
    // The quality settings are a local, so the context drops them before the test ends.
    SetManagerInContext(ManagerContext::kQualitySettings, saved);
    GetQualitySettingsHooks() = savedQuality;
    GetGlobalCallbacks().didUnloadSceneObjects.Unregister(unloaded);

    EXPECT_EQ(applies, 1);
    // The number is the age passed to the buffer collection: 15 for the cached-data clean-up and
    // the frame maintenance, 0 after an unload. Each of the two unloads tells its listeners first
    // and then collects.
    EXPECT_EQ(g_Trace, (std::vector<std::string>{ "buffers 15", "cached data", "buffers 15", "maintenance",
                                                  "unloaded objects", "buffers 0", "unloaded objects", "buffers 0" }));
}

// The frame's memory clean-ups and its start go on past an empty step slot:
// pooled buffers kept or the before-render step missed, the log says so once.
TEST_F(PlayerFrameTest, AnEmptyStepSlotOfTheFrameIsSaidOnce)
{
    const struct
    {
        void (*empty)();
        void (*call)();
        const char* message;
    } cases[] = {
        { [] { GetPlayerServiceHooks().garbageCollectRenderBuffers = nullptr; },
          [] {
              // These three share one message, so six calls over the two rounds still log it once.
              CleanupCachedData();
              FrameMemoryMaintenance();
              CleanupAfterUnload();
          },
          "Player frame: the render buffer collection is not available yet; the step is skipped." },
        { [] { GetPlayerFrameHooks().beforeRender = nullptr; }, &RunFrameStartedHooks,
          "Player frame: the before-render step is not available yet; the step is skipped." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Restores the slot the previous case emptied and clears the trace. The calls stay paired:
        // this TearDown answers the framework's SetUp or the last round's, and the framework's own
        // TearDown answers the final SetUp.
        TearDown();
        SetUp();
        c.empty();
        ClearLogMessageOnce();
        LogCapture log;
        c.call();
        c.call();
        EXPECT_EQ(log.Count(c.message), 1);
    }
}
