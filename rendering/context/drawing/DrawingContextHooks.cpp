// The render context prepares, draws and releases DrawRenderers through its slots.
#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/drawing/PreparedDraw.h"

namespace
{
// Publishes the drawing functions in the shared hook table, so the context can reach them through
// pointers.
void FillDrawSlots(void*)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.prepareDraw = &PrepareDrawRenderers;
    hooks.executeDraw = &ExecuteDrawRenderers;
    hooks.releaseDraw = &ReleaseDrawRenderers;
    hooks.preparedDrawHasDraws = &PreparedDrawHasDraws;
}

// Has to mirror FillDrawSlots: a slot filled there but not cleared here would keep its pointer
// after cleanup.
void EmptyDrawSlots(void*)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.prepareDraw = nullptr;
    hooks.executeDraw = nullptr;
    hooks.releaseDraw = nullptr;
    hooks.preparedDrawHasDraws = nullptr;
}

// A static object, so the two functions are registered without any explicit call.
AutoInitializeAndCleanup g_DrawRenderersContextSlots(&FillDrawSlots, &EmptyDrawSlots, 1);
}
