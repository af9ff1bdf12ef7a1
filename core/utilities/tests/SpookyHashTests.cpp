/*
 * Pins the 128-bit hash to known results and then checks the properties callers depend on: the
 * switch between the short and long paths, sensitivity to length, content and seeds, independence
 * from alignment, and chaining. The tests go through a small wrapper that turns the in-out seed
 * arguments into a returned pair, so results can be compared directly. Most inputs are prefixes of
 * one generated message, which means that two lengths differ only in the bytes at the end.
 */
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
    // The cast wraps at 256, so byte 127 is 255, byte 128 is 0 and the pattern repeats every 256
    // bytes.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i + 128);
    return bytes;
}

struct Hash
{
    uint64_t h1, h2;
    // Both halves must match for equality, and the test macros compare whole hashes through this
    // operator.
    bool operator==(const Hash&) const = default;
};

// SpookyHash128 reads its seeds from the last two arguments and writes the two result halves over
// them. Taking the seeds by value keeps the caller's values intact and lets the same two variables
// become the result.
Hash Spooky(const void* data, size_t length, uint64_t seed1 = 0, uint64_t seed2 = 0)
{
    SpookyHash128(data, length, seed1, seed2);
    return {seed1, seed2};
}
} // namespace

TEST(SpookyHash, MatchesTheReferenceAtEveryPathEdge)
{
    // Computed with the published SpookyV2 reference code for the published
    // self-test message; the low 32 bits of the unseeded column are that
    // code's own self-test table. The 64-bit form is the first half. Lengths
    // sit at the edges of the short path's 16- and 32-byte steps, the switch
    // to the long path at 192 and its 96-byte blocks.
    struct ReferenceVector
    {
        size_t length;
        Hash unseeded;
        Hash seeded; // seeds 0x0123456789abcdef, 0xfedcba9876543210
    };
    // Each block edge has a neighbour: 191 is the last short length, 192 is exactly two 96-byte
    // blocks, 287 is two blocks plus 95 bytes and 288 is three blocks. The last entry, 4099, is 42
    // blocks plus 67 bytes.
    const ReferenceVector vectors[] = {
        {0, {0x232706fc6bf50919ULL, 0x8b72ee65b4e851c7ULL}, {0x9650bc819f542799ULL, 0xf0d126948b81e07fULL}},
        {1, {0xa3bf77d970de1d26ULL, 0x7585c07813503b1bULL}, {0xb45a80576a12350bULL, 0x08ffe1ddf4e93d1bULL}},
        {4, {0x4dae92af8223b279ULL, 0x53535d4244ba2f65ULL}, {0x950132d80447a96aULL, 0xebdda4cedebcd297ULL}},
        {8, {0x65314472ee193982ULL, 0xef2a350432174b2aULL}, {0x4bde9c95812d61d3ULL, 0x2a3ae358e60999f1ULL}},
        {15, {0x68e09c3383ec01f9ULL, 0x03fc84b7e6beb112ULL}, {0x21cd5dcc81b6ecc8ULL, 0xaef4984fa0c205daULL}},
        {16, {0x8d4789b8f274736cULL, 0x571fc8b06e34f05dULL}, {0x493fa3bf667514eaULL, 0x476de1359b21b7bdULL}},
        {17, {0x2f996eab7e9ac0dfULL, 0x042a69a8d40a7ea8ULL}, {0xbf8fa18eef1ae3adULL, 0x46e995d3b61e99beULL}},
        {31, {0xf99c41b7027bca7cULL, 0xb7f22776b43a1e77ULL}, {0x0c387ba4037418d6ULL, 0x1064f9a7d13b448aULL}},
        {32, {0x8382f14fe5cfc8b6ULL, 0x97bee62a5b8d415eULL}, {0xa4e3317139986223ULL, 0x382fcd7743162cffULL}},
        {33, {0x423ca0e2ce01d9d7ULL, 0x5791311efe0e909dULL}, {0x4d1304b2bb9b8515ULL, 0x08124ef3a3925056ULL}},
        {48, {0x39abf3dd390e5fdcULL, 0xce330b467c0b8637ULL}, {0x67d016a185a87203ULL, 0x2cefa26138d705a5ULL}},
        {63, {0x80b5f47809c1afb4ULL, 0xef2b6c7857aee941ULL}, {0x2aefa3dc0a57ffe4ULL, 0x92656239821d4aa0ULL}},
        {64, {0xa9833e20069c8bb7ULL, 0x0379095cc5f072b5ULL}, {0xe745dc02b6e204bbULL, 0x7d2e8e7c9f2e1343ULL}},
        {65, {0x9ddf04f36f9d4e1eULL, 0xaca61e889012708bULL}, {0x43265df7257d601eULL, 0x764ff592a57ca08eULL}},
        {95, {0x792b56723abae1cbULL, 0xb490b0d4269e5fd1ULL}, {0xc74bfa17c83e0b8eULL, 0x446ba5f9404db489ULL}},
        {96, {0x37d30c651499b81aULL, 0x045532f32c53d362ULL}, {0xbe42ef3503c388fbULL, 0x3d80eec18328812eULL}},
        {127, {0x56f4b50e82356bf2ULL, 0xb274e770db3bfa59ULL}, {0x446877df51eec920ULL, 0x4bb735d3cd88058dULL}},
        {128, {0xfd8efb8c94e948ecULL, 0x93e58c639cb32314ULL}, {0x6516bc807b899a53ULL, 0xebd5f115e2c59eb5ULL}},
        {191, {0x57067b56e13d9e19ULL, 0x2f4af0dc8be304d6ULL}, {0x00048f3f2814b6bcULL, 0x714bbb0e1a7162dcULL}},
        {192, {0x246ed6ee77e012bdULL, 0xd3aeed226839e477ULL}, {0x1d58c9181e4d0353ULL, 0xf9be7682ec7143c3ULL}},
        {193, {0x2cc90c582d05114cULL, 0x8d535d63e790b65cULL}, {0x47074611f337eba5ULL, 0x9860594e96999119ULL}},
        {287, {0xae8b1714c22c642dULL, 0x40c6aadcaa589c12ULL}, {0x2634f29f42912ac4ULL, 0xa88d5b7b335e3eb6ULL}},
        {288, {0x4371099947880140ULL, 0x34556b92bc6745a9ULL}, {0x2021e1b9c220e493ULL, 0xeebca5e8eb845679ULL}},
        {1024, {0x8ec4ca366be8dc8eULL, 0xe75d35313fff74e0ULL}, {0xf715fdae7a8dfd1dULL, 0x4c3a68e6aa232a3eULL}},
        {4099, {0x37cc4f9f19781baeULL, 0xf754f8a0d3635ef4ULL}, {0x6eb7e522f91edd97ULL, 0x3c9249490e991c94ULL}},
    };
    // As long as the largest length in the table; shorter entries hash a prefix of it, so a longer
    // entry needs a longer message here.
    const std::vector<uint8_t> message = PublishedMessage(4099);
    for (const ReferenceVector& v : vectors)
    {
        EXPECT_EQ(Spooky(message.data(), v.length), v.unseeded) << "length " << v.length;
        EXPECT_EQ(Spooky(message.data(), v.length, 0x0123456789abcdefULL, 0xfedcba9876543210ULL), v.seeded)
            << "length " << v.length;
    }
}

TEST(SpookyHash, ShortPathIsTakenBelow192Bytes)
{
    const std::vector<uint8_t> message = PublishedMessage(300);
    for (size_t length : {0u, 15u, 16u, 31u, 32u, 191u})
    {
        // Set again on each pass, since the call replaces the seeds with the result. The values 3
        // and 5 differ, so swapped seeds would show up as well.
        uint64_t a = 3, b = 5;
        SpookyHashShort(message.data(), length, a, b);
        EXPECT_EQ(Spooky(message.data(), length, 3, 5), (Hash{a, b})) << "length " << length;
    }
    uint64_t a = 0, b = 0;
    // The short function still accepts 192 bytes when called directly, but its result must differ
    // from the public one. Together with the match at 191, this fixes the switch at exactly 192.
    SpookyHashShort(message.data(), 192, a, b);
    EXPECT_NE(Spooky(message.data(), 192), (Hash{a, b}));
}

TEST(SpookyHash, EveryLengthAndEveryByteCounts)
{
    // Lengths around both paths' block edges, including zero padding: each
    // must give a distinct hash, and flipping any byte must change it.
    const std::vector<uint8_t> message = PublishedMessage(400);
    // Holds the hash of each of the 401 prefixes; insert reports false when a pair is already
    // there, which means two lengths collided. Byte 128 of the message is 0, so lengths 128 and
    // 129 differ only by a trailing zero, and a hash that padded with zeros and ignored the length
    // would fail there.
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
            // Flips the lowest bit of one byte; the second flip below restores it, so each
            // comparison differs from the original in a single byte.
            copy[i] ^= 1;
            EXPECT_NE(Spooky(copy.data(), length), original) << "length " << length << " byte " << i;
            copy[i] ^= 1;
        }
    }
}

TEST(SpookyHash, SeedsAndAlignmentBehave)
{
    const std::vector<uint8_t> message = PublishedMessage(300);
    // One length below 16 bytes, one that needs the short path's larger steps and one on the long
    // path, so seeds and alignment are tried on both paths.
    for (size_t length : {7u, 100u, 250u})
    {
        EXPECT_NE(Spooky(message.data(), length, 0, 0), Spooky(message.data(), length, 1, 0));
        EXPECT_NE(Spooky(message.data(), length, 0, 0), Spooky(message.data(), length, 0, 1));

        // Starting three bytes into the allocation takes the data off a word boundary, and the
        // same bytes must still give the same hash.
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
    // Saved before the next call overwrites the pair, so that the second step can be repeated from
    // the same seeds.
    const Hash afterA{chained1, chained2};
    SpookyHash128("b", 1, chained1, chained2);

    // Hashing in pieces is not the same as hashing the joined bytes: "a" then "b" must be split
    // the same way each time to reproduce a result.
    EXPECT_NE((Hash{whole1, whole2}), (Hash{chained1, chained2}));
    EXPECT_EQ((Hash{chained1, chained2}), Spooky("b", 1, afterA.h1, afterA.h2));
}
