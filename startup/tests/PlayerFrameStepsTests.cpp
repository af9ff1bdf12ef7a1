/*
 * Calls the player loop's frame steps through their cells in PlayerLoopStepFunctions and compares
 * the text they leave in one global trace. SetUp saves the cells and hook tables, installs hooks
 * that each append a word, then registers the steps; the recording device writes its calls to the
 * same trace. The fixture's tests run the cells in a row or one by one, then check the trace and
 * whether a frame still awaits presentation. That pending state outlives a test, so TearDown
 * presents before it restores the rest. The input handler test stands apart and swaps the player
 * settings in the manager context.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/config/CommandLine.h"
#include "objects/managers/DelayedDelete.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "startup/PlayerFrame.h"
#include "startup/PlayerFrameSteps.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/tests/FrameRecordingDevice.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    std::string g_Trace;

    // The order counts: RunSteps calls these from first to last and the expected traces read the
    // same way. savedCells uses the same indices.
    constexpr PlayerLoopStep kPlayerSteps[] = {
        kPlayerLoopStep_EarlyUpdate_PlayerCleanupCachedData,
        kPlayerLoopStep_PostLateUpdate_PlayerSendFrameStarted,
        kPlayerLoopStep_PostLateUpdate_FinishFrameRendering,
        kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete,
        kPlayerLoopStep_PostLateUpdate_TriggerEndOfFrameCallbacks,
    };
    // Registered with the others, run only where a test presents.
    constexpr PlayerLoopStep kPresentStep = kPlayerLoopStep_PostLateUpdate_PresentAfterDraw;
    constexpr PlayerLoopStep kPresentBeforeUpdateStep = kPlayerLoopStep_EarlyUpdate_PresentBeforeUpdate;

    // Traces its run and is then done.
    class TracedEndOfFrameCallback final : public EndOfFrameCallback
    {
    public:
        void Run() override { g_Trace += "end-of-frame "; }
    };

    // The step cells and hooks are process-wide: each test puts them back.
    class PlayerFrameStepsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The trace is global, and the present in an earlier test's TearDown can still write
            // to it.
            g_Trace.clear();
            for (size_t i = 0; i < std::size(kPlayerSteps); ++i)
                savedCells[i] = PlayerLoopStepFunctions[kPlayerSteps[i]];
            savedPresentCell = PlayerLoopStepFunctions[kPresentStep];
            savedPresentBeforeUpdateCell = PlayerLoopStepFunctions[kPresentBeforeUpdateStep];
            savedHooks = GetPlayerServiceHooks();
            savedFrameHooks = GetPlayerFrameHooks();
            // Starts from an empty table, so that layers other than the cameras add nothing to the
            // expected traces.
            GetPlayerServiceHooks() = PlayerServiceHooks{};
            GetPlayerServiceHooks().renderCameras = [] { g_Trace += "render "; };
            GetPlayerServiceHooks().garbageCollectRenderBuffers = [](int32_t frames) { g_Trace += "buffers" + std::to_string(frames) + " "; };
            GetPlayerFrameHooks() = PlayerFrameHooks{};
            GetPlayerFrameHooks().beforeRender = [] { g_Trace += "before-render "; };
            GetPlayerFrameHooks().xrFrameComplete = [] { g_Trace += "complete "; };
            // Has to follow the saves above, because it fills the cells they copy.
            RegisterPlayerFrameSteps();
        }
        void TearDown() override
        {
            // Runs while the test's hooks are still installed. A frame left pending, as the first
            // test does, would otherwise show up as awaiting presentation in the next one.
            PlayerPresentFrame();
            for (size_t i = 0; i < std::size(kPlayerSteps); ++i)
                PlayerLoopStepFunctions[kPlayerSteps[i]] = savedCells[i];
            PlayerLoopStepFunctions[kPresentStep] = savedPresentCell;
            PlayerLoopStepFunctions[kPresentBeforeUpdateStep] = savedPresentBeforeUpdateCell;
            GetPlayerServiceHooks() = savedHooks;
            GetPlayerFrameHooks() = savedFrameHooks;
            SetBatchMode(false);
        }
        // Calls each cell without a null check, so it relies on the registration in SetUp. The two
        // present steps are not among them, which is why a rendered frame is still pending
        // afterwards.
        static void RunSteps()
        {
            for (PlayerLoopStep step : kPlayerSteps)
                PlayerLoopStepFunctions[step]();
        }

        PlayerLoopStepFunction savedCells[std::size(kPlayerSteps)];
        PlayerLoopStepFunction savedPresentCell = nullptr;
        PlayerLoopStepFunction savedPresentBeforeUpdateCell = nullptr;
        PlayerServiceHooks savedHooks;
        PlayerFrameHooks savedFrameHooks;
        // As a member it is destroyed after TearDown, whose present may still call it.
        FrameRecordingDevice device{ [](const char* call) { g_Trace += std::string(call) + " "; } };
    };
}

TEST_F(PlayerFrameStepsTest, AFrameCleansUpThenRendersWithoutPresenting)
{
    TracedEndOfFrameCallback endOfFrame;
    // The callback is a local, so it has to run before the test returns; the last step in RunSteps
    // does that.
    ScheduleDelayedDelete(&endOfFrame, false);
    RunSteps();
    EXPECT_EQ(g_Trace, "buffers15 before-render render device marker complete end-of-frame ");
    EXPECT_TRUE(IsFrameAwaitingPresentation()) << "presentation is a later step's";
}

TEST_F(PlayerFrameStepsTest, BatchModeRendersNothing)
{
    SetBatchMode(true);
    RunSteps();
    // Compared with a full frame, "render" is gone because the step holds it back, while
    // "end-of-frame" is missing only because no callback was scheduled here.
    EXPECT_EQ(g_Trace, "buffers15 before-render device marker complete ");
    EXPECT_FALSE(IsFrameAwaitingPresentation());
}

// A render begins a device frame when none is open, as a camera does; unless
// the present step ends it, every later frame draws inside the first one.
TEST_F(PlayerFrameStepsTest, EachFramesRenderBeginsADeviceFrameThePresentEnds)
{
    GetPlayerServiceHooks().renderCameras = [] {
        if (!GetGfxDevice()->IsInsideFrame())
            GetGfxDevice()->BeginFrame();
        g_Trace += "render ";
    };
    // One round would not prove the point: the second "begin frame" appears only if the present
    // step closed the first device frame, since the hook skips BeginFrame inside an open one.
    for (int frame = 0; frame < 2; ++frame)
    {
        PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_FinishFrameRendering]();
        PlayerLoopStepFunctions[kPresentStep]();
    }
    EXPECT_EQ(g_Trace, "begin frame render end frame present begin frame render end frame present ");
    EXPECT_FALSE(IsFrameAwaitingPresentation());

    // Nothing drawn: nothing to end, nothing to present.
    g_Trace.clear();
    PlayerLoopStepFunctions[kPresentStep]();
    EXPECT_EQ(g_Trace, "");
}

// A device that does not present right after drawing ends its frame at the
// end of the loop and presents it as the next frame starts, once.
TEST_F(PlayerFrameStepsTest, ADeviceThatPresentsLaterPresentsBeforeTheNextUpdate)
{
    device.presentsAfterDraw = false;
    GetPlayerServiceHooks().renderCameras = [] {
        if (!GetGfxDevice()->IsInsideFrame())
            GetGfxDevice()->BeginFrame();
        g_Trace += "render ";
    };
    // No frame is pending yet, so this adds nothing to the trace checked below.
    PlayerLoopStepFunctions[kPresentBeforeUpdateStep]();
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_FinishFrameRendering]();
    PlayerLoopStepFunctions[kPresentStep]();
    EXPECT_EQ(g_Trace, "begin frame render end frame ");
    EXPECT_TRUE(IsFrameAwaitingPresentation());

    g_Trace.clear();
    PlayerLoopStepFunctions[kPresentBeforeUpdateStep]();
    // The first call cleared the pending state, so this one presents nothing and the trace holds a
    // single "present".
    PlayerLoopStepFunctions[kPresentBeforeUpdateStep]();
    EXPECT_EQ(g_Trace, "present ");
    EXPECT_FALSE(IsFrameAwaitingPresentation());

    // A device that presents after drawing leaves nothing for the next frame.
    device.presentsAfterDraw = true;
    PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_FinishFrameRendering]();
    PlayerLoopStepFunctions[kPresentStep]();
    g_Trace.clear();
    PlayerLoopStepFunctions[kPresentBeforeUpdateStep]();
    EXPECT_EQ(g_Trace, "");
}

TEST(ActiveInputHandler, LegacyInputWithoutPlayerSettings)
{
    Object* saved = ManagerContextTryGet(ManagerContext::kPlayerSettings);
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
    EXPECT_EQ(GetActiveInputHandler(), 0);
    PlayerSettings settings(MemLabelId::Default);
    settings.activeInputHandler = PlayerSettings::kBothInputSystems;
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    EXPECT_EQ(GetActiveInputHandler(), 2);
    // The settings object is a local, so the context must let go of it before the test returns.
    // The checks above are EXPECTs, which do not return early, so this line is reached even when
    // one fails.
    SetManagerInContext(ManagerContext::kPlayerSettings, saved);
}
