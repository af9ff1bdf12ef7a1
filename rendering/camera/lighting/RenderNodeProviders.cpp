/*
 * Folds a value through the providers in list order, so reordering them can change the result.
 */
#include "rendering/camera/lighting/RenderNodeProviders.h"

int64_t RunChainedProviders(const RenderNodeProviderList& providers, void* context, int64_t value, void* first, void* second, void* third)
{
    for (RenderNodeProvider* provider : providers)
        value = provider->AppendRenderNodes(context, value, first, second, third);
    return value;
}

void ReleaseProviders(RenderNodeProviderList& providers)
{
    for (RenderNodeProvider* provider : providers)
        provider->Release();
    // Freed only after the loop, which still reads the pointers from this storage.
    providers.clear_dealloc();
}
