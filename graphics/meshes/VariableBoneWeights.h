#pragma once
// Skin data with any number of bones per vertex: one array holding the
// offset of every vertex's entries (vertex count + 1 of them), then the
// entries, each a UNorm16 weight (bits 16-31) over a bone index (bits 0-15),
// strongest first, the weights of a vertex summing to exactly 65535.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/meshes/BoneWeights.h"

// Builds the array from per-vertex counts and weights given strongest first.
// Influences too small to count are dropped. Logs and leaves `out` empty when a
// vertex has no weights or its weights rise.
bool BuildVariableBoneWeights(const uint8_t* bonesPerVertex, uint32_t vertexCount, const BoneWeight1* weights, dynamic_array<uint32_t>& out);
// Vertex v's four strongest influences as a record of the variable class: four
// UNorm16 weights summing to 65535, then their four bone indices.
void WriteTopFourInfluences(const dynamic_array<uint32_t>& data, uint32_t vertex, uint16_t record[8]);
