// Vertex input bindings as a compiled variant's reader fills them.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "graphics/shaders/SerializedProgram.h"

namespace
{
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Keeps the order of the channels, so comparisons also check where a pair sits in the list.
Pairs PairsOf(const ParserBindChannels& channels)
{
    Pairs pairs;
    for (const ShaderBindChannel& channel : channels.m_Channels)
        pairs.emplace_back(channel.source, channel.target);
    return pairs;
}

TEST(ParserBindChannelsTest, StartsEmpty)
{
    ParserBindChannels channels;
    EXPECT_TRUE(channels.m_Channels.empty());
    EXPECT_EQ(channels.m_SourceMap, 0);
    EXPECT_EQ(channels.ComputeSourceMap(), 0);
}

TEST(ParserBindChannelsTest, RebindingATargetReplacesItsSourceButTheStoredMapKeepsBoth)
{
    ParserBindChannels channels;
    ASSERT_TRUE(channels.Bind(3, 5));
    ASSERT_TRUE(channels.Bind(0, 13));
    ASSERT_TRUE(channels.Bind(4, 5));
    // Binding target 5 again overwrites the source in its old place, so the pair stays first and
    // is not appended.
    EXPECT_EQ(PairsOf(channels), (Pairs{{4, 5}, {0, 13}}));
    // Bind only adds bits: sources 3, 0 and 4 give 0x8 + 0x1 + 0x10 = 0x19. The computed map looks
    // at the remaining pairs, 4 and 0, and gives 0x11.
    EXPECT_EQ(channels.m_SourceMap, 0x19);
    EXPECT_EQ(channels.ComputeSourceMap(), 0x11);
}

TEST(ParserBindChannelsTest, AnUnboundSourceIsOnlyMarkedInTheStoredMap)
{
    ParserBindChannels channels;
    // Target -1 means no target: the call succeeds and sets bit 7, 0x80, but adds no pair.
    ASSERT_TRUE(channels.Bind(7, -1));
    EXPECT_TRUE(channels.m_Channels.empty());
    EXPECT_EQ(channels.m_SourceMap, 0x80);
    EXPECT_EQ(channels.ComputeSourceMap(), 0);
}

TEST(ParserBindChannelsTest, OnlyTheFirstPairOfATargetIsReplaced)
{
    // Stored data may hold the same target twice.
    ParserBindChannels channels;
    channels.m_Channels.push_back({1, 14});
    channels.m_Channels.push_back({2, 14});
    ASSERT_TRUE(channels.Bind(9, 14));
    EXPECT_EQ(PairsOf(channels), (Pairs{{9, 14}, {2, 14}}));
    // Source 1 was replaced by 9 while the second pair keeps source 2, so bits 9 and 2 are set.
    EXPECT_EQ(channels.ComputeSourceMap(), (1 << 9) | (1 << 2));
}

TEST(ParserBindChannelsTest, ChannelsOutsideTheAttributesOrInputsAreRefusedWithoutAChange)
{
    struct Case
    {
        int32_t source;
        int32_t target;
        bool accepted;
    };
    // Sources 0 to 13 and targets -1 to 28 are accepted, with cases on both sides of each limit.
    // Target -1 does not excuse a bad source, as 40 and -2 show.
    const Case cases[] = {
        {0, 0, true},   {13, 28, true},  {13, -1, true}, {14, 13, false}, {31, 13, false}, {40, -1, false},
        {-1, 13, false}, {-2, -1, false}, {2, 29, false}, {2, -2, false},  {2, 255, false},
    };
    for (const Case& c : cases)
    {
        ParserBindChannels channels;
        // Starts with a pair and its matching bit, so a refused call that cleared or changed
        // either would be noticed.
        channels.m_Channels.push_back({1, 20});
        channels.m_SourceMap = 0x2;
        EXPECT_EQ(channels.Bind(c.source, c.target), c.accepted) << c.source << " -> " << c.target;
        if (!c.accepted)
        {
            EXPECT_EQ(PairsOf(channels), (Pairs{{1, 20}})) << c.source << " -> " << c.target;
            EXPECT_EQ(channels.m_SourceMap, 0x2) << c.source << " -> " << c.target;
        }
    }
}

TEST(ParserBindChannelsTest, StoredPairsWithImpossibleSourcesAddNoBits)
{
    ParserBindChannels channels;
    // Sources -5 and 100 cannot be used as shift counts, so they are skipped and only source 6
    // gives a bit.
    channels.m_Channels.push_back({-5, 14});
    channels.m_Channels.push_back({100, 15});
    channels.m_Channels.push_back({6, 16});
    EXPECT_EQ(channels.ComputeSourceMap(), 1 << 6);
}
} // namespace
