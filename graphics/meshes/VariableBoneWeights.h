#pragma once
// Skin data with any number of bones per vertex: one array holding the
// offset of every vertex's entries (vertex count + 1 of them), then the
// entries, each a UNorm16 weight (bits 16-31) over a bone index (bits 0-15),
// strongest first, the weights of a vertex summing to exactly 65535.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/meshes/BoneWeights.h"

struct GraphicsCaps;

// Packs per-vertex counts and weights given strongest first, quantising weights
// to `precisionBits` (the mesh uses 16). Influences below half a quantisation
// step of the vertex's total are dropped. Logs and leaves `out` unchanged when a
// vertex has no weights, its weights rise or a kept bone index needs more than 16 bits.
bool PackVariableBoneWeights(dynamic_array<uint32_t>& out, const uint8_t* bonesPerVertex, const BoneWeight1* weights, uint32_t vertexCount,
                             uint32_t precisionBits);
// Each vertex's four strongest influences, rescaled to sum 65535 when it has more.
void ConvertVariableToFourBone16(const dynamic_array<uint32_t>& packed, BoneWeights4UInt16* out, uint32_t vertexCount);
// Per-vertex counts and every influence, weights back in [0, 1].
void UnpackVariableBoneWeights(const dynamic_array<uint32_t>& packed, uint8_t* bonesPerVertex, BoneWeight1* weights, uint32_t vertexCount);
// 0 without entries.
uint32_t GetMaxVariableBoneIndex(const dynamic_array<uint32_t>& packed, uint32_t vertexCount);
// One list per bone up to the largest index: the vertices using it, ascending.
void BuildBoneToVertexLists(const dynamic_array<uint32_t>& packed, dynamic_array<dynamic_array<uint32_t>>& lists, uint32_t vertexCount);
// New vertex j takes the entries of old vertex newToOld[j].
void ReorderVariableBoneWeights(dynamic_array<uint32_t>& packed, const uint32_t* newToOld, uint32_t vertexCount);
// Drops the entries of removed vertices; added vertices get full weight on bone 0.
// Leaves alone data whose offsets do not describe the old vertex count.
void ResizeVariableBoneWeights(dynamic_array<uint32_t>& packed, uint32_t oldVertexCount, uint32_t newVertexCount);
void ClearVariableBoneWeights(dynamic_array<uint32_t>& packed);

// Whether the skin buffer of that class is made with the capabilities' compute target.
bool SkinBufferUsesCapsTarget(const GraphicsCaps& caps, int32_t bonesPerVertex);
