#include "graphics/textures/TextureAtlasPacking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/math/Vector3f.h"
#include "core/memory/MemoryManager.h"

namespace
{
constexpr float kEpsilon = 0.00001f;

bool Touches(const AtlasPackNode& node, uint8_t edges)
{
    return (node.edges & edges) == edges;
}

constexpr uint8_t kSpansWidth = 1, kSpansHeight = 2;

// Recomputes what the subtree has room for from its children (or the leaf itself).
void Refresh(AtlasPackNode& node)
{
    if (node.first != nullptr)
    {
        const AtlasPackNode& a = *node.first;
        const AtlasPackNode& b = *node.second;
        node.full = a.full && b.full;
        node.freeSpans = uint8_t(a.freeSpans | b.freeSpans);
        node.freeWidth = std::max(a.freeWidth, b.freeWidth);
        node.freeHeight = std::max(a.freeHeight, b.freeHeight);
        return;
    }
    node.full = node.used;
    node.freeSpans = node.used ? 0
                               : uint8_t((Touches(node, kAtlasEdgeLeft | kAtlasEdgeRight) ? kSpansWidth : 0) |
                                         (Touches(node, kAtlasEdgeTop | kAtlasEdgeBottom) ? kSpansHeight : 0));
    node.freeWidth = node.used ? -std::numeric_limits<float>::infinity() : node.width;
    node.freeHeight = node.used ? -std::numeric_limits<float>::infinity() : node.height;
}

AtlasPackNode* NewNode(float x, float y, float width, float height, uint8_t edges)
{
    AtlasPackNode* node = VISTREL_NEW(AtlasPackNode, MemLabelId::TempAlloc)();
    node->x = x, node->y = y, node->width = width, node->height = height, node->edges = edges;
    Refresh(*node);
    return node;
}

float CutAt(float size, bool alignTo4)
{
    if (!alignTo4)
        return size;
    const int32_t whole = static_cast<int32_t>(size);
    return static_cast<float>((whole + 3) & ~3);
}

// The side fits with its padding, or without it against the atlas's far edge.
bool FitSide(float size, float leafSize, bool touchesFarEdge, float& padding)
{
    if (size <= leafSize - padding + 0.5f)
        return true;
    if (touchesFarEdge && size <= leafSize)
    {
        padding = leafSize - size;
        return true;
    }
    return false;
}

enum class LeafOutcome
{
    Refused,
    Taken,
    Split, // the rectangle goes on into the new first child
};

// A free leaf takes the rectangle, refuses it, or splits off a part for it. The
// padding dropped against a far edge stays dropped in the part split off.
LeafOutcome PlaceInLeaf(AtlasPackNode& leaf, float& w, float& h, bool alignTo4, bool scaleToFit, float& px, float& py)
{
    if (leaf.used)
        return LeafOutcome::Refused;
    if (scaleToFit)
    {
        const float sx = Touches(leaf, kAtlasEdgeLeft | kAtlasEdgeRight) && w > leaf.width ? leaf.width / w : 1.0f;
        const float sy = Touches(leaf, kAtlasEdgeTop | kAtlasEdgeBottom) && h > leaf.height ? leaf.height / h : 1.0f;
        const float scale = std::min(sx, sy);
        w *= scale, h *= scale;
    }
    if (!FitSide(w, leaf.width, (leaf.edges & kAtlasEdgeRight) != 0, px) || !FitSide(h, leaf.height, (leaf.edges & kAtlasEdgeBottom) != 0, py))
        return LeafOutcome::Refused;

    const float slackW = leaf.width - w, slackH = leaf.height - h;
    if ((slackH <= std::max(2 * py, kEpsilon) && slackW <= std::max(2 * px, kEpsilon)) || (alignTo4 && slackW <= 4 && slackH <= 4))
    {
        leaf.used = true;
        return LeafOutcome::Taken;
    }

    const bool vertical = slackW > slackH;
    const float cut = CutAt(vertical ? w + px : h + py, alignTo4);
    // A cut that leaves the leaf whole would split forever: the leaf is used instead.
    if (std::fabs(cut - (vertical ? leaf.width : leaf.height)) <= kEpsilon)
    {
        leaf.used = true;
        return LeafOutcome::Taken;
    }
    const float x = leaf.x, y = leaf.y, width = leaf.width, height = leaf.height;
    const uint8_t edges = leaf.edges;
    if (vertical)
    {
        leaf.first = NewNode(x, y, cut, height, edges & (kAtlasEdgeLeft | kAtlasEdgeTop | kAtlasEdgeBottom));
        leaf.second = NewNode(x + cut, y, width - cut, height, edges & (kAtlasEdgeRight | kAtlasEdgeTop | kAtlasEdgeBottom));
    }
    else
    {
        leaf.first = NewNode(x, y, width, cut, edges & (kAtlasEdgeLeft | kAtlasEdgeRight | kAtlasEdgeTop));
        leaf.second = NewNode(x, y + cut, width, height - cut, edges & (kAtlasEdgeLeft | kAtlasEdgeRight | kAtlasEdgeBottom));
    }
    return LeafOutcome::Split;
}

// True when no leaf of the subtree could take the rectangle nor change its size
// on the way, so that passing it over cannot change where anything goes.
bool CannotTake(const AtlasPackNode& node, float w, float h, bool scaleToFit, float px, float py)
{
    if (node.full)
        return true;
    if (!(px >= 0 && py >= 0) || (scaleToFit && node.freeSpans != 0))
        return false;
    // A leaf takes at most its side plus half a texel.
    return w > node.freeWidth + 0.5f || h > node.freeHeight + 0.5f;
}

// An internal child with one full child is walked exactly as its other child: that
// one takes its place, and the node is kept aside with the full one until the tree
// is freed. Keeps runs of filled cells from making the walk ever longer.
AtlasPackNode* Bypass(AtlasPackNode& root, AtlasPackNode*& slot)
{
    for (AtlasPackNode* node = slot; node->first != nullptr && !node->full && (node->first->full || node->second->full); node = slot)
    {
        const bool firstFull = node->first->full;
        slot = firstFull ? node->second : node->first;
        if (!firstFull)
            node->first = node->second;
        node->second = nullptr;
        node->retired = root.retired;
        root.retired = node;
    }
    return slot;
}
}

AtlasPackNode* AtlasPackNode::NewRoot(float width, float height)
{
    return NewNode(0, 0, width, height, kAtlasEdgeAll);
}

void AtlasPackNode::Free(AtlasPackNode* node)
{
    // Iterative: a tree of many small rectangles can be as deep as their count.
    std::vector<AtlasPackNode*> pending;
    if (node != nullptr)
        pending.push_back(node);
    while (!pending.empty())
    {
        AtlasPackNode* next = pending.back();
        pending.pop_back();
        for (AtlasPackNode* child : {next->first, next->second, next->retired})
            if (child != nullptr)
                pending.push_back(child);
        VISTREL_DELETE(next, MemLabelId::TempAlloc);
    }
}

AtlasPackNode* AtlasPackNode::Insert(float& w, float& h, bool alignTo4, bool scaleToFit, float px, float py)
{
    // Depth first, first fit, walked with an explicit stack (the tree can be as deep
    // as the rectangles are many); each node on the way is refreshed as it is left.
    enum Step : uint8_t
    {
        kInFirst,
        kInSecond,
        kInSplit, // a leaf just split: its first child's answer is its own
    };
    struct Frame
    {
        AtlasPackNode* node;
        Step step;
    };
    std::vector<Frame> path;
    AtlasPackNode* node = CannotTake(*this, w, h, scaleToFit, px, py) ? nullptr : this;
    AtlasPackNode* placed = nullptr;
    for (;;)
    {
        // A split leaf's first part is tried with the padding the leaf kept.
        float leafPx = px, leafPy = py;
        while (node != nullptr)
        {
            if (node->first != nullptr)
            {
                path.push_back({node, kInFirst});
                AtlasPackNode* child = Bypass(*this, node->first);
                node = CannotTake(*child, w, h, scaleToFit, px, py) ? nullptr : child;
                continue;
            }
            const LeafOutcome outcome = PlaceInLeaf(*node, w, h, alignTo4, scaleToFit, leafPx, leafPy);
            if (outcome == LeafOutcome::Split)
            {
                path.push_back({node, kInSplit});
                node = node->first;
                continue;
            }
            Refresh(*node);
            placed = outcome == LeafOutcome::Taken ? node : nullptr;
            break;
        }
        // Back up to the nearest node whose second child is still to try.
        while (!path.empty())
        {
            Frame& frame = path.back();
            if (placed == nullptr && frame.step == kInFirst)
            {
                frame.step = kInSecond;
                break;
            }
            Refresh(*frame.node);
            path.pop_back();
        }
        if (path.empty())
            return placed;
        AtlasPackNode* child = Bypass(*this, path.back().node->second);
        node = CannotTake(*child, w, h, scaleToFit, px, py) ? nullptr : child;
    }
}

bool PackRectanglesIntoAtlases(Vector2f* sizes, size_t count, int32_t width, int32_t height, Vector2f* positions, int32_t* atlasIndices,
                               int32_t& atlasCount, const volatile bool* cancel, int32_t padding, int32_t maximumAtlases)
{
    atlasCount = 0;
    if (padding < 0 || width < 0 || height < 0)
        return false;
    std::vector<AtlasPackNode*> atlases;
    auto freeAll = [&atlases] {
        for (AtlasPackNode* root : atlases)
            AtlasPackNode::Free(root);
    };
    const float pad = static_cast<float>(padding);
    // Atlases before this one are full, and a full atlas takes nothing more.
    size_t firstOpen = 0;
    for (size_t i = 0; i < count; ++i)
    {
        // Negative or NaN sizes are refused: no atlas could ever take them.
        if (!(sizes[i].x >= 0 && sizes[i].y >= 0))
        {
            freeAll();
            return false;
        }
        AtlasPackNode* placed = nullptr;
        while (firstOpen < atlases.size() && atlases[firstOpen]->full)
            ++firstOpen;
        for (size_t atlas = firstOpen; placed == nullptr; ++atlas)
        {
            const bool fresh = atlas == atlases.size();
            if (cancel != nullptr && *cancel)
            {
                freeAll();
                return false;
            }
            // Every later size would still try each open atlas: a caller wanting no more
            // than this many has its answer now.
            if (fresh && maximumAtlases > 0 && atlases.size() >= size_t(maximumAtlases))
            {
                freeAll();
                return false;
            }
            if (fresh)
                atlases.push_back(AtlasPackNode::NewRoot(static_cast<float>(width), static_cast<float>(height)));
            placed = atlases[atlas]->Insert(sizes[i].x, sizes[i].y, false, true, pad, pad);
            if (placed != nullptr)
            {
                positions[i] = Vector2f(placed->x, placed->y);
                atlasIndices[i] = static_cast<int32_t>(atlas);
            }
            else if (fresh)
            {
                // An empty atlas scales every size to fit; one that still fails never will.
                freeAll();
                return false;
            }
        }
    }
    atlasCount = static_cast<int32_t>(atlases.size());
    freeAll();
    return true;
}
