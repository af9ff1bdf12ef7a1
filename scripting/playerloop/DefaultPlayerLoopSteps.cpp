#include "scripting/playerloop/DefaultPlayerLoopSteps.h"

#include "core/jobs/BackgroundJobQueue.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingManagerState.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    void UpdateTime()
    {
        if (TimeManager* time = GetTimeManagerPtr())
            time->Update(GetTimeSinceStartup());
    }

    void RunDelayedCalls(int32_t passMask)
    {
        if (auto* calls = static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager)))
            calls->RunDueCalls(passMask);
    }

    template<typename Manager, Manager* (*Get)()>
    void UpdateBehaviours()
    {
        if (Manager* manager = Get())
            manager->Update();
    }

    void RunDelayedStartupFrame() { RunDelayedCalls(kRunStartupFrame); }
    void RunDelayedDynamicFrameRate() { RunDelayedCalls(kRunDynamicFrameRate); }

    void RunDelayedFixedFrameRate()
    {
        if (IsPlayingThisFrame())
            RunDelayedCalls(kRunFixedFrameRate);
    }

    void UpdateFixedBehaviours()
    {
        if (IsPlayingThisFrame())
            UpdateBehaviours<FixedBehaviourManager, &GetFixedBehaviourManager>();
    }

    // Without player settings the legacy input system is the active one.
    int32_t ActiveInputHandler()
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        return settings != nullptr ? settings->activeInputHandler : PlayerSettings::kLegacyInputOnly;
    }

    void UpdateInputManager()
    {
        InputManager* input = GetInputManagerPtr();
        TimeManager* time = GetTimeManagerPtr();
        if (input != nullptr && IsPlayingThisFrame())
            input->Update(time != nullptr ? time->GetDeltaTime() : 0.0f, ActiveInputHandler());
    }

    // Text-field input sampled before the update phases; the axes are reset
    // only on the frame in which text input starts.
    bool s_TextFieldInputBeforeUpdate = false;

    void CheckTextFieldInput()
    {
        InputManager* input = GetInputManagerPtr();
        s_TextFieldInputBeforeUpdate = input != nullptr && input->GetTextFieldInput();
    }

    void ResetInputAxis()
    {
        InputManager* input = GetInputManagerPtr();
        if (input != nullptr && input->GetTextFieldInput() && !s_TextFieldInputBeforeUpdate)
            input->ResetInputAxes();
    }

    void InputEndFrame()
    {
        if (InputManager* input = GetInputManagerPtr())
            input->EndFrame();
    }

    void GUIClearEvents()
    {
        GetGUIEventManager().Clear();
    }

    // Managed code is there to call once the scripting manager has opened the assemblies.
    void RunDelayedTasks()
    {
        if (IsScriptingManagerActive())
            InvokeZerozaSynchronizationContextExecuteTasks(nullptr);
    }

    void MemoryFrameMaintenance()
    {
        GetMemoryManager().FrameMaintenance(false);
    }

    struct DefaultStep
    {
        PlayerLoopStep step;
        PlayerLoopStepFunction function;
    };

    constexpr DefaultStep kDefaultSteps[] = {
        { kPlayerLoopStep_TimeUpdate_WaitForLastPresentationAndUpdateTime, &UpdateTime },
        { kPlayerLoopStep_EarlyUpdate_ExecuteMainThreadJobs, &ProcessMainThreadCallbacks },
        { kPlayerLoopStep_EarlyUpdate_UpdateInputManager, &UpdateInputManager },
        { kPlayerLoopStep_EarlyUpdate_ScriptRunDelayedStartupFrame, &RunDelayedStartupFrame },
        { kPlayerLoopStep_FixedUpdate_ScriptRunBehaviourFixedUpdate, &UpdateFixedBehaviours },
        { kPlayerLoopStep_FixedUpdate_ScriptRunDelayedFixedFrameRate, &RunDelayedFixedFrameRate },
        { kPlayerLoopStep_Update_ScriptRunBehaviourUpdate, &UpdateBehaviours<BehaviourManager, &GetBehaviourManager> },
        { kPlayerLoopStep_Update_ScriptRunDelayedDynamicFrameRate, &RunDelayedDynamicFrameRate },
        { kPlayerLoopStep_Update_ScriptRunDelayedTasks, &RunDelayedTasks },
        { kPlayerLoopStep_PreLateUpdate_ScriptRunBehaviourLateUpdate, &UpdateBehaviours<LateBehaviourManager, &GetLateBehaviourManager> },
        { kPlayerLoopStep_PostLateUpdate_ScriptRunDelayedDynamicFrameRate, &RunDelayedDynamicFrameRate },
        { kPlayerLoopStep_PreUpdate_CheckTexFieldInput, &CheckTextFieldInput },
        { kPlayerLoopStep_PostLateUpdate_InputEndFrame, &InputEndFrame },
        { kPlayerLoopStep_PostLateUpdate_GUIClearEvents, &GUIClearEvents },
        { kPlayerLoopStep_PostLateUpdate_ResetInputAxis, &ResetInputAxis },
        { kPlayerLoopStep_PostLateUpdate_MemoryFrameMaintenance, &MemoryFrameMaintenance },
    };
}

void InvokeOnBeforeRender()
{
    if (IsScriptingManagerActive())
        ShimCall(GetCoreScriptingClasses()->application_InvokeOnBeforeRender, nullptr).Invoke();
}

void RegisterDefaultPlayerLoopCallbacks()
{
    for (const DefaultStep& entry : kDefaultSteps)
        RegisterPlayerLoopStep(entry.step, entry.function);
}
