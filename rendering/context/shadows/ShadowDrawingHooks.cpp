/*
 * Connects the shadow drawing functions to the render context through a table of function
 * pointers, which the context calls without naming them. A static record runs the install at
 * initialization and nulls the same slots at cleanup. A slot added to the install also needs its
 * line in the clearing function, or it keeps its pointer after cleanup.
 */
#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/shadows/ShadowCasterHooks.h"
#include "rendering/context/shadows/ShadowDrawing.h"

namespace
{
    void ClearShadowDrawing(void*)
    {
        ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
        hooks.prepareShadowPass = nullptr;
        hooks.waitForShadowCasterData = nullptr;
        hooks.splitCasterCulling = nullptr;
        hooks.scheduleShadowCasterJobs = nullptr;
        hooks.drawShadowSplit = nullptr;
        hooks.releaseShadowPass = nullptr;
    }

    AutoInitializeAndCleanup g_ShadowDrawingRecord([](void*) { InstallShadowDrawing(); }, &ClearShadowDrawing, -1);
}

ShadowCasterHooks& GetShadowCasterHooks()
{
    // Built on the first call, so code that runs during static initialization can already use it.
    static ShadowCasterHooks hooks;
    return hooks;
}

void InstallShadowDrawing()
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.prepareShadowPass = &PrepareShadowPass;
    hooks.waitForShadowCasterData = &WaitForShadowCasterData;
    hooks.splitCasterCulling = &GetSplitCasterCulling;
    hooks.scheduleShadowCasterJobs = &ScheduleShadowCasterJobs;
    hooks.drawShadowSplit = &ExecuteShadowDraw;
    hooks.releaseShadowPass = &ReleaseShadowPass;
}
