#pragma once

#include <cstddef>
#include <cstdint>

class GfxDevice;
class GlobalShaderState;
struct DrawBatchNode;
struct DrawRenderersRecord;
struct DrawSortRecord;
struct LightmapSnapshot;
struct PerDrawLightRange;
struct RenderNode;
struct Vector4f;

// The batcher's view of every node of a queue.
void FillDrawBatchNodes(const RenderNode* nodes, uint32_t count, DrawBatchNode* out);

struct StandardDrawRun
{
    const DrawSortRecord* records;
    size_t count;
    const RenderNode* nodes;
    const DrawBatchNode* batchNodes; // one per node
    uint32_t nodeCount;
    // Drawing settings, pass tag and render state blocks.
    const DrawRenderersRecord* draw;
    // One per node, or null: no per-object light lists.
    const PerDrawLightRange* lights = nullptr;
    // One per node, or null: no reflection probe data; and where probes start in the combined index buffer.
    const PerDrawLightRange* probes = nullptr;
    int32_t lightEntryCount = 0;
    // The ambient probe's seven vectors, or null: no ambient.
    const Vector4f* ambientSH = nullptr;
    // The transform-change frame of this draw: a node changed in it moves.
    uint32_t motionFrame = 0;
    // The lightmaps the nodes' indices name, or null: keywords only, no texture bound.
    const LightmapSnapshot* lightmaps = nullptr;
};

// Draws the records object by object with the built-in values the drawing
// settings ask for: the pass is applied again only when material, pass, draw
// state key, lightmap or property block change.
void DrawStandardRun(const StandardDrawRun& run, GlobalShaderState& passContext, GfxDevice& device);
