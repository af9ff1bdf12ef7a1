/*
 * Forwards batch culling and output release through one shared table of function pointers, read
 * afresh on each call, so a slot filled later takes effect at the next call.
 */
#include "rendering/camera/BatchCullingHooks.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"

BatchCullingHooks& GetBatchCullingHooks()
{
    // Built on first use, so even another file's static initializer can fill the slots.
    static BatchCullingHooks hooks;
    return hooks;
}

BatchRendererCullingOutput* CullBatchRendererGroups(int32_t planeCount, const Vector4f* planes, const BatchCullingParameters& parameters,
                                                    float cameraPlaneDistance)
{
    if (auto cull = GetBatchCullingHooks().cullBatchRendererGroups)
        return cull(planeCount, planes, parameters, cameraPlaneDistance);
    LogMessageOnce("Batch renderer groups were not culled: there is no batch renderer group culling.", kLogScriptingWarning, 0);
    // Null can go straight to ReleaseBatchRendererGroupOutput, so callers need no separate path.
    return nullptr;
}

void ReleaseBatchRendererGroupOutput(BatchRendererCullingOutput* output)
{
    if (output != nullptr && GetBatchCullingHooks().releaseBatchCullingOutput != nullptr)
        GetBatchCullingHooks().releaseBatchCullingOutput(output);
}
