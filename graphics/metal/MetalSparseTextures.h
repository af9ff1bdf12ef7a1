#pragma once
// Sparse 2D textures on sparse heaps: each texture has a heap of its own that
// starts with room for 32 tiles and doubles, up to the texture's tile count,
// when it runs full; tiles are mapped through the resource-state encoder and
// filled through a linear staging texture and a blit.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

struct GraphicsCaps;

constexpr uint64_t kSparseHeapInitialTiles = 32;
// Staging rows are never narrower than this.
constexpr uint32_t kSparseStagingMinRowBytes = 64;

// Only with sparse support in the caps and OS 13 or later.
bool SparseTexturesAvailable(const GraphicsCaps& caps, int32_t osVersion);
// The tiles of every level before the tail, plus one for the tail when the
// texture has one; each level is the integer half of the one before.
uint64_t CountSparseTiles(uint64_t width, uint64_t height, uint32_t mipCount, uint32_t firstMipInTail, uint64_t tileWidth,
                          uint64_t tileHeight);
// Twice the capacity, never past the tile count.
uint64_t GrowSparseCapacity(uint64_t capacity, uint64_t tileCount);
uint32_t SparseStagingRowBytes(uint32_t uploadBlockBytes, uint32_t pixelsPerRow);

struct SparseTileExtent
{
    uint64_t width = 0;
    uint64_t height = 0;
};
// The pixels of tile (x, y) of level `mip` that lie inside the level: the tile
// size, less at the right and bottom edges. Empty when the level or the tile
// is outside the texture.
SparseTileExtent SparseTileExtentInLevel(uint64_t width, uint64_t height, uint32_t mipCount, uint64_t tileWidth, uint64_t tileHeight,
                                         int32_t x, int32_t y, int32_t mip);
// Whether `size` bytes in rows of `rowBytes` hold every pixel of the extent,
// counted in blocks for compressed formats.
bool SparseTileDataCovers(SparseTileExtent extent, GraphicsFormat format, uint32_t size, uint32_t rowBytes);

// Process clean-up: releases every sparse texture and heap.
void ClearSparseTextures();
