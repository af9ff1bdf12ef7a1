/*
 * Holds the callback arrays in a function-local static, built on the first call; rendererType must
 * lie between 0 and kRendererTypeCount - 1.
 */
#include "rendering/renderers/RendererWillRenderCallbacks.h"

#include "rendering/renderers/RendererTypes.h"

RendererWillRenderCallbackArray& GetRendererWillRenderCallbacks(int32_t rendererType)
{
    static RendererWillRenderCallbackArray arrays[kRendererTypeCount];
    return arrays[rendererType];
}
