#include "core/utilities/SpookyHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace
{
// The published self-test message: byte i is i + 128.
std::vector<uint8_t> PublishedMessage(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i + 128);
    return bytes;
}

struct Hash
{
    uint64_t h1, h2;
    bool operator==(const Hash&) const = default;
};

Hash Spooky(const void* data, size_t length, uint64_t seed1 = 0, uint64_t seed2 = 0)
{
    SpookyHash128(data, length, seed1, seed2);
    return {seed1, seed2};
}
} // namespace

TEST(SpookyHash, MatchesPublishedValuesOfShortMessages)
{
    // Low 32 bits of the hash with seed 0 for the published message of each
    // length, from the algorithm's own self-test table.
    const uint32_t expected[] = {0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf, 0x8223b279, 0x5bcb315e};
    const std::vector<uint8_t> message = PublishedMessage(sizeof(expected) / sizeof(expected[0]));
    for (size_t length = 0; length < sizeof(expected) / sizeof(expected[0]); ++length)
        EXPECT_EQ(static_cast<uint32_t>(Spooky(message.data(), length).h1), expected[length]) << "length " << length;
}

TEST(SpookyHash, ShortPathIsTakenBelow192Bytes)
{
    const std::vector<uint8_t> message = PublishedMessage(300);
    for (size_t length : {0u, 15u, 16u, 31u, 32u, 191u})
    {
        uint64_t a = 3, b = 5;
        SpookyHashShort(message.data(), length, a, b);
        EXPECT_EQ(Spooky(message.data(), length, 3, 5), (Hash{a, b})) << "length " << length;
    }
    uint64_t a = 0, b = 0;
    SpookyHashShort(message.data(), 192, a, b);
    EXPECT_NE(Spooky(message.data(), 192), (Hash{a, b}));
}

TEST(SpookyHash, EveryLengthAndEveryByteCounts)
{
    // Lengths around both paths' block edges, including zero padding: each
    // must give a distinct hash, and flipping any byte must change it.
    const std::vector<uint8_t> message = PublishedMessage(400);
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (size_t length = 0; length <= 400; ++length)
    {
        const Hash h = Spooky(message.data(), length);
        EXPECT_TRUE(seen.insert({h.h1, h.h2}).second) << "length " << length;
    }
    for (size_t length : {12u, 191u, 192u, 287u, 288u, 300u})
    {
        std::vector<uint8_t> copy(message.begin(), message.begin() + length);
        const Hash original = Spooky(copy.data(), length);
        for (size_t i = 0; i < length; ++i)
        {
            copy[i] ^= 1;
            EXPECT_NE(Spooky(copy.data(), length), original) << "length " << length << " byte " << i;
            copy[i] ^= 1;
        }
    }
}

TEST(SpookyHash, SeedsAndAlignmentBehave)
{
    const std::vector<uint8_t> message = PublishedMessage(300);
    for (size_t length : {7u, 100u, 250u})
    {
        EXPECT_NE(Spooky(message.data(), length, 0, 0), Spooky(message.data(), length, 1, 0));
        EXPECT_NE(Spooky(message.data(), length, 0, 0), Spooky(message.data(), length, 0, 1));

        std::vector<uint8_t> shifted(length + 3);
        std::memcpy(shifted.data() + 3, message.data(), length);
        EXPECT_EQ(Spooky(shifted.data() + 3, length), Spooky(message.data(), length));
    }
}

TEST(SpookyHash, ChainingTakesThePreviousResultAsSeeds)
{
    uint64_t whole1 = 0, whole2 = 0;
    SpookyHash128("ab", 2, whole1, whole2);

    uint64_t chained1 = 0, chained2 = 0;
    SpookyHash128("a", 1, chained1, chained2);
    const Hash afterA{chained1, chained2};
    SpookyHash128("b", 1, chained1, chained2);

    EXPECT_NE((Hash{whole1, whole2}), (Hash{chained1, chained2}));
    EXPECT_EQ((Hash{chained1, chained2}), Spooky("b", 1, afterA.h1, afterA.h2));
}
