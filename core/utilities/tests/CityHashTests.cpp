/*
 * Pins the 64-bit string hash to fixed reference values and checks what callers rely on: each
 * input byte counts, alignment does not matter, and the seed changes the result. Two deterministic
 * generators supply the larger inputs, so a failure repeats with the same bytes. The reference
 * table fixes the exact output, while the other tests only compare hashes with each other. The
 * tests share no state.
 */
#include "core/utilities/CityHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
// The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats: index 0
// gives 1, index 1 gives 8, and index 37 gives 260, stored as 4.
std::vector<uint8_t> Bytes(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}


// A fixed pseudo-random message, so every 8-byte load of every path differs.
std::vector<uint8_t> ReferenceMessage(size_t length)
{
    std::vector<uint8_t> bytes(length);
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (size_t i = 0; i < length; ++i)
    {
        // The state wraps modulo 2^64. The top byte is taken because the low bits of such a
        // generator repeat after short periods.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes[i] = static_cast<uint8_t>(state >> 56);
    }
    return bytes;
}

struct ReferenceVector
{
    size_t length;
    uint64_t hash;
    uint64_t seeded; // CityHash64WithSeed(..., 0x0123456789abcdef)
};
} // namespace

TEST(CityHash, MatchesTheReferenceAtEveryPathEdge)
{
    // Computed with the reference CityHash 1.1 code (as shipped in Debian's
    // Abseil), at the edges where the algorithm changes paths: 0-16, 17-32,
    // 33-64, then 64-byte chunks.
    const ReferenceVector vectors[] = {
        {0, 0x9ae16a3b2f90404fULL, 0x9f48347ecc763bbaULL},
        {1, 0xe5c0b9f4d1542164ULL, 0xb5b7f2caa8ee291eULL},
        {4, 0xfd9674e856c85247ULL, 0xf6f7eecd8da70bc0ULL},
        {8, 0xded8f130eaf6d437ULL, 0xe03fefb8ac053d8aULL},
        {15, 0x2a86d57729e56dacULL, 0x04e5fc34310361ddULL},
        {16, 0x5d6edfc5624dda2dULL, 0x78e246c5449d117eULL},
        {17, 0x6fe1d695518a3f84ULL, 0x93b368f20ff4118cULL},
        {31, 0x10c4407d43d3abe2ULL, 0xe90834ecbeefb103ULL},
        {32, 0x81b0a1fbe10070c4ULL, 0x1d0ebe3e3892dac2ULL},
        {33, 0xd16c75da26a5d673ULL, 0x8c3ded9147db8ab7ULL},
        {48, 0x7e6473fcd9003fffULL, 0x350f3121f83dd237ULL},
        {63, 0x3183db8e8e292a0dULL, 0x8e1b511eb0cba09bULL},
        {64, 0x5fb78d579868ea79ULL, 0xfbb72cd5e1269a93ULL},
        {65, 0x49536b58c3e09cb6ULL, 0xf2faa789d2faff3dULL},
        {95, 0xba1d01d833f7d9e0ULL, 0xb5dcf13a63f1eb8fULL},
        {96, 0x7bf1348aba4a7b94ULL, 0xab1fa9f79f85d2e4ULL},
        {127, 0x2e91b05b8d0d38f3ULL, 0xc326c22bda33ff92ULL},
        {128, 0x7be2dc6126bf77e3ULL, 0xcd014075ab052b72ULL},
        {191, 0xa6718edcf0b4f3bbULL, 0x7e21fce6872e8321ULL},
        {192, 0x54c788c147a3bfe4ULL, 0xc3176e65b4b4b073ULL},
        {193, 0x4e5403c9aac93b33ULL, 0x1529c294bf03e1ceULL},
        {287, 0xa16cbd8e89f1682aULL, 0xd8ad3122c93db220ULL},
        {288, 0x9c60d204fa876349ULL, 0xafb58756036603fdULL},
        {1024, 0x032f8fcaf1c4d5daULL, 0x64bc6b404418d53fULL},
        {4099, 0x8d22acb173876c4fULL, 0xcb0069e8ba4023afULL},
    };
    // One message of the largest length serves all rows, because each row hashes a prefix of it.
    // Changing a constant of the generator would invalidate the whole table.
    const std::vector<uint8_t> message = ReferenceMessage(4099);
    for (const ReferenceVector& v : vectors)
    {
        EXPECT_EQ(CityHash64(message.data(), v.length), v.hash) << "length " << v.length;
        EXPECT_EQ(CityHash64WithSeed(message.data(), v.length, 0x0123456789abcdefULL), v.seeded) << "length " << v.length;
    }
}

TEST(CityHash, EveryPathSeesEveryByte)
{
    // Lengths on both sides of each path edge (16, 32, 64) and several
    // 64-byte chunks: all distinct, and every byte of each length matters.
    const std::vector<uint8_t> data = Bytes(300);
    // insert gives false in second when the hash is already present, so a length that collides
    // with a shorter prefix fails. Length 0 takes part, which makes 301 values.
    std::set<uint64_t> seen;
    for (size_t length = 0; length <= 300; ++length)
        EXPECT_TRUE(seen.insert(CityHash64(data.data(), length)).second) << "length " << length;

    for (size_t length : {1u, 3u, 4u, 8u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 300u})
    {
        std::vector<uint8_t> copy(data.begin(), data.begin() + length);
        const uint64_t original = CityHash64(copy.data(), length);
        for (size_t i = 0; i < length; ++i)
        {
            // The second XOR below restores the byte, so each round differs from the original in
            // exactly one bit.
            copy[i] ^= 0x10;
            EXPECT_NE(CityHash64(copy.data(), length), original) << "length " << length << " byte " << i;
            copy[i] ^= 0x10;
        }
    }
}

TEST(CityHash, UnalignedInputHashesTheSame)
{
    const std::vector<uint8_t> data = Bytes(200);
    for (size_t length : {5u, 16u, 31u, 60u, 200u})
    {
        // The extra byte leaves room to start at offset 1, which makes the address odd when the
        // vector's storage itself is aligned.
        std::vector<uint8_t> shifted(length + 1);
        std::memcpy(shifted.data() + 1, data.data(), length);
        EXPECT_EQ(CityHash64(shifted.data() + 1, length), CityHash64(data.data(), length));
    }
}

TEST(CityHash, SeededFormChainsStringKeys)
{
    const std::string names[] = {"Engine", "Transform", "CoreModule"};
    uint64_t key = CityHash64(names[0].data(), names[0].size());
    // The previous hash becomes the seed of the next name, so the final key depends on all three
    // names and their order.
    key = CityHash64WithSeed(names[1].data(), names[1].size(), key);
    key = CityHash64WithSeed(names[2].data(), names[2].size(), key);

    uint64_t swapped = CityHash64(names[0].data(), names[0].size());
    swapped = CityHash64WithSeed(names[2].data(), names[2].size(), swapped);
    swapped = CityHash64WithSeed(names[1].data(), names[1].size(), swapped);

    EXPECT_NE(key, swapped);
    EXPECT_NE(CityHash64WithSeed("x", 1, 1), CityHash64WithSeed("x", 1, 2));
    // A seed of 0 is not the same as no seed, so the two forms can't be mixed for one key.
    EXPECT_NE(CityHash64WithSeed("x", 1, 0), CityHash64("x", 1));
}
