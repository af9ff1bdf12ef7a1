#pragma once

// Rectangles placed side by side in atlases by a binary tree that splits free
// space as each rectangle goes in (depth first, first fit). The padding lies to
// the right of and below each rectangle and is not needed against the atlas's
// right and bottom edges.

#include <cstddef>
#include <cstdint>

struct Vector2f;

// Edges of the atlas a node touches.
enum AtlasEdgeFlags : uint8_t
{
    kAtlasEdgeLeft = 1,
    kAtlasEdgeRight = 2,
    kAtlasEdgeTop = 4, // y = 0
    kAtlasEdgeBottom = 8,
    kAtlasEdgeAll = 15,
};

struct AtlasPackNode
{
    AtlasPackNode* first = nullptr; // both children null: a leaf
    AtlasPackNode* second = nullptr;
    float x = 0, y = 0, width = 0, height = 0;
    bool used = false;
    uint8_t edges = 0;

    // What the subtree still has room for, so that a walk can pass over subtrees
    // that cannot take a rectangle: no free leaf at all, the largest free leaf
    // sides, and whether a free leaf spans the atlas (one that may scale).
    bool full = false;
    uint8_t freeSpans = 0;
    float freeWidth = 0, freeHeight = 0;
    // Nodes cut out of the tree once a child filled up, kept (with the full child)
    // until `Free` so that leaves handed out stay valid; listed from the root.
    AtlasPackNode* retired = nullptr;

    // A root covering the whole atlas, touching every edge; free it with `Free`.
    static AtlasPackNode* NewRoot(float width, float height);
    // Frees the node, its subtree and what was cut out of it.
    static void Free(AtlasPackNode* node);

    // The leaf that now holds a `width` x `height` rectangle, or null. With
    // `scaleToFit` a rectangle larger than a full-width or full-height leaf is
    // scaled down (both sides by one factor) and the new size written back.
    // `alignTo4` cuts the tree at multiples of 4, for block-compressed atlases.
    AtlasPackNode* Insert(float& width, float& height, bool alignTo4, bool scaleToFit, float paddingX, float paddingY);
};

// Packs each size (in input order, scaled to fit and written back) into the first
// of `width` x `height` atlases it fits, opening a new atlas when none has room.
// Each size gets its position and atlas index. False for a negative padding,
// atlas side or size (NaN included), or when `cancel` is set before a try.
// A positive `maximumAtlases` also answers false (nothing more placed or scaled)
// as soon as a size needs an atlas past that many.
bool PackRectanglesIntoAtlases(Vector2f* sizes, size_t count, int32_t width, int32_t height, Vector2f* positions, int32_t* atlasIndices,
                               int32_t& atlasCount, const volatile bool* cancel, int32_t padding, int32_t maximumAtlases = 0);
