#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/device/InstancingLayout.h"
#include "graphics/device/InstancingValueWriters.h"

namespace
{
// Every float width over counts around the writers' four-value steps, from a
// source of distinct values or one repeated value, into slots wider than the
// value: each value lands whole in its slot and the gaps keep their bytes.
TEST(InstancingValueWriters, FloatValuesLandInTheirSlotsOnly)
{
    constexpr uint8_t kUntouched = 0xCD;
    constexpr uint32_t kGapBytes = 12;
    for (uint32_t components : {1u, 2u, 3u, 4u, 6u, 8u, 12u, 16u, 32u})
    {
        const InstancedValueWriter writer = FindInstancedValueWriter(kInstancedFloat, components);
        ASSERT_NE(writer, nullptr) << components;
        const uint32_t valueBytes = components * 4;
        const uint32_t slot = valueBytes + kGapBytes;
        for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 8u, 11u})
        {
            for (uint32_t sourceStride : {components, 0u})
            {
                std::vector<float> source(size_t(components) * (count + 1));
                for (size_t i = 0; i < source.size(); ++i)
                    source[i] = float(i) + 0.5f;
                std::vector<uint8_t> destination(size_t(slot) * count + kGapBytes, kUntouched);
                writer(destination.data(), slot, source.data(), sourceStride, count);
                for (uint32_t k = 0; k < count; ++k)
                {
                    const uint8_t* value = destination.data() + size_t(k) * slot;
                    EXPECT_EQ(std::memcmp(value, source.data() + size_t(k) * sourceStride, valueBytes), 0)
                        << components << " floats, " << count << " values, stride " << sourceStride << ", value " << k;
                    for (uint32_t b = valueBytes; b < slot; ++b)
                        ASSERT_EQ(value[b], kUntouched) << components << " floats, " << count << " values, gap of value " << k;
                }
                for (size_t b = size_t(slot) * count; b < destination.size(); ++b)
                    ASSERT_EQ(destination[b], kUntouched) << components << " floats, " << count << " values, past the end";
            }
        }
    }
    // Widths the buffers cannot carry have no writer.
    EXPECT_EQ(FindInstancedValueWriter(kInstancedFloat, 5), nullptr);
    EXPECT_EQ(FindInstancedValueWriter(kInstancedInt, 8), nullptr);
}
}  // namespace
