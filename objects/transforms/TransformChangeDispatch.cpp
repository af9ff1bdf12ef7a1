#include "objects/transforms/TransformChangeDispatch.h"

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "objects/transforms/TransformAccessArray.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
    constexpr TransformChangeKind kKinds[] = { kTransformChangePosition, kTransformChangeRotation, kTransformChangeScale };

    uint64_t g_EntriesLookedAt = 0;

    // Order does not matter: the last entry takes the place of the one taken out.
    void TakeOut(dynamic_array<TransformHierarchy*>& list, uint32_t slot, uint32_t TransformHierarchy::*slotOf)
    {
        ++g_EntriesLookedAt;
        TransformHierarchy* last = list.back();
        list[slot] = last;
        last->*slotOf = slot;
        list.pop_back();
    }
}

uint64_t TransformChangeDispatch::GetEntriesLookedAt()
{
    return g_EntriesLookedAt;
}

TransformChangeDispatch::~TransformChangeDispatch()
{
    // A hierarchy outliving the dispatch is in none of its lists any more: the
    // next dispatch must queue it afresh, and never take it out of a list by a
    // place it never had there.
    for (TransformHierarchy* hierarchy : m_Queued)
        hierarchy->SetQueuedForDispatch(false);
    for (TransformHierarchy* hierarchy : m_Hierarchies)
        hierarchy->SetChangeDispatch(nullptr);
}

int32_t TransformChangeDispatch::RegisterSystem(const char* name, uint32_t changeKinds)
{
    if (m_UsedSystems == ~uint64_t(0))
    {
        LogFormat(kLogError, "Only up to %d systems are supported in TransformChangeDispatch", kMaxSystems);
        return -1;
    }
    int32_t system = 0;
    while ((m_UsedSystems >> system & 1) != 0)
        ++system;
    m_UsedSystems |= uint64_t(1) << system;
    m_ChangeKinds[system] = changeKinds;
    m_Names[system] = name;
    // Jobs writing a hierarchy read its kind masks on every pose write.
    for (TransformHierarchy* hierarchy : m_Hierarchies)
    {
        hierarchy->WaitForWriteJobs();
        PushKindMasks(*hierarchy);
    }
    return system;
}

void TransformChangeDispatch::UnregisterSystem(int32_t& system)
{
    if (system < 0 || system >= kMaxSystems)
        return;
    m_UsedSystems &= ~(uint64_t(1) << system);
    m_ChangeKinds[system] = 0;
    m_Names[system] = nullptr;
    for (TransformHierarchy* hierarchy : m_Hierarchies)
    {
        // A job writing the hierarchy sets change bits in the same words that are cleared here.
        hierarchy->WaitForWriteJobs();
        PushKindMasks(*hierarchy);
        hierarchy->ClearSystemInterestEverywhere(static_cast<uint32_t>(system));
    }
    system = -1;
}

uint64_t TransformChangeDispatch::GetSystemMaskForChangeKinds(uint32_t changeKinds) const
{
    uint64_t mask = 0;
    for (int32_t system = 0; system < kMaxSystems; ++system)
    {
        if ((m_ChangeKinds[system] & changeKinds) != 0)
            mask |= uint64_t(1) << system;
    }
    return mask;
}

void TransformChangeDispatch::RegisterHierarchy(TransformHierarchy& hierarchy)
{
    if (hierarchy.GetChangeDispatch() == this)
        return;
    if (TransformChangeDispatch* previous = hierarchy.GetChangeDispatch())
        previous->UnregisterHierarchy(hierarchy);
    hierarchy.m_DispatchListSlot = static_cast<uint32_t>(m_Hierarchies.size());
    m_Hierarchies.push_back(&hierarchy);
    hierarchy.SetChangeDispatch(this);
    PushKindMasks(hierarchy);
    if (hierarchy.GetCombinedChangedMask() != 0)
        QueueChangedHierarchy(hierarchy);
}

void TransformChangeDispatch::UnregisterHierarchy(TransformHierarchy& hierarchy)
{
    if (hierarchy.GetChangeDispatch() != this)
        return;
    RemoveFromQueue(hierarchy);
    TakeOut(m_Hierarchies, hierarchy.m_DispatchListSlot, &TransformHierarchy::m_DispatchListSlot);
    hierarchy.SetChangeDispatch(nullptr);
}

void TransformChangeDispatch::QueueChangedHierarchy(TransformHierarchy& hierarchy)
{
    if (hierarchy.IsQueuedForDispatch())
        return;
    hierarchy.SetQueuedForDispatch(true);
    hierarchy.m_DispatchQueueSlot = static_cast<uint32_t>(m_Queued.size());
    m_Queued.push_back(&hierarchy);
}

void TransformChangeDispatch::GetChangedTransforms(int32_t system, dynamic_array<TransformAccess>& out)
{
    if (system >= 0 && system < kMaxSystems)
        CollectChanged(uint64_t(1) << system, out);
}

void TransformChangeDispatch::CollectChanged(uint64_t systemMask, dynamic_array<TransformAccess>& out)
{
    // Hierarchies and their change masks are scattered: fetching them a few
    // hierarchies ahead (the masks once the hierarchy has arrived) overlaps the
    // misses. The queue is walked in order and closed up behind, so the ones
    // ahead are the ones fetched.
    constexpr size_t kPrefetchAhead = 8;
    // Queues are mostly changed single-transform roots: one growth, not one per doubling.
    out.reserve(out.size() + m_Queued.size());
    size_t kept = 0;
    // Waiting for write jobs may queue more hierarchies: the size is read again each time.
    for (size_t i = 0; i < m_Queued.size(); ++i)
    {
        if (i + kPrefetchAhead < m_Queued.size())
            __builtin_prefetch(m_Queued[i + kPrefetchAhead]);
        if (i + kPrefetchAhead / 2 < m_Queued.size())
            m_Queued[i + kPrefetchAhead / 2]->PrefetchChangedMasks();
        TransformHierarchy& hierarchy = *m_Queued[i];
        hierarchy.WaitForWriteJobs();
        if ((hierarchy.GetCombinedChangedMask() & systemMask) != 0)
        {
            for (uint32_t index = 0; index < hierarchy.GetCount(); ++index)
            {
                if ((hierarchy.GetChangedMask(index) & systemMask) != 0)
                    out.push_back(TransformAccess{ &hierarchy, index });
            }
            hierarchy.ClearChanges(systemMask);
        }
        if (hierarchy.GetCombinedChangedMask() == 0)
        {
            hierarchy.SetQueuedForDispatch(false);
        }
        else
        {
            hierarchy.m_DispatchQueueSlot = static_cast<uint32_t>(kept);
            m_Queued[kept++] = &hierarchy;
        }
    }
    m_Queued.resize_uninitialized(kept);
}

bool TransformChangeDispatch::MayHavePendingChanges(uint64_t systemMask)
{
    // A few hierarchies are enough to answer the common cases (nothing queued,
    // the first one changed) without walking a long queue that the collection
    // walks again anyway.
    constexpr size_t kLookAhead = 16;
    // Hierarchies left with nothing pending leave the queue on the way, as a
    // collection would drop them; the rest keep their order.
    bool found = false;
    size_t kept = 0;
    size_t i = 0;
    // Waiting for write jobs may queue more hierarchies: the size is read again each time.
    for (; i < m_Queued.size() && i < kLookAhead && !found; ++i)
    {
        TransformHierarchy& hierarchy = *m_Queued[i];
        hierarchy.WaitForWriteJobs();
        if (hierarchy.GetCombinedChangedMask() == 0)
        {
            hierarchy.SetQueuedForDispatch(false);
            continue;
        }
        hierarchy.m_DispatchQueueSlot = static_cast<uint32_t>(kept);
        m_Queued[kept++] = &hierarchy;
        found = (hierarchy.GetCombinedChangedMask() & systemMask) != 0;
    }
    if (kept < i)
    {
        m_Queued.erase(m_Queued.begin() + kept, m_Queued.begin() + i);
        for (size_t moved = kept; moved < m_Queued.size(); ++moved)
            m_Queued[moved]->m_DispatchQueueSlot = static_cast<uint32_t>(moved);
    }
    // Hierarchies past the ones looked at may hold changes of the mask.
    return found || kept < m_Queued.size();
}

void TransformChangeDispatch::ForEachChangedTransform(uint64_t systemMask, ChangedTransformsFunc* callback, void* userData)
{
    dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
    CollectChanged(systemMask, changed);
    for (size_t start = 0; start < changed.size();)
    {
        size_t end = start + 1;
        while (end < changed.size() && changed[end].hierarchy == changed[start].hierarchy)
            ++end;
        callback(userData, changed.data() + start, static_cast<uint32_t>(end - start));
        start = end;
    }
}

namespace
{
    struct SystemJobData
    {
        TransformChangeDispatch::ChangedTransformsFunc* job;
        void* userData;
        const TransformAccess* transforms;
        const TransformAccessRange* ranges;
    };

    void RunSystemJobBatch(void* data, uint32_t index)
    {
        const SystemJobData& batch = *static_cast<SystemJobData*>(data);
        const TransformAccessRange range = batch.ranges[index];
        batch.job(batch.userData, batch.transforms + range.start, range.count);
    }
}

void TransformChangeDispatch::RunSystemJobs(uint64_t systemMask, ChangedTransformsFunc* job, void* userData)
{
    dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
    CollectChanged(systemMask, changed);
    if (changed.empty())
        return;
    dynamic_array<TransformAccessRange> ranges(MemLabelIdentifier::TempAlloc);
    ranges.resize_uninitialized(GetJobQueueThreadCount() + 1); // the workers and this thread
    ranges.resize_uninitialized(PartitionTransformAccessByHierarchy(changed.data(), static_cast<uint32_t>(changed.size()),
                                                                    static_cast<uint32_t>(ranges.size()), ranges.data()));
    SystemJobData data{ job, userData, changed.data(), ranges.data() };
    if (!IsJobSystemCreated())
    {
        for (uint32_t index = 0; index < ranges.size(); ++index)
            RunSystemJobBatch(&data, index);
        return;
    }
    JobFence fence;
    ScheduleParallelJob(fence, &RunSystemJobBatch, &data, static_cast<uint32_t>(ranges.size()), nullptr);
    WaitForFence(fence);
}

void TransformChangeDispatch::PushKindMasks(TransformHierarchy& hierarchy) const
{
    for (TransformChangeKind kind : kKinds)
        hierarchy.SetSystemsForChangeKind(kind, GetSystemMaskForChangeKinds(kind));
}

void TransformChangeDispatch::RemoveFromQueue(TransformHierarchy& hierarchy)
{
    if (!hierarchy.IsQueuedForDispatch())
        return;
    TakeOut(m_Queued, hierarchy.m_DispatchQueueSlot, &TransformHierarchy::m_DispatchQueueSlot);
    hierarchy.SetQueuedForDispatch(false);
}

TransformChangeDispatch& GetTransformChangeDispatch()
{
    static TransformChangeDispatch dispatch;
    return dispatch;
}

void SetTransformSystemInterest(TransformHierarchy& hierarchy, uint32_t index, int32_t system, bool interested)
{
    if (system >= 0 && system < TransformChangeDispatch::kMaxSystems)
        hierarchy.SetSystemInterest(index, static_cast<uint32_t>(system), interested);
}
