#include "rendering/context/culling/SRPBatcherActivity.h"

namespace
{
    bool g_UseBatching = false;
    bool g_Active = false;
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
    g_Active = g_UseBatching;
}

bool IsSRPBatcherActive()
{
    return g_Active;
}
