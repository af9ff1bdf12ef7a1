#include "rendering/renderers/RenderNodeHooks.h"

#include <atomic>

#include "core/log/Log.h"

RenderNodeHooks& GetRenderNodeHooks()
{
    static RenderNodeHooks hooks;
    return hooks;
}

void ReportEmptyRenderNodeHook(RenderNodeHookSlot slot)
{
    static const char* const kNames[] = { "computeReflectionProbes", "lightingDecision", "defaultMaterialData" };
    static std::atomic<bool> reported[static_cast<int>(RenderNodeHookSlot::count)];
    // Render nodes are filled on many threads, for every renderer of every frame: one message is enough.
    const int index = static_cast<int>(slot);
    if (reported[index].load(std::memory_order_relaxed) || reported[index].exchange(true))
        return;
    LogFormat(kLogMessage, "Render nodes are filled without '%s': no code installed it", kNames[index]);
}
