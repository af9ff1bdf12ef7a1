#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/shaders/ValueStreamPlan.h"

namespace
{
struct Copy
{
    uint32_t to;
    uint32_t from;
    uint32_t size;
};

struct PlanCase
{
    const char* name;
    uint32_t streamSize;
    std::vector<Copy> copies;
};

// A replayed plan is its stream with each copy taken again from the current source.
TEST(ValueStreamPlanTest, ReplayWritesTheKeptBytesAndEveryCopyAnew)
{
    const PlanCase cases[] = {
        {"records with headers", 48, {{4, 0, 16}, {24, 16, 4}, {32, 20, 16}}},
        {"a copy at the start has no word before it", 36, {{0, 0, 16}, {20, 16, 16}}},
        {"adjacent copies", 40, {{4, 0, 16}, {20, 16, 16}}},
        {"a copy of another size between", 48, {{4, 0, 16}, {20, 16, 8}, {28, 24, 4}}},
        {"a matrix and trailing words", 92, {{4, 0, 64}, {72, 64, 4}}},
        {"no copies", 16, {}},
    };
    std::vector<uint8_t> source(128);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    for (const PlanCase& test : cases)
    {
        std::vector<uint8_t> written(test.streamSize);
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = uint8_t(0xA0 + i);
        ValueStreamPlanSources sources;
        sources.base[kPlanSourceOwn] = source.data();
        sources.size[kPlanSourceOwn] = source.size();
        ValueStreamPlan plan;
        for (const Copy& copy : test.copies)
        {
            std::memcpy(written.data() + copy.to, source.data() + copy.from, copy.size);
            plan.NoteCopy(sources, source.data() + copy.from, copy.size, copy.to);
        }
        // Bytes from elsewhere are kept as written.
        plan.NoteCopy(sources, written.data(), 4, 0);
        plan.Finish(written.data(), written.size());

        for (uint8_t& byte : source)
            byte ^= 0x5A;
        std::vector<uint8_t> expected = written;
        for (const Copy& copy : test.copies)
            std::memcpy(expected.data() + copy.to, source.data() + copy.from, copy.size);
        dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
        stream.push_back(0xEE);
        plan.Replay(sources, stream);
        ASSERT_EQ(stream.size(), expected.size() + 1) << test.name;
        EXPECT_EQ(stream[0], 0xEE) << test.name << ": bytes before the replay";
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 1, stream.end()), expected) << test.name;
        for (uint8_t& byte : source)
            byte ^= 0x5A;
    }
}
}  // namespace
