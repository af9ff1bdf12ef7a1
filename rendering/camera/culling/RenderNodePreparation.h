#pragma once

#include <cstdint>

class RenderNodeQueue;
struct CullResults;

enum RenderNodePreparationFlags : uint32_t
{
    kPrepareProjectorNodes = 1u << 0,
    kPrepareLightProbeData = 1u << 1,
};

// Appends a node for every visible renderer of the results' lists, in list
// and visible order, through each renderer's node fill. A renderer with
// nothing to draw, or whose fill got no page, gets no node. True when the
// queue's node count changed.
bool PrepareRenderNodes(const CullResults& results, uint32_t flags, RenderNodeQueue& queue);
