#include "rendering/context/culling/SRPBatcherActivity.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

namespace
{
    bool g_UseBatching = false;
}

void SetUseScriptableRenderPipelineBatching(bool use)
{
    g_UseBatching = use;
}

bool GetUseScriptableRenderPipelineBatching()
{
    return g_UseBatching;
}

void RefreshSRPBatcherActive()
{
    // Every device of this player supports the batcher and none vetoes it.
    SetSRPBatcherActive(g_UseBatching);
}

namespace
{
    // The context refreshes the flag at every submit, as the cull does.
    AutoInitializeAndCleanup g_SRPBatcherFlagSlot([](void*) { GetScriptableRenderContextHooks().refreshSRPBatcherActive = &RefreshSRPBatcherActive; },
                                                  [](void*) { GetScriptableRenderContextHooks().refreshSRPBatcherActive = nullptr; }, 1);
}
