#pragma once
// What the depth and replacement passes draw: one item per material slot of a
// node, ordered by a key that keeps subshaders, static batches and materials
// together.

#include <cstdint>

#include "core/strings/DynamicArray.h"

class Matrix4x4f;
class Shader;
struct RenderLoopScene;
struct RenderNode;
struct RenderObjectData;

using RenderObjectList = dynamic_array<RenderObjectData>;

// The shader that replaces every object's own, and the tag whose value picks
// its subshader per object (0 or less: its first subshader). No shader: each
// object draws with its own shader's active subshader.
struct DepthReplacement
{
    Shader* shader = nullptr;
    int32_t tag = 0;
};

struct DepthPassItem
{
    uint64_t sortKey = 0;
    uint32_t nodeIndex = 0;
    int32_t subShaderIndex = 0;
    Shader* shader = nullptr;
    uint32_t materialSlot = 0;
};

// Subshader, static batch group (all ones when not batched), the top bits of
// the depth, the material's batching bits, the first sub-mesh and the group again.
uint64_t MakeDepthItemSortKey(int32_t subShaderIndex, const RenderNode& node, uint32_t staticBatchGroup, float depth, uint32_t materialKey);
// Camera-space depth of the node's bounds centre.
float NodeViewDepth(const Matrix4x4f& view, const RenderNode& node);
// The sub-mesh index a material slot is drawn with: the slot after a static
// batch's first sub-mesh (the renderer lowers the geometry, not the block).
uint32_t MaterialSlotSubMesh(const RenderNode& node, uint32_t slot);

// The subshader a slot's material draws with under `replacement` (negative:
// not drawn) and the shader it is taken from; null when the slot has no material.
Shader* ChooseSlotSubShader(const RenderNode& node, uint32_t slot, const DepthReplacement& replacement, int32_t& subShaderIndex);

// Told of one material slot: the node, the slot, its depth and its material's batching key.
using DepthItemSlotSink = void (*)(void* sink, const RenderLoopScene& scene, uint32_t nodeIndex, uint32_t slot, float depth,
                                   uint32_t materialKey);
// Every slot of the list's entries (depth: the entry's sort value), or of the
// scene's nodes with a material (depth: the node's view depth), skipping nodes
// marked not drawn when asked.
void VisitListSlots(const RenderObjectList& objects, const RenderLoopScene& scene, DepthItemSlotSink visit, void* sink);
void VisitSceneSlots(const RenderLoopScene& scene, const Matrix4x4f& view, bool skipNotDrawn, DepthItemSlotSink visit, void* sink);

// One item for each opaque slot whose subshader has a shadow-caster pass; from
// the list the depth is each entry's sort value, from the scene the node's view depth.
void BuildDepthPassItems(const RenderObjectList& objects, const RenderLoopScene& scene, const DepthReplacement& replacement,
                         dynamic_array<DepthPassItem>& items);
void BuildDepthPassItemsForScene(const RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                                 dynamic_array<DepthPassItem>& items);
// By key, then material slot (and node, so that equal items keep one order).
void SortDepthPassItems(dynamic_array<DepthPassItem>& items);
