#pragma once

#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/loops/forward/ForwardRenderJobs.h"

struct ForwardLoopState;

// One render job: its range, its own copy of the global shader state, and a
// reference on the loop state and on the camera's context until it has run.
struct ForwardRenderJob : GfxParallelRenderItem
{
    ForwardRenderJob(ForwardLoopState& loop, const ForwardJobRange& job);
    void OnCompleted() override;

    ForwardLoopState& state;
    ForwardJobRange range;
    GlobalShaderState passContext;
};
