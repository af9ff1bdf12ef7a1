#pragma once

#include <cstddef>
#include <cstdint>

class GfxDevice;
class GlobalShaderState;
struct DrawBatchNode;
struct DrawingSettings;
struct DrawSortRecord;
struct RenderNode;

// The batcher's view of every node of a queue.
void FillDrawBatchNodes(const RenderNode* nodes, uint32_t count, DrawBatchNode* out);

struct StandardDrawRun
{
    const DrawSortRecord* records;
    size_t count;
    const RenderNode* nodes;
    const DrawBatchNode* batchNodes; // one per node
    uint32_t nodeCount;
    const DrawingSettings* drawing;
};

// Draws the records object by object with their built-in values: the pass is
// applied again only when material, pass, draw state key or lightmap change.
void DrawStandardRun(const StandardDrawRun& run, GlobalShaderState& passContext, GfxDevice& device);
