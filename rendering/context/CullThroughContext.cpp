#include "rendering/context/CullThroughContext.h"

#include "core/memory/MemoryManager.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/ScriptableRenderContext.h"

CullResults* CullThroughContext(ScriptableRenderContext& context, Camera& camera)
{
    CullResults* results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
    camera.Cull(CullRequest{}, *results, true);
    if (!results->valid)
    {
        VISTREL_DELETE(results, MemLabelId::TempJobAlloc);
        return nullptr;
    }
    context.AddCullResults(results);
    return results;
}
