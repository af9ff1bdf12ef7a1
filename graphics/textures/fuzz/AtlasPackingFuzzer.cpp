// Rectangles packed into atlases, checked against a plain recursive walk of the
// same tree rules: the packer's walk skips and cuts out parts of its tree, and
// must hand out exactly the rectangles (and scaled sizes) the plain walk does.
// Input: a flags byte (bit 0: block-aligned cuts, bit 1: scale to fit, bit 2:
// whole sets through PackRectanglesIntoAtlases rather than one tree), the atlas
// width and height (u16 each), the x and y padding (a byte each; the set packing
// uses the first), then each size as two u16 in quarter texels.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/math/Vector3f.h"
#include "graphics/textures/TextureAtlasPacking.h"

namespace
{
// Enough for deep trees; the plain walk recurses once per level.
constexpr size_t kMaxSizes = 1024;

// A node is a leaf until it is cut. The cut sets both children together, so testing first alone is
// enough. The destructor frees the whole subtree, so deleting a root releases everything under it.
struct PlainNode
{
    PlainNode* first = nullptr;
    PlainNode* second = nullptr;
    float x = 0, y = 0, width = 0, height = 0;
    // Set on a leaf that holds a rectangle; such a leaf takes no other and is not cut again.
    bool used = false;
    // Sides of the atlas this node still touches, as a mask of kAtlasEdge bits. The root has all
    // of them, and each child loses the side that faces the cut.
    uint8_t edges = 0;

    ~PlainNode()
    {
        delete first;
        delete second;
    }
};

bool Touches(const PlainNode& node, uint8_t edges)
{
    // All the asked edges must be present: left and right together mean that the node spans the
    // full atlas width.
    return (node.edges & edges) == edges;
}

// Position of a cut, moved up to a multiple of 4 when aligned. The fraction is dropped before
// rounding: 13.75 becomes 13 and then 16, while 16 stays 16.
float CutAt(float size, bool alignTo4)
{
    if (!alignTo4)
        return size;
    const int32_t whole = static_cast<int32_t>(size);
    return static_cast<float>((whole + 3) & ~3);
}

// Tests one axis and may shrink the padding through the reference. In a leaf of 16 with padding 2,
// a size up to 14.5 fits with its padding whole. A size of 15 fits only where the leaf ends at the
// atlas border, and its padding drops to 1, since no neighbour follows there.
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

PlainNode* NewPlain(float x, float y, float width, float height, uint8_t edges)
{
    PlainNode* node = new PlainNode;
    node->x = x, node->y = y, node->width = width, node->height = height, node->edges = edges;
    return node;
}

// Depth first, first fit, every node visited: the rules the packer documents.
PlainNode* PlainInsert(PlainNode& node, float& w, float& h, bool alignTo4, bool scaleToFit, float px, float py)
{
    // An inner node holds no rectangle itself. The first child is tried before the second, and
    // this order decides which free leaf wins. A size scaled down in the first subtree stays
    // scaled when the second is tried, because w and h are references.
    if (node.first != nullptr)
    {
        if (PlainNode* placed = PlainInsert(*node.first, w, h, alignTo4, scaleToFit, px, py))
            return placed;
        return PlainInsert(*node.second, w, h, alignTo4, scaleToFit, px, py);
    }
    if (node.used)
        return nullptr;
    if (scaleToFit)
    {
        // An axis can only force scaling where the node spans the whole atlas along it. After a
        // vertical cut neither child has both the left and right edges, so a width too large for
        // them is refused rather than scaled.
        const float sx = Touches(node, kAtlasEdgeLeft | kAtlasEdgeRight) && w > node.width ? node.width / w : 1.0f;
        const float sy = Touches(node, kAtlasEdgeTop | kAtlasEdgeBottom) && h > node.height ? node.height / h : 1.0f;
        // The smaller factor applies to both sides and keeps the proportions: 200 by 100 in an
        // empty 100 by 100 atlas becomes 100 by 50. The caller sees the new size even if this leaf
        // then refuses it.
        const float scale = std::min(sx, sy);
        w *= scale, h *= scale;
    }
    // px and py are this call's own copies, so padding shrunk here reaches the children made below
    // but not the sibling leaves tried later.
    if (!FitSide(w, node.width, (node.edges & kAtlasEdgeRight) != 0, px) || !FitSide(h, node.height, (node.edges & kAtlasEdgeBottom) != 0, py))
        return nullptr;
    const float slackW = node.width - w, slackH = node.height - h;
    // A leaf is taken whole when the slack on both axes is at most twice the padding, or at most 4
    // when cuts are aligned. The small constant stands in for zero padding, where rounding could
    // otherwise leave slivers to cut.
    if ((slackH <= std::max(2 * py, 0.00001f) && slackW <= std::max(2 * px, 0.00001f)) || (alignTo4 && slackW <= 4 && slackH <= 4))
    {
        node.used = true;
        return &node;
    }
    // The cut goes across the axis with more slack; a tie cuts horizontally.
    const bool vertical = slackW > slackH;
    const float cut = CutAt(vertical ? w + px : h + py, alignTo4);
    // Rounding up can push the cut to the far side of the leaf: width 10 with padding 3 in an
    // aligned leaf of 16 gives 13, then 16. Cutting there would leave an empty second child and a
    // first child of the same size, and the recursion would meet the same cut again.
    if (std::fabs(cut - (vertical ? node.width : node.height)) <= 0.00001f)
    {
        node.used = true;
        return &node;
    }
    if (vertical)
    {
        // The near child loses the right edge and the far child the left one; top and bottom carry
        // over to both.
        node.first = NewPlain(node.x, node.y, cut, node.height, node.edges & (kAtlasEdgeLeft | kAtlasEdgeTop | kAtlasEdgeBottom));
        node.second = NewPlain(node.x + cut, node.y, node.width - cut, node.height, node.edges & (kAtlasEdgeRight | kAtlasEdgeTop | kAtlasEdgeBottom));
    }
    else
    {
        node.first = NewPlain(node.x, node.y, node.width, cut, node.edges & (kAtlasEdgeLeft | kAtlasEdgeRight | kAtlasEdgeTop));
        node.second = NewPlain(node.x, node.y + cut, node.width, node.height - cut, node.edges & (kAtlasEdgeLeft | kAtlasEdgeRight | kAtlasEdgeBottom));
    }
    // The near child was cut for this rectangle, so the insert goes on there. With padding 1, the
    // 100 by 50 example cuts at height 51, and the child is then taken whole because its slack of
    // 1 is within twice the padding.
    return PlainInsert(*node.first, w, h, alignTo4, scaleToFit, px, py);
}

// Compares bits, not values: zero and negative zero differ, and a result one rounding step away
// fails. The packer must therefore reach the same floats as the plain walk, not merely close ones.
bool Same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Traps in every build, unlike assert, so that the fuzzer records the input as a crash.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Placed rectangles of one atlas may overshoot their leaf by half a texel, no more
// than the rounding of the float edges the tree cut adds to it.
void CheckNoOverlap(const std::vector<float>& rects, float width, float height)
{
    // For an atlas 1000 wide and no taller this is 0.501: half a texel from FitSide's tolerance
    // plus a part that grows with the atlas.
    const double overshoot = 0.5 + 1e-6 * std::max(width, height);
    // Rectangles lie flat as x, y, width, height, so axis 0 gives the right end and axis 1 the
    // bottom end.
    auto end = [&rects](size_t i, size_t axis) { return double(rects[i + axis]) + double(rects[i + 2 + axis]); };
    for (size_t i = 0; i < rects.size(); i += 4)
    {
        Check(rects[i] >= 0 && rects[i + 1] >= 0 && end(i, 0) <= width + overshoot && end(i, 1) <= height + overshoot);
        for (size_t j = 0; j < i; j += 4)
        {
            const double overlapX = std::min(end(i, 0), end(j, 0)) - std::max(rects[i], rects[j]);
            const double overlapY = std::min(end(i, 1), end(j, 1)) - std::max(rects[i + 1], rects[j + 1]);
            // Two rectangles collide only if they overlap on both axes, so one axis within the
            // tolerance is enough; a negative overlap is a gap. Spans 0 to 10.5 and 10 to 20 pass
            // with an overlap of 0.5.
            Check(overlapX <= overshoot || overlapY <= overshoot);
        }
    }
}

// Both trees live through the whole list, so each insert is compared on top of all earlier cuts,
// and a difference in an earlier tree can surface at a later size.
void OneTree(const std::vector<Vector2f>& sizes, float width, float height, bool alignTo4, bool scaleToFit, float px, float py)
{
    AtlasPackNode* root = AtlasPackNode::NewRoot(width, height);
    PlainNode* plain = NewPlain(0, 0, width, height, kAtlasEdgeAll);
    std::vector<float> placedRects;
    for (const Vector2f& size : sizes)
    {
        float w = size.x, h = size.y, plainW = size.x, plainH = size.y;
        const AtlasPackNode* placed = root->Insert(w, h, alignTo4, scaleToFit, px, py);
        const PlainNode* expected = PlainInsert(*plain, plainW, plainH, alignTo4, scaleToFit, px, py);
        Check((placed == nullptr) == (expected == nullptr));
        // Checked before the null test because a refused rectangle may have been scaled as well.
        Check(Same(w, plainW) && Same(h, plainH));
        if (placed == nullptr)
            continue;
        Check(Same(placed->x, expected->x) && Same(placed->y, expected->y) && Same(placed->width, expected->width) &&
              Same(placed->height, expected->height));
        placedRects.insert(placedRects.end(), {placed->x, placed->y, w, h});
    }
    CheckNoOverlap(placedRects, width, height);
    AtlasPackNode::Free(root);
    delete plain;
}

// The set packing: each size into the first atlas that takes it, scaled to fit.
bool PlainPack(std::vector<Vector2f>& sizes, int32_t width, int32_t height, std::vector<Vector2f>& positions, std::vector<int32_t>& indices,
               int32_t& atlasCount, float pad)
{
    std::vector<PlainNode*> atlases;
    bool packed = true;
    for (size_t i = 0; i < sizes.size() && packed; ++i)
    {
        const PlainNode* placed = nullptr;
        // The loop has no upper bound of its own. It ends when an atlas takes the rectangle or
        // when a freshly added, empty one refuses it; in the latter case the whole set fails.
        for (size_t atlas = 0; placed == nullptr; ++atlas)
        {
            const bool fresh = atlas == atlases.size();
            if (fresh)
                atlases.push_back(NewPlain(0, 0, static_cast<float>(width), static_cast<float>(height), kAtlasEdgeAll));
            placed = PlainInsert(*atlases[atlas], sizes[i].x, sizes[i].y, false, true, pad, pad);
            if (placed != nullptr)
            {
                positions[i] = Vector2f(placed->x, placed->y);
                indices[i] = static_cast<int32_t>(atlas);
            }
            else if (fresh)
            {
                packed = false;
                break;
            }
        }
    }
    // A failed set reports zero atlases, whatever was opened on the way. An empty set succeeds,
    // also with zero.
    atlasCount = packed ? static_cast<int32_t>(atlases.size()) : 0;
    for (PlainNode* root : atlases)
        delete root;
    return packed;
}

void WholeSet(const std::vector<Vector2f>& sizes, int32_t width, int32_t height, int32_t padding)
{
    // Packing writes the scaled sizes back in place, so each side works on its own copy.
    std::vector<Vector2f> scaled = sizes, plainScaled = sizes;
    std::vector<Vector2f> positions(sizes.size()), plainPositions(sizes.size());
    // Indices start at -1 so that an entry the packer never wrote fails the range check below.
    std::vector<int32_t> indices(sizes.size(), -1), plainIndices(sizes.size(), -1);
    int32_t atlasCount = -1, plainCount = -1;
    const bool packed = PackRectanglesIntoAtlases(scaled.data(), scaled.size(), width, height, positions.data(), indices.data(), atlasCount, nullptr, padding);
    const bool plainPacked = PlainPack(plainScaled, width, height, plainPositions, plainIndices, plainCount, static_cast<float>(padding));
    // The count is compared on failure too, so the packer must then report zero rather than leave
    // the -1. The other outputs are compared only for a packed set.
    Check(packed == plainPacked && atlasCount == plainCount);
    if (!packed)
        return;
    std::vector<std::vector<float>> perAtlas(static_cast<size_t>(atlasCount));
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        Check(indices[i] == plainIndices[i] && indices[i] >= 0 && indices[i] < atlasCount);
        Check(Same(positions[i].x, plainPositions[i].x) && Same(positions[i].y, plainPositions[i].y));
        Check(Same(scaled[i].x, plainScaled[i].x) && Same(scaled[i].y, plainScaled[i].y));
        perAtlas[size_t(indices[i])].insert(perAtlas[size_t(indices[i])].end(), {positions[i].x, positions[i].y, scaled[i].x, scaled[i].y});
    }
    for (const std::vector<float>& rects : perAtlas)
        CheckNoOverlap(rects, static_cast<float>(width), static_cast<float>(height));
}

uint16_t ReadU16(const uint8_t* data)
{
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 7;
    if (size < kHeader)
        return 0;
    const bool alignTo4 = (data[0] & 1) != 0, scaleToFit = (data[0] & 2) != 0, wholeSet = (data[0] & 4) != 0;
    const int32_t width = ReadU16(data + 1), height = ReadU16(data + 3);
    const int32_t px = data[5], py = data[6];
    std::vector<Vector2f> sizes;
    // Quarter texels are exact in a float, the largest being 65535 / 4 = 16383.75. Up to three
    // leftover bytes at the end are ignored.
    for (size_t at = kHeader; at + 4 <= size && sizes.size() < kMaxSizes; at += 4)
        sizes.emplace_back(ReadU16(data + at) / 4.0f, ReadU16(data + at + 2) / 4.0f);
    // The set packing takes neither the alignment bit nor the scale bit; PlainPack always scales
    // and never aligns.
    if (wholeSet)
        WholeSet(sizes, width, height, px);
    else
        OneTree(sizes, static_cast<float>(width), static_cast<float>(height), alignTo4, scaleToFit, static_cast<float>(px), static_cast<float>(py));
    return 0;
}
