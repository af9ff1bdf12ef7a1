/*
 * Keeps one table of slots for the whole process; releasing an output nulls the caller's pointer,
 * so a second release does nothing.
 */
#include "rendering/camera/culling/SceneCullingHooks.h"

SceneCullingHooks& GetSceneCullingHooks()
{
    static SceneCullingHooks s_Hooks;
    return s_Hooks;
}

void ReleaseBatchCullingOutput(void*& output)
{
    if (output != nullptr && GetSceneCullingHooks().releaseBatchCullingOutput != nullptr)
        GetSceneCullingHooks().releaseBatchCullingOutput(output);
    output = nullptr;
}
