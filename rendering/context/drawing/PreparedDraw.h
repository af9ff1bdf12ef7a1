#pragma once

#include <atomic>
#include <cstdint>

#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobFence.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "rendering/camera/drawing/LightmapDataHooks.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"

class RenderSceneSnapshot;
struct DrawBatchNode;
struct DrawLightRanges;
class SharedMaterialData;
struct JobBatch;

constexpr int32_t kMaxDrawJobs = 16;

// An override or fallback material resolved at preparation; one reference held.
struct PreparedDrawMaterial
{
    SharedMaterialData* material = nullptr;
    int32_t customRenderQueue = -1;
    int32_t passIndex = 0; // override only
};

// A DrawRenderers record made ready to draw: its sorted (node, material, pass)
// records split into contiguous job ranges. Shared by reference count between
// the context and the draw; it keeps its snapshot alive.
struct ScriptableRenderContextArg
{
    std::atomic<int32_t> referenceCount{ 1 };
    JobFence selectionFence;
    dynamic_array<DrawSortRecord> records{ MemLabelId::TempJobAlloc };
    // What the sort reads of each node of the snapshot's main queue.
    dynamic_array<DrawSortNodeKeys> nodeKeys{ MemLabelId::TempJobAlloc };
    DrawRenderersRecord record;
    RenderSceneSnapshot* snapshot = nullptr;
    JobBlock ranges[kMaxDrawJobs] = {};
    // The planned job count; after selection the ranges filled (0: nothing to draw).
    int32_t jobCount = 0;
    int32_t frameIndex = 0;
    PreparedDrawMaterial overrideMaterial;
    PreparedDrawMaterial fallbackMaterial;
    // The draw batcher's view of the nodes, made once at execution for every job.
    DrawBatchNode* batchNodes = nullptr;
    // Made at execution when the drawing settings ask for light data, light indices or probe data.
    DrawLightRanges* lightRanges = nullptr;
    // The render settings' ambient probe as the shaders read it, taken at execution.
    Vector4f ambientSH[7] = {};
    // The lightmap settings' data, taken at execution and held until the last job ends.
    HeldLightmapData lightmaps;
};

// Null, with no draw, for a record without culling results (logged) or a cull
// without render nodes; else schedules the selection and sort in `batch`.
ScriptableRenderContextArg* PrepareDrawRenderers(const DrawRenderersRecord& record, JobBatch& batch);
// Waits for the selection; true when it selected at least one record.
bool PreparedDrawHasDraws(ScriptableRenderContextArg& draw);
// Drops one reference; the last frees the draw, its materials and its hold on the snapshot.
void ReleasePreparedDraw(ScriptableRenderContextArg* draw);
// For a draw never executed: waits for its selection, then drops the reference.
void ReleaseDrawRenderers(ScriptableRenderContextArg* draw);
// Runs the draw jobs over the ranges and drops the context's reference.
void ExecuteDrawRenderers(ScriptableRenderContextArg& draw);
