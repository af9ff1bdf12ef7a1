/*
 * Tests the culling pass over the registered batch renderer groups. A pass gives a group a record
 * with a visibility entry per batch (offset, instance count, visible count) and index arrays that
 * the group's callback fills, either at once or in a job behind the record's fence. Tests register
 * groups, run a pass directly or through the scene cull's hooks, wait for the fences, check the
 * records and release the counted output. The later tests edit the group list or batch lists from
 * inside callbacks, or feed the pass counts that are negative or too large.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/utilities/tests/LogCapture.h"
#include "lighting/probes/BatchRendererGroup.h"
#include "lighting/probes/BatchRendererGroupBatch.h"
#include "lighting/probes/BatchRendererGroupCulling.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/SceneCullingHooks.h"

namespace
{
// Culls in a job: instance k of a batch is visible when k is even.
struct CullingLog
{
    int calls = 0;
    void* userData = nullptr;
    float cameraPlaneDistance = 0;
    uint64_t sceneMask = 0;
    // The address the callback was given, so a test can check that it was the output's own record
    // and not a copy.
    BatchCullingGroupRecord* record = nullptr;
};

// Packs the visible indices of a batch at the start of its own range. Indices count from the
// batch's first instance, not the group's: a batch at offset 3 with 5 instances gets 0, 2, 4 in
// slots 3 to 5 and a visible count of 3. In general n instances give (n + 1) / 2 visible ones.
void CullEvenInstances(void* data)
{
    auto& record = *static_cast<BatchCullingGroupRecord*>(data);
    for (int32_t b = 0; b < record.batchCount; ++b)
    {
        BatchVisibility& batch = record.batchVisibility[b];
        // The count doubles as the write position below, so it has to start at zero.
        batch.visibleCount = 0;
        for (int32_t k = 0; k < batch.instanceCount; k += 2)
            record.visibleIndices[batch.offset + batch.visibleCount++] = k;
    }
}

// Logs the call before scheduling, and the job itself touches only the record. Tests can therefore
// read the log without waiting, but must wait on the fence before reading visibility. The record
// has to stay alive until the job is done.
JobFence CullInJob(BatchRendererGroup&, BatchCullingGroupRecord& record, void* userData, const BatchCullingParameters& parameters)
{
    CullingLog& log = *static_cast<CullingLog*>(userData);
    ++log.calls;
    log.userData = userData;
    log.cameraPlaneDistance = record.cameraPlaneDistance;
    log.sceneMask = parameters.sceneCullingMask;
    log.record = &record;
    return ScheduleJobForFence(&CullEvenInstances, &record);
}

// Culls at once and then changes the group list as its owner's callback may.
struct ListChange
{
    int calls = 0;
    // Runs after the record is filled; left empty, the callback only culls.
    std::function<void()> change;
};

// Runs inside the pass, so the change hits the group list or batch lists while the pass is still
// working through them. The culling is finished on return, which is why an empty fence is enough.
JobFence CullAndChangeTheList(BatchRendererGroup&, BatchCullingGroupRecord& record, void* userData, const BatchCullingParameters&)
{
    auto& script = *static_cast<ListChange*>(userData);
    ++script.calls;
    // Comes before the change, so the record is filled for the batches as they were when the pass
    // called this group.
    CullEvenInstances(&record);
    if (script.change)
        script.change();
    return JobFence();
}

class BatchRendererGroupCullingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // CullInJob schedules real jobs, so the job system must be up before a test body runs.
        JobSystem::CreateJobQueue("Job", "Worker", 2, true);
        CreateBackgroundJobQueue();
        // The mask and the plane values below are arbitrary but recognisable: plane i has x = i,
        // so a test can tell that plane 5 reached the record in its place.
        parameters.sceneCullingMask = 0x55;
        for (int i = 0; i < 6; ++i)
            planes[i] = Vector4f(float(i), 0, 0, 1);
    }
    void TearDown() override
    {
        // Walks a copy, because each removal changes the list being read. The groups must leave
        // the list here, since it holds plain pointers and the fixture's members are destroyed
        // after this.
        for (BatchRendererGroup* group : std::vector<BatchRendererGroup*>(GetBatchRendererGroups().begin(), GetBatchRendererGroups().end()))
            RemoveBatchRendererGroup(group);
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
    // Registers a group with bare instance counts and no batch records, which is enough for tests
    // that look only at the culling records. The log must outlive the passes that call the group.
    BatchRendererGroup& Group(std::initializer_list<int32_t> instanceCounts, CullingLog& log)
    {
        groups.emplace_back();
        BatchRendererGroup& group = groups.back();
        group.nativeCulling = &CullInJob;
        group.userData = &log;
        group.instanceCounts = dynamic_array<int32_t>(instanceCounts, MemLabelId::Renderer);
        AddBatchRendererGroup(&group);
        return group;
    }

    // The scene cull's view of the same pass.
    BatchRendererCullingOutput* CullThroughTheSceneSlot(float cameraPlaneDistance)
    {
        BatchRendererCullingInput input;
        input.planes = planes;
        input.planeCount = 6;
        input.sceneCullingMask = parameters.sceneCullingMask;
        // The distance given here is the one expected back as the record's cameraPlaneDistance.
        input.cameraPlane = Plane(0, 0, 1, cameraPlaneDistance);
        return static_cast<BatchRendererCullingOutput*>(GetSceneCullingHooks().cullBatchRendererGroups(input));
    }

    // A deque, because registered groups are known by address and adding at the end of a deque
    // leaves existing elements where they are.
    std::deque<BatchRendererGroup> groups;
    BatchCullingParameters parameters;
    Vector4f planes[6];
};

TEST_F(BatchRendererGroupCullingTest, WithoutGroupsThereIsNoOutput)
{
    EXPECT_EQ(InvokeBatchRendererGroupCulling(6, planes, nullptr, parameters, 1.0f), nullptr);
    EXPECT_EQ(CullThroughTheSceneSlot(1.0f), nullptr) << "nor through the scene cull's slot";
}

TEST_F(BatchRendererGroupCullingTest, CallbacksCullEachGroupBehindTheirFences)
{
    // Three kinds of group: one with 8 instances around an empty batch, one without batches, and
    // one whose batches are all empty. Only the first has anything to cull.
    CullingLog first, empty, noInstances;
    BatchRendererGroup& a = Group({ 3, 0, 5 }, first);
    a.wantsSecondVisibleIndices = true;
    Group({}, empty);
    Group({ 0, 0 }, noInstances);
    // The scene cull's entry point reaches the same culling.
    BatchRendererCullingOutput* output = CullThroughTheSceneSlot(2.5f);
    ASSERT_NE(output, nullptr);
    // Groups that are not called still get a record, so records line up with the group list.
    ASSERT_EQ(output->groups.size(), 3u);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.cameraPlaneDistance, 2.5f);
    EXPECT_EQ(first.sceneMask, 0x55u);
    EXPECT_EQ(empty.calls + noInstances.calls, 0) << "nothing to cull: no call";
    EXPECT_TRUE(output->groups[1].fence.IsEmpty());
    EXPECT_TRUE(output->groups[2].fence.IsEmpty());

    const BatchCullingGroupRecord& record = output->groups[0];
    EXPECT_EQ(first.record, &record);
    // Checked before the wait, because waiting leaves the fence empty.
    EXPECT_FALSE(record.fence.IsEmpty());
    EXPECT_EQ(record.totalInstanceCount, 8);
    EXPECT_EQ(record.planeCount, 6);
    EXPECT_EQ(record.planes[5].x, 5.0f);
    EXPECT_NE(record.secondVisibleIndices, nullptr);
    EXPECT_EQ(output->groups[2].secondVisibleIndices, nullptr);
    // From here on the job's writes to the visibility and index arrays may be read.
    WaitForBatchCulling(*output);
    EXPECT_TRUE(record.fence.IsEmpty());
    struct Expected
    {
        int32_t offset, instances, visible;
    };
    // Offsets are running sums of the counts before: 0, then 0 + 3 = 3, then 3 + 0 = 3, so the
    // empty batch shares its offset with the next one. Visible counts follow (n + 1) / 2: 3 gives
    // 2, 0 gives 0, 5 gives 3.
    const Expected expected[] = { { 0, 3, 2 }, { 3, 0, 0 }, { 3, 5, 3 } };
    for (int b = 0; b < 3; ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(record.batchVisibility[b].offset, expected[b].offset);
        EXPECT_EQ(record.batchVisibility[b].instanceCount, expected[b].instances);
        EXPECT_EQ(record.batchVisibility[b].visibleCount, expected[b].visible);
    }
    // Slots 3 to 5 start at batch 2's offset, and the values are relative to that batch.
    EXPECT_EQ(std::vector<int32_t>(record.visibleIndices + 3, record.visibleIndices + 6), (std::vector<int32_t>{ 0, 2, 4 }));

    // The pass and the render-node queue each hold it; the last release frees it.
    RetainBatchCullingOutput(*output);
    GetSceneCullingHooks().releaseBatchCullingOutput(output);
    EXPECT_EQ(output->refCount.load(), 1);
    EXPECT_EQ(record.batchVisibility[2].visibleCount, 3) << "still readable by the queue";
    // Drops the last reference; the record reference above is invalid afterwards.
    ReleaseBatchCullingOutput(output);
}

// The first group's callback edits the list in the middle of the pass. Listing happens afterwards,
// and each group still listed must be paired with its own record even if its position has shifted.
TEST_F(BatchRendererGroupCullingTest, CallbacksThatAddOrRemoveGroupsLeaveEachListedGroupWithItsOwnRecord)
{
    enum Change
    {
        kAddsAGroup,
        kRemovesItsOwnGroup,
        kRemovesTheNextGroup
    };
    struct Case
    {
        const char* name;
        Change change;
        // How often each group's callback runs; a group removed before its turn is not called.
        int firstCalls, secondCalls;
        // Per group of the list after the pass: whether its record was culled.
        std::vector<bool> culledRecords;
    };
    // In the second case the list ends up holding only the second group, now at index 0, and its
    // record must still be the one with 3 batches. In the third, the second group is gone before
    // its turn, so its callback count is 0.
    const Case cases[] = {
        { "adds a group", kAddsAGroup, 1, 1, { true, true, false } },
        { "removes its own group", kRemovesItsOwnGroup, 1, 1, { true } },
        { "removes the next group", kRemovesTheNextGroup, 1, 0, { true } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::deque<BatchRendererGroup> owned;
        ListChange first, second, added;
        // Builds a group with counts and matching batch records. With registered false the group
        // stays off the list until a callback adds it.
        const auto make = [&](ListChange& script, std::initializer_list<int32_t> counts, bool registered) -> BatchRendererGroup& {
            BatchRendererGroup& group = owned.emplace_back();
            group.nativeCulling = &CullAndChangeTheList;
            group.userData = &script;
            group.instanceCounts = dynamic_array<int32_t>(counts, MemLabelId::Renderer);
            // The lists built after the pass are checked against these records, so there must be
            // one per count. The group is already in owned when the layers are set: the first
            // group gets 10 and 11, the second 20 to 22, the extra one 30.
            group.batchRecords.resize_initialized(counts.size(), SceneNode());
            for (size_t batch = 0; batch < counts.size(); ++batch)
                group.batchRecords[batch].layer = int32_t(10 * owned.size() + batch); // tells the records apart
            if (registered)
                AddBatchRendererGroup(&group);
            return group;
        };
        BatchRendererGroup& a = make(first, { 2, 3 }, true);
        BatchRendererGroup& b = make(second, { 4, 1, 6 }, true);
        BatchRendererGroup& extra = make(added, { 5 }, false);
        if (c.change == kAddsAGroup)
            first.change = [&] { AddBatchRendererGroup(&extra); };
        else if (c.change == kRemovesItsOwnGroup)
            first.change = [&] { RemoveBatchRendererGroup(&a); };
        else
            first.change = [&] { RemoveBatchRendererGroup(&b); };

        CullResults results;
        results.batchCullingOutput = CullThroughTheSceneSlot(0.0f);
        ASSERT_NE(results.batchCullingOutput, nullptr);
        // Must follow the cull, since it pairs the groups now listed with the records in the
        // results' output.
        GetSceneCullingHooks().listBatchRendererGroups(results);
        auto* output = static_cast<BatchRendererCullingOutput*>(results.batchCullingOutput);
        EXPECT_EQ(first.calls, c.firstCalls);
        EXPECT_EQ(second.calls, c.secondCalls);
        EXPECT_EQ(added.calls, 0) << "a group added during the pass waits for the next";
        const dynamic_array<BatchRendererGroup*>& groups = GetBatchRendererGroups();
        ASSERT_EQ(groups.size(), c.culledRecords.size());
        ASSERT_EQ(output->groups.size(), groups.size()) << "one record per listed group";
        ASSERT_EQ(results.batchLists.size(), groups.size());
        for (size_t i = 0; i < groups.size(); ++i)
        {
            SCOPED_TRACE(i);
            const BatchRendererList& list = results.batchLists[i];
            // Found through groupIndex rather than i.
            const BatchCullingGroupRecord& record = output->groups[size_t(list.groupIndex)];
            ASSERT_EQ(size_t(list.count), groups[i]->batchRecords.size());
            for (int32_t batch = 0; batch < list.count; ++batch)
                EXPECT_EQ(list.batches[batch].layer, groups[i]->batchRecords[size_t(batch)].layer) << "the group's own batches, batch " << batch;
            // A culled record is its group's: as many batches, each with its even instances visible.
            EXPECT_EQ(record.batchCount, c.culledRecords[i] ? int32_t(groups[i]->instanceCounts.size()) : 0);
            for (int32_t batch = 0; c.culledRecords[i] && batch < record.batchCount; ++batch)
                EXPECT_EQ(record.batchVisibility[batch].visibleCount, (groups[i]->instanceCounts[size_t(batch)] + 1) / 2) << batch;
        }
        // Released by hand and then cleared, because the results drop the output they still point
        // to when they are destroyed.
        ReleaseBatchCullingOutput(output);
        results.batchCullingOutput = nullptr;
        // The groups die with this case, so none may stay listed. The loop also covers groups that
        // are already off the list.
        for (BatchRendererGroup& group : owned)
            RemoveBatchRendererGroup(&group);
    }
}

// Releases the output without waiting first, while jobs may still be writing to its arrays.
// Repeating the pass gives the release many chances to overlap a running job.
TEST_F(BatchRendererGroupCullingTest, AnOutputReleasedBeforeItsJobsWaitsForThem)
{
    CullingLog log;
    Group({ 64, 64, 64 }, log);
    for (int pass = 0; pass < 50; ++pass)
        ReleaseBatchCullingOutput(InvokeBatchRendererGroupCulling(6, planes, nullptr, parameters, 0.0f));
    EXPECT_EQ(log.calls, 50);
}
TEST_F(BatchRendererGroupCullingTest, GroupsOfMoreThanInt32MaxInstancesAreRefused)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Counts written straight into a group: the pass refuses the group, culls the others.
    for (const std::vector<int32_t>& counts : { std::vector<int32_t>{ kMax, kMax }, { 0x40000000, 0x40000000 }, { kMax, 0, 1 }, { kMax, 1, -1 } })
    {
        SCOPED_TRACE(counts.size());
        CullingLog huge, small;
        BatchRendererGroup& group = Group({}, huge);
        // Each set goes past the limit in its own way. Two times 0x40000000 is 2^31, one more than
        // fits, and a 32-bit sum would wrap to a negative number. In the last set the plain sum is
        // exactly the maximum, but the -1 counts as an empty batch, so the total is still one too
        // many.
        group.instanceCounts.assign(counts.begin(), counts.end());
        Group({ 3 }, small);
        // Created after the groups are set up, so it counts only messages from the pass.
        LogCapture log;
        BatchRendererCullingOutput* output = InvokeBatchRendererGroupCulling(6, planes, nullptr, parameters, 0.0f);
        ASSERT_NE(output, nullptr);
        WaitForBatchCulling(*output);
        EXPECT_EQ(log.Count("is not culled: at most 2147483647 instances fit in one group"), 1);
        EXPECT_EQ(huge.calls, 0);
        // The refused group keeps an empty record at its index, which leaves the next group's
        // record at index 1.
        const BatchCullingGroupRecord& refused = output->groups[0];
        EXPECT_EQ(refused.batchCount, 0);
        EXPECT_EQ(refused.totalInstanceCount, 0);
        EXPECT_EQ(refused.batchVisibility, nullptr);
        EXPECT_EQ(refused.visibleIndices, nullptr);
        EXPECT_EQ(small.calls, 1);
        EXPECT_EQ(output->groups[1].batchVisibility[0].visibleCount, 2);
        ReleaseBatchCullingOutput(output);
        // Both groups go before the next round: their logs are locals of this loop body, and the
        // next round expects its own groups at records 0 and 1.
        RemoveBatchRendererGroup(&group);
        RemoveBatchRendererGroup(&groups.back());
    }

    // Through the group's own interface, the batch that would overflow is not added.
    BatchRendererGroup group;
    BatchRendererGroupBatch first, second, third;
    // Leaves room for exactly one more instance. Adding 2 would give INT32_MAX + 1 and is refused;
    // adding 1 then reaches INT32_MAX. The group is not registered, so these counts are never
    // culled.
    AddBatchToGroup(group, first, kMax - 1);
    LogCapture log;
    AddBatchToGroup(group, second, 2);
    EXPECT_EQ(log.Count("Cannot add a batch of 2 instances: a batch renderer group holds at most 2147483647 instances in all."), 1);
    AddBatchToGroup(group, third, 1);
    EXPECT_EQ(log.entries().size(), 1u) << "exactly INT32_MAX fits";
    ASSERT_EQ(group.instanceCounts.size(), 2u);
    // Slot 1 holds the third batch's 1, so the refused batch left nothing behind.
    EXPECT_EQ(group.instanceCounts[1], 1);
    ASSERT_EQ(group.batchRecords.size(), 2u) << "records stay in step with the counts";
    EXPECT_EQ(group.batchRecords[1].renderer, &third);
}

// A batch added again is refused: a second record would be culled and drawn twice.
TEST_F(BatchRendererGroupCullingTest, ABatchAddedTwiceIsRefusedAndCulledOnce)
{
    BatchRendererGroup& group = groups.emplace_back();
    CullingLog culled;
    group.nativeCulling = &CullInJob;
    group.userData = &culled;
    BatchRendererGroupBatch first, second;
    AddBatchToGroup(group, first, 3);
    LogCapture log;
    // The count differs from the first add, so the check on the counts would also catch an
    // overwrite of 3 by 5.
    AddBatchToGroup(group, first, 5);
    AddBatchToGroup(group, second, 2);
    EXPECT_EQ(log.Count("Cannot add a batch twice to one batch renderer group."), 1);
    ASSERT_EQ(group.batchRecords.size(), 2u);
    EXPECT_EQ(group.batchRecords[0].renderer, &first);
    EXPECT_EQ(group.batchRecords[1].renderer, &second);
    EXPECT_EQ(std::vector<int32_t>(group.instanceCounts.begin(), group.instanceCounts.end()), (std::vector<int32_t>{ 3, 2 }));

    AddBatchRendererGroup(&group);
    BatchRendererCullingOutput* output = InvokeBatchRendererGroupCulling(6, planes, nullptr, parameters, 0.0f);
    ASSERT_NE(output, nullptr);
    WaitForBatchCulling(*output);
    EXPECT_EQ(output->groups[0].batchCount, 2);
    // 3 + 2; the refused add contributes nothing.
    EXPECT_EQ(output->groups[0].totalInstanceCount, 5);
    ReleaseBatchCullingOutput(output);
}

// A negative count written into a group culls as an empty batch: offsets never
// go backwards and the index arrays hold exactly the other batches' instances.
TEST_F(BatchRendererGroupCullingTest, NegativeCountsWrittenIntoAGroupCullAsEmptyBatches)
{
    // Offsets add up counts clamped to zero. With 4, INT32_MIN and 2 the offsets are 0, 4, 4 and
    // the total is 6, so the last batch starts right after the first.
    const struct
    {
        std::vector<int32_t> counts;
        std::vector<int32_t> offsets, culledCounts;
        int32_t total;
    } cases[] = {
        { { -5, 3 }, { 0, 0 }, { 0, 3 }, 3 },
        { { 4, std::numeric_limits<int32_t>::min(), 2 }, { 0, 4, 4 }, { 4, 0, 2 }, 6 },
        { { -1 }, { 0 }, { 0 }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.counts.front());
        CullingLog log;
        BatchRendererGroup& group = Group({}, log);
        group.instanceCounts.assign(c.counts.begin(), c.counts.end());
        group.wantsSecondVisibleIndices = true;
        EXPECT_EQ(GetBatchRendererGroupInstanceTotal(group), c.total);
        BatchRendererCullingOutput* output = InvokeBatchRendererGroupCulling(6, planes, nullptr, parameters, 0.0f);
        ASSERT_NE(output, nullptr);
        WaitForBatchCulling(*output);
        const BatchCullingGroupRecord& record = output->groups[0];
        EXPECT_EQ(record.totalInstanceCount, c.total);
        // With a total of zero the callback is skipped, yet the record still lists its batches,
        // unlike the record of a refused group.
        EXPECT_EQ(log.calls, c.total != 0 ? 1 : 0);
        ASSERT_EQ(record.batchCount, int32_t(c.counts.size()));
        for (size_t b = 0; b < c.counts.size(); ++b)
        {
            EXPECT_EQ(record.batchVisibility[b].offset, c.offsets[b]) << b;
            EXPECT_EQ(record.batchVisibility[b].instanceCount, c.culledCounts[b]) << b;
        }
        ReleaseBatchCullingOutput(output);
        RemoveBatchRendererGroup(&group);
    }
}
} // namespace

namespace
{
// A callback that edits batch lists: each listed batch must be read with the
// visibility culled for that very batch, whatever moved around it.
TEST_F(BatchRendererGroupCullingTest, CallbacksThatEditBatchListsLeaveEachListedBatchWithItsOwnVisibility)
{
    enum Edit
    {
        kRemovesItsOwnFirstBatch,
        kRemovesItsOwnLastBatch,
        // Removal by swapping: counts 2, 3, 5 become 2, 5, so the batch in slot 1 is a different
        // one from the batch culled there.
        kMovesItsLastBatchIntoARemovedOnesPlace,
        kAddsABatchToItsOwnGroup,
        // Done from the second group's callback, when the first group has already been culled; the
        // other edits come from the first group's callback.
        kRemovesAnEarlierGroupsBatch,
        kRemovesALaterGroupsBatch,
    };
    struct Case
    {
        const char* name;
        Edit edit;
        // Per listed batch of both groups after the pass: its instances and how many the pass found visible.
        std::vector<std::pair<int32_t, int32_t>> firstGroup, secondGroup;
    };
    // Visible counts are again (n + 1) / 2, so 7 gives 4. The batch added with 4 instances is
    // expected as 0 and 0, because its group was culled before it arrived. A batch removed from
    // the later group is gone before that group's turn, so only its batch of 1 is left.
    const Case cases[] = {
        { "removes its own first batch", kRemovesItsOwnFirstBatch, { { 3, 2 }, { 5, 3 } }, { { 7, 4 }, { 1, 1 } } },
        { "removes its own last batch", kRemovesItsOwnLastBatch, { { 2, 1 }, { 3, 2 } }, { { 7, 4 }, { 1, 1 } } },
        { "moves its last batch into a removed one's place", kMovesItsLastBatchIntoARemovedOnesPlace, { { 2, 1 }, { 5, 3 } }, { { 7, 4 }, { 1, 1 } } },
        { "adds a batch to its own group", kAddsABatchToItsOwnGroup, { { 2, 1 }, { 3, 2 }, { 5, 3 }, { 0, 0 } }, { { 7, 4 }, { 1, 1 } } },
        { "removes an earlier group's batch", kRemovesAnEarlierGroupsBatch, { { 3, 2 }, { 5, 3 } }, { { 7, 4 }, { 1, 1 } } },
        { "removes a later group's batch", kRemovesALaterGroupsBatch, { { 2, 1 }, { 3, 2 }, { 5, 3 } }, { { 1, 1 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::deque<BatchRendererGroup> owned;
        // The batch records point at these, and a callback may add one more during the pass; a
        // deque keeps the earlier addresses valid.
        std::deque<BatchRendererGroupBatch> batches;
        ListChange first, second;
        const auto make = [&](ListChange& script, std::initializer_list<int32_t> counts) -> BatchRendererGroup& {
            BatchRendererGroup& group = owned.emplace_back();
            group.nativeCulling = &CullAndChangeTheList;
            group.userData = &script;
            for (int32_t count : counts)
                AddBatchToGroup(group, batches.emplace_back(), count);
            AddBatchRendererGroup(&group);
            return group;
        };
        BatchRendererGroup& a = make(first, { 2, 3, 5 });
        BatchRendererGroup& b = make(second, { 7, 1 });
        // Records and counts are parallel arrays, so both must lose the same index.
        const auto removeBatch = [](BatchRendererGroup& group, size_t index) {
            group.batchRecords.erase(group.batchRecords.begin() + index);
            group.instanceCounts.erase(group.instanceCounts.begin() + index);
        };
        if (c.edit == kRemovesItsOwnFirstBatch)
            first.change = [&] { removeBatch(a, 0); };
        else if (c.edit == kRemovesItsOwnLastBatch)
            first.change = [&] { removeBatch(a, 2); };
        else if (c.edit == kMovesItsLastBatchIntoARemovedOnesPlace)
            first.change = [&] {
                a.batchRecords[1] = a.batchRecords[2];
                a.instanceCounts[1] = a.instanceCounts[2];
                removeBatch(a, 2);
            };
        else if (c.edit == kAddsABatchToItsOwnGroup)
            first.change = [&] { AddBatchToGroup(a, batches.emplace_back(), 4); };
        else if (c.edit == kRemovesAnEarlierGroupsBatch)
            second.change = [&] { removeBatch(a, 0); };
        else
            first.change = [&] { removeBatch(b, 0); };

        CullResults results;
        results.batchCullingOutput = CullThroughTheSceneSlot(0.0f);
        ASSERT_NE(results.batchCullingOutput, nullptr);
        GetSceneCullingHooks().listBatchRendererGroups(results);
        auto* output = static_cast<BatchRendererCullingOutput*>(results.batchCullingOutput);
        WaitForBatchCulling(*output);
        ASSERT_EQ(results.batchLists.size(), 2u);
        const std::vector<std::pair<int32_t, int32_t>>* expected[] = { &c.firstGroup, &c.secondGroup };
        for (size_t g = 0; g < 2; ++g)
        {
            SCOPED_TRACE(g);
            const BatchRendererList& list = results.batchLists[g];
            const BatchCullingGroupRecord& record = output->groups[size_t(list.groupIndex)];
            ASSERT_EQ(size_t(list.count), expected[g]->size());
            // Records a failure and goes on to the next group instead of reading past the end of
            // the visibility array.
            if (record.batchCount < list.count)
            {
                ADD_FAILURE() << "a listed batch without a visibility: " << record.batchCount << " for " << list.count;
                continue;
            }
            for (int32_t batch = 0; batch < list.count; ++batch)
            {
                const BatchVisibility& visibility = record.batchVisibility[batch];
                // The renderer pointer identifies the batch itself, which index and counts alone
                // would not.
                EXPECT_EQ(list.batches[batch].renderer, owned[g].batchRecords[size_t(batch)].renderer) << batch;
                EXPECT_EQ(visibility.instanceCount, (*expected[g])[size_t(batch)].first) << batch;
                // A negative visible count means nothing is visible, so it compares as 0; the loop
                // below skips it as well.
                EXPECT_EQ(std::max(visibility.visibleCount, 0), (*expected[g])[size_t(batch)].second) << batch;
                // The visible indices are the batch's own: even ones below its count.
                for (int32_t k = 0; k < visibility.visibleCount; ++k)
                    EXPECT_EQ(record.visibleIndices[visibility.offset + k], 2 * k) << batch;
            }
        }
        ReleaseBatchCullingOutput(output);
        results.batchCullingOutput = nullptr;
        for (BatchRendererGroup& group : owned)
            RemoveBatchRendererGroup(&group);
    }
}
} // namespace
