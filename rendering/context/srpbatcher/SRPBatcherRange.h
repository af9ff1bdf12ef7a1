#pragma once
// The entry of the scriptable draw jobs: a sorted run of draw records is cut
// into runs of equal SRP-batcher compatibility; compatible runs are drawn by
// the SRP batcher, the others by the caller's standard path.

#include <cstddef>
#include <cstdint>

class GfxDevice;
class GlobalShaderState;
class RenderSceneSnapshot;
class Shader;
class SRPBatcherState;
struct DrawRenderersRecord;
struct DrawSortRecord;
struct LightmapSnapshot;
struct PerDrawLightRange;
struct PerDrawLodFade;
struct RenderNode;
struct SubShader;
struct Vector4f;

struct SRPBatcherRange
{
    const DrawSortRecord* records = nullptr;
    size_t count = 0;
    const RenderNode* nodes = nullptr;
    uint32_t nodeCount = 0;
    const RenderSceneSnapshot* snapshot = nullptr;
    // Drawing settings, pass tag and render state blocks; null: no drawing settings.
    const DrawRenderersRecord* draw = nullptr;
    // Per node, or null: no node cross-fades / no per-object light lists.
    const PerDrawLodFade* lodFades = nullptr;
    const PerDrawLightRange* lights = nullptr;
    // The ambient probe's seven vectors, or null: no ambient.
    const Vector4f* ambientSH = nullptr;
    // The lightmaps the nodes' indices name, or null: lightmap keywords only, no texture bound.
    const LightmapSnapshot* lightmaps = nullptr;
    uint32_t motionFrame = 0;
};

// Draws `count` records starting at `records` (a part of the range) object by object.
using StandardRunDrawer = void (*)(const SRPBatcherRange& range, const DrawSortRecord* records, size_t count, void* context);

// With the SRP batcher off in the drawing settings, or per-object reflection
// probe data asked for, the whole range goes to `standard`.
void DrawSortedRange(const SRPBatcherRange& range, GlobalShaderState& passContext, GfxDevice& device, StandardRunDrawer standard,
                     void* standardContext);

// Draws a run of compatible records through `state`: the pass is applied
// again, after a flush, only when the draw key changes.
void DrawSRPBatcherRun(SRPBatcherState& state, const SRPBatcherRange& range, const DrawSortRecord* records, size_t count,
                       GlobalShaderState& passContext, GfxDevice& device);

// Whether a node may be drawn by the SRP batcher with the sub-shader (null:
// none) of `shader` (null: no batching flags). Batch renderer group nodes with
// instance metadata are, with a batchable sub-shader; instanced nodes (batch
// renderer groups without metadata, instanced intermediate batches) are unless
// the shader has the per-instance buffers they cannot fill.
bool IsNodeSRPBatcherCompatible(const RenderNode& node, const Shader* shader, const SubShader* subShader, int32_t subMeshIndex);
bool IsNodeSRPBatcherCompatible(const RenderNode& node, Shader& shader, int32_t subShaderIndex, int32_t subMeshIndex);
