#include "rendering/context/culling/SRPBatcherActivity.h"

#include "graphics/shaders/SharedMaterialData.h"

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
