#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class RenderNodeQueue;
struct CullResults;
struct SceneNode;
struct ScratchPageBuffer;

// One job's place in the visible items while nodes are prepared: the list and
// position of the current item, where the current run ends, and what the
// job collected or wrote.
struct RenderNodeRun
{
    RenderNodeQueue* queue = nullptr;
    const CullResults* results = nullptr;
    int32_t list = 0;
    int32_t position = 0;        // into the list's visible indices
    int32_t end = 0;             // of the run's range in the list
    const int32_t* items = nullptr;
    const SceneNode* nodes = nullptr;
    // Entries of the collect pass: position << 32 | list.
    dynamic_array<uint64_t>* entries = nullptr;
    ScratchPageBuffer* pages = nullptr;
    uint32_t nodeWrite = 0;      // the next node a collector that writes nodes may write
    uint32_t flags = 0;          // the preparation's RenderNodePreparationFlags
    // The node fills' lighting (a RenderNodeLighting) when the preparation asks for probe data, else null.
    const void* lightingContext = nullptr;
    void* userData = nullptr;    // the type's set-up result
};

// A collector consumes one run of consecutive items of its type from
// run.position, appending entries or writing nodes itself; a preparer fills
// the run's nodes from `nodeCount` on and returns the new count.
using RenderNodeCollectFunction = void (*)(RenderNodeRun& run);
using RenderNodePrepareFunction = uint32_t (*)(RenderNodeRun& run, uint32_t nodeCount);
// Set-up may add fences the collect jobs wait for and clean-ups to the queue.
using RenderNodeSetupFunction = void* (*)(const CullResults& results, RenderNodeQueue& queue);
using RenderNodeCleanupFunction = void (*)(void* userData);

constexpr int32_t kRenderNodeTypeSlots = 16;

struct RenderNodeTypeCallbacks
{
    RenderNodeSetupFunction setup = nullptr;
    RenderNodeCleanupFunction cleanup = nullptr;
    RenderNodePrepareFunction prepare = nullptr;
    // Used only with `prepare`; otherwise the default collector runs.
    RenderNodeCollectFunction collect = nullptr;
    void* spare = nullptr;
};

// The renderer types' entries, all empty until a type registers; -1 for a type past the table.
int32_t RegisterRenderNodeTypeCallbacks(int32_t type, RenderNodePrepareFunction prepare, RenderNodeCollectFunction collect,
                                        RenderNodeSetupFunction setup, RenderNodeCleanupFunction cleanup, void* spare);
RenderNodeTypeCallbacks& GetRenderNodeTypeCallbacks(int32_t type);

// The renderer type of a run's item (0 for scene renderers that are not renderers).
int32_t RenderNodeRunType(const RenderNodeRun& run, int32_t position);
// Leaves the run's current item to the preparation pass.
void AppendRenderNodeEntry(RenderNodeRun& run);
// An entry for each item of the run unless its node is excluded from collection.
void DefaultCollectRenderNodeRun(RenderNodeRun& run);
// Each item's node through its renderer's node fill.
uint32_t DefaultPrepareRenderNodeRun(RenderNodeRun& run, uint32_t nodeCount);
