/*
 * Checks atlas packing at three levels: the tree of AtlasPackNode, the packing of bare sizes into
 * numbered atlases, and the copying of real textures into an atlas texture. Small inputs are
 * compared with hand-written tables, while large generated ones are reduced to a hash by
 * PackDigest, which depends on the order of the values added. The texture tests share a fixture
 * that changes the global graphics caps and puts them back afterwards. They fill CPU stores with
 * known bytes, pack, then read texels back, which works only while the atlas keeps its CPU copy.
 * Many output arguments are preset to a value the right result would not have, so a missing write
 * shows up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureAtlas.h"
#include "graphics/textures/TextureAtlasPacking.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"

namespace
{
constexpr TextureFormat kARGB16 = 2, kRGBA32 = 4, kDXT1 = 10, kDXT5 = 12, kRGBA16 = 13, kETC = 34, kETC2 = 45, kETC2A = 47;

// Solid-colour blocks: DXT1 red, DXT5 green with full alpha.
const uint8_t kRedDXT1[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
const uint8_t kGreenDXT5[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
// Individual mode, base red 15/0/0, table 0, every index 0 (+2).
const uint8_t kRedETC[8] = {0xFF, 0x00, 0x00, 0x00, 0, 0, 0, 0};
// A base of 15 widens to 15 * 17 = 255 and stays there when 2 is added, while a base of 0 becomes
// 0 + 2. That is why the two empty channels are 2 and not 0.
const ColorRGBA32 kDecodedRedETC(255, 2, 2, 255);

// One rectangle as the packer left it, in the order of the input. The same struct serves for
// expected values, so an atlas of -1 stands for a size that was not placed.
struct Packed
{
    float x, y, width, height;
    int32_t atlas;
};

// The sizes come in by value because the packer may shrink them in place. The caller's table stays
// intact, and the shrunken values go back in the result.
std::vector<Packed> PackRectangles(std::vector<Vector2f> sizes, int32_t side, int32_t padding, int32_t& atlasCount, bool& packed)
{
    std::vector<Vector2f> positions(sizes.size());
    // Preset to -1, since a preset of 0 could not be told from a real placement in the first
    // atlas.
    std::vector<int32_t> indices(sizes.size(), -1);
    // With no sizes the three vectors are empty and their data pointers may be null, so the call
    // has to rely on the count of zero. The "nothing to pack" case goes this way.
    packed = PackRectanglesIntoAtlases(sizes.data(), sizes.size(), side, side, positions.data(), indices.data(), atlasCount, nullptr, padding);
    std::vector<Packed> out;
    // Width and height are read after the call, so 32x8 packed into a 16-wide atlas comes back as
    // 16x4.
    for (size_t i = 0; i < sizes.size(); ++i)
        out.push_back({positions[i].x, positions[i].y, sizes[i].x, sizes[i].y, indices[i]});
    return out;
}

// Two padding cases show the rule at the far edge. With padding 2, a 7x7 pushes its neighbour to 7
// + 2 = 9, and 9 + 7 = 16 just fits because nothing is added against the edge. In the gap case the
// 4x16 needs a full-height column, but the one at x = 12 already holds a 4x4, so a second atlas
// opens.
TEST(TextureAtlasPacking, RectanglesGoFirstFitIntoTheTreeAndOpenAtlasesWhenFull)
{
    struct Case
    {
        const char* name;
        // A size larger than the atlas shrinks by one factor on both axes and keeps its shape:
        // 4x64 in a side of 16 is multiplied by 16 / 64 and becomes 1x16.
        std::vector<Vector2f> sizes;
        int32_t side, padding;
        int32_t atlases;
        std::vector<Packed> expected;
    } const cases[] = {
        {"four quarters", {{8, 8}, {8, 8}, {8, 8}, {8, 8}}, 16, 0, 1, {{0, 0, 8, 8, 0}, {8, 0, 8, 8, 0}, {0, 8, 8, 8, 0}, {8, 8, 8, 8, 0}}},
        {"a fifth opens a second atlas", {{8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}}, 16, 0, 2,
         {{0, 0, 8, 8, 0}, {8, 0, 8, 8, 0}, {0, 8, 8, 8, 0}, {8, 8, 8, 8, 0}, {0, 0, 8, 8, 1}}},
        {"padding 2 spaces 6x6 by 8", {{6, 6}, {6, 6}, {6, 6}, {6, 6}}, 16, 2, 1, {{0, 0, 6, 6, 0}, {8, 0, 6, 6, 0}, {0, 8, 6, 6, 0}, {8, 8, 6, 6, 0}}},
        {"no padding against the right and bottom edges", {{7, 7}, {7, 7}, {7, 7}, {7, 7}}, 16, 2, 1,
         {{0, 0, 7, 7, 0}, {9, 0, 7, 7, 0}, {0, 9, 7, 7, 0}, {9, 9, 7, 7, 0}}},
        {"a later small one fills a gap", {{12, 12}, {4, 4}, {4, 16}}, 16, 0, 2, {{0, 0, 12, 12, 0}, {12, 0, 4, 4, 0}, {0, 0, 4, 16, 1}}},
        {"too wide is scaled to the atlas width", {{32, 8}}, 16, 0, 1, {{0, 0, 16, 4, 0}}},
        {"too tall is scaled to the atlas height", {{4, 64}}, 16, 2, 1, {{0, 0, 1, 16, 0}}},
        {"nothing to pack", {}, 16, 0, 0, {}},
    };
    for (const Case& c : cases)
    {
        // Neither preset is a right answer here. The empty case must therefore write a count of 0
        // and report success by itself.
        int32_t atlasCount = -1;
        bool packed = false;
        const std::vector<Packed> result = PackRectangles(c.sizes, c.side, c.padding, atlasCount, packed);
        EXPECT_TRUE(packed) << c.name;
        EXPECT_EQ(atlasCount, c.atlases) << c.name;
        // Stops the test on a mismatch, because the loop below indexes both vectors with the same
        // counter.
        ASSERT_EQ(result.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < result.size(); ++i)
        {
            EXPECT_FLOAT_EQ(result[i].x, c.expected[i].x) << c.name << " #" << i;
            EXPECT_FLOAT_EQ(result[i].y, c.expected[i].y) << c.name << " #" << i;
            EXPECT_FLOAT_EQ(result[i].width, c.expected[i].width) << c.name << " #" << i;
            EXPECT_FLOAT_EQ(result[i].height, c.expected[i].height) << c.name << " #" << i;
            EXPECT_EQ(result[i].atlas, c.expected[i].atlas) << c.name << " #" << i;
        }
    }
}

TEST(TextureAtlasPacking, RefusesWhatNoAtlasCouldHold)
{
    // An ordered comparison with NaN is false, so a plain "smaller than zero" check would let it
    // through. That makes it a case of its own beside the negative size.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<Vector2f> sizes;
        int32_t side, padding;
    } const cases[] = {
        {"negative padding", {{4, 4}}, 16, -1},
        {"negative atlas side", {{4, 4}}, -16, 0},
        {"negative size", {{4, 4}, {-4, 4}}, 16, 0},
        {"NaN size", {{nan, 4}}, 16, 0},
        {"infinite size", {{infinity, infinity}}, 16, 0},
    };
    for (const Case& c : cases)
    {
        int32_t atlasCount = -1;
        // Preset to the opposite of the expected answer, as the count is, so that a refusal has to
        // be written by the call. A refused pack also resets the count to 0.
        bool packed = true;
        PackRectangles(c.sizes, c.side, c.padding, atlasCount, packed);
        EXPECT_FALSE(packed) << c.name;
        EXPECT_EQ(atlasCount, 0) << c.name;
    }

    std::vector<Vector2f> sizes = {{4, 4}};
    Vector2f position;
    int32_t index = -1, atlasCount = -1;
    // The packer takes a pointer to this flag, and volatile makes it read the memory again on each
    // look. It is set before the call, so a single 4x4 that would easily fit in 16x16 is still
    // refused.
    const volatile bool cancel = true;
    EXPECT_FALSE(PackRectanglesIntoAtlases(sizes.data(), 1, 16, 16, &position, &index, atlasCount, &cancel, 0)) << "cancelled";
}

TEST(TextureAtlasPacking, AnAtlasLimitStopsAtTheFirstSizeThatNeedsOneMore)
{
    // The sizes after the one refused are neither placed nor scaled: the packing stopped there.
    struct Case
    {
        const char* name;
        std::vector<Vector2f> sizes;
        // Zero means no limit, as the last case shows: the same three sizes that fail with 2 open
        // three atlases.
        int32_t limit;
        bool packed;
        // A refusal gives a count of 0 even though earlier sizes were placed, so the count cannot
        // be used to tell how far the packing got.
        int32_t atlases;
        // For a refused set, sizes before the stopping point keep their atlas index, while the
        // rest keep the presets: position 0, 0, index -1 and the original size. The 64x64 shows
        // the difference, staying 64 when it is not reached and becoming 16x16 when it is placed.
        std::vector<Packed> expected;
    } const cases[] = {
        {"one atlas holds all", {{8, 8}, {8, 8}}, 1, true, 1, {{0, 0, 8, 8, 0}, {8, 0, 8, 8, 0}}},
        {"the second size needs a second atlas", {{16, 16}, {16, 16}, {64, 64}}, 1, false, 0,
         {{0, 0, 16, 16, 0}, {0, 0, 16, 16, -1}, {0, 0, 64, 64, -1}}},
        {"the third size needs a third atlas", {{16, 16}, {16, 16}, {64, 64}}, 2, false, 0,
         {{0, 0, 16, 16, 0}, {0, 0, 16, 16, 1}, {0, 0, 64, 64, -1}}},
        {"exactly the limit", {{16, 16}, {16, 16}, {64, 64}}, 3, true, 3, {{0, 0, 16, 16, 0}, {0, 0, 16, 16, 1}, {0, 0, 16, 16, 2}}},
        {"no limit", {{16, 16}, {16, 16}, {64, 64}}, 0, true, 3, {{0, 0, 16, 16, 0}, {0, 0, 16, 16, 1}, {0, 0, 16, 16, 2}}},
    };
    for (const Case& c : cases)
    {
        std::vector<Vector2f> sizes = c.sizes;
        // Positions start at a known 0, 0 because those of unplaced sizes are compared as well.
        std::vector<Vector2f> positions(sizes.size(), Vector2f(0, 0));
        std::vector<int32_t> indices(sizes.size(), -1);
        int32_t atlasCount = -1;
        EXPECT_EQ(PackRectanglesIntoAtlases(sizes.data(), sizes.size(), 16, 16, positions.data(), indices.data(), atlasCount, nullptr, 0, c.limit),
                  c.packed)
            << c.name;
        EXPECT_EQ(atlasCount, c.atlases) << c.name;
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            // Exact comparison is enough here, since the values are small whole numbers and the
            // one scale factor, 16 / 64, has an exact float form.
            EXPECT_EQ(positions[i].x, c.expected[i].x) << c.name << " #" << i;
            EXPECT_EQ(positions[i].y, c.expected[i].y) << c.name << " #" << i;
            EXPECT_EQ(sizes[i].x, c.expected[i].width) << c.name << " #" << i;
            EXPECT_EQ(sizes[i].y, c.expected[i].height) << c.name << " #" << i;
            EXPECT_EQ(indices[i], c.expected[i].atlas) << c.name << " #" << i;
        }
    }
}

// A 4x4 with padding 1 needs 5, which rounds up to a cut at 8. The second rectangle starts there
// and its own 8 ends the row at 16, so the third drops to y = 8.
TEST(TextureAtlasPacking, AlignedTreesCutAtMultiplesOfFour)
{
    AtlasPackNode* root = AtlasPackNode::NewRoot(16, 16);
    std::vector<Vector2f> placed;
    for (int32_t i = 0; i < 3; ++i)
    {
        // Set afresh on each pass, so that nothing done to them during one insert can carry over
        // into the next.
        float width = 4, height = 4;
        AtlasPackNode* leaf = root->Insert(width, height, true, false, 1, 1);
        ASSERT_NE(leaf, nullptr);
        // The position is copied out now because the leaf belongs to the tree and cannot be read
        // once the root has been freed.
        placed.emplace_back(leaf->x, leaf->y);
    }
    AtlasPackNode::Free(root);
    // Unaligned, the padding would put the second rectangle at x = 5.
    EXPECT_FLOAT_EQ(placed[1].x, 8);
    EXPECT_FLOAT_EQ(placed[1].y, 0);
    EXPECT_FLOAT_EQ(placed[2].x, 0);
    EXPECT_FLOAT_EQ(placed[2].y, 8);
}

TEST(TextureAtlasPacking, PaddingDroppedAgainstTheFarEdgeStaysDroppedInTheSplitPart)
{
    // Side no multiple of 4: the aligned cut lands past the far edge, and the part
    // split off no longer touches it, so only the padding the leaf kept lets it in.
    struct Case
    {
        const char* name;
        // The side runs along the axis that has padding and the other extent lies across it. The
        // padded length is 5 + 8 = 13 in both cases, more than either extent of the root, so the
        // rectangle fits only if its padding is not counted.
        float side, across, width, height, paddingX, paddingY;
    } const cases[] = {
        {"right edge", 11, 8, 5, 3, 8, 0},
        {"bottom edge", 8, 11, 3, 5, 0, 8},
    };
    for (const Case& c : cases)
    {
        // The axis with padding decides the order of the arguments. Both cases end up with a root
        // of 11 by 8, the first as side and across, the second as across and side.
        AtlasPackNode* root = AtlasPackNode::NewRoot(c.paddingX > 0 ? c.side : c.across, c.paddingX > 0 ? c.across : c.side);
        float width = c.width, height = c.height;
        const AtlasPackNode* leaf = root->Insert(width, height, true, false, c.paddingX, c.paddingY);
        // An expectation rather than an assertion, so a missing leaf is reported and the root is
        // still freed below. The null check then guards the reads.
        EXPECT_NE(leaf, nullptr) << c.name;
        if (leaf != nullptr)
        {
            EXPECT_EQ(leaf->x, 0) << c.name;
            EXPECT_EQ(leaf->y, 0) << c.name;
        }
        AtlasPackNode::Free(root);
    }
}

// A digest of every rectangle a pack hands out, so that a change to how the tree
// is walked cannot move any of them unnoticed.
class PackDigest
{
public:
    // Hashes the bit pattern and not the rounded number, so a coordinate that moves by the
    // smallest float step changes the digest. The copy through memcpy is the well-defined way to
    // get at those bits.
    void Add(float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        Add(bits);
    }
    // One FNV-1a round for each of the four bytes, lowest first, so the result does not depend on
    // the byte order of the machine. Callers must pass exactly a float or a uint32_t: an int32_t
    // converts equally well to both overloads and the call would not compile.
    void Add(uint32_t value)
    {
        for (int32_t i = 0; i < 4; ++i)
            m_Hash = (m_Hash ^ ((value >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
    uint64_t Value() const { return m_Hash; }

private:
    // The 64-bit FNV offset basis. Changing it, or the multiplier in Add, invalidates the digests
    // stored in the tables below.
    uint64_t m_Hash = 14695981039346656037ull;
};

// Sizes from a fixed linear congruential sequence: `lowest` to `lowest + spread`, in steps of `step`.
std::vector<Vector2f> SizesFrom(uint32_t seed, size_t count, int32_t lowest, int32_t spread, float step)
{
    // The result depends on the arguments alone, which is what lets digests be stored as
    // constants. With lowest 1, spread 50 and step 0.37 the sides run from 0.37 to 51 * 0.37 =
    // 18.87.
    std::vector<Vector2f> sizes;
    for (size_t i = 0; i < count; ++i)
    {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on each
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a sequence repeat after short periods, so the lowest eight are
        // shifted out before the remainder is taken. A spread of 0 takes the remainder by 1 and
        // yields the lowest value each time; a spread of -1 would divide by zero.
        const float w = float(lowest + int32_t((seed >> 8) % uint32_t(spread + 1))) * step;
        // Width and height use separate steps of the sequence, width first. Swapping the two would
        // give other sizes and so other digests.
        seed = seed * 1664525u + 1013904223u;
        const float h = float(lowest + int32_t((seed >> 8) % uint32_t(spread + 1))) * step;
        sizes.emplace_back(w, h);
    }
    return sizes;
}

// The counts for single texels can be worked out by hand. A 64x64 atlas holds 4096, so 20000 need
// five. With padding 1 each texel takes two columns and two rows, which leaves 32 * 32 = 1024 per
// atlas, and 5000 need five again.
TEST(TextureAtlasPacking, LargeMixedSetsKeepTheirRectangles)
{
    struct Case
    {
        const char* name;
        std::vector<Vector2f> sizes;
        int32_t side, padding;
        int32_t atlases;
        // Covers position, final size and atlas index of the whole set in input order. A changed
        // digest with an unchanged atlas count means that rectangles moved, were scaled
        // differently or changed atlas without needing more room.
        uint64_t digest;
    } const cases[] = {
        {"small sizes, no padding", SizesFrom(1, 3000, 1, 39, 1), 256, 0, 21, 0xe648334ffd883715ull},
        {"small sizes, padding 2", SizesFrom(2, 3000, 1, 39, 1), 256, 2, 25, 0xc81d6307fc06b65cull},
        {"some scaled to fit", SizesFrom(3, 400, 1, 300, 1), 128, 1, 201, 0xc476b40699b13546ull},
        {"fractional sizes", SizesFrom(4, 2000, 1, 50, 0.37f), 200, 3, 9, 0x1ba4b47c9baa0076ull},
        {"one texel each", SizesFrom(5, 20000, 1, 0, 1), 64, 0, 5, 0x97e6232f796adc2dull},
        {"one texel each with padding", SizesFrom(6, 5000, 1, 0, 1), 64, 1, 5, 0xe00d046870e63255ull},
    };
    for (const Case& c : cases)
    {
        int32_t atlasCount = -1;
        bool packed = false;
        const std::vector<Packed> result = PackRectangles(c.sizes, c.side, c.padding, atlasCount, packed);
        ASSERT_TRUE(packed) << c.name;
        PackDigest digest;
        for (const Packed& p : result)
        {
            digest.Add(p.x), digest.Add(p.y), digest.Add(p.width), digest.Add(p.height);
            // The cast picks the integer overload, as a plain int32_t would be ambiguous.
            digest.Add(uint32_t(p.atlas));
        }
        EXPECT_EQ(atlasCount, c.atlases) << c.name;
        EXPECT_EQ(digest.Value(), c.digest) << c.name;
    }
}

// Works on a single tree of fixed size, so sizes that find no room come back as null instead of
// opening another atlas. Those failures are part of the expected result.
TEST(TextureAtlasPacking, AlignedTreesKeepTheirLeaves)
{
    struct Case
    {
        const char* name;
        std::vector<Vector2f> sizes;
        float side, padding;
        bool alignTo4;
        uint32_t failures;
        uint64_t digest;
    } const cases[] = {
        {"aligned to 4 with padding", SizesFrom(7, 1500, 1, 23, 1), 512, 1, true, 230, 0x65f8a3b3fb7e4481ull},
        {"aligned to 4, unpadded", SizesFrom(8, 1500, 1, 23, 1), 512, 0, true, 136, 0x88b095540bd64163ull},
        {"unaligned, with failures", SizesFrom(9, 1500, 1, 40, 1), 384, 2, false, 1122, 0x48d236bef075b09bull},
    };
    for (const Case& c : cases)
    {
        AtlasPackNode* root = AtlasPackNode::NewRoot(c.side, c.side);
        std::vector<AtlasPackNode*> leaves;
        // Each size is a copy, which keeps the table unchanged whatever Insert does with its
        // arguments. The leaves are stored in input order, nulls included.
        for (Vector2f size : c.sizes)
            leaves.push_back(root->Insert(size.x, size.y, c.alignTo4, false, c.padding, c.padding));
        // Leaves are read after every insert, as the texture packer reads them.
        PackDigest digest;
        uint32_t failed = 0;
        for (const AtlasPackNode* leaf : leaves)
        {
            if (leaf == nullptr)
            {
                // A failure adds a marker, so the digest also records which sizes failed: two runs
                // with the same number of failures at different places differ. As float bits this
                // value is a NaN, so no real coordinate can look like it.
                ++failed, digest.Add(0xFFFFFFFFu);
                continue;
            }
            digest.Add(leaf->x), digest.Add(leaf->y), digest.Add(leaf->width), digest.Add(leaf->height);
        }
        // Must come after the loop above, which reads the leaves through pointers into this tree.
        AtlasPackNode::Free(root);
        EXPECT_EQ(failed, c.failures) << c.name;
        EXPECT_EQ(digest.Value(), c.digest) << c.name;
    }
}

// The side is 2^20 = 1048576, so 300000 texels fit in the first row with room to spare. With a
// tree this deep, a walk that used one stack frame per level could exhaust the stack.
TEST(TextureAtlasPacking, HundredsOfThousandsOfTexelsFillOneRowOfAWideAtlas)
{
    // Each texel splits the rest of the row again: the tree grows one level per size.
    const size_t count = 300000;
    std::vector<Vector2f> sizes(count, Vector2f(1, 1));
    std::vector<Vector2f> positions(count);
    std::vector<int32_t> indices(count, -1);
    int32_t atlasCount = 0;
    ASSERT_TRUE(PackRectanglesIntoAtlases(sizes.data(), count, 1 << 20, 1 << 20, positions.data(), indices.data(), atlasCount, nullptr, 0));
    EXPECT_EQ(atlasCount, 1);
    // Mismatches are counted and checked once, so a broken packer gives one failure instead of
    // hundreds of thousands. Comparing with float(i) is exact because whole numbers up to 2^24
    // have an exact float form.
    size_t misplaced = 0;
    for (size_t i = 0; i < count; ++i)
        misplaced += positions[i].x == float(i) && positions[i].y == 0 && indices[i] == 0 ? 0 : 1;
    EXPECT_EQ(misplaced, 0u);
}

// Trying each full atlas again would cost about 200000 * 200000 / 2, or 20 billion attempts, so a
// slip back to that shows as a test that hardly ends.
TEST(TextureAtlasPacking, SizesThatEachFillAnAtlasOpenOneApiece)
{
    // Every size fills its own atlas; the filled ones must not be tried again by every later size.
    const size_t count = 200000;
    std::vector<Vector2f> sizes(count, Vector2f(16, 16));
    std::vector<Vector2f> positions(count);
    std::vector<int32_t> indices(count, -1);
    int32_t atlasCount = 0;
    ASSERT_TRUE(PackRectanglesIntoAtlases(sizes.data(), count, 16, 16, positions.data(), indices.data(), atlasCount, nullptr, 0));
    EXPECT_EQ(atlasCount, int32_t(count));
    size_t misplaced = 0;
    // The expected index equals the position in the input, as size number i must open atlas number
    // i.
    for (size_t i = 0; i < count; ++i)
        misplaced += positions[i].x == 0 && positions[i].y == 0 && indices[i] == int32_t(i) ? 0 : 1;
    EXPECT_EQ(misplaced, 0u);
}

TEST(TextureAtlasFormat, MergingKeepsBlocksOnlyWhereTheyCanBeCopied)
{
    struct Case
    {
        // The first value is the format reached so far and the second that of the next texture.
        // The order matters: of two different 16-bit formats the first stays. DXT1 may rise to
        // DXT5, and ETC to ETC2 or ETC2A, but mixing the two families gives kRGBA32, which then no
        // longer changes. Two equal formats outside the supported set, such as 5 and 5, also end
        // there.
        int32_t atlas, next, expected;
    } const cases[] = {
        {kARGB16, kARGB16, kARGB16}, {kARGB16, kRGBA16, kARGB16}, {kRGBA16, kARGB16, kRGBA16}, {kRGBA16, kRGBA32, kRGBA32},
        {kDXT1, kDXT1, kDXT1},       {kDXT1, kDXT5, kDXT5},       {kDXT1, kETC, kRGBA32},      {kDXT5, kDXT1, kDXT5},
        {kDXT5, kARGB16, kRGBA32},   {kETC, kETC, kETC},          {kETC, kETC2, kETC2},        {kETC, kETC2A, kETC2A},
        {kETC2, kETC, kETC2},        {kETC2, kETC2A, kETC2A},     {kETC2, kDXT1, kRGBA32},     {kETC2A, kETC, kETC2A},
        {kETC2A, kETC2, kETC2A},     {kETC2A, kDXT5, kRGBA32},    {kRGBA32, kDXT1, kRGBA32},   {5, 5, kRGBA32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MergeAtlasTextureFormat(c.atlas, c.next), c.expected) << c.atlas << " + " << c.next;
}

// Gives the texture tests a fixed size limit, sources with known contents and checks that read
// atlas texels back from the CPU copy.
class TextureAtlasTest : public Texture2DTest
{
protected:
    void SetUp() override
    {
        Texture2DTest::SetUp();
        // The caps are global state reached through a reference, so a full copy is kept. Tests may
        // then change any field, as the 16-bit and the oversized atlas tests do.
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
    }
    void TearDown() override
    {
        // The caps go back before the base class cleans up, the reverse of the order in SetUp.
        GetGraphicsCaps() = m_SavedCaps;
        Texture2DTest::TearDown();
    }

    // A texture whose store holds `bytes` repeated from the start over all levels.
    Texture2D& NewFilled(int32_t width, int32_t height, TextureFormat format, int32_t mipCount, const std::vector<uint8_t>& bytes)
    {
        Texture2D& texture = NewTexture();
        // An expectation is used because the fatal assertions of GoogleTest contain a plain return
        // and do not compile in a function that returns a value.
        EXPECT_TRUE(texture.InitTexture(width, height, format, mipCount > 1 ? uint32_t(kTextureCreateMipChain) : 0u, 1, mipCount, nullptr, 2));
        SharedTextureData& store = *texture.GetSharedTextureData();
        // The pattern runs on across level boundaries. It must not be empty, or the remainder
        // divides by zero, and its length should match whole texels or blocks: 4 bytes for RGBA32,
        // 8 for DXT1 or ETC and 16 for DXT5.
        for (uint64_t i = 0; i < store.GetDataSize(); ++i)
            store.GetDataMutable()[i] = bytes[i % bytes.size()];
        return texture;
    }
    Texture2D& NewRGBA(int32_t width, int32_t height, ColorRGBA32 color, int32_t mipCount = 1)
    {
        return NewFilled(width, height, kRGBA32, mipCount, {color.r, color.g, color.b, color.a});
    }
    // Valid only for an RGBA32 atlas that still has its CPU copy: it steps 4 bytes per texel, and
    // GetSharedTextureData is null once the copy has been released.
    static ColorRGBA32 Texel(const Texture2D& atlas, int32_t mip, int32_t x, int32_t y)
    {
        ImageReference level;
        EXPECT_TRUE(atlas.GetSharedTextureData()->GetImageReference(0, mip, level));
        const uint8_t* p = level.GetRowPtr(y) + 4 * x;
        return ColorRGBA32(p[0], p[1], p[2], p[3]);
    }
    // Every texel of level `mip` inside the rectangle (atlas texels) is `inside`.
    static void ExpectRegion(const Texture2D& atlas, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA32 inside,
                             const char* what)
    {
        // Level sides halve and stop at 1, as in a mip chain. A rectangle that reaches past the
        // level is clipped by these bounds without a failure, and texels outside the rectangle are
        // not checked, so a test for untouched space has to do its own count.
        const int32_t levelWidth = std::max(1, atlas.GetImageWidth() >> mip), levelHeight = std::max(1, atlas.GetImageHeight() >> mip);
        int32_t wrong = 0;
        for (int32_t row = 0; row < levelHeight; ++row)
            for (int32_t column = 0; column < levelWidth; ++column)
            {
                const bool within = column >= x && column < x + width && row >= y && row < y + height;
                if (within && !(Texel(atlas, mip, column, row) == inside))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << what;
    }

    std::vector<Rectf> Pack(Texture2D& atlas, std::vector<Texture2D*> textures, int32_t maximumSize, int32_t padding, bool& packed)
    {
        // Preset to -1, which no real rectangle has, so a test can tell that a refused pack wrote
        // nothing.
        std::vector<Rectf> rectangles(textures.size(), Rectf{-1, -1, -1, -1});
        // The last argument set to false keeps the CPU copy of the atlas, which Texel and
        // ExpectRegion need afterwards.
        packed = PackTexturesIntoAtlas(atlas, maximumSize, textures.data(), textures.size(), rectangles.data(), padding, true, false);
        return rectangles;
    }

    GraphicsCaps m_SavedCaps;
};

// Rectangles are fractions of the atlas size, not texels, so the expected values change whenever
// the atlas grows.
void ExpectRect(const Rectf& actual, Rectf expected, const char* what)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.width, expected.width) << what;
    EXPECT_FLOAT_EQ(actual.height, expected.height) << what;
}
} // namespace

TEST_F(TextureAtlasTest, UncompressedSourcesAreCopiedWithTheirPaddingLeftEmpty)
{
    const ColorRGBA32 red(255, 0, 0, 255), blue(0, 0, 255, 128), zero(0, 0, 0, 0);
    Texture2D& large = NewRGBA(4, 4, red);
    Texture2D& small = NewRGBA(2, 2, blue);
    Texture2D& atlas = NewTexture();
    bool packed = false;
    // The list holds a null entry and one texture twice. The null gets an empty rectangle without
    // failing the pack, and the repeated texture shares one place.
    const std::vector<Rectf> rects = Pack(atlas, {&small, nullptr, &large, &small}, 64, 2, packed);
    ASSERT_TRUE(packed);

    // Grown from 4x8 twice; the small one goes below the large one and its padding.
    EXPECT_EQ(atlas.GetImageWidth(), 8);
    EXPECT_EQ(atlas.GetImageHeight(), 16);
    EXPECT_EQ(atlas.GetTextureFormat(), kRGBA32);
    // In texels the small one sits at y = 4 + 2 = 6, the height of the large one plus the padding,
    // and 6 / 16 = 0.375. Its sides are 2 / 8 and 2 / 16.
    ExpectRect(rects[0], {0, 0.375f, 0.25f, 0.125f}, "small");
    ExpectRect(rects[1], {0, 0, 0, 0}, "a null input");
    ExpectRect(rects[2], {0, 0, 0.5f, 0.25f}, "large");
    ExpectRect(rects[3], {0, 0.375f, 0.25f, 0.125f}, "the same texture again");

    ExpectRegion(atlas, 0, 0, 0, 4, 4, red, "large");
    ExpectRegion(atlas, 0, 0, 6, 2, 2, blue, "small");
    int32_t touched = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 8; ++x)
            touched += Texel(atlas, 0, x, y) == zero ? 0 : 1;
    // The sum is 4 * 4 for the large texture and 2 * 2 for the small one. A second copy of the
    // repeated texture would raise it to 24.
    EXPECT_EQ(touched, 16 + 4) << "the padding and the rest stay zero";
    EXPECT_TRUE(atlas.IsReadable());
}

TEST_F(TextureAtlasTest, MipLevelsFollowTheirSources)
{
    // Level 0 red, level 1 green (4x4 + 2x2 + 1x1 texels of 4 bytes).
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < 16; ++i)
        bytes.insert(bytes.end(), {255, 0, 0, 255});
    for (int32_t i = 0; i < 5; ++i)
        bytes.insert(bytes.end(), {0, 255, 0, 255});
    Texture2D& first = NewFilled(4, 4, kRGBA32, 3, bytes);
    Texture2D& second = NewFilled(4, 4, kRGBA32, 3, bytes);
    Texture2D& atlas = NewTexture();
    std::vector<Texture2D*> textures = {&first, &second};
    std::vector<Rectf> rects(2);
    // Calls the core step without the apply step, because applying rebuilds the lower levels and
    // would hide what was copied. Its arguments are ordered differently from
    // PackTexturesIntoAtlas: the count comes before the array and the padding comes last.
    ASSERT_TRUE(PackTexturesCore(atlas, 64, 2, textures.data(), rects.data(), 0));
    ASSERT_EQ(atlas.GetImageWidth(), 8);
    ASSERT_EQ(atlas.GetImageHeight(), 4);
    // The longer side decides the number of levels: 8, 4, 2, 1.
    EXPECT_EQ(atlas.GetMipmapCount(), 4);
    ExpectRect(rects[1], {0.5f, 0, 0.5f, 1}, "second");
    ExpectRegion(atlas, 1, 0, 0, 4, 2, ColorRGBA32(0, 255, 0, 255), "each source's own level 1");

    // Level 0 is red throughout, so a rebuilt level 1 turns red as well. The green copied from the
    // sources can survive only if the rebuild did not happen.
    ApplyPackedAtlas(atlas, false);
    ExpectRegion(atlas, 1, 0, 0, 4, 2, ColorRGBA32(255, 0, 0, 255), "rebuilt from level 0");
}

TEST_F(TextureAtlasTest, BlockSourcesKeepTheirBlocksWhenTheAtlasCanHoldThem)
{
    std::vector<uint8_t> dxt5;
    for (uint8_t block = 0; block < 4; ++block)
    {
        dxt5.insert(dxt5.end(), std::begin(kGreenDXT5), std::end(kGreenDXT5));
        // Without this mark the four blocks would be identical, and copying them in the wrong
        // order would go unnoticed.
        dxt5[dxt5.size() - 1] = block; // told apart by their last index byte
    }
    Texture2D& colour = NewFilled(4, 4, kDXT1, 1, std::vector<uint8_t>(std::begin(kRedDXT1), std::end(kRedDXT1)));
    Texture2D& withAlpha = NewFilled(8, 8, kDXT5, 1, dxt5);
    Texture2D& atlas = NewTexture();
    bool packed = false;
    const std::vector<Rectf> rects = Pack(atlas, {&colour, &withAlpha}, 64, 0, packed);
    ASSERT_TRUE(packed);
    ASSERT_EQ(atlas.GetTextureFormat(), kDXT5);
    ASSERT_EQ(atlas.GetImageWidth(), 8);
    ASSERT_EQ(atlas.GetImageHeight(), 16);
    // The DXT1 source comes first in the list but lies below the larger one, at 8 / 16 = 0.5.
    // Rectangles are returned in input order whatever the order of placement.
    ExpectRect(rects[0], {0, 0.5f, 0.5f, 0.25f}, "DXT1");
    ExpectRect(rects[1], {0, 0, 1, 0.5f}, "DXT5");

    // Two blocks a row, four rows: DXT5 blocks 0-3, then the DXT1 block behind an opaque alpha block.
    std::vector<uint8_t> expected(8 * 16, 0);
    std::memcpy(expected.data(), dxt5.data(), dxt5.size());
    std::memset(expected.data() + 64, 0xFF, 8);
    std::memcpy(expected.data() + 72, kRedDXT1, 8);
    const SharedTextureData& store = *atlas.GetSharedTextureData();
    ASSERT_EQ(store.GetDataSize(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(store.GetData(), store.GetData() + store.GetDataSize()), expected);
}

TEST_F(TextureAtlasTest, MixedMipmapsOrReducedSizesDecodeIntoRGBA32)
{
    Texture2D& colour = NewFilled(4, 4, kDXT1, 1, std::vector<uint8_t>(std::begin(kRedDXT1), std::end(kRedDXT1)));
    // Four levels for an 8x8 texture against one for the DXT1 source. By format alone the two
    // would merge to DXT5, as the test above shows, so the mipmaps make the difference.
    Texture2D& withAlpha = NewFilled(8, 8, kDXT5, 4, std::vector<uint8_t>(std::begin(kGreenDXT5), std::end(kGreenDXT5)));
    Texture2D& atlas = NewTexture();
    bool packed = false;
    Pack(atlas, {&colour, &withAlpha}, 64, 0, packed);
    ASSERT_TRUE(packed);
    EXPECT_EQ(atlas.GetTextureFormat(), kRGBA32) << "one with mipmaps, one without";

    // The same with ETC blocks, which this player decodes.
    Texture2D& etc = NewFilled(4, 4, kETC, 1, std::vector<uint8_t>(std::begin(kRedETC), std::end(kRedETC)));
    Texture2D& etc2 = NewFilled(8, 8, kETC2, 4, std::vector<uint8_t>(std::begin(kRedETC), std::end(kRedETC)));
    Texture2D& decoded = NewTexture();
    const std::vector<Rectf> rects = Pack(decoded, {&etc, &etc2}, 64, 0, packed);
    ASSERT_TRUE(packed);
    EXPECT_EQ(decoded.GetTextureFormat(), kRGBA32);
    ExpectRect(rects[0], {0, 0.5f, 0.5f, 0.25f}, "ETC");
    ExpectRegion(decoded, 0, 0, 8, 4, 4, kDecodedRedETC, "ETC decoded");
    ExpectRegion(decoded, 0, 0, 0, 8, 8, kDecodedRedETC, "ETC2 decoded");

    // Larger than the maximum: halved to it, decoded and scaled.
    Texture2D& huge = NewFilled(256, 256, kETC, 1, std::vector<uint8_t>(std::begin(kRedETC), std::end(kRedETC)));
    Texture2D& second = NewTexture();
    const std::vector<Rectf> whole = Pack(second, {&huge}, 64, 0, packed);
    ASSERT_TRUE(packed);
    EXPECT_EQ(second.GetTextureFormat(), kRGBA32);
    EXPECT_EQ(second.GetImageWidth(), 64);
    ExpectRect(whole[0], {0, 0, 1, 1}, "fills the atlas");
    ExpectRegion(second, 0, 0, 0, 64, 64, kDecodedRedETC, "scaled");
}

// Decoded block sources: each atlas level comes from the smallest source level still as
// large as the packed one. Where a side is no power of two that is the level of the same
// index, not a smaller one whose rounded-up logarithm matches (the 1 x 1 level of a 20-wide
// source for its 2 x 2 one); a source halved to fit takes its own smaller levels.
TEST_F(TextureAtlasTest, DecodedBlockSourcesTakeTheLevelOfTheirPackedSize)
{
    // Individual-mode ETC blocks of one colour a level (4-bit bases in both halves);
    // each channel decodes with +2.
    const auto base = [](int32_t level) {
        // The third channel counts down from 15, so levels differ from one another as long as
        // there are no more than 16. Level 2 gives 10, 25 % 16 = 9 and 13, which decode to 172,
        // 155 and 223.
        return std::array<uint8_t, 3>{uint8_t(level * 5 % 16), uint8_t((level * 11 + 3) % 16), uint8_t(15 - level)};
    };
    struct Case
    {
        const char* name;
        TextureFormat format;
        int32_t side, maximum, padding;
        int32_t levelsSkipped; // the source levels above the packed size
    } const cases[] = {
        {"ETC 20 x 20", kETC, 20, 64, 2, 0},
        {"ETC 36 x 36", kETC, 36, 64, 2, 0},
        {"ETC2 20 x 20", kETC2, 20, 64, 2, 0},
        {"ETC 256 x 256 halved twice to the atlas", kETC, 256, 64, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D& source = NewTexture();
        ASSERT_TRUE(source.InitTexture(c.side, c.side, c.format, kTextureCreateMipChain, 1, -1, nullptr, 2));
        // Read back from the texture because a level count of -1 was passed in. A side of 20 gives
        // the five levels 20, 10, 5, 2 and 1.
        const int32_t mips = source.GetMipmapCount();
        SharedTextureData& store = *source.GetSharedTextureData();
        for (int32_t level = 0; level < mips; ++level)
        {
            const std::array<uint8_t, 3> b = base(level);
            // Multiplying a 4-bit value by 17 repeats it in both halves of the byte, as 10 * 17 =
            // 0xAA. That gives both halves of the block the same base colour.
            const uint8_t block[8] = {uint8_t(b[0] * 17), uint8_t(b[1] * 17), uint8_t(b[2] * 17), 0, 0, 0, 0, 0};
            // The size of a chain with this many levels is also the offset of the next one, so
            // level 0 begins at 0 and each range ends where the following one starts.
            const uint64_t begin = GetTextureFormatMipChainSize(c.side, c.side, c.format, level);
            const uint64_t end = GetTextureFormatMipChainSize(c.side, c.side, c.format, level + 1);
            for (uint64_t offset = begin; offset < end; offset += 8)
                std::memcpy(store.GetDataMutable(offset), block, 8);
        }
        Texture2D& atlas = NewTexture();
        Texture2D* textures[] = {&source};
        Rectf rects[1];
        ASSERT_TRUE(PackTexturesCore(atlas, c.maximum, 1, textures, rects, c.padding));
        ASSERT_EQ(atlas.GetTextureFormat(), kRGBA32);
        // Turns the fractions back into level 0 texels. Shifting them by the level in the loop
        // below gives the same corner in the smaller levels.
        const int32_t x = int32_t(rects[0].x * float(atlas.GetImageWidth())), y = int32_t(rects[0].y * float(atlas.GetImageHeight()));
        const int32_t packed = c.side >> c.levelsSkipped;
        // Stops at the shorter of the two chains. The 256 source has 9 levels and skips 2, which
        // leaves 7, the same number as a 64-wide atlas.
        for (int32_t level = 0; level < std::min(mips - c.levelsSkipped, atlas.GetMipmapCount()); ++level)
        {
            const std::array<uint8_t, 3> b = base(level + c.levelsSkipped);
            // Repeats the decoder's sum with its upper clamp: a base of 15 gives 15 * 17 + 2 =
            // 257, which is held at 255.
            const auto decoded = [](uint8_t value) { return uint8_t(std::min(255, value * 17 + 2)); };
            const int32_t side = std::max(1, packed >> level);
            ExpectRegion(atlas, level, x >> level, y >> level, side, side, ColorRGBA32(decoded(b[0]), decoded(b[1]), decoded(b[2]), 255),
                         ("level " + std::to_string(level)).c_str());
        }
    }
}

// Covers both outcomes of a set that is too large for the maximum: shrinking the sources until
// they fit, or refusing without touching the atlas.
TEST_F(TextureAtlasTest, SetsThatDoNotFitAreReducedThenRefused)
{
    const ColorRGBA32 grey(128, 128, 128, 255);
    std::vector<Texture2D*> three = {&NewRGBA(8, 8, grey), &NewRGBA(8, 8, grey), &NewRGBA(8, 8, grey)};
    Texture2D& atlas = NewTexture();
    bool packed = false;
    // Two sources of 6 would need 12 texels side by side in an atlas of 8, so the first reduction
    // is not enough. At 4 they go two to a row, and the third takes a second row.
    std::vector<Rectf> rects = Pack(atlas, three, 8, 0, packed);
    ASSERT_TRUE(packed);
    // 8 → 6 → 4 on each side: two reductions.
    ExpectRect(rects[0], {0, 0, 0.5f, 0.5f}, "first");
    ExpectRect(rects[1], {0.5f, 0, 0.5f, 0.5f}, "second");
    ExpectRect(rects[2], {0, 0.5f, 0.5f, 0.5f}, "third");
    ExpectRegion(atlas, 0, 0, 0, 8, 4, grey, "scaled sources");

    // Five 4x4 never fit in 8x8 and cannot be reduced: the atlas is left alone.
    std::vector<Texture2D*> five;
    // Five sources of 16 texels need 80, while 8x8 offers 64, so no arrangement can hold them.
    for (int32_t i = 0; i < 5; ++i)
        five.push_back(&NewRGBA(4, 4, grey));
    Texture2D& untouched = NewRGBA(2, 2, grey);
    // Comparing the pointer shows that the store was not replaced, which an unchanged width alone
    // would not prove.
    const SharedTextureData* store = untouched.GetSharedTextureData();
    rects = Pack(untouched, five, 8, 0, packed);
    EXPECT_FALSE(packed);
    EXPECT_EQ(untouched.GetSharedTextureData(), store);
    EXPECT_EQ(untouched.GetImageWidth(), 2);
    ExpectRect(rects[0], {-1, -1, -1, -1}, "no rectangle written");

    // A single 4x4 would fit in 8x8, so the padding alone causes this refusal.
    EXPECT_FALSE(PackTexturesIntoAtlas(untouched, 8, five.data(), 1, rects.data(), -1, true, false)) << "negative padding";
}

TEST_F(TextureAtlasTest, SixteenBitAtlasesFollowWhatTheDeviceSamples)
{
    struct Case
    {
        const char* name;
        // What the device can sample in each case. With both available the atlas becomes kARGB16
        // even though the source is kRGBA16, so the preference of the device comes before the
        // format of the source.
        bool argb16, rgba16;
        TextureFormat expected;
    } const cases[] = {
        {"both", true, true, kARGB16},
        {"only RGBA 16 bit", false, true, kRGBA16},
        {"neither", false, false, kRGBA32},
    };
    // Created once before the caps change, so the choice for the atlas is the one thing that
    // varies between the cases.
    Texture2D& source = NewFilled(4, 4, kRGBA16, 1, {0x12, 0x34});
    for (const Case& c : cases)
    {
        // Both entries are written in each case, also with 0, so nothing is left over from the
        // case before. TearDown restores the full caps.
        GetGraphicsCaps().formatUsage[67] = c.argb16 ? uint32_t(kUsageMaskSample) : 0u;
        GetGraphicsCaps().formatUsage[66] = c.rgba16 ? uint32_t(kUsageMaskSample) : 0u;
        Texture2D& atlas = NewTexture();
        bool packed = false;
        Pack(atlas, {&source}, 64, 0, packed);
        ASSERT_TRUE(packed) << c.name;
        EXPECT_EQ(atlas.GetTextureFormat(), c.expected) << c.name;
    }
}

TEST_F(TextureAtlasTest, ApplyCanDropTheCpuCopyAndTheAtlasMayBeItsOwnSource)
{
    const ColorRGBA32 red(255, 0, 0, 255);
    Texture2D& atlas = NewRGBA(4, 4, red);
    Texture2D& other = NewRGBA(4, 4, ColorRGBA32(0, 0, 255, 255));
    std::vector<Texture2D*> textures = {&atlas, &other};
    std::vector<Rectf> rects(2);
    // The atlas is the first source too and grows from 4 to 8 wide, so its old pixels have to
    // outlive the new allocation until they are copied.
    ASSERT_TRUE(PackTexturesIntoAtlas(atlas, 64, textures.data(), 2, rects.data(), 0, true, false));
    ASSERT_EQ(atlas.GetImageWidth(), 8);
    ExpectRegion(atlas, 0, 0, 0, 4, 4, red, "its own old pixels");

    // Moving the pointer by one and passing a count of 1 leaves the atlas out of its own sources.
    // The last argument is now true and drops the CPU copy, so texels can no longer be read back
    // after this call.
    ASSERT_TRUE(PackTexturesIntoAtlas(atlas, 64, textures.data() + 1, 1, rects.data(), 0, true, true));
    EXPECT_FALSE(atlas.IsReadable());
    EXPECT_EQ(atlas.GetSharedTextureData(), nullptr) << "released after the upload";
}

TEST_F(TextureAtlasTest, SourcesWithoutCpuDataAreNamedAndLeftEmpty)
{
    Texture2D& noData = NewTexture();
    // The texture has a size and a format but no pixels on the CPU, which is the state the packer
    // has to report.
    ASSERT_TRUE(noData.InitTexture(8, 8, kDXT1, kTextureCreateNoStore, 1, 1, nullptr, 2));
    noData.SetName("remote");
    Texture2D& colour = NewFilled(4, 4, kDXT1, 1, std::vector<uint8_t>(std::begin(kRedDXT1), std::end(kRedDXT1)));
    Texture2D& atlas = NewTexture();
    // Created after the sources, so it records messages from the packing alone.
    LogCapture log;
    bool packed = false;
    Pack(atlas, {&noData, &colour}, 64, 0, packed);
    // One unreadable source does not fail the pack; it costs a log entry that carries the name set
    // above.
    ASSERT_TRUE(packed);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message,
              "Could not read texture data for texture 'remote'. Make sure that Read/Write access is enabled in the texture importer advanced "
              "settings\n");
    EXPECT_EQ(atlas.GetTextureFormat(), kDXT1);
}

TEST_F(TextureAtlasTest, AnAtlasTheTextureClassRefusesIsReported)
{
    // The fixture's limit of 4096 lies below both the 16384 sources and the 32768 passed as the
    // maximum. TearDown puts the old value back.
    GetGraphicsCaps().maxTextureSize = 32768;
    std::vector<Texture2D*> sources;
    for (int32_t i = 0; i < 3; ++i)
    {
        Texture2D& texture = NewTexture();
        // Without a store no pixels are allocated. Each source would otherwise take 16384 * 16384
        // * 4 bytes, which is 1 GiB.
        ASSERT_TRUE(texture.InitTexture(16384, 16384, kRGBA32, kTextureCreateNoStore, 1, 1, nullptr, 2));
        sources.push_back(&texture);
    }
    Texture2D& atlas = NewTexture();
    LogCapture log;
    bool packed = true;
    // Two sources fill 32768 by 16384, so the third needs both sides at 32768. The sources fit the
    // maximum that is passed, and the refusal comes when the atlas texture is set up.
    Pack(atlas, sources, 32768, 0, packed);
    EXPECT_FALSE(packed);
    // The texture's own message comes first and the packer's second. Both are checked in that
    // order, so the count is asserted before indexing.
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "Texture has out of range width / height");
    EXPECT_EQ(log.entries()[1].message, "Unable to init atlas texture");
    EXPECT_EQ(log.entries()[1].instanceID, 0) << "no context object";
}

TEST_F(TextureAtlasTest, EachSortOrderIsTriedBeforeTheAtlasGrows)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> sizes;
        // By width the 6x2 goes first, the 4x6 lies below it from y = 2 to 8, and the 1x5 stands
        // beside that at x = 4. By height the 1x8 goes first, then 2x3 at x = 1 and 5x2 at x = 3,
        // which ends exactly at 8. The rectangles are listed in input order, not in sorted order.
        std::vector<Rectf> expected;
    } const cases[] = {
        {"by width", {{6, 2}, {4, 6}, {1, 5}}, {{0, 0, 0.75f, 0.25f}, {0, 0.25f, 0.5f, 0.75f}, {0.5f, 0.25f, 0.125f, 0.625f}}},
        {"by height", {{2, 3}, {1, 8}, {5, 2}}, {{0.125f, 0, 0.25f, 0.375f}, {0, 0, 0.125f, 1}, {0.375f, 0, 0.625f, 0.25f}}},
    };
    for (const Case& c : cases)
    {
        std::vector<Texture2D*> sources;
        for (const auto& [width, height] : c.sizes)
            sources.push_back(&NewRGBA(width, height, ColorRGBA32(1, 2, 3, 4)));
        Texture2D& atlas = NewTexture();
        bool packed = false;
        const std::vector<Rectf> rects = Pack(atlas, sources, 64, 0, packed);
        ASSERT_TRUE(packed) << c.name;
        EXPECT_EQ(atlas.GetImageWidth(), 8) << c.name << ": the area order fails at the first size, this one does not";
        EXPECT_EQ(atlas.GetImageHeight(), 8) << c.name;
        for (size_t i = 0; i < rects.size(); ++i)
            ExpectRect(rects[i], c.expected[i], c.name);
    }
}
