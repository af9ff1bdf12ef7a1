/*
 * Tests the array that hands transforms to jobs: sorting its entries, splitting them into root
 * groups, listening to its transforms, and running native and managed jobs over it. Two tests call
 * the partitioning and the fence collecting directly; the others share a fixture with four
 * hierarchies, an array and a live job queue. User entries become a table sorted by hierarchy,
 * then ranges, then one job call per range. Interest masks and visit counters are compared with a
 * baseline taken in the same test. Managed cases run in a child process and report through its
 * exit code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobStructAnalysis.h"
#include "core/jobs/JobSystem.h"
#include "core/jobs/ManagedJobs.h"
#include "core/scripting/tests/DeclaredInternalCalls.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/TransformAccessArray.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformParallelFor.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/corlib/Delegate.h"

namespace
{
    // The buffer starts at the allowed number of ranges plus one and is cut to the count that the
    // partitioning returns, so leftover slots do not reach the comparison.
    std::vector<std::pair<uint32_t, uint32_t>> Partition(const std::vector<TransformAccess>& sorted, uint32_t maxRanges)
    {
        std::vector<TransformAccessRange> ranges(maxRanges + 1);
        ranges.resize(PartitionTransformAccessByHierarchy(sorted.data(), static_cast<uint32_t>(sorted.size()), maxRanges, ranges.data()));
        std::vector<std::pair<uint32_t, uint32_t>> result;
        for (const TransformAccessRange& range : ranges)
            result.emplace_back(range.start, range.count);
        return result;
    }

    // Makes a distinct, aligned address for each id, such as 128 for id 2. No hierarchy exists
    // there, so the result may be compared but must not be dereferenced; the partitioning has to
    // work from the pointers alone.
    TransformHierarchy* Fake(uintptr_t id)
    {
        return reinterpret_cast<TransformHierarchy*>(id * 64);
    }

    size_t HeapBytesInUse()
    {
#if defined(__SANITIZE_ADDRESS__)
        return __sanitizer_get_current_allocated_bytes();
#else
        const struct mallinfo2 info = mallinfo2();
        // Large blocks are mapped separately by glibc and counted in hblkhd, not in uordblks.
        // Without that term a huge reservation would go unnoticed by the capacity test.
        return info.uordblks + info.hblkhd;
#endif
    }

    // The hierarchy-change systems listening for the transform.
    uint32_t HierarchyInterest(Transform* transform)
    {
        // The interest is stored in the hierarchy at the transform's current index, so the access
        // is fetched on each call; one kept from before a reparenting could point elsewhere.
        const TransformAccess access = transform->GetTransformAccess();
        return access.hierarchy->GetHierarchyInterestMask(access.index);
    }
}

TEST(PartitionTransformAccessByHierarchy, RangesNeverSplitAHierarchy)
{
    auto list = [](std::initializer_list<uintptr_t> ids) {
        std::vector<TransformAccess> sorted;
        for (uintptr_t id : ids)
            sorted.push_back(TransformAccess{ id == 0 ? nullptr : Fake(id), 0 });
        return sorted;
    };
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    // Expected ranges are start and count. Six entries over three ranges would be two each, but in
    // { 1, 1, 1, 2, 3, 3 } a cut at 2 falls inside hierarchy 1, so the first range grows to three
    // entries. The next would end at 5, inside hierarchy 3, and grows to the end. That leaves two
    // ranges instead of three.
    struct Case
    {
        const char* name;
        std::vector<TransformAccess> sorted;
        uint32_t maxRanges;
        Ranges expected;
    } cases[] = {
        { "one per hierarchy", list({ 1, 1, 2, 2, 3, 3 }), 3, { { 0, 2 }, { 2, 2 }, { 4, 2 } } },
        { "extended to the hierarchy's end", list({ 1, 1, 1, 2, 3, 3 }), 3, { { 0, 3 }, { 3, 3 } } },
        { "fewer when hierarchies are large", list({ 1, 1, 1, 1, 1, 2 }), 3, { { 0, 5 }, { 5, 1 } } },
        { "leading empty entries skipped", list({ 0, 0, 1, 2 }), 4, { { 2, 1 }, { 3, 1 } } },
        { "only empty entries", list({ 0, 0 }), 2, {} },
        { "nothing", list({}), 2, {} },
        { "one range", list({ 1, 2, 3 }), 1, { { 0, 3 } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Partition(c.sorted, c.maxRanges), c.expected) << c.name;
}

TEST(CollectHierarchyWriteFences, CopiesDistinctFencesAndClearsThem)
{
    TransformHierarchy* hierarchies[4];
    for (TransformHierarchy*& hierarchy : hierarchies)
        hierarchy = TransformHierarchy::Create(1, MemLabelIdentifier::Transform);
    // No group lives at this address. It just makes the fences non-empty and comparable, so they
    // must not be waited on; the collecting below clears them before the hierarchies are
    // destroyed.
    JobGroup* group = reinterpret_cast<JobGroup*>(uintptr_t(0x1000));
    // Same group, different second value: a comparison by group alone would merge the two.
    const JobFence a{ group, 1 }, b{ group, 2 };
    hierarchies[0]->SetWriteFence(a);
    hierarchies[1]->SetWriteFence(a); // same as the one before: once
    // hierarchies[2] has none
    hierarchies[3]->SetWriteFence(b);
    JobFence out[4];
    ASSERT_EQ(CollectHierarchyWriteFences(hierarchies, 4, out), 2u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    for (TransformHierarchy* hierarchy : hierarchies)
    {
        EXPECT_TRUE(hierarchy->GetWriteFence().IsEmpty());
        TransformHierarchy::Destroy(hierarchy);
    }
}

namespace
{
    // Four roots with five children each, on a job queue with real workers.
    class TransformJobTest : public ::testing::Test
    {
    protected:
        static constexpr int kRoots = 4, kChildren = 5;

        // The array member is created by its initializer before this body runs, so it exists
        // before the job queue does.
        TransformJobTest()
        {
            JobSystem::CreateJobQueue("Job", "Worker", 3, true);
            CreateBackgroundJobQueue();
            for (int r = 0; r < kRoots; ++r)
            {
                roots.push_back(&MakeGameObject(("root" + std::to_string(r)).c_str()));
                for (int c = 0; c < kChildren; ++c)
                    transforms.push_back(MakeGameObject("child", roots.back()).GetTransform());
            }
        }
        // The array goes first, while the transforms it listens to are still alive. Destroying a
        // root takes its children along, so the child list needs no cleanup. The job system is
        // shut down after the objects its jobs worked on.
        ~TransformJobTest() override
        {
            TransformAccessArray::Destroy(array);
            for (GameObject* root : roots)
                DestroyGameObjectTree(*root);
            JobSystem::CleanupBeforeShutdown();
            JobSystem::Shutdown();
        }

        TransformAccessArray* array = TransformAccessArray::Create(0, 0);
        std::vector<GameObject*> roots;
        // Children of root r start at r * kChildren: 0 to 4 under root 0, 5 to 9 under root 1. A
        // pointer here must not be used once a test has destroyed or replaced that transform.
        std::vector<Transform*> transforms;
    };

    // Adds one to x of every transform of the root group and counts the groups.
    struct StepJob
    {
        TransformAccessArray* array;
        // Taken on the main thread when the job is set up. The array must not change until the
        // jobs are done, or ranges and entries would no longer match.
        const TransformAccess* sorted;
        std::atomic<int> groups{ 0 };
        std::atomic<int> completions{ 0 };

        // Reads and writes poses without a lock. That works because a range does not split a
        // hierarchy, so two calls of one round touch different hierarchies; calls of different
        // rounds are kept apart by fences.
        static void Run(void* data, uint32_t root)
        {
            StepJob& job = *static_cast<StepJob*>(data);
            const TransformAccessRange range = job.array->GetRootRange(root);
            for (uint32_t i = range.start; i < range.start + range.count; ++i)
            {
                const TransformAccess access = job.sorted[i];
                const Vector3f position = access.hierarchy->GetLocalPose(access.index).position;
                access.hierarchy->SetLocalPosition(access.index, position + Vector3f(1, 0, 0));
            }
            job.groups.fetch_add(1);
        }
        static void Complete(void* data) { static_cast<StepJob*>(data)->completions.fetch_add(1); }
    };
}

TEST_F(TransformJobTest, EntriesAreSortedByHierarchyAndKeepTheirUserIndex)
{
    // Added in reverse, with an empty entry.
    for (auto transform = transforms.rbegin(); transform != transforms.rend(); ++transform)
        array->Add(*transform);
    // Takes user index 20, after the twenty transforms; transforms[k] has user index 19 - k
    // because of the reversed order.
    array->Add(nullptr);
    ASSERT_EQ(array->GetLength(), kRoots * kChildren + 1);
    const TransformAccess* sorted = array->GetSortedTransformAccess();
    const int32_t* sortedToUser = array->GetSortedToUserIndex();
    EXPECT_EQ(sorted[0].hierarchy, nullptr);
    EXPECT_EQ(sortedToUser[0], kRoots * kChildren);
    for (int i = 1; i <= kRoots * kChildren; ++i)
    {
        Transform* transform = array->GetTransform(sortedToUser[i]);
        const TransformAccess access = transform->GetTransformAccess();
        EXPECT_EQ(sorted[i].hierarchy, access.hierarchy);
        EXPECT_EQ(sorted[i].index, access.index);
        // The order between hierarchies is left open; within one hierarchy the node indices must
        // rise.
        if (i > 1 && sorted[i].hierarchy == sorted[i - 1].hierarchy)
        {
            EXPECT_LT(sorted[i - 1].index, sorted[i].index);
        }
    }
    EXPECT_LE(array->GetRootCount(), GetJobQueueThreadCount());

    // Moving a transform to another hierarchy, or destroying one, refreshes the table.
    Transform* moved = transforms[0];
    moved->SetParent(roots[3]->GetTransform());
    const TransformAccess now = moved->GetTransformAccess();
    sorted = array->GetSortedTransformAccess();
    sortedToUser = array->GetSortedToUserIndex();
    for (int i = 0; i <= kRoots * kChildren; ++i)
    {
        if (array->GetTransform(sortedToUser[i]) == moved)
        {
            EXPECT_TRUE(sorted[i].hierarchy == now.hierarchy && sorted[i].index == now.index);
        }
    }
    GameObject* doomed = transforms[7]->GetGameObjectPtr();
    DestroyGameObjectTree(*doomed);
    array->UpdateSorting();
    // Two empty entries now lead the table, the one added as null and the destroyed one, so
    // position 1 is null as well.
    EXPECT_EQ(array->GetSortedTransformAccess()[1].hierarchy, nullptr) << "the destroyed entry is empty now";
    // transforms[7] was added at user index 19 - 7 = 12; destruction empties an entry in place
    // without shifting the others.
    EXPECT_EQ(array->GetTransform(kRoots * kChildren - 1 - 7), nullptr);

    array->RemoveAtSwapBack(0);
    EXPECT_EQ(array->GetLength(), kRoots * kChildren);
    EXPECT_EQ(array->GetTransform(0), nullptr); // the empty last entry took its place
}

TEST_F(TransformJobTest, AnEntryFollowsATransformReplacedByAnotherClass)
{
    // The GameObject swaps its Transform for a RectTransform and destroys the
    // old one: the entry must name the new one, not the destroyed one.
    array->Add(transforms[3]);
    array->Add(transforms[8]);
    // Builds the sorted table with the old transform in it, so the checks below show that a swap
    // outdates a finished table.
    array->UpdateSorting();
    GameObject& swapped = *transforms[3]->GetGameObjectPtr();
    UI::RectTransform& replacement = *NewObject<UI::RectTransform>();
    swapped.SwapTransformComponent(replacement);
    EXPECT_EQ(array->GetTransform(0), &replacement);
    EXPECT_EQ(array->GetTransform(1), transforms[8]);
    const TransformAccess now = replacement.GetTransformAccess();
    const TransformAccess* sorted = array->GetSortedTransformAccess();
    const int32_t* sortedToUser = array->GetSortedToUserIndex();
    // The two transforms belong to different hierarchies, whose order in the table is not fixed,
    // so the entry is found through its user index.
    const uint32_t entry = sortedToUser[0] == 0 ? 0 : 1;
    EXPECT_EQ(sorted[entry].hierarchy, now.hierarchy);
    EXPECT_EQ(sorted[entry].index, now.index);
}

// A destroyed array stops listening for its transforms, except for those
// another array still holds: that one must still hear of their destruction.
TEST_F(TransformJobTest, DestroyingAnArrayUnsubscribesTheTransformsNoOtherArrayHolds)
{
    const auto mask = HierarchyInterest;
    Transform* alone = transforms[0];
    Transform* shared = transforms[kChildren];
    // The mask of a transform that no array holds is the baseline; it is not assumed to be zero,
    // as other systems may have bits in it.
    const uint32_t unsubscribed = mask(alone);
    ASSERT_EQ(mask(shared), unsubscribed);
    TransformAccessArray* destroyed = TransformAccessArray::Create(0, 0);
    destroyed->Add(alone);
    destroyed->Add(alone);
    destroyed->Add(shared);
    destroyed->Add(nullptr);
    array->Add(shared);
    // Shows that adding does subscribe. Without it the equality after the destruction would also
    // hold for an array that listens to nothing.
    ASSERT_NE(mask(alone), unsubscribed);

    TransformAccessArray::Destroy(destroyed);
    EXPECT_EQ(mask(alone), unsubscribed);
    EXPECT_NE(mask(shared), unsubscribed);
    DestroyGameObjectTree(*shared->GetGameObjectPtr());
    EXPECT_EQ(array->GetTransform(0), nullptr) << "the remaining array heard of the destruction";
}

// An entry taken out, removed or given another transform, stops the
// listening for its transform once no entry of a live array holds it.
TEST_F(TransformJobTest, TakingOutAnEntryUnsubscribesATransformNoEntryHoldsAnyMore)
{
    Transform* taken = transforms[0];
    Transform* other = transforms[1];
    const uint32_t unsubscribed = HierarchyInterest(taken);
    using TakeOut = void (*)(TransformAccessArray&);
    const TakeOut remove = [](TransformAccessArray& a) { a.RemoveAtSwapBack(0); };
    const TakeOut empty = [](TransformAccessArray& a) { a.SetTransform(0, nullptr); };
    // A lambda without captures converts to a plain function pointer and can still reach a static,
    // so the replacement travels through one instead of a capture.
    static Transform* s_Other;
    s_Other = other;
    const TakeOut replace = [](TransformAccessArray& a) { a.SetTransform(0, s_Other); };
    enum Holder
    {
        kNone,
        kSameArray,
        kOtherArray,
    };
    struct Case
    {
        const char* name;
        TakeOut takeOut;
        Holder alsoHeldBy;
    } cases[] = {
        { "removed", remove, kNone },
        { "emptied", empty, kNone },
        { "replaced", replace, kNone },
        { "removed, another entry holds it", remove, kSameArray },
        { "replaced, another entry holds it", replace, kSameArray },
        { "removed, another array holds it", remove, kOtherArray },
        { "emptied, another array holds it", empty, kOtherArray },
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(HierarchyInterest(taken), unsubscribed) << c.name;
        TransformAccessArray* first = TransformAccessArray::Create(0, 0);
        TransformAccessArray* second = TransformAccessArray::Create(0, 0);
        // The taken transform gets entry 0 and the other one entry 1. With kSameArray the taken
        // one also gets entry 2, which a removal of entry 0 moves into slot 0, so a moved entry
        // must keep its subscription.
        first->Add(taken);
        first->Add(other);
        if (c.alsoHeldBy != kNone)
        {
            (c.alsoHeldBy == kSameArray ? first : second)->Add(taken);
        }

        c.takeOut(*first);
        if (c.alsoHeldBy == kNone)
        {
            EXPECT_EQ(HierarchyInterest(taken), unsubscribed) << c.name;
        }
        else
        {
            EXPECT_NE(HierarchyInterest(taken), unsubscribed) << c.name;
        }
        EXPECT_NE(HierarchyInterest(other), unsubscribed) << c.name << ": still held";
        TransformAccessArray::Destroy(first);
        TransformAccessArray::Destroy(second);
        EXPECT_EQ(HierarchyInterest(other), unsubscribed) << c.name;
    }
}

// A transform replaced by another class passes its entries on: the new one is
// listened for until its last entry goes.
TEST_F(TransformJobTest, AReplacementTransformIsUnsubscribedWithItsLastEntry)
{
    array->Add(transforms[3]);
    // Two entries for one transform: the first removal after the swap must keep the subscription
    // and the second must end it.
    array->Add(transforms[3]);
    GameObject& swapped = *transforms[3]->GetGameObjectPtr();
    UI::RectTransform& replacement = *NewObject<UI::RectTransform>();
    // A sibling that no array holds gives the baseline, as transforms[3] is already subscribed
    // here.
    const uint32_t unsubscribed = HierarchyInterest(transforms[4]);
    swapped.SwapTransformComponent(replacement);
    array->RemoveAtSwapBack(0);
    EXPECT_NE(HierarchyInterest(&replacement), unsubscribed);
    array->RemoveAtSwapBack(0);
    EXPECT_EQ(HierarchyInterest(&replacement), unsubscribed);
}

// Tearing down a wide tree whose leaves one array holds costs a look at each
// of their entries, not one at every entry of every array per leaf.
TEST_F(TransformJobTest, DestroyingHeldTransformsLooksOnlyAtTheirOwnEntries)
{
    constexpr int kLeaves = 300;
    GameObject& wide = MakeGameObject("wide");
    array->Add(transforms[0]);
    for (int i = 0; i < kLeaves; ++i)
        array->Add(MakeGameObject("leaf", &wide).GetTransform());
    TransformAccessArray* other = TransformAccessArray::Create(0, 0);
    for (int i = 0; i < kLeaves; ++i)
        other->Add(transforms[1]);
    const uint64_t before = TransformAccessArray::GetDestroyedEntryVisits();
    DestroyGameObjectTree(wide);
    // 300 leaves with one entry each give 300 visits. Scanning both arrays for each leaf would
    // give 300 * (301 + 300) = 180300.
    EXPECT_EQ(TransformAccessArray::GetDestroyedEntryVisits() - before, static_cast<uint64_t>(kLeaves));
    EXPECT_EQ(array->GetTransform(0), transforms[0]);
    for (int i = 1; i <= kLeaves; ++i)
    {
        ASSERT_EQ(array->GetTransform(i), nullptr) << i;
    }
    EXPECT_EQ(other->GetTransform(kLeaves - 1), transforms[1]);
    TransformAccessArray::Destroy(other);
}

// A script's capacity is room to start with, not a promise: any value gives a
// working array, and none takes the memory of the process.
TEST_F(TransformJobTest, AnArrayOfAnyCapacityWorks)
{
    for (const int32_t capacity : { -5, 0, 3, 2147483647 })
    {
        const size_t before = HeapBytesInUse();
        TransformAccessArray* sized = TransformAccessArray::Create(capacity, 0);
        // The limit is 64 MiB. Reserving the largest capacity at even one byte an entry would take
        // about 2 GiB, so the request cannot be taken literally.
        EXPECT_LT(HeapBytesInUse() - before, size_t(64) << 20) << capacity;
        for (int i = 0; i < 5; ++i)
            sized->Add(transforms[i]);
        EXPECT_EQ(sized->GetLength(), 5) << capacity;
        EXPECT_EQ(sized->GetTransform(4), transforms[4]) << capacity;
        TransformAccessArray::Destroy(sized);
    }
}

// An array holding one transform in many entries lets each entry go by
// looking at that entry alone, not at every other entry of the transform.
TEST_F(TransformJobTest, LettingGoOfEntriesOfAManyTimesHeldTransformLooksAtEachOnce)
{
    constexpr int kEntries = 400;
    TransformAccessArray* many = TransformAccessArray::Create(0, 0);
    for (int i = 0; i < kEntries; ++i)
        many->Add(i % 2 == 0 ? transforms[0] : transforms[1]);
    const uint64_t before = TransformAccessArray::GetReleasedEntryVisits();
    // Entry 0 now holds transforms[2]. Removing entry 1 brings entry 399, a transforms[1], into
    // slot 1; removing entry 0 brings entry 398, a transforms[0], into slot 0. That is why both
    // slots read as they did at the start.
    many->SetTransform(0, transforms[2]);
    many->RemoveAtSwapBack(1);
    many->RemoveAtSwapBack(0);
    // The entries moved by the removals still let go of their own records.
    EXPECT_EQ(many->GetTransform(0), transforms[0]);
    EXPECT_EQ(many->GetTransform(1), transforms[1]);
    TransformAccessArray::Destroy(many);
    // One look per release makes 3 for the calls above and 398 for the destruction, under the
    // limit of 800. Walking all entries of the transform at each release would need tens of
    // thousands.
    EXPECT_LE(TransformAccessArray::GetReleasedEntryVisits() - before, static_cast<uint64_t>(2 * kEntries));
    const uint32_t unsubscribed = HierarchyInterest(transforms[2]);
    EXPECT_EQ(HierarchyInterest(transforms[0]), unsubscribed);
    EXPECT_EQ(HierarchyInterest(transforms[1]), unsubscribed);
}

TEST_F(TransformJobTest, JobsWriteTheHierarchiesBehindFencesThatReadersWaitFor)
{
    for (Transform* transform : transforms)
        array->Add(transform);
    TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
    int32_t system = dispatch.RegisterSystem("watcher", kTransformChangePosition);
    for (Transform* transform : transforms)
    {
        const TransformAccess access = transform->GetTransformAccess();
        SetTransformSystemInterest(*access.hierarchy, access.index, system, true);
    }

    StepJob job;
    job.array = array;
    job.sorted = array->GetSortedTransformAccess();
    const uint32_t groups = array->GetRootCount();
    ASSERT_GT(groups, 1u);
    // Two rounds: the second must wait for the first through the hierarchies' fences.
    JobFence first = ScheduleTransformParallelFor(*array, &StepJob::Run, &StepJob::Complete, &job, JobFence());
    JobFence second = ScheduleTransformParallelFor(*array, &StepJob::Run, &StepJob::Complete, &job, JobFence());
    EXPECT_FALSE(first.IsEmpty());
    EXPECT_EQ(array->GetFence(), second);

    // Reading a pose waits for the jobs that write its hierarchy.
    for (Transform* transform : transforms)
        EXPECT_EQ(transform->GetLocalPosition().x, 2.0f);
    WaitForFence(second);
    WaitForFence(first); // its completion need not run before the second round
    EXPECT_EQ(job.groups.load(), static_cast<int>(2 * groups));
    EXPECT_EQ(job.completions.load(), 2);

    dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
    dispatch.GetChangedTransforms(system, changed);
    std::set<Transform*> changedTransforms;
    for (const TransformAccess& access : changed)
        changedTransforms.insert(access.hierarchy->GetTransform(access.index));
    EXPECT_EQ(changedTransforms, std::set<Transform*>(transforms.begin(), transforms.end()));
    dispatch.UnregisterSystem(system);
}

// A job writing poses reads the kind masks and sets change bits in the words
// that registering and unregistering a system rewrite: both wait for it.
TEST_F(TransformJobTest, RegisteringAndUnregisteringSystemsWaitForTheJobsWritingTheHierarchies)
{
    for (Transform* transform : transforms)
        array->Add(transform);
    TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
    struct SlowStep
    {
        StepJob step;
        static void Run(void* data, uint32_t root)
        {
            usleep(50000); // long enough for the main thread to reach the masks first
            StepJob::Run(&static_cast<SlowStep*>(data)->step, root);
        }
    };
    enum Change { kRegister, kUnregister };
    const struct
    {
        const char* name;
        Change change;
    } cases[] = { { "registering", kRegister }, { "unregistering", kUnregister } };
    for (const auto& c : cases)
    {
        int32_t watcher = dispatch.RegisterSystem("watcher", kTransformChangePosition);
        for (Transform* transform : transforms)
        {
            const TransformAccess access = transform->GetTransformAccess();
            SetTransformSystemInterest(*access.hierarchy, access.index, watcher, true);
        }
        SlowStep job;
        job.step.array = array;
        job.step.sorted = array->GetSortedTransformAccess();
        const int groups = static_cast<int>(array->GetRootCount());
        // The job lives in this loop iteration, so the wait for its fence must come before the
        // iteration ends.
        JobFence fence = ScheduleTransformParallelFor(*array, &SlowStep::Run, nullptr, &job, JobFence());

        // Stays -1 in the unregistering case. Unregistering resets the handle to -1 and does
        // nothing for -1, so the two calls that end the iteration fit both cases.
        int32_t other = -1;
        if (c.change == kRegister)
            other = dispatch.RegisterSystem("other", kTransformChangeScale);
        else
            dispatch.UnregisterSystem(watcher);
        // Read before the fence is waited on: had the call above returned early, the sleeping
        // groups would be missing from the count.
        EXPECT_EQ(job.step.groups.load(), groups) << c.name;
        WaitForFence(fence);
        dispatch.UnregisterSystem(other);
        dispatch.UnregisterSystem(watcher);
    }
}

TEST_F(TransformJobTest, SystemJobsVisitEveryChangedTransformOnce)
{
    TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
    int32_t system = dispatch.RegisterSystem("mover", kTransformChangeScale);
    for (Transform* transform : transforms)
    {
        const TransformAccess access = transform->GetTransformAccess();
        SetTransformSystemInterest(*access.hierarchy, access.index, system, true);
    }
    for (size_t i = 0; i < transforms.size(); i += 2)
        transforms[i]->SetLocalScale(Vector3f(2, 2, 2));

    // The callback can run on workers, hence the atomics. mixed is raised when a visited transform
    // lacks the new scale.
    struct Visits
    {
        std::atomic<int> count{ 0 };
        std::atomic<bool> mixed{ false };
    } visits;
    auto visit = [](void* data, const TransformAccess* changed, uint32_t count) {
        Visits& v = *static_cast<Visits*>(data);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (changed[i].hierarchy->GetLocalPose(changed[i].index).scale.x != 2)
                v.mixed = true;
        }
        v.count.fetch_add(static_cast<int>(count));
    };
    const uint64_t mask = uint64_t(1) << system;
    dispatch.RunSystemJobs(mask, visit, &visits);
    // Read straight after the call, so RunSystemJobs must not return before the visits are done.
    EXPECT_EQ(visits.count.load(), static_cast<int>(transforms.size() / 2));
    EXPECT_FALSE(visits.mixed.load());
    dispatch.RunSystemJobs(mask, visit, &visits); // the changes were cleared
    EXPECT_EQ(visits.count.load(), static_cast<int>(transforms.size() / 2));

    transforms[1]->SetLocalScale(Vector3f(3, 3, 3));
    // Gets one element per callback, holding its batch size. The vector has no lock, so the
    // callback must not run on several threads at once.
    std::vector<uint32_t> batches;
    dispatch.ForEachChangedTransform(mask, [](void* data, const TransformAccess*, uint32_t count) {
        static_cast<std::vector<uint32_t>*>(data)->push_back(count);
    }, &batches);
    EXPECT_EQ(batches, std::vector<uint32_t>{ 1 });
    dispatch.UnregisterSystem(system);
}

namespace TransformJobsTests
{
    constinit rt::Image gImage{ "TransformJobsTests", "TransformJobsTests.dll" };

    struct RootCountJob
    {
        RT_STRUCT(RootCountJob)
        void* visits;
    };

    class RootKernels final : public System::Object
    {
        RT_CLASS(RootKernels, System::Object)

    public:
        // Counts the root group it ran for; the job's additional data is the array.
        static void Execute(void* jobStruct, void* array, void*, void*, int32_t root)
        {
            auto* visits = static_cast<std::atomic<int>*>(static_cast<RootCountJob*>(jobStruct)->visits);
            // Adds 1 when the array arrives and 100 when it does not, so a lost argument shows up
            // as a wrong count in that group's slot.
            visits[root].fetch_add(array != nullptr ? 1 : 100);
        }
    };
}

RT_REFLECT(TransformJobsTests::RootCountJob)
{
    b.Describe("TransformJobsTests", "RootCountJob", TransformJobsTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("visits", &TransformJobsTests::RootCountJob::visits);
}
RT_REFLECT(TransformJobsTests::RootKernels)
{
    b.Describe("TransformJobsTests", "RootKernels", TransformJobsTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.Method("Execute", &TransformJobsTests::RootKernels::Execute);
}

namespace TransformJobsTests
{
    using ScheduleForTransforms = void (*)(const JobScheduleParameters*, void*, JobFence*);

    // The managed entry point and a job record counting root groups; null when either is missing.
    ScheduleForTransforms PrepareRootCountJob(JobReflectionData*& record)
    {
        // Set up first: the lookup below can find the entry point only after the internal calls
        // have been added.
        InitializeManagedJobs(JobAttributeClasses{});
        AddDeclaredInternalCallsOnce();
        // The cast supplies the signature and nothing checks it against the registered function,
        // so the alias above has to be kept in step with it.
        auto schedule = reinterpret_cast<ScheduleForTransforms>(
            const_cast<void*>(rt::FindInternalCall("Zeroza.Jobs.LowLevel.Unsafe.JobsUtility::ScheduleParallelForTransform_Injected")));
        System::Object* delegates[3] = { rt::Func<void, void*, void*, void*, void*, int32_t>::BindStatic<&RootKernels::Execute, RootKernels>(),
                                         nullptr, nullptr };
        record = CreateJobReflectionData(RootCountJob::StaticClass(), RootCountJob::StaticClass(), delegates);
        return record != nullptr ? schedule : nullptr;
    }
}

// Managed transform jobs, scheduled through their managed entry point, run
// once per root group behind the array's fence.
int RunManagedJobOncePerRootGroup(TransformAccessArray& array)
{
    using namespace TransformJobsTests;
    JobReflectionData* record = nullptr;
    const ScheduleForTransforms schedule = PrepareRootCountJob(record);
    if (schedule == nullptr)
        return 1;
    const uint32_t groups = array.GetRootCount();
    if (groups < 2)
        return 2;
    // One slot more than there are groups. It must stay at 0, which catches a call with a root
    // index one past the end.
    std::vector<std::atomic<int>> visits(groups + 1);
    RootCountJob job{ visits.data() };
    // In order: the fence to wait for, the schedule mode, the job record and the job data. Mode 1
    // leaves the job running behind the returned fence.
    const JobScheduleParameters parameters{ JobFence(), 1, record, &job };
    JobFence handle;
    schedule(&parameters, &array, &handle);
    if (!(array.GetFence() == handle))
        return 3;
    WaitForFence(handle);
    for (uint32_t root = 0; root <= groups; ++root)
    {
        if (visits[root].load() != (root < groups ? 1 : 0))
            return 4;
    }
    return 0;
}

// Schedule mode 0 (a script's Run) has the job done before the call returns,
// even behind a dependency still running, and answers no fence to wait on.
int RunManagedJobNowOverRootGroups(TransformAccessArray& array)
{
    using namespace TransformJobsTests;
    JobReflectionData* record = nullptr;
    const ScheduleForTransforms schedule = PrepareRootCountJob(record);
    if (schedule == nullptr)
        return 1;
    const uint32_t groups = array.GetRootCount();
    if (groups < 2)
        return 2;
    std::vector<std::atomic<int>> visits(groups + 1);
    RootCountJob job{ visits.data() };
    JobFence dependency;
    // The dependency sleeps for 50 ms. If the call below merely queued the job behind it, the
    // counts read right after would still be 0.
    ScheduleJob(dependency, [](void*) { usleep(50000); }, nullptr);
    const JobScheduleParameters parameters{ dependency, 0, record, &job };
    JobFence handle;
    schedule(&parameters, &array, &handle);
    for (uint32_t root = 0; root <= groups; ++root)
    {
        if (visits[root].load() != (root < groups ? 1 : 0))
            return 3;
    }
    return handle.IsEmpty() ? 0 : 4;
}

// A script can hand over an array it never created (a default one holds no
// pointer): the schedule raises ArgumentNullException in the script, runs
// nothing and answers no fence to wait on.
int RunManagedJobOverNoArray()
{
    using namespace TransformJobsTests;
    JobReflectionData* record = nullptr;
    const ScheduleForTransforms schedule = PrepareRootCountJob(record);
    if (schedule == nullptr)
        return 1;
    std::atomic<int> visits[1] = {};
    RootCountJob job{ visits };
    const JobScheduleParameters parameters{ JobFence(), 1, record, &job };
    // The handle still holds an earlier job's fence: the refusal must empty it.
    JobFence handle;
    ScheduleJob(handle, [](void*) {}, nullptr);
    // This wait finishes the job but leaves the handle filled, which the next check confirms; with
    // an empty handle the last checks would prove nothing.
    WaitForFenceKeep(handle);
    if (handle.IsEmpty())
        return 6;
    // The managed exception arrives as a C++ throw. Getting past the call is a failure of its own,
    // code 2, and the class must match exactly: a derived exception would give code 3.
    try
    {
        schedule(&parameters, nullptr, &handle);
        return 2;
    }
    catch (const rt::ManagedThrow& thrown)
    {
        if (thrown.Get()->GetClass() != System::ArgumentNullException::StaticClass())
            return 3;
    }
    // Checked after the throw, so the handle must have been emptied before the exception left the
    // call.
    if (!handle.IsEmpty())
        return 4;
    return visits[0].load() == 0 ? 0 : 5;
}

// Managed code starts the collector's threads, which a forked death test of a
// later test would inherit as leaks: the check runs in a fresh process.
TEST_F(TransformJobTest, ManagedJobsRunOncePerRootGroup)
{
    for (Transform* transform : transforms)
        array->Add(transform);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The threadsafe style starts the test binary again and runs this test up to the EXPECT_EXIT,
    // so the child builds its own fixture and array. A plain fork would copy the calling thread
    // but not the workers that the jobs need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit ends the child at once, without static destructors or exit handlers, and passes the
    // function's result on, so a failure shows which step went wrong.
    EXPECT_EXIT(_exit(RunManagedJobOncePerRootGroup(*array)), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(TransformJobTest, AMissingArrayIsRefusedToTheScript)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(RunManagedJobOverNoArray()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(TransformJobTest, ManagedJobsRunNowFinishBeforeReturning)
{
    // The entries are needed to form root groups: with fewer than two groups the function gives up
    // with code 2.
    for (Transform* transform : transforms)
        array->Add(transform);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(RunManagedJobNowOverRootGroups(*array)), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
