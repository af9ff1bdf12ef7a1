#pragma once
// The scratch area that holds the per-draw constants of a batched draw.

#include <cstdint>

class MetalScratchBuffer;
struct MetalScratchBufferArea;

// Each draw's constants take a slot of `size` rounded up to 64 bytes.
uint32_t BatchConstantSlotSize(uint32_t size);

// Takes an area (64-byte aligned) for `drawCount` slots in which every slot
// can also be read `extraSize` bytes from its start. When the first area's
// buffer ends too early for that, a replacement of drawCount x
// roundup64(max(size, extraSize)) bytes is taken: sized from the extra bytes
// alone it could be smaller than the slots copied into it. False when no
// memory was given.
bool AllocateBatchConstantArea(MetalScratchBuffer& scratch, uint32_t drawCount, uint32_t size, uint32_t extraSize,
                               MetalScratchBufferArea& area);
