#include <gtest/gtest.h>

#include <algorithm>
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
    uint32_t source = kPlanSourceOwn;
};

struct PlanCase
{
    const char* name;
    uint32_t streamSize;
    std::vector<Copy> copies;
};

// `count` records of `size`-byte values back to back from `at`, taking
// sources in turn from `sources` and values from each source in order.
std::vector<Copy> Records(uint32_t at, uint32_t count, uint32_t size, std::vector<uint32_t> sources = {kPlanSourceOwn})
{
    std::vector<Copy> copies;
    uint32_t next[kPlanSourceCount] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t source = sources[i % sources.size()];
        copies.push_back({at + 4 + i * (size + 4), next[source], size, source});
        next[source] += size;
    }
    return copies;
}

std::vector<Copy> operator+(std::vector<Copy> a, const std::vector<Copy>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct NamedMoves
{
    ValueStreamReplayMoves moves;
    const char* name;
};
const NamedMoves kReplayMoves[] = {
    {ValueStreamReplayMoves::k16, "16-byte moves"}, {ValueStreamReplayMoves::k32, "32-byte moves"}, {ValueStreamReplayMoves::k64, "64-byte moves"}};

// Runs of 2, 3, 6 and 7 vector records, then of scalar records, each run after
// a kept word: records are written four at a time, then one by one.
PlanCase RunsOfEveryRemainder()
{
    PlanCase runs{"runs of every remainder of four", 0, {}};
    uint32_t from = 0;
    for (uint32_t size : {16u, 4u})
    {
        for (uint32_t length : {2u, 3u, 6u, 7u})
        {
            runs.streamSize += 4;
            for (uint32_t i = 0; i < length; ++i, runs.streamSize += size + 4, from = (from + size) % 96)
                runs.copies.push_back({runs.streamSize + 4, from, size, i % 2 == 0 ? kPlanSourceOwn : kPlanSourceGlobal});
        }
    }
    return runs;
}

// A replayed plan is its stream with each copy taken again from the current source.
TEST(ValueStreamPlanTest, ReplayWritesTheKeptBytesAndEveryCopyAnew)
{
    const PlanCase cases[] = {
        {"records with headers", 48, {{4, 0, 16}, {24, 16, 4}, {32, 20, 16}}},
        {"a copy at the start has no word before it", 36, {{0, 0, 16}, {20, 16, 16}}},
        {"adjacent copies", 40, {{4, 0, 16}, {20, 16, 16}}},
        {"a copy of another size between", 48, {{4, 0, 16}, {20, 16, 8}, {28, 24, 4}}},
        {"a matrix and trailing words", 92, {{4, 0, 64}, {72, 64, 4}}},
        {"values of each source", 76, {{4, 0, 16, kPlanSourceGlobal}, {24, 0, 16}, {44, 16, 4, kPlanSourceBuiltins}, {52, 32, 16, kPlanSourceGlobal}}},
        {"no copies", 16, {}},
        {"four vectors", 84, Records(0, 4, 16)},
        {"nine vectors of two sources, then a word", 184, Records(0, 9, 16, {kPlanSourceOwn, kPlanSourceGlobal})},
        {"scalars, vectors and matrices back to back", 4 + 3 * 8 + 5 * 20 + 2 * 68 + 4,
         Records(0, 3, 4, {kPlanSourceGlobal, kPlanSourceOwn}) + Records(24, 5, 16, {kPlanSourceBuiltins, kPlanSourceOwn, kPlanSourceOwn})
             + Records(124, 2, 64)},
        {"two runs of four vectors with a gap", 176, Records(0, 4, 16) + Records(88, 4, 16, {kPlanSourceGlobal})},
        // Kept bytes are copied in overlapping chunks: every size class and its edges.
        {"three kept bytes", 3, {}},
        {"seven kept bytes", 7, {}},
        {"fifteen kept bytes", 15, {}},
        {"thirty-three kept bytes", 33, {}},
        {"kept runs of one, three and seven bytes between values", 51, {{5, 0, 16}, {28, 16, 16}}},
        {"a kept run of forty-eight bytes after a value", 68, {{4, 0, 16}}},
        RunsOfEveryRemainder(),
        // Records are written up to sixteen at a time, scalars and vectors up to
        // thirty-two in groups of four: runs past sixteen and thirty-two.
        {"seventeen scalars of two sources", 4 + 17 * 8 + 4, Records(0, 17, 4, {kPlanSourceOwn, kPlanSourceGlobal})},
        {"thirty-three scalars of two sources", 4 + 33 * 8 + 4, Records(0, 33, 4, {kPlanSourceGlobal, kPlanSourceOwn})},
        {"thirty-three vectors of three sources", 33 * 20 + 8,
         Records(0, 33, 16, {kPlanSourceOwn, kPlanSourceGlobal, kPlanSourceBuiltins})},
        {"seventeen matrices, then sixteen vectors", 17 * 68 + 16 * 20 + 4, Records(0, 17, 64, {kPlanSourceGlobal, kPlanSourceOwn}) + Records(17 * 68, 16, 16)},
    };
    // One buffer per source, with different bytes.
    std::vector<uint8_t> sourceBytes[kPlanSourceCount];
    for (uint32_t s = 0; s < kPlanSourceCount; ++s)
        for (size_t i = 0; i < 1024; ++i)
            sourceBytes[s].push_back(uint8_t(i + i / 256 * 3 + 64 * s));
    for (const PlanCase& test : cases)
    {
        std::vector<uint8_t> written(test.streamSize);
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = uint8_t(0xA0 + i);
        ValueStreamPlanSources sources;
        for (uint32_t s = 0; s < kPlanSourceCount; ++s)
        {
            sources.base[s] = sourceBytes[s].data();
            sources.size[s] = sourceBytes[s].size();
        }
        ValueStreamPlan plan;
        for (const Copy& copy : test.copies)
        {
            const uint8_t* from = sourceBytes[copy.source].data() + copy.from;
            std::memcpy(written.data() + copy.to, from, copy.size);
            plan.NoteCopy(sources, from, copy.size, copy.to);
        }
        // Bytes from elsewhere are kept as written.
        plan.NoteCopy(sources, written.data(), 4, 0);
        plan.Finish(written.data(), written.size());
        // Each kept chunk stores bytes no earlier one did: replays store nothing twice.
        std::vector<bool> stored(test.streamSize, false);
        for (const uint32_t chunk : plan.keptChunks)
        {
            ASSERT_LE(chunk + 32, test.streamSize) << test.name;
            EXPECT_NE(std::find(stored.begin() + chunk, stored.begin() + chunk + 32, false), stored.begin() + chunk + 32)
                << test.name << ": chunk at " << chunk;
            std::fill(stored.begin() + chunk, stored.begin() + chunk + 32, true);
        }

        for (std::vector<uint8_t>& bytes : sourceBytes)
            for (uint8_t& byte : bytes)
                byte ^= 0x5A;
        // Replays with the same buffers, then with the sources' bytes moved elsewhere.
        std::vector<uint8_t> moved[kPlanSourceCount];
        for (uint32_t s = 0; s < kPlanSourceCount; ++s)
            for (uint8_t byte : sourceBytes[s])
                moved[s].push_back(byte ^ 0x33);
        // Every width of moves the processor has writes the same bytes; the
        // widest is selected again afterwards, also after a failed assertion.
        struct WidestMovesAfterwards
        {
            ~WidestMovesAfterwards() { SelectValueStreamReplayMoves(WidestValueStreamReplayMoves()); }
        } widestAfterwards;
        uint32_t widths = 0;
        for (const auto& [moves, movesName] : kReplayMoves)
        {
            if (!SelectValueStreamReplayMoves(moves))
                continue;
            ++widths;
            for (const char* replay : {"in place", "moved"})
            {
                const bool inPlace = replay[0] == 'i';
                ValueStreamPlanSources current = sources;
                for (uint32_t s = 0; s < kPlanSourceCount && !inPlace; ++s)
                    current.base[s] = moved[s].data();
                std::vector<uint8_t> expected = written;
                for (const Copy& copy : test.copies)
                    std::memcpy(expected.data() + copy.to, current.base[copy.source] + copy.from, copy.size);
                // Into a stream that grows, then into one with room reserved.
                for (const size_t room : {size_t(0), expected.size() + 1})
                {
                    dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
                    stream.reserve(room);
                    stream.push_back(0xEE);
                    plan.Replay(current.base[0], current.base[1], current.base[2], stream, nullptr);
                    ASSERT_EQ(stream.size(), expected.size() + 1) << test.name << ", " << movesName;
                    EXPECT_EQ(stream[0], 0xEE) << test.name << ", " << movesName << ": bytes before the replay";
                    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 1, stream.end()), expected)
                        << test.name << ", " << movesName << ", " << replay << ", room " << room;
                }
            }
        }
        EXPECT_GE(widths, 1u) << "16-byte moves run everywhere";
        for (std::vector<uint8_t>& bytes : sourceBytes)
            for (uint8_t& byte : bytes)
                byte ^= 0x5A;
    }
}
}  // namespace
