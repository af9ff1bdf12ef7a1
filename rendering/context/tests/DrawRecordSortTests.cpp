// The draw-record sort: ordered by the draw comparison and a permutation of
// its input at the sizes around the parallel threshold, with one and eight
// workers and with every sort criterion; the plan of a sort.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "rendering/context/DrawRecordSort.h"
#include "rendering/context/SampleSort.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/context/tests/RandomDrawSortRecords.h"

namespace
{
    // The distance by its bits, so that a NaN distance compares equal to itself.
    auto Fields(const DrawSortRecord& r)
    {
        // passIndex is left out on purpose: IsPermutationOf uses it as the tag that finds the
        // input record to compare with.
        return std::make_tuple(r.stateKey, r.nodeIndex, r.renderQueue, r.rendererPriority, r.slotWord, std::bit_cast<uint32_t>(r.sortDistance),
                               r.batchWord, r.sortingKey, r.sortingGroup, r.ordinal);
    }

    // Each input record, told apart by its pass index, appears once and unchanged.
    bool IsPermutationOf(const std::vector<DrawSortRecord>& sorted, const std::vector<DrawSortRecord>& input)
    {
        // The check needs an input whose passIndex equals its position, since input[tag] is taken
        // as the original of the record.
        std::vector<bool> seen(input.size());
        for (const DrawSortRecord& record : sorted)
        {
            // A negative passIndex becomes a huge size_t, so the range test below rejects it
            // before it can index seen or input.
            const size_t tag = size_t(record.passIndex);
            if (tag >= input.size() || seen[tag] || Fields(record) != Fields(input[tag]))
                return false;
            seen[tag] = true;
        }
        // The loop shows that the output records are distinct and unchanged. Only the equal sizes
        // then rule out a lost record, as a shorter output would pass the loop too.
        return sorted.size() == input.size();
    }
}

TEST(DrawRecordSort, OutputIsOrderedAndAPermutationForEveryLengthCriterionAndWorkerCount)
{
    // The set 0 turns on no criterion, so the order rests on whatever the comparison falls back
    // to.
    const uint32_t criteriaSets[] = {
        0,
        kSortBySortingLayer | kSortByRenderQueue | kSortBackToFront,
        kSortBySortingLayer | kSortByRenderQueue | kSortByRendererPriority | kSortQuantizedFrontToBack | kSortOptimizeStateChanges,
        kSortByCanvasOrder | kSortOptimizeStateChanges,
    };
    ForEachJobWorkerCount({ 1, 8 }, [&](int32_t workers) {
        // 255 and 256 stand on both sides of the parallel threshold: with 8 workers the plan test
        // below expects one job for 255 records and a parallel sort for 256.
        for (size_t length : { 0, 1, 255, 256, 100000 })
            for (uint32_t flags : criteriaSets)
            {
                // The seed depends on length and flags but not on the worker count, so one and
                // eight workers sort the same list.
                RandomDrawSortList list = MakeRandomDrawSortList(length, unsigned(length + flags));
                const DrawSortCriteria criteria{ list.nodes.data(), flags };
                const std::vector<DrawSortRecord> input = list.records;
                SortDrawRecords(list.records.data(), list.records.data() + length, criteria);
                SCOPED_TRACE(testing::Message() << workers << " workers, " << length << " records, criteria " << flags);
                // is_sorted only asks that no record goes before its left neighbour. A list filled
                // with copies of one record would pass, which is why the permutation check
                // follows.
                EXPECT_TRUE(std::is_sorted(list.records.begin(), list.records.end(), [&](const DrawSortRecord& a, const DrawSortRecord& b) {
                    return DrawSortRecordGoesBefore(a, b, criteria);
                }));
                EXPECT_TRUE(IsPermutationOf(list.records, input));
            }
    });
}

TEST(DrawRecordSort, ManyEqualRecordsAndPresortedInputStaySound)
{
    ForEachJobWorkerCount({ 8 }, [&](int32_t) {
        RandomDrawSortList list = MakeRandomDrawSortList(20000, 3);
        const DrawSortCriteria criteria{ list.nodes.data(), kSortByRenderQueue };
        // The copies differ in passIndex alone, so splitting by value has nothing to divide them
        // by. passIndex is renumbered because the permutation check needs a distinct tag for each
        // copy.
        std::vector<DrawSortRecord> equal(20000, list.records[0]);
        for (size_t i = 0; i < equal.size(); ++i)
            equal[i].passIndex = int32_t(i);
        const std::vector<DrawSortRecord> input = equal;
        SortDrawRecords(equal.data(), equal.data() + equal.size(), criteria);
        EXPECT_TRUE(IsPermutationOf(equal, input));

        auto less = [&](const DrawSortRecord& a, const DrawSortRecord& b) { return DrawSortRecordGoesBefore(a, b, criteria); };
        std::sort(list.records.begin(), list.records.end(), less);
        // Sorting and then reversing gives the second input in descending order, the exact
        // opposite of what the sort must return.
        std::reverse(list.records.begin(), list.records.end());
        SortDrawRecords(list.records.data(), list.records.data() + list.records.size(), criteria);
        EXPECT_TRUE(std::is_sorted(list.records.begin(), list.records.end(), less));
    });
}

// A renderer whose bounds hold a NaN gets a NaN sort distance; it must not
// scramble the back-to-front order of the other records of the list.
TEST(DrawRecordSort, NaNDistancesGoLastAndLeaveTheOtherRecordsInOrder)
{
    ForEachJobWorkerCount({ 0, 8 }, [&](int32_t workers) {
        for (size_t length : { 2, 3, 31, 32, 33, 66, 255, 256, 1000 })
            for (size_t period : { 2, 3, 8 })
            {
                RandomDrawSortList list = MakeRandomDrawSortList(length, unsigned(length * 31 + period));
                std::mt19937 engine{ unsigned(length) };
                // NaNs fall at period / 2 and then once a period: for period 3 at 1, 4, 7. Lengths
                // 2 and 3 with period 8 get none, so lists without a NaN are covered too. Whole
                // distances from -50 to 50 make ties certain in the longer lists.
                for (size_t i = 0; i < length; ++i)
                    list.records[i].sortDistance = i % period == period / 2 ? std::numeric_limits<float>::quiet_NaN()
                                                                            : float(std::uniform_int_distribution<int>(-50, 50)(engine));
                const DrawSortCriteria criteria{ list.nodes.data(), kSortBackToFront };
                const std::vector<DrawSortRecord> input = list.records;
                SortDrawRecords(list.records.data(), list.records.data() + length, criteria);
                SCOPED_TRACE(testing::Message() << workers << " workers, " << length << " records, one NaN in " << period);
                std::vector<float> numbers;
                for (const DrawSortRecord& record : list.records)
                    if (!std::isnan(record.sortDistance))
                        numbers.push_back(record.sortDistance);
                // Back to front means ascending sortDistance here. The numbers are checked apart
                // from the NaNs, because a comparison with NaN is false and would hide a wrong
                // order around it.
                EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
                const auto firstNaN = std::find_if(list.records.begin(), list.records.end(),
                                                   [](const DrawSortRecord& r) { return std::isnan(r.sortDistance); });
                // The first NaN must stand right after the last number. For length 3 and period 2
                // there are two numbers and one NaN, so it is expected at index 2; without NaNs
                // both sides equal the length.
                EXPECT_EQ(size_t(firstNaN - list.records.begin()), numbers.size()) << "NaN distances go last";
                EXPECT_TRUE(std::is_sorted(list.records.begin(), list.records.end(), [&](const DrawSortRecord& a, const DrawSortRecord& b) {
                    return DrawSortRecordGoesBefore(a, b, criteria);
                }));
                EXPECT_TRUE(IsPermutationOf(list.records, input));
            }
    });
}

// Records of one node's material slots that share a pass ordinal and tie on
// every criterion (criteria none, or statically batched under state-change
// sorting) must still come out in one order, whatever the worker count.
TEST(DrawRecordSort, SlotsOfOneNodeWithTheSameOrdinalKeepOneOrderForEveryWorkerCount)
{
    const uint32_t criteriaSets[] = { 0, kSortByRenderQueue, kSortOptimizeStateChanges | kSortByCanvasOrder };
    for (uint32_t flags : criteriaSets)
    {
        // 250 nodes of four slots each, one pass per slot, presented slot-last-first.
        RandomDrawSortList list = MakeRandomDrawSortList(1000, flags + 7);
        // nodeIndex below runs up to 999 / 4 = 249, so 250 nodes are just enough.
        list.nodes.resize(250, list.nodes[0]);
        for (DrawSortNodeKeys& node : list.nodes)
            node.staticSubMeshCount = 1;
        for (size_t i = 0; i < list.records.size(); ++i)
        {
            DrawSortRecord& record = list.records[i];
            record.nodeIndex = uint32_t(i / 4);
            // The four records of a node get slot words 6, 4, 2, 0. The expected ascending order
            // is thus the reverse of the input, and a sort that merely left ties in place would
            // fail.
            record.slotWord = uint16_t((3 - i % 4) << 1);
            record.ordinal = 0;
            record.stateKey = 0;
            record.renderQueue = 2000;
        }
        std::vector<std::vector<int32_t>> orders;
        ForEachJobWorkerCount({ 0, 1, 3, 8 }, [&](int32_t) {
            // Each worker count sorts a fresh copy, so differences between runs can't come from a
            // different input order.
            std::vector<DrawSortRecord> sorted = list.records;
            SortDrawRecords(sorted.data(), sorted.data() + sorted.size(), DrawSortCriteria{ list.nodes.data(), flags });
            std::vector<int32_t> order;
            for (const DrawSortRecord& record : sorted)
                order.push_back(record.passIndex);
            orders.push_back(order);
            for (size_t i = 1; i < sorted.size(); ++i)
            {
                // Only neighbours of the same node are compared by slot. The order between nodes
                // is left to the comparison with the first run below.
                if (sorted[i].nodeIndex == sorted[i - 1].nodeIndex)
                {
                    EXPECT_LT(sorted[i - 1].slotWord, sorted[i].slotWord) << "criteria " << flags << ", position " << i;
                }
            }
        });
        // Run 0, sorted without workers, is the reference for the other worker counts.
        for (size_t run = 1; run < orders.size(); ++run)
            EXPECT_EQ(orders[run], orders[0]) << "criteria " << flags << ", worker count number " << run;
    }
}

TEST(DrawRecordSort, PlanUsesOneJobBelowTheThresholdOrWithoutWorkers)
{
    struct Case
    {
        uint64_t records;
        uint32_t workers;
        SampleSortPlan plan;
    };
    // The parallel rows fit one block per 256 records, rounded up: 1000 gives 4 and 100000 gives
    // 391. Buckets are the workers plus one in the rows with 3 workers and with 100000 records on
    // 8, but 256 records get only 4, and 40 workers get 16.
    const Case cases[] = {
        { 255, 8, { false, 1, 1 } },     { 256, 8, { true, 1, 4 } },     { 100000, 0, { false, 1, 1 } },
        { 1000, 3, { true, 4, 4 } },     { 100000, 8, { true, 391, 9 } }, { 100000, 40, { true, 391, 16 } },
    };
    for (const Case& c : cases)
    {
        const SampleSortPlan plan = PlanSampleSort(c.records, c.workers);
        EXPECT_EQ(std::tie(plan.parallel, plan.blockCount, plan.bucketCount),
                  std::tie(c.plan.parallel, c.plan.blockCount, c.plan.bucketCount))
            << c.records << " records, " << c.workers << " workers";
    }
}
