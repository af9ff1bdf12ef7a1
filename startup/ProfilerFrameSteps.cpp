#include "startup/ProfilerFrameSteps.h"

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    ProfilerMarker s_PlayerLoopMarker(kProfilerCategoryPlayerLoop, "PlayerLoop");
    // Nothing begins the loop's marker before the first frame: that one only begins it.
    bool s_PlayerLoopMarkerBegun = false;

    bool PresentsAfterDraw()
    {
        GfxDevice* device = GetGfxDevice();
        return device != nullptr && device->IsPresentAfterDraw();
    }

    // The boundary ends the profiler frame and opens the next one at once. The
    // loop's marker closes first, so a frame holds the whole loop sample.
    void ProfilerStartFrame()
    {
        const bool endsFrameHere = !PresentsAfterDraw();
        if (s_PlayerLoopMarkerBegun)
            s_PlayerLoopMarker.End();
        if (endsFrameHere)
            ProfilerFrameBoundary();
        s_PlayerLoopMarker.Begin();
        s_PlayerLoopMarkerBegun = true;
        if (GfxDevice* device = GetGfxDevice())
            device->BeginFrameStats();
    }

    // Stops the frame's timing before the frame is measured, so the snapshot
    // holds the time since the loop started.
    void ProfilerSynchronizeStats()
    {
        if (GfxDevice* device = GetGfxDevice())
        {
            device->EndFrameStats();
            device->FinishFrameStats();
        }
    }

    void ProfilerEndFrame()
    {
        if (PresentsAfterDraw())
            ProfilerFrameBoundary();
    }
}

void RegisterProfilerFrameSteps()
{
    RegisterPlayerLoopStep(kPlayerLoopStep_Initialization_ProfilerStartFrame, &ProfilerStartFrame);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ProfilerSynchronizeStats, &ProfilerSynchronizeStats);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ProfilerEndFrame, &ProfilerEndFrame);
}
