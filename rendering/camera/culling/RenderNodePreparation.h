#pragma once

#include <cstdint>

class RenderNodeQueue;
struct CullResults;

enum RenderNodePreparationFlags : uint32_t
{
    kPrepareProjectorNodes = 1u << 0,
    kPrepareLightProbeData = 1u << 1,
};

// Appends a node for every visible renderer of the results' lists (but the
// culling extension's), in list and visible order: collect jobs over blocks
// of at least 128 items, then each type's preparation on the calling thread.
// A renderer with nothing to draw, or whose fill got no page, gets no node.
// True when the queue's node count changed.
bool PrepareRenderNodes(const CullResults& results, uint32_t flags, RenderNodeQueue& queue);

// The same nodes on the calling thread, item by item: the jobs' reference.
bool PrepareRenderNodesSingleThreaded(const CullResults& results, RenderNodeQueue& queue);
