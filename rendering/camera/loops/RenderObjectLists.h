#pragma once

#include <cstdint>

class Shader;
class SharedMaterialData;
struct RenderLoopContext;
struct Vector3f;

// Queues up to this one are drawn with the opaque geometry.
constexpr int32_t kLastOpaqueRenderQueue = 2500;

// The sort value of a position for the context's sort mode, and its view distance.
void ComputeSortValue(const RenderLoopContext& context, const Vector3f& position, float offset, float& sortValue,
                      float& viewDistance);

// A material's 12-bit batching key and whether it enables GPU instancing (0
// and false while no one answers).
void GetMaterialBatchInfo(const SharedMaterialData& material, uint32_t& key, bool& instancing);

// Fills the context's opaque and transparent lists from its scene's visible
// nodes, one record per material slot.
void BuildRenderObjectLists(RenderLoopContext& context, Shader* replacement, int32_t replacementTag);
