/*
 * Fills culling parameters from the camera, then culls with them through the context, and returns
 * null when the first step fails.
 */
#include "rendering/context/CullThroughContext.h"

#include "rendering/context/culling/ScriptableCull.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"

CullResults* CullThroughContext(ScriptableRenderContext& context, Camera& camera)
{
    ScriptableCullingParameters parameters{};
    if (!FillCullingParametersFromCamera(camera, false, parameters))
        return nullptr;
    return CullWithScriptableParameters(context, parameters);
}
