/*
 * Tests how changes to transform hierarchies reach the systems that asked for them. A system owns
 * one bit in a dispatch and a set of change kinds; a hierarchy records, per node, which systems
 * are interested and which have a change pending. Moving a node marks it and the nodes below it,
 * and collecting for one system clears that system's marks and leaves those of the others. The
 * tests drive the hierarchies directly and without a job queue. Interest has to be set before the
 * change that a system is to see.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/tests/MathTestUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
    // Collecting takes the changes: a second call for the same system gives nothing until
    // something moves again. The temporary array is copied into pairs so that tests can compare
    // the result with a literal list.
    std::vector<std::pair<TransformHierarchy*, uint32_t>> Collect(TransformChangeDispatch& dispatch, int32_t system)
    {
        dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
        dispatch.GetChangedTransforms(system, changed);
        std::vector<std::pair<TransformHierarchy*, uint32_t>> result;
        for (const TransformAccess& access : changed)
            result.emplace_back(access.hierarchy, access.index);
        return result;
    }

    // A root with two children; the first child has one child of its own.
    TransformHierarchy* MakeSmallTree()
    {
        // Nodes are numbered 0 for the root, 1 for the first child, 2 for its child and 3 for the
        // second child; the inner AddNode runs first and its index is the parent for the outer
        // one. The tests use these numbers. The caller destroys the hierarchy.
        TransformHierarchy* hierarchy = TransformHierarchy::Create(4, MemLabelIdentifier::Transform);
        const int32_t root = hierarchy->AddNode(-1);
        hierarchy->AddNode(hierarchy->AddNode(root));
        hierarchy->AddNode(root);
        return hierarchy;
    }
}

TEST(TransformChangeDispatch, SystemsTakeFreeBitsUpToSixtyFour)
{
    TransformChangeDispatch dispatch;
    std::vector<int32_t> systems;
    // Even bits watch positions and odd ones scale, so the position mask below has bits 0, 2, 4
    // and so on set, which is 0x5555555555555555.
    for (int32_t i = 0; i < TransformChangeDispatch::kMaxSystems; ++i)
        systems.push_back(dispatch.RegisterSystem("system", i % 2 == 0 ? kTransformChangePosition : kTransformChangeScale));
    for (int32_t i = 0; i < TransformChangeDispatch::kMaxSystems; ++i)
        EXPECT_EQ(systems[i], i);
    EXPECT_EQ(dispatch.GetSystemMaskForChangeKinds(kTransformChangePosition), 0x5555555555555555ull);
    EXPECT_EQ(dispatch.GetSystemMaskForChangeKinds(kTransformChangeRotation), 0u);

    LogCapture log;
    EXPECT_EQ(dispatch.RegisterSystem("one too many", kTransformChangePosition), -1);
    EXPECT_TRUE(log.Contains("Only up to 64 systems are supported in TransformChangeDispatch"));

    // The handle is passed by reference and reset to -1, so unregistering it again does nothing.
    int32_t freed = systems[10];
    dispatch.UnregisterSystem(freed);
    EXPECT_EQ(freed, -1);
    dispatch.UnregisterSystem(freed); // nothing left to free
    EXPECT_EQ(dispatch.GetSystemMaskForChangeKinds(kTransformChangePosition) >> 10 & 1, 0u);
    // Bit 10 is the one free bit, so it is handed out again.
    EXPECT_EQ(dispatch.RegisterSystem("again", kTransformChangeRotation), 10);
}

TEST(TransformChangeDispatch, SystemsCollectTheTransformsThatChangedForThemOnce)
{
    TransformChangeDispatch dispatch;
    const int32_t renderer = dispatch.RegisterSystem("renderer", kTransformChangePosition | kTransformChangeRotation);
    const int32_t audio = dispatch.RegisterSystem("audio", kTransformChangeRotation);
    TransformHierarchy* moving = MakeSmallTree();
    TransformHierarchy* still = MakeSmallTree();
    for (TransformHierarchy* hierarchy : { moving, still })
    {
        dispatch.RegisterHierarchy(*hierarchy);
        for (uint32_t i = 0; i < hierarchy->GetCount(); ++i)
            hierarchy->SetSystemInterest(i, static_cast<uint32_t>(renderer), true);
        // Audio listens at node 2 alone, where it sees a rotation made at the parent.
        hierarchy->SetSystemInterest(2, static_cast<uint32_t>(audio), true);
    }

    moving->SetLocalRotation(1, Quaternionf(0, 1, 0, 0)); // node 1 and its child, node 2
    using Changes = std::vector<std::pair<TransformHierarchy*, uint32_t>>;
    EXPECT_EQ(Collect(dispatch, renderer), (Changes{ { moving, 1 }, { moving, 2 } }));
    EXPECT_EQ(Collect(dispatch, renderer), Changes{});
    // The renderer's collection left audio's pending mark in place, as each system is cleared
    // separately.
    EXPECT_EQ(Collect(dispatch, audio), (Changes{ { moving, 2 } }));
    EXPECT_EQ(Collect(dispatch, audio), Changes{});

    still->SetLocalPosition(3, Vector3f(1, 0, 0));
    EXPECT_EQ(Collect(dispatch, audio), Changes{}); // a position is no concern of audio
    EXPECT_EQ(Collect(dispatch, renderer), (Changes{ { still, 3 } }));

    // A hierarchy destroyed with pending changes leaves the dispatch.
    moving->SetLocalPosition(0, Vector3f(0, 1, 0));
    // The move marked all four nodes for the renderer. Had the dispatch kept its reference, the
    // next collection would read a destroyed hierarchy.
    TransformHierarchy::Destroy(moving);
    EXPECT_EQ(Collect(dispatch, renderer), Changes{});
    TransformHierarchy::Destroy(still);
}

TEST(TransformChangeDispatch, UnregisteringASystemDropsItsInterestEverywhere)
{
    TransformChangeDispatch dispatch;
    int32_t physics = dispatch.RegisterSystem("physics", kTransformChangePosition);
    TransformHierarchy* hierarchy = MakeSmallTree();
    dispatch.RegisterHierarchy(*hierarchy);
    hierarchy->SetSystemInterest(0, static_cast<uint32_t>(physics), true);
    hierarchy->SetLocalPosition(0, Vector3f(2, 0, 0));
    // Kept aside because unregistering overwrites the handle with -1.
    const int32_t bit = physics;
    dispatch.UnregisterSystem(physics);
    EXPECT_FALSE(hierarchy->IsSystemInterested(0, static_cast<uint32_t>(bit)));
    EXPECT_EQ(hierarchy->GetCombinedChangedMask(), 0u);

    // The next owner of the bit starts clean.
    const int32_t next = dispatch.RegisterSystem("next", kTransformChangePosition);
    EXPECT_EQ(next, bit);
    // No interest was set for the new system, so this move would be reported only if the former
    // owner's interest had survived.
    hierarchy->SetLocalPosition(0, Vector3f(3, 0, 0));
    EXPECT_TRUE(Collect(dispatch, next).empty());
    TransformHierarchy::Destroy(hierarchy);
}

TEST(TransformHierarchyDepth, AThousandLevelChainComposesAndPropagates)
{
    constexpr uint32_t kDepth = 1000;
    TransformChangeDispatch dispatch;
    const int32_t system = dispatch.RegisterSystem("deep", kTransformChangePosition);
    TransformHierarchy* chain = TransformHierarchy::Create(kDepth, MemLabelIdentifier::Transform);
    dispatch.RegisterHierarchy(*chain);
    int32_t node = chain->AddNode(-1);
    chain->SetSystemInterest(static_cast<uint32_t>(node), static_cast<uint32_t>(system), true);
    // Each level sits one unit above its parent, so the node at index 999 ends at y = 999.
    for (uint32_t level = 1; level < kDepth; ++level)
    {
        node = chain->AddNode(node);
        chain->SetLocalPosition(static_cast<uint32_t>(node), Vector3f(0, 1, 0));
        chain->SetSystemInterest(static_cast<uint32_t>(node), static_cast<uint32_t>(system), true);
    }
    EXPECT_EQ(chain->GetDeepChildCount(0), kDepth - 1);
    ExpectNear(Vector3f(0, kDepth - 1, 0), chain->GetWorldPosition(kDepth - 1), 1e-3f);
    // Throws away the changes made while building, so the count below comes from the root's move
    // alone.
    Collect(dispatch, system);

    chain->SetLocalPosition(0, Vector3f(5, 0, 0));
    // One change at the root reaches all 1000 nodes, the root included.
    EXPECT_EQ(Collect(dispatch, system).size(), kDepth);
    ExpectNear(Vector3f(5, kDepth - 1, 0), chain->GetWorldPosition(kDepth - 1), 1e-3f);
    TransformHierarchy::Destroy(chain);
}

TEST(TransformChangeDispatch, SystemJobsRunOnTheCallingThreadWithoutAJobQueue)
{
    TransformChangeDispatch dispatch;
    const int32_t system = dispatch.RegisterSystem("bounds", kTransformChangeScale);
    TransformHierarchy* hierarchy = MakeSmallTree();
    dispatch.RegisterHierarchy(*hierarchy);
    for (uint32_t i = 0; i < hierarchy->GetCount(); ++i)
        hierarchy->SetSystemInterest(i, static_cast<uint32_t>(system), true);
    hierarchy->SetLocalScale(1, Vector3f(2, 2, 2)); // node 1 and its child

    std::vector<uint32_t> visited;
    // The callback writes to a plain vector without a lock, which works because no job queue
    // exists here and the calls stay on this thread.
    auto visit = [](void* data, const TransformAccess* changed, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            static_cast<std::vector<uint32_t>*>(data)->push_back(changed[i].index);
    };
    dispatch.RunSystemJobs(uint64_t(1) << system, visit, &visited);
    EXPECT_EQ(visited, (std::vector<uint32_t>{ 1, 2 }));
    // Running the jobs takes the changes just as collecting does.
    EXPECT_EQ(hierarchy->GetCombinedChangedMask(), 0u);
    TransformHierarchy::Destroy(hierarchy);
}

TEST(TransformChangeDispatch, PendingChangesAreSeenPerSystemWithoutBeingTaken)
{
    TransformChangeDispatch dispatch;
    const int32_t renderer = dispatch.RegisterSystem("renderer", kTransformChangePosition);
    const int32_t audio = dispatch.RegisterSystem("audio", kTransformChangeRotation);
    const uint64_t rendererBit = uint64_t(1) << renderer;
    const uint64_t audioBit = uint64_t(1) << audio;
    TransformHierarchy* first = MakeSmallTree();
    TransformHierarchy* second = MakeSmallTree();
    for (TransformHierarchy* hierarchy : { first, second })
    {
        dispatch.RegisterHierarchy(*hierarchy);
        hierarchy->SetSystemInterest(0, static_cast<uint32_t>(renderer), true);
        hierarchy->SetSystemInterest(0, static_cast<uint32_t>(audio), true);
    }

    // The flags tell what the two systems have pending after the step. Steps build on each other:
    // the rotation from the second step is still pending for audio in the last one, because just
    // the renderer collected.
    struct Step
    {
        const char* what;
        void (*apply)(TransformChangeDispatch&, TransformHierarchy& first, TransformHierarchy& second, int32_t renderer);
        bool renderer, audio;
    };
    const Step steps[] = {
        { "nothing moved", [](TransformChangeDispatch&, TransformHierarchy&, TransformHierarchy&, int32_t) {}, false, false },
        { "the second turned", [](TransformChangeDispatch&, TransformHierarchy&, TransformHierarchy& s, int32_t) { s.SetLocalRotation(0, Quaternionf(0, 1, 0, 0)); },
          false, true },
        { "the first moved as well", [](TransformChangeDispatch&, TransformHierarchy& f, TransformHierarchy&, int32_t) { f.SetLocalPosition(0, Vector3f(1, 0, 0)); },
          true, true },
        { "the renderer took its changes",
          [](TransformChangeDispatch& d, TransformHierarchy&, TransformHierarchy&, int32_t r) { EXPECT_EQ(Collect(d, r).size(), 1u); }, false, true },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.apply(dispatch, *first, *second, renderer);
        EXPECT_EQ(dispatch.MayHavePendingChanges(rendererBit), step.renderer);
        EXPECT_EQ(dispatch.MayHavePendingChanges(audioBit), step.audio);
        EXPECT_EQ(dispatch.MayHavePendingChanges(rendererBit | audioBit), step.renderer || step.audio);
    }
    EXPECT_EQ(Collect(dispatch, audio), (std::vector<std::pair<TransformHierarchy*, uint32_t>>{ { second, 0 } })) << "asking takes nothing";

    // A hierarchy queued with nothing pending (as one handed to write jobs) leaves the queue when asked; the others stay.
    ASSERT_EQ(first->GetCombinedChangedMask(), 0u);
    dispatch.QueueChangedHierarchy(*first);
    // Pending for the renderer alone, as audio's rotation on this hierarchy was collected above.
    // Asking for audio therefore answers no, yet the hierarchy keeps its place in the queue for
    // the renderer.
    second->SetLocalPosition(0, Vector3f(2, 0, 0));
    EXPECT_FALSE(dispatch.MayHavePendingChanges(audioBit));
    EXPECT_FALSE(first->IsQueuedForDispatch());
    EXPECT_TRUE(second->IsQueuedForDispatch());
    EXPECT_EQ(Collect(dispatch, renderer), (std::vector<std::pair<TransformHierarchy*, uint32_t>>{ { second, 0 } }));
    TransformHierarchy::Destroy(first);
    TransformHierarchy::Destroy(second);
}

TEST(TransformChangeDispatch, ALongQueueOfOtherSystemsChangesMayHoldPendingOnes)
{
    TransformChangeDispatch dispatch;
    const int32_t renderer = dispatch.RegisterSystem("renderer", kTransformChangePosition);
    const int32_t audio = dispatch.RegisterSystem("audio", kTransformChangeRotation);
    std::vector<TransformHierarchy*> hierarchies;
    // Each of the 64 hierarchies gets a rotation pending for audio and nothing for the renderer.
    for (int32_t i = 0; i < 64; ++i)
    {
        TransformHierarchy* hierarchy = MakeSmallTree();
        dispatch.RegisterHierarchy(*hierarchy);
        hierarchy->SetSystemInterest(0, static_cast<uint32_t>(renderer), true);
        hierarchy->SetSystemInterest(0, static_cast<uint32_t>(audio), true);
        hierarchy->SetLocalRotation(0, Quaternionf(0, 1, 0, 0));
        hierarchies.push_back(hierarchy);
    }
    // Not every hierarchy is looked at: the answer errs towards running the collection.
    EXPECT_TRUE(dispatch.MayHavePendingChanges(uint64_t(1) << renderer));
    // The yes above was a false alarm, which is allowed; a no with changes pending would lose
    // them.
    EXPECT_TRUE(Collect(dispatch, renderer).empty());
    EXPECT_EQ(Collect(dispatch, audio).size(), hierarchies.size());
    EXPECT_FALSE(dispatch.MayHavePendingChanges(uint64_t(1) << renderer)) << "the collections emptied the queue";
    for (TransformHierarchy* hierarchy : hierarchies)
        TransformHierarchy::Destroy(hierarchy);
}

// A dispatch that goes before its hierarchies lets go of their queue places:
// the next one to take such a hierarchy queues its changes, and letting it go
// takes no other hierarchy's place in that queue.
TEST(TransformChangeDispatch, AHierarchyOutlivingItsDispatchIsQueuedAfreshByTheNext)
{
    TransformHierarchy* outliving = MakeSmallTree();
    {
        // The inner scope destroys the first dispatch while the hierarchy still has a change
        // pending and sits in its queue.
        TransformChangeDispatch first;
        const int32_t system = first.RegisterSystem("renderer", kTransformChangePosition);
        first.RegisterHierarchy(*outliving);
        outliving->SetSystemInterest(0, static_cast<uint32_t>(system), true);
        outliving->SetLocalPosition(0, Vector3f(1, 0, 0));
    }
    TransformChangeDispatch next;
    // Both dispatches give bit 0 to their first system, so the interest and the pending change
    // that the hierarchy kept from the first one count for this system without being set again.
    const int32_t renderer = next.RegisterSystem("renderer", kTransformChangePosition);
    TransformHierarchy* other = MakeSmallTree();
    next.RegisterHierarchy(*other);
    other->SetSystemInterest(0, static_cast<uint32_t>(renderer), true);
    other->SetLocalPosition(0, Vector3f(2, 0, 0));
    next.RegisterHierarchy(*outliving);
    using Changes = std::vector<std::pair<TransformHierarchy*, uint32_t>>;
    // The hierarchy named other comes first because its move queued it before outliving was
    // registered here.
    EXPECT_EQ(Collect(next, renderer), (Changes{ { other, 0 }, { outliving, 0 } }));

    other->SetLocalPosition(0, Vector3f(3, 0, 0));
    // By now outliving has been collected and holds no place in the queue, so letting it go must
    // not disturb the place of other.
    next.UnregisterHierarchy(*outliving);
    EXPECT_EQ(Collect(next, renderer), (Changes{ { other, 0 } }));
    TransformHierarchy::Destroy(outliving);
    TransformHierarchy::Destroy(other);
}
