#include "graphics/textures/TextureAtlasPacking.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/math/Vector3f.h"
#include "core/memory/MemoryManager.h"

namespace
{
constexpr float kEpsilon = 0.00001f;

AtlasPackNode* NewNode(float x, float y, float width, float height, uint8_t edges)
{
    AtlasPackNode* node = VISTREL_NEW(AtlasPackNode, MemLabelId::TempAlloc)();
    node->x = x, node->y = y, node->width = width, node->height = height, node->edges = edges;
    return node;
}

bool Touches(const AtlasPackNode& node, uint8_t edges)
{
    return (node.edges & edges) == edges;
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
}

AtlasPackNode* AtlasPackNode::NewRoot(float width, float height)
{
    return NewNode(0, 0, width, height, kAtlasEdgeAll);
}

void AtlasPackNode::Free(AtlasPackNode* node)
{
    if (node == nullptr)
        return;
    Free(node->first);
    Free(node->second);
    VISTREL_DELETE(node, MemLabelId::TempAlloc);
}

AtlasPackNode* AtlasPackNode::Insert(float& w, float& h, bool alignTo4, bool scaleToFit, float px, float py)
{
    if (first != nullptr)
    {
        if (AtlasPackNode* placed = first->Insert(w, h, alignTo4, scaleToFit, px, py))
            return placed;
        return second->Insert(w, h, alignTo4, scaleToFit, px, py);
    }
    if (used)
        return nullptr;

    if (scaleToFit)
    {
        const float sx = Touches(*this, kAtlasEdgeLeft | kAtlasEdgeRight) && w > width ? width / w : 1.0f;
        const float sy = Touches(*this, kAtlasEdgeTop | kAtlasEdgeBottom) && h > height ? height / h : 1.0f;
        const float scale = std::min(sx, sy);
        w *= scale, h *= scale;
    }
    if (!FitSide(w, width, (edges & kAtlasEdgeRight) != 0, px) || !FitSide(h, height, (edges & kAtlasEdgeBottom) != 0, py))
        return nullptr;

    const float slackW = width - w, slackH = height - h;
    if ((slackH <= std::max(2 * py, kEpsilon) && slackW <= std::max(2 * px, kEpsilon)) || (alignTo4 && slackW <= 4 && slackH <= 4))
    {
        used = true;
        return this;
    }

    const bool vertical = slackW > slackH;
    const float cut = CutAt(vertical ? w + px : h + py, alignTo4);
    // A cut that leaves the leaf whole would split forever: the leaf is used instead.
    if (std::fabs(cut - (vertical ? width : height)) <= kEpsilon)
    {
        used = true;
        return this;
    }
    if (vertical)
    {
        first = NewNode(x, y, cut, height, edges & (kAtlasEdgeLeft | kAtlasEdgeTop | kAtlasEdgeBottom));
        second = NewNode(x + cut, y, width - cut, height, edges & (kAtlasEdgeRight | kAtlasEdgeTop | kAtlasEdgeBottom));
    }
    else
    {
        first = NewNode(x, y, width, cut, edges & (kAtlasEdgeLeft | kAtlasEdgeRight | kAtlasEdgeTop));
        second = NewNode(x, y + cut, width, height - cut, edges & (kAtlasEdgeLeft | kAtlasEdgeRight | kAtlasEdgeBottom));
    }
    return first->Insert(w, h, alignTo4, scaleToFit, px, py);
}

bool PackRectanglesIntoAtlases(Vector2f* sizes, size_t count, int32_t width, int32_t height, Vector2f* positions, int32_t* atlasIndices,
                               int32_t& atlasCount, const volatile bool* cancel, int32_t padding)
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
    for (size_t i = 0; i < count; ++i)
    {
        // Negative or NaN sizes are refused: no atlas could ever take them.
        if (!(sizes[i].x >= 0 && sizes[i].y >= 0))
        {
            freeAll();
            return false;
        }
        AtlasPackNode* placed = nullptr;
        for (size_t atlas = 0; placed == nullptr; ++atlas)
        {
            const bool fresh = atlas == atlases.size();
            if (cancel != nullptr && *cancel)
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
