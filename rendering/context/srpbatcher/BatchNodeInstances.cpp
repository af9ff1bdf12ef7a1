/*
 * Forwards a batch node to the function in the shared hook slot; with an empty slot the output
 * stays untouched, otherwise it is reset first so fields the hook skips hold defaults.
 */
#include "rendering/context/srpbatcher/BatchNodeInstances.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"

SRPBatcherHooks& GetSRPBatcherHooks()
{
    static SRPBatcherHooks hooks;
    return hooks;
}

bool ReadBatchNodeInstances(const RenderNode& node, BatchNodeInstances& out)
{
    const SRPBatcherHooks& hooks = GetSRPBatcherHooks();
    if (hooks.readBatchNode == nullptr)
    {
        LogMessageOnce("SRP batcher: no batch module reads batch renderer group nodes; the standard path draws them", kLogMessage, 0);
        return false;
    }
    out = BatchNodeInstances();
    return hooks.readBatchNode(node, out);
}
