/*
 * Exercises a resizable bit set, stored as 64-bit words, that holds which keywords are enabled.
 * Resizing must leave no stray bits in the last word, since equality and iteration work on whole
 * words. The tests shrink and regrow sets, then compare them with fresh ones or list their bits
 * through the iterator. A set made from a keyword space starts at that space's size; one made
 * without a space starts empty and must be grown before a bit is enabled.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderKeywordSpace.h"

namespace
{
    // Runs the iterator until it gives a negative index. It takes a word count and no bit count,
    // so bits left beyond the set's end would show up in the result.
    std::vector<int64_t> SetBits(const uint64_t* words, uint64_t wordCount)
    {
        std::vector<int64_t> bits;
        ShaderKeywordSet::BitIterator it(words, wordCount);
        for (int64_t i = it.Next(); i >= 0; i = it.Next())
            bits.push_back(i);
        return bits;
    }
}

TEST(ShaderKeywordSet, ResizeKeepsWordCountAtTheCeilingOfBitsOver64)
{
    ShaderKeywordSet set(nullptr, MemLabelId::Shader);
    EXPECT_EQ(set.GetBitCount(), 0u);
    EXPECT_EQ(set.GetWordCount(), 0u);

    set.Resize(65);
    // 65 bits need (65 + 63) / 64 = 2 words.
    EXPECT_EQ(set.GetWordCount(), 2u);
    // Bits 63 and 64 lie on either side of the word boundary, so shrinking to 64 must keep the
    // first and drop the second.
    set.Enable(63);
    set.Enable(64);
    set.Resize(64);
    EXPECT_EQ(set.GetWordCount(), 1u);
    EXPECT_TRUE(set.IsEnabled(63));

    // Growing again brings the dropped word back clear.
    set.Resize(128);
    EXPECT_EQ(set.GetWordCount(), 2u);
    EXPECT_FALSE(set.IsEnabled(64));
    EXPECT_TRUE(set.IsEnabled(63));
}

TEST(ShaderKeywordSet, ShrinkingInsideTheLastWordClearsTheBitsPastTheNewCount)
{
    // 128 to 70 keeps both words but just 6 bits of the second; 200 to 129 goes from four words to
    // three, with one bit left in the last.
    const struct
    {
        uint64_t from;
        uint64_t to;
    } cases[] = { { 128, 70 }, { 64, 1 }, { 200, 129 } };
    for (const auto& c : cases)
    {
        ShaderKeywordSet shrunk(nullptr, MemLabelId::Shader);
        shrunk.Resize(c.from);
        for (uint64_t i = 0; i < c.from; ++i)
            shrunk.Enable(i);
        shrunk.Resize(c.to);

        ShaderKeywordSet fresh(nullptr, MemLabelId::Shader);
        fresh.Resize(c.to);
        for (uint64_t i = 0; i < c.to; ++i)
            fresh.Enable(i);

        // Leftover high bits would make two sets with the same enabled keywords compare as
        // different.
        EXPECT_TRUE(shrunk == fresh) << c.from << " -> " << c.to;
        const std::vector<int64_t> bits = SetBits(shrunk.GetWords(), shrunk.GetWordCount());
        ASSERT_FALSE(bits.empty());
        EXPECT_EQ(bits.back(), static_cast<int64_t>(c.to) - 1) << c.from << " -> " << c.to;
        // Growing back must not bring the old bits back.
        shrunk.Resize(c.from);
        EXPECT_FALSE(shrunk.IsEnabled(c.to)) << c.from << " -> " << c.to;
    }
}

TEST(ShaderKeywordSet, EnsureBitGrowsToCoverTheIndexAndNeverShrinks)
{
    ShaderKeywordSet set(nullptr, MemLabelId::Shader);
    // Index 10 after 64 and index 200 after 300 are already covered, so the counts stay as they
    // were.
    const struct
    {
        uint64_t index;
        uint64_t bits;
        uint64_t words;
    } steps[] = {
        { 0, 1, 1 }, { 63, 64, 1 }, { 64, 65, 2 }, { 10, 65, 2 }, { 300, 301, 5 }, { 200, 301, 5 },
    };
    for (const auto& step : steps)
    {
        set.EnsureBit(step.index);
        EXPECT_EQ(set.GetBitCount(), step.bits) << step.index;
        EXPECT_EQ(set.GetWordCount(), step.words) << step.index;
        set.Enable(step.index);
    }
    EXPECT_EQ(SetBits(set.GetWords(), set.GetWordCount()), (std::vector<int64_t>{ 0, 10, 63, 64, 200, 300 }));
}

TEST(ShaderKeywordSet, ConstructionSizesToTheSpace)
{
    ShaderKeywordSpace space;
    space.FindOrAddKeyword("_ONE_MORE");
    const ShaderKeywordSet set(&space, MemLabelId::Material);
    // 52 builtin keywords plus the one just added.
    EXPECT_EQ(set.GetBitCount(), 53u);
    EXPECT_EQ(set.GetWordCount(), 1u);
    EXPECT_EQ(set.GetSpace(), &space);
    EXPECT_EQ(set.GetMemoryLabel(), MemLabelId::Material);
}

TEST(ShaderKeywordSet, NotEqualComparesBitCountsAndWords)
{
    ShaderKeywordSet a(nullptr, MemLabelId::Shader);
    ShaderKeywordSet b(nullptr, MemLabelId::Shader);
    a.Resize(10);
    b.Resize(20);
    // Both sets are clear and fit in one word, so the bit count alone tells them apart.
    EXPECT_TRUE(ShaderKeywordSet::NotEqual(a, b));

    b.Resize(10);
    EXPECT_FALSE(ShaderKeywordSet::NotEqual(a, b));
    EXPECT_TRUE(a == b);

    b.Enable(3);
    EXPECT_TRUE(ShaderKeywordSet::NotEqual(a, b));
    // Word 0 with mask 0x8 is bit 3, the one enabled above.
    b.ClearMask(0, 0x8);
    EXPECT_FALSE(ShaderKeywordSet::NotEqual(a, b));
}

TEST(ShaderKeywordSet, CopiesTakeTheSourceLabelAssignmentKeepsItsOwn)
{
    ShaderKeywordSpace space;
    ShaderKeywordSet source(&space, MemLabelId::Material);
    source.Enable(7);
    source.EnsureBit(130);
    source.Enable(130);

    const ShaderKeywordSet copy(source);
    EXPECT_EQ(copy.GetMemoryLabel(), MemLabelId::Material);
    EXPECT_TRUE(copy == source);

    ShaderKeywordSet assigned(nullptr, MemLabelId::Shader);
    assigned = source;
    EXPECT_EQ(assigned.GetMemoryLabel(), MemLabelId::Shader);
    EXPECT_EQ(assigned.GetSpace(), &space);
    // Enabling index 130 needs 131 bits, and assignment takes over that size along with the space.
    EXPECT_EQ(assigned.GetBitCount(), 131u);
    EXPECT_TRUE(assigned == source);

    // The copies own their words.
    source.Disable(7);
    EXPECT_TRUE(copy.IsEnabled(7));
    EXPECT_TRUE(assigned.IsEnabled(7));
}

TEST(ShaderKeywordSet, BitIteratorWalksSetBitsInAscendingOrder)
{
    const uint64_t edges[] = { 0x1, 0x8000000000000000ull };
    // The top bit of word 1 is 64 + 63 = 127.
    EXPECT_EQ(SetBits(edges, 2), (std::vector<int64_t>{ 0, 127 }));
    const uint64_t gaps[] = { 0, 0, 0x5, 0 };
    // Bits 0 and 2 of word 2 give 128 and 130. Empty words before and after are passed over.
    EXPECT_EQ(SetBits(gaps, 4), (std::vector<int64_t>{ 128, 130 }));
    EXPECT_TRUE(SetBits(gaps, 0).empty());

    ShaderKeywordSet::BitIterator done(edges, 2);
    done.Next();
    done.Next();
    // Once finished, the iterator keeps returning -1, so a further call does no harm.
    EXPECT_EQ(done.Next(), -1);
    EXPECT_EQ(done.Next(), -1);
}
