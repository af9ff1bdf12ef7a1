#include "rendering/context/CullResults.h"

#include "core/memory/MemoryManager.h"
#include "rendering/camera/Camera.h"
#include "rendering/context/ScriptableRenderContext.h"

CullResults* CullThroughContext(ScriptableRenderContext& context, Camera& camera)
{
    CullResults* results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
    results->ownerInstanceID = camera.GetInstanceID();
    camera.Cull(CullRequest{}, results->culling, true);
    if (!results->culling.valid)
    {
        VISTREL_DELETE(results, MemLabelId::TempJobAlloc);
        return nullptr;
    }
    context.AddCullResults(results);
    return results;
}
