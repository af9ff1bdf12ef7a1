/*
 * Keeps the one hook table that all contexts share, and reports a step whose slot is empty so that
 * the caller can skip it.
 */
#include "rendering/context/ScriptableRenderContextHooks.h"

#include <iterator>

#include "core/utilities/LogMessageOnce.h"

ScriptableRenderContextHooks& GetScriptableRenderContextHooks()
{
    static ScriptableRenderContextHooks hooks;
    return hooks;
}

bool IsRenderContextStepAvailable(bool filled, RenderContextStep step)
{
    // Indexed by the enum's value, so the order must match RenderContextStep; the assert below
    // catches a missing name but not two swapped ones.
    static const char* const kNames[] = {
        "releasing command-buffer temporaries",
        "copying command buffers",
        "the SRP-batcher flag",
        "shadow preparation",
        "draw preparation",
        "copying render-pass substitutes to the back buffer",
        "camera velocity",
        "shadow split culling planes",
        "renderer list queries",
        "drawing renderers",
        "the overlay canvases",
        "command-buffer execution",
        "the skybox draw",
        "the render-object callbacks",
        "native render passes",
    };
    static_assert(std::size(kNames) == size_t(RenderContextStep::kCount));
    // Asked on every draw and submit: the message is built only when it is not remembered.
    static LogMessageOnceSite s_Sites[size_t(RenderContextStep::kCount)];
    // Each step has its own site, so reporting one does not silence another.
    return ReportEmptySlotOnce(s_Sites[size_t(step)], filled, "Render context", kNames[size_t(step)], "step");
}
