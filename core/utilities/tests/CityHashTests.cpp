#include "core/utilities/CityHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}
} // namespace

TEST(CityHash, EmptyInputIsTheK2Constant)
{
    EXPECT_EQ(CityHash64("", 0), 0x9ae16a3b2f90404fULL);
}

TEST(CityHash, EveryPathSeesEveryByte)
{
    // Lengths on both sides of each path edge (16, 32, 64) and several
    // 64-byte chunks: all distinct, and every byte of each length matters.
    const std::vector<uint8_t> data = Bytes(300);
    std::set<uint64_t> seen;
    for (size_t length = 0; length <= 300; ++length)
        EXPECT_TRUE(seen.insert(CityHash64(data.data(), length)).second) << "length " << length;

    for (size_t length : {1u, 3u, 4u, 8u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 300u})
    {
        std::vector<uint8_t> copy(data.begin(), data.begin() + length);
        const uint64_t original = CityHash64(copy.data(), length);
        for (size_t i = 0; i < length; ++i)
        {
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
        std::vector<uint8_t> shifted(length + 1);
        std::memcpy(shifted.data() + 1, data.data(), length);
        EXPECT_EQ(CityHash64(shifted.data() + 1, length), CityHash64(data.data(), length));
    }
}

TEST(CityHash, SeededFormChainsStringKeys)
{
    const std::string names[] = {"Engine", "Transform", "CoreModule"};
    uint64_t key = CityHash64(names[0].data(), names[0].size());
    key = CityHash64WithSeed(names[1].data(), names[1].size(), key);
    key = CityHash64WithSeed(names[2].data(), names[2].size(), key);

    uint64_t swapped = CityHash64(names[0].data(), names[0].size());
    swapped = CityHash64WithSeed(names[2].data(), names[2].size(), swapped);
    swapped = CityHash64WithSeed(names[1].data(), names[1].size(), swapped);

    EXPECT_NE(key, swapped);
    EXPECT_NE(CityHash64WithSeed("x", 1, 1), CityHash64WithSeed("x", 1, 2));
    EXPECT_NE(CityHash64WithSeed("x", 1, 0), CityHash64("x", 1));
}
