// Index ranges found alone and while copying, against a plain loop: values on
// both sides of the sign bit, lengths around the vector width, odd addresses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/meshes/IndexRange.h"

namespace
{
template<typename T>
void ExpectRangeOf(const std::vector<T>& values, const char* name)
{
    uint32_t lowest = UINT32_MAX;
    uint32_t highest = 0;
    for (T value : values)
        lowest = std::min<uint32_t>(lowest, value), highest = std::max<uint32_t>(highest, value);

    // One byte in, so that no load is aligned.
    std::vector<uint8_t> source(values.size() * sizeof(T) + 1);
    if (!values.empty())
        std::memcpy(source.data() + 1, values.data(), values.size() * sizeof(T));
    const bool sixteenBit = sizeof(T) == 2;
    const uint32_t count = static_cast<uint32_t>(values.size());

    const IndexRange found = FindIndexRange(source.data() + 1, sixteenBit, count);
    EXPECT_EQ(found.lowest, lowest) << name << ", " << count << " indices";
    EXPECT_EQ(found.highest, highest) << name << ", " << count << " indices";

    std::vector<uint8_t> copy(source.size() + 1, 0xAB);
    const IndexRange copied = CopyIndicesFindingRange(copy.data() + 1, source.data() + 1, sixteenBit, count);
    EXPECT_EQ(copied.lowest, lowest) << name;
    EXPECT_EQ(copied.highest, highest) << name;
    EXPECT_EQ(std::memcmp(copy.data() + 1, source.data() + 1, values.size() * sizeof(T)), 0) << name;
    EXPECT_EQ(copy.back(), 0xAB) << name << ": wrote past the end";
}
} // namespace

TEST(IndexRange, MatchesAPlainLoop)
{
    for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1000u})
    {
        std::vector<uint32_t> wide(count);
        std::vector<uint16_t> narrow(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Values around the sign bits of both widths, the extremes placed late.
            wide[i] = 0x7FFFFFF0u + i * 0x01000193u;
            narrow[i] = static_cast<uint16_t>(0x7FF0u + i * 0x0193u);
        }
        if (count > 3)
        {
            wide[count - 2] = UINT32_MAX;
            wide[count - 3] = 0;
            narrow[count - 2] = UINT16_MAX;
            narrow[count - 3] = 0;
        }
        ExpectRangeOf(wide, "32-bit");
        ExpectRangeOf(narrow, "16-bit");
    }
}
