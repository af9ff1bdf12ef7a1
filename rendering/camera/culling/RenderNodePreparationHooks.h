#pragma once

#include <cstdint>

class LightProbeContext;
class RenderNodeQueue;
struct CullResults;

// What render-node preparation reaches outside the renderers: the camera
// manager's projectors and the culling extension's records. An empty slot
// skips its step and says so once.
struct RenderNodePreparationHooks
{
    int32_t (*projectorCount)() = nullptr;
    // Appends one node per projector from `nodeCount` on; returns the new count.
    uint32_t (*addProjectorNodes)(RenderNodeQueue& queue, uint32_t nodeCount) = nullptr;
    // The nodes the results' extra sources will add.
    uint32_t (*countExtraNodes)(const CullResults& results) = nullptr;
    // Appends them from `nodeCount` on, lit from `probes` when given; returns the new count.
    uint32_t (*addExtraNodes)(const CullResults& results, RenderNodeQueue& queue, uint32_t nodeCount, const LightProbeContext* probes) = nullptr;
};
RenderNodePreparationHooks& GetRenderNodePreparationHooks();
