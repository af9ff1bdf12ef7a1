/*
 * Runs whole frames of the player loop with the engine's default steps and checks what they do to
 * time, input and queued GUI events. The fixture fills the global step table, installs a service
 * that says whether the world is playing, and puts its own managers in the manager context. Tests
 * then change input or settings, run a frame and look at the managers afterwards. Since the table,
 * services and context are global, the fixture undoes its changes after each test.
 */
#include "scripting/playerloop/DefaultPlayerLoopSteps.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    // Read by the isWorldPlaying lambda, which captures nothing and so cannot reach fixture
    // members. The constructor sets it back to true, so a test that clears it does not affect the
    // next one.
    bool s_Playing = true;

    // The default loop with the engine's own steps, a time manager and an input manager.
    class DefaultSteps : public ::testing::Test
    {
    protected:
        DefaultSteps() : time(MemLabelId::Default), input(MemLabelId::Default)
        {
            CleanupPlayerLoop();
            // The cells are global and may hold steps from an earlier test, so they are emptied
            // before the engine registers its own.
            std::memset(PlayerLoopStepFunctions, 0, sizeof(PlayerLoopStepFunctions));
            RegisterDefaultPlayerLoopCallbacks();
            PlayerLoopServices services;
            services.isWorldPlaying = [] { return s_Playing; };
            SetPlayerLoopServices(services);
            SetManagerInContext(ManagerContext::kTimeManager, &time);
            SetManagerInContext(ManagerContext::kInputManager, &input);
            s_Playing = true;
        }
        ~DefaultSteps() override
        {
            CleanupPlayerLoop();
            std::memset(PlayerLoopStepFunctions, 0, sizeof(PlayerLoopStepFunctions));
            SetPlayerLoopServices(PlayerLoopServices());
            // The context was given the addresses of fixture members. This body runs before those
            // members are destroyed, so the context is not left pointing at dead managers.
            SetManagerInContext(ManagerContext::kTimeManager, nullptr);
            SetManagerInContext(ManagerContext::kInputManager, nullptr);
        }
        static void Frame()
        {
            ApplyPendingPlayerLoop();
            PlayerLoop();
        }

        TimeManager time;
        InputManager input;
    };
}

TEST_F(DefaultSteps, EngineStepsFillTheirCellsAndLeaveTheModulesCellsAlone)
{
    // The engine's own steps, in loop order.
    const PlayerLoopStep engineSteps[] = {
        kPlayerLoopStep_TimeUpdate_WaitForLastPresentationAndUpdateTime,
        kPlayerLoopStep_EarlyUpdate_ExecuteMainThreadJobs,
        kPlayerLoopStep_EarlyUpdate_UpdateInputManager,
        kPlayerLoopStep_EarlyUpdate_ScriptRunDelayedStartupFrame,
        kPlayerLoopStep_FixedUpdate_ScriptRunBehaviourFixedUpdate,
        kPlayerLoopStep_FixedUpdate_ScriptRunDelayedFixedFrameRate,
        kPlayerLoopStep_PreUpdate_CheckTexFieldInput,
        kPlayerLoopStep_Update_ScriptRunBehaviourUpdate,
        kPlayerLoopStep_Update_ScriptRunDelayedDynamicFrameRate,
        kPlayerLoopStep_Update_ScriptRunDelayedTasks,
        kPlayerLoopStep_PreLateUpdate_ScriptRunBehaviourLateUpdate,
        kPlayerLoopStep_PostLateUpdate_ScriptRunDelayedDynamicFrameRate,
        kPlayerLoopStep_PostLateUpdate_InputEndFrame,
        kPlayerLoopStep_PostLateUpdate_GUIClearEvents,
        kPlayerLoopStep_PostLateUpdate_ResetInputAxis,
        kPlayerLoopStep_PostLateUpdate_MemoryFrameMaintenance,
    };
    for (PlayerLoopStep step : engineSteps)
        EXPECT_NE(PlayerLoopStepFunctions[step], nullptr) << GetPlayerLoopStepName(step);

    // A module's step stays when the engine registers its own again; a
    // module cannot take an engine step's cell.
    struct Module
    {
        static void PhysicsFixedUpdate() {}
        static void ClaimsTime() {}
    };
    ASSERT_TRUE(RegisterPlayerLoopStep(kPlayerLoopStep_FixedUpdate_PhysicsFixedUpdate, &Module::PhysicsFixedUpdate));
    // Registering the engine's steps a second time must neither fail on its own filled cells nor
    // wipe the module's cell.
    RegisterDefaultPlayerLoopCallbacks();
    EXPECT_EQ(PlayerLoopStepFunctions[kPlayerLoopStep_FixedUpdate_PhysicsFixedUpdate], &Module::PhysicsFixedUpdate);
    LogCapture log;
    EXPECT_FALSE(RegisterPlayerLoopStep(kPlayerLoopStep_TimeUpdate_WaitForLastPresentationAndUpdateTime, &Module::ClaimsTime));
#ifdef NDEBUG
    EXPECT_TRUE(log.entries().empty()) << "only development builds log the refusal";
#else
    EXPECT_EQ(log.entries().size(), 1u);
#endif
}

TEST_F(DefaultSteps, FrameAdvancesTimeAndEndsTheInputFrame)
{
    Frame();
    Frame();
    EXPECT_EQ(time.GetFrameCount(), 2);

    // Key 32 drives the "Jump" axis of an input manager with its initial setup, which is why no
    // binding is made here.
    input.SetKeyState(32, true);
    InputEvent click;
    click.type = InputEvent::kMouseDown;
    GetGUIEventManager().QueueEvent(click);
    Frame();
    // Evaluated while playing, then the frame's downs are cleared.
    EXPECT_EQ(input.GetAxisRaw("Jump"), 1.0f);
    // The key is still held after the frame; only its one-frame down state has gone.
    EXPECT_TRUE(input.GetKey(32));
    EXPECT_FALSE(input.GetKeyDown(32));
    EXPECT_EQ(GetGUIEventManager().GetCount(), 0);
}

TEST_F(DefaultSteps, AxesAreNotEvaluatedWhileNotPlaying)
{
    s_Playing = false;
    // The key is down, so the zero axis below comes from the skipped evaluation and not from
    // missing input.
    input.SetKeyState(32, true);
    Frame();
    EXPECT_EQ(input.GetAxis("Jump"), 0.0f);
}

TEST_F(DefaultSteps, AxesAreEvaluatedOnlyWhileTheSettingsKeepLegacyInput)
{
    PlayerSettings settings(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    for (int32_t handler : {0, 1, 2, 3})
    {
        SCOPED_TRACE(handler);
        settings.activeInputHandler = handler;
        // Drops the axis value of the previous pass. Handler 0 leaves the axis at 1, and handler
        // 1, which does not evaluate axes, would otherwise still show it.
        input.ResetInputAxes();
        input.SetKeyState(32, true);
        Frame();
        EXPECT_EQ(input.GetAxisRaw("Jump"), handler == 0 || handler == 2 ? 1.0f : 0.0f);
    }
    // The settings object is local and the fixture does not clear this slot, so it has to be
    // emptied here.
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

TEST_F(DefaultSteps, AxesResetOnlyOnTheFrameTextInputStarts)
{
    static InputManager* s_Input = nullptr;
    // Assigned apart from the declaration because a static initializer runs only once, while each
    // run of the test has a new fixture and input manager.
    s_Input = &input;
    // A script sets text-field input during the update.
    PlayerLoopStepFunctions[kPlayerLoopStep_Update_ScriptRunBehaviourUpdate] = [] { s_Input->SetTextFieldInput(true); };
    input.SetKeyState(32, true);
    Frame();
    EXPECT_FALSE(input.GetKey(32));
    EXPECT_EQ(input.GetAxis("Jump"), 0.0f);

    // Text input is already on when this frame sets it again, so nothing starts and the key
    // pressed here survives.
    input.SetKeyState(32, true);
    Frame();
    EXPECT_TRUE(input.GetKey(32));
}
