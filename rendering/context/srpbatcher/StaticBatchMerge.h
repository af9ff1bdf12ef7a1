#pragma once
// Joining the draws of one statically batched mesh into a single draw.

#include <cstdint>

struct DrawBuffersRange;

// Index budget of one joined draw.
constexpr uint32_t kStaticBatchJoinMaxIndices = 0x60000;

// Indices a sub-mesh adds to a joined draw: strips pay one index for the
// first and three for each join.
uint32_t StaticBatchJoinCost(int32_t topology, uint32_t indexCount, bool first);

// Appends `range` after the `count` ranges; merges it into the last one when
// both are triangle lists or quads whose 16-bit index ranges are adjacent,
// with a vertex range covering both.
void AppendJoinedRange(DrawBuffersRange* ranges, int32_t& count, const DrawBuffersRange& range, uint32_t indexSize);
