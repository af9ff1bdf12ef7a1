/*
 * Exercises the bit storage of a keyword state through its public calls: resizing, filling,
 * copying, combining, scoring and walking the set bits. A helper sizes a state first and enables
 * bits second, and most tests then compare the ascending list of set bits, so a lost bit or a
 * stray one past the count shows up directly. The counts are chosen around 64, the bits in a word,
 * and 128, the largest count kept inside the object.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/tests/LocalKeywordBits.h"

namespace
{
    LocalKeywordState StateWith(uint64_t bitCount, std::initializer_list<uint16_t> bits, MemLabelId label = MemLabelId::Shader)
    {
        LocalKeywordState state(label);
        state.Resize(bitCount);
        for (uint16_t bit : bits)
            state.Enable(bit);
        return state;
    }
}

TEST(LocalKeywordState, StorageMovesBetweenInPlaceAndHeapWithTheBitsKept)
{
    // 128 bits fill two 64-bit words exactly. Bits 99 and 100 sit on either side of the later cut
    // to 100 bits, where 99 is the last one kept.
    LocalKeywordState state = StateWith(128, { 0, 64, 99, 100, 127 });
    const uint64_t* inPlace = state.GetWords();
    EXPECT_EQ(state.GetWordCount(), 2u);

    state.Resize(129);
    EXPECT_EQ(state.GetWordCount(), 3u);
    EXPECT_NE(state.GetWords(), inPlace);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 64, 99, 100, 127 }));
    // Bit 128 is alone in the third word; the shrink to 100 has to drop it together with 100 and
    // 127.
    state.Enable(128);

    state.Resize(100);
    EXPECT_EQ(state.GetWords(), inPlace);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 64, 99 }));

    // Dropped bits do not come back when growing again, in place or on the heap.
    state.Resize(128);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 64, 99 }));
    state.Resize(1000);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 64, 99 }));
    // Gives the shrink from 1000 bits (16 words) to 640 (10 words) a bit to drop.
    state.Enable(999);
    state.Resize(640);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 64, 99 }));
    // Bits 64 and 99 live in the second word, which has to read as zero once it is in use again.
    state.Resize(64);
    state.Resize(128);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0 }));
}

TEST(LocalKeywordState, ResetAndSetAllRespectTheBitCount)
{
    LocalKeywordState state = StateWith(300, { 5, 299 });
    state.Reset();
    EXPECT_EQ(state.GetBitCount(), 0u);
    EXPECT_EQ(state.PopCount(), 0u);

    // 1, 70 and 200 end inside a word. At 70, SetAll may fill only 6 bits of the second word;
    // filling it whole would count 128.
    for (uint64_t count : { 1u, 64u, 70u, 128u, 200u })
    {
        state.Resize(count);
        state.SetAll();
        EXPECT_EQ(state.PopCount(), count) << count;
        state.ClearAll();
        EXPECT_EQ(state.PopCount(), 0u) << count;
    }
}

TEST(LocalKeywordState, CopiesAndMovesCarryBitsSpaceAndLabel)
{
    LocalKeywordSpace space(MemLabelId::Shader);
    for (const char* name : { "A", "B", "C" })
        space.FindOrAddKeyword(name, false);

    for (uint64_t count : { 3u, 200u })
    {
        // The count is the space's three keywords plus the extra bits: 3 + 0 = 3 stays in place, 3
        // + 197 = 200 goes to the heap.
        LocalKeywordState source(space, count - 3, MemLabelId::Material);
        source.Enable(2);
        source.Enable(static_cast<uint16_t>(count - 1));

        const LocalKeywordState copy(source);
        EXPECT_TRUE(copy == source);
        EXPECT_EQ(copy.GetSpace(), &space);
        EXPECT_EQ(copy.GetMemoryLabel(), MemLabelId::Material);
        EXPECT_EQ(LocalKeywordState(source, MemLabelId::Shader).GetMemoryLabel(), MemLabelId::Shader);

        // Starts with another count, bit and label, so the assignment has to replace all of them.
        LocalKeywordState assigned = StateWith(500, { 7 }, MemLabelId::Shader);
        assigned = source;
        EXPECT_TRUE(assigned == source);
        EXPECT_EQ(assigned.GetMemoryLabel(), MemLabelId::Material);

        LocalKeywordState moved(std::move(assigned));
        EXPECT_TRUE(moved == source);
        EXPECT_EQ(assigned.GetBitCount(), 0u);
        EXPECT_EQ(assigned.GetSpace(), nullptr);

        LocalKeywordState target = StateWith(300, { 1 });
        target = std::move(moved);
        EXPECT_TRUE(target == source);
        EXPECT_EQ(moved.GetBitCount(), 0u);

        // Copies own their words.
        source.Set(2, false);
        EXPECT_TRUE(copy.IsEnabled(2));
        EXPECT_TRUE(target.IsEnabled(2));
    }
}

TEST(LocalKeywordState, EqualityNeedsEqualCountsAndBits)
{
    EXPECT_TRUE(StateWith(10, { 1 }) == StateWith(10, { 1 }));
    // Both fit in one word and hold the same word value; the count alone tells them apart.
    EXPECT_TRUE(StateWith(10, { 1 }).NotEquals(StateWith(11, { 1 })));
    EXPECT_TRUE(StateWith(10, { 1 }).NotEquals(StateWith(10, { 2 })));
    EXPECT_TRUE(StateWith(0, {}) == LocalKeywordState());
    EXPECT_TRUE(StateWith(300, { 299 }).NotEquals(StateWith(300, { 298 })));
}

TEST(LocalKeywordState, AndOrCombineWordsAndKeepTheTailClear)
{
    LocalKeywordState state = StateWith(70, { 1, 2, 65 });
    state.And(StateWith(70, { 2, 65, 69 }));
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 2, 65 }));

    // Bit 70 shares a word with bit 69, the last valid one, so combining whole words would let it
    // in unless the tail is masked.
    state.Or(StateWith(200, { 3, 69, 70, 150 }));
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 2, 3, 65, 69 }));
    EXPECT_EQ(state.PopCount(), 4u);

    // A shorter other counts as clear beyond its own words.
    state.And(StateWith(10, { 2, 3 }));
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 2, 3 }));
    state.Or(StateWith(10, { 9 }));
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 2, 3, 9 }));
}

TEST(LocalKeywordState, MatchScorePenalisesKeywordsTheWantedStateLacks)
{
    // A candidate bit found here adds 1 and one lacking here costs 16, so { 0, 2 } gives 1 - 16 =
    // -15. Wanted bits the candidate lacks cost nothing.
    const LocalKeywordState wanted = StateWith(8, { 0, 1 }); // A, B
    const struct
    {
        std::initializer_list<uint16_t> candidate;
        int32_t score;
    } cases[] = {
        { { 0 }, 1 },
        { { 0, 1 }, 2 },
        { { 0, 2 }, -15 },
        { {}, 0 },
        { { 2, 3 }, -32 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wanted.MatchScore(StateWith(8, c.candidate)), c.score);

    // A wanted state with no bits of its own scores 0, not the -16 that one extra keyword would
    // otherwise cost.
    EXPECT_EQ(LocalKeywordState().MatchScore(StateWith(8, { 1 })), 0);
    EXPECT_EQ(StateWith(200, { 150 }).MatchScore(StateWith(200, { 150, 199 })), 1 - 16);
}

TEST(LocalKeywordState, BitIteratorEndsWithTheInvalidIndex)
{
    // 63 and 64 lie on both sides of a word boundary, and no bit from 128 to 191 is set, so the
    // walk has to pass over an empty word.
    const LocalKeywordState state = StateWith(300, { 0, 63, 64, 255, 299 });
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 63, 64, 255, 299 }));
    EXPECT_TRUE(SetBits(LocalKeywordState()).empty());
}
