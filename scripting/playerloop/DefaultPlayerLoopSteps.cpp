#include "scripting/playerloop/DefaultPlayerLoopSteps.h"

#include "core/jobs/BackgroundJobQueue.h"
#include "core/memory/MemoryManager.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    void UpdateTime()
    {
        if (TimeManager* time = GetTimeManagerPtr())
            time->Update(GetTimeSinceStartup());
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
        { kPlayerLoopStep_PostLateUpdate_MemoryFrameMaintenance, &MemoryFrameMaintenance },
    };
}

void RegisterDefaultPlayerLoopCallbacks()
{
    for (const DefaultStep& entry : kDefaultSteps)
        PlayerLoopStepFunctions[entry.step] = entry.function;
}
