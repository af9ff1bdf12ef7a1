#pragma once
// Objects that append render nodes to a node queue (such as the per-split
// visible lists of occlusion culling), run one after another by shadow
// rendering and released with the cull's results.

#include <cstdint>

#include "core/strings/DynamicArray.h"

class RenderNodeProvider
{
public:
    // Appends nodes; `runningValue` is the previous provider's answer (the
    // queue's node count for the shadow code), the three arguments pass through.
    virtual int64_t AppendRenderNodes(void* context, int64_t runningValue, void* first, void* second, void* third) = 0;
    virtual void Release() = 0;

protected:
    ~RenderNodeProvider() = default;
};

using RenderNodeProviderList = dynamic_array<RenderNodeProvider*>;

// The last provider's answer, or `value` for an empty list.
int64_t RunChainedProviders(const RenderNodeProviderList& providers, void* context, int64_t value, void* first, void* second, void* third);
// Releases every provider in order and leaves the list without storage.
void ReleaseProviders(RenderNodeProviderList& providers);
