/*
 * Keeps arrays of transforms that jobs write in parallel, and a table that leads from a transform
 * back to each entry holding it. Adding, removing and setting entries go through Hold and Release,
 * which maintain that table and switch the node's change interest on with the first entry and off
 * with the last. Edits and hierarchy-change notices merely mark an array as needing sorting; the
 * next UpdateSorting rebuilds the sorted copy and the root groups. A scheduler then takes a
 * group's fences with CollectRootFences and puts its own job's fence back with SetRootFence. The
 * live list and the table are shared by all arrays and have no lock.
 */
#include "objects/transforms/TransformAccessArray.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"

namespace
{
    // Bounds only the room Create reserves: a request for 100000 entries reserves 65536 and a
    // request for -5 reserves none, while Add can still grow past either.
    constexpr int32_t kMaxReservedEntries = 1 << 16;

    std::vector<TransformAccessArray*>& LiveArrays()
    {
        static std::vector<TransformAccessArray*> arrays;
        return arrays;
    }

    // Where each transform sits in the live arrays: one record per entry, so
    // that a destroyed or replaced transform finds its entries without a walk
    // over every array, and each entry knows its record's place (the array's
    // held slots), so letting it go looks at no other entry of its transform.
    // The interest bits are per node, not per array: they go when the last
    // entry does.
    struct HeldEntry
    {
        TransformAccessArray* array;
        int32_t index;
    };
    typedef std::unordered_map<const Transform*, std::vector<HeldEntry>> HeldEntryMap;

    HeldEntryMap& HeldEntries()
    {
        static HeldEntryMap held;
        return held;
    }

    // Goes up by one for each Release that finds a record, however many other entries hold the
    // same transform; empty entries add nothing.
    uint64_t g_ReleasedEntryVisits = 0;

    uint64_t g_DestroyedEntryVisits = 0;

    // The hierarchy-change systems that keep the arrays' sorted tables current.
    struct ArraySystems
    {
        int32_t moved;
        int32_t destroyed;
    };

    const ArraySystems& GetArraySystems()
    {
        // Registered once, on the first call, and kept for the life of the process, so every array
        // shares the same two systems.
        static const ArraySystems systems{
            GetTransformHierarchyChangeDispatch().RegisterSystem("TransformAccessArray.moved", kHierarchyChangeAccess | kHierarchyChangeReplaced,
                                                                 &TransformAccessArray::TransformsMoved),
            GetTransformHierarchyChangeDispatch().RegisterSystem("TransformAccessArray.destroyed", kHierarchyChangeDestroyed,
                                                                 &TransformAccessArray::TransformsDestroyed),
        };
        return systems;
    }

    bool SortsBefore(const TransformAccess& a, const TransformAccess& b)
    {
        // std::less gives a total order over pointers to unrelated objects, which a plain < does
        // not promise and the sort relies on.
        if (a.hierarchy != b.hierarchy)
            return std::less<const TransformHierarchy*>()(a.hierarchy, b.hierarchy); // empty entries first
        return a.index < b.index;
    }
}

// Rounding the length up keeps the count within the limit, since every range but the last has at
// least that length. With 2 empty entries, then hierarchies A A A A B C C C and a limit of 3, the
// length is (8 + 2) / 3 = 3: the first range grows from 3 to 4 entries to finish A, the second
// from 3 to 4 to finish C, and two ranges come out.
uint32_t PartitionTransformAccessByHierarchy(const TransformAccess* sorted, uint32_t count, uint32_t maxRanges, TransformAccessRange* out)
{
    uint32_t start = 0;
    while (start < count && sorted[start].hierarchy == nullptr)
        ++start;
    if (start == count || maxRanges == 0)
        return 0;
    const uint32_t length = (count - start + maxRanges - 1) / maxRanges;
    uint32_t ranges = 0;
    while (start < count)
    {
        uint32_t end = std::min(start + length, count);
        while (end < count && sorted[end].hierarchy == sorted[end - 1].hierarchy)
            ++end;
        out[ranges++] = TransformAccessRange{ start, end - start };
        start = end;
    }
    return ranges;
}

uint32_t CollectHierarchyWriteFences(TransformHierarchy* const* hierarchies, uint32_t count, JobFence* out)
{
    uint32_t collected = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Compared with the last fence collected only, so fences F, F, G, F yield F, G, F. The
        // caller must give `out` room for `count` fences.
        const JobFence fence = hierarchies[i]->GetWriteFence();
        if (!fence.IsEmpty() && (collected == 0 || !(out[collected - 1] == fence)))
            out[collected++] = fence;
        hierarchies[i]->SetWriteFence(JobFence());
    }
    return collected;
}

TransformAccessArray::TransformAccessArray()
    : m_Transforms(MemLabelIdentifier::Transform)
    , m_HeldSlots(MemLabelIdentifier::Transform)
    , m_Sorted(MemLabelIdentifier::Transform)
    , m_SortedToUser(MemLabelIdentifier::Transform)
    , m_Roots(MemLabelIdentifier::Transform)
{
}

TransformAccessArray* TransformAccessArray::Create(int32_t capacity, int32_t desiredJobCount)
{
    TransformAccessArray* array = VISTREL_NEW(TransformAccessArray, MemLabelIdentifier::Transform)();
    // The capacity is a script's guess: room past the bound comes as entries do.
    array->m_Transforms.reserve(static_cast<size_t>(std::clamp(capacity, 0, kMaxReservedEntries)));
    array->m_HeldSlots.reserve(array->m_Transforms.capacity());
    array->m_DesiredJobCount = desiredJobCount;
    LiveArrays().push_back(array);
    return array;
}

void TransformAccessArray::Destroy(TransformAccessArray* array)
{
    if (array == nullptr)
        return;
    // Jobs may still be reading the sorted table that is freed below.
    array->WaitForJobs();
    std::vector<TransformAccessArray*>& live = LiveArrays();
    live.erase(std::remove(live.begin(), live.end(), array), live.end());
    // The entries stay in place while they are released, because one release can rewrite the slot
    // of another. If entries 0 and 3 hold the same transform in slots 0 and 1, releasing 0 moves
    // the record of 3 to slot 0, and Release(3) then reads that new slot.
    for (int32_t index = 0; index < array->GetLength(); ++index)
        array->Release(index);
    VISTREL_DELETE(array, MemLabelIdentifier::Transform);
}

// Adds the record but leaves the array's own lists alone: the caller stores the transform and the
// returned slot. For a null transform the slot is a filler that Release does not read.
int32_t TransformAccessArray::Hold(int32_t index, Transform* transform)
{
    if (transform == nullptr)
        return 0;
    std::vector<HeldEntry>& entries = HeldEntries()[transform];
    const int32_t slot = static_cast<int32_t>(entries.size());
    entries.push_back(HeldEntry{ this, index });
    // An earlier entry, in this array or another, has already switched on the node's interest.
    if (slot != 0)
        return slot;
    const ArraySystems& systems = GetArraySystems();
    const TransformAccess access = transform->GetTransformAccess();
    SetTransformHierarchySystemInterest(*access.hierarchy, access.index, systems.moved, true);
    SetTransformHierarchySystemInterest(*access.hierarchy, access.index, systems.destroyed, true);
    return slot;
}

// Reads the transform and slot still stored at the index, so callers overwrite them only
// afterwards.
void TransformAccessArray::Release(int32_t index)
{
    Transform* transform = m_Transforms[index];
    if (transform == nullptr)
        return;
    HeldEntryMap& held = HeldEntries();
    const auto found = held.find(transform);
    if (found == held.end())
        return;
    std::vector<HeldEntry>& entries = found->second;
    ++g_ReleasedEntryVisits;
    // The transform's last record takes the place of this entry's.
    const int32_t slot = m_HeldSlots[index];
    const HeldEntry last = entries.back();
    // When this entry's record is itself the last one, it is copied onto itself and then popped,
    // so that case needs no branch.
    entries[static_cast<size_t>(slot)] = last;
    last.array->m_HeldSlots[last.index] = slot;
    entries.pop_back();
    if (!entries.empty())
        return;
    held.erase(found);
    const ArraySystems& systems = GetArraySystems();
    const TransformAccess access = transform->GetTransformAccess();
    SetTransformHierarchySystemInterest(*access.hierarchy, access.index, systems.moved, false);
    SetTransformHierarchySystemInterest(*access.hierarchy, access.index, systems.destroyed, false);
}

void TransformAccessArray::Add(Transform* transform)
{
    WaitForJobs();
    // The current length is the index the entry gets once it is pushed below.
    const int32_t slot = Hold(GetLength(), transform);
    m_Transforms.push_back(transform);
    m_HeldSlots.push_back(slot);
    m_NeedsSorting = true;
}

void TransformAccessArray::RemoveAtSwapBack(int32_t index)
{
    WaitForJobs();
    // Comes before the last entry's slot is read: if both entries hold the same transform, this
    // may change that slot.
    Release(index);
    const int32_t last = GetLength() - 1;
    // The last entry is about to move, so its record must follow. Removing index 1 of 5 changes
    // the record that said 4 to say 1; otherwise a later destroy would empty the wrong entry.
    if (index != last && m_Transforms[last] != nullptr)
        HeldEntries()[m_Transforms[last]][static_cast<size_t>(m_HeldSlots[last])].index = index;
    m_Transforms[index] = m_Transforms[last];
    m_HeldSlots[index] = m_HeldSlots[last];
    m_Transforms.pop_back();
    m_HeldSlots.pop_back();
    m_NeedsSorting = true;
}

void TransformAccessArray::SetTransform(int32_t index, Transform* transform)
{
    WaitForJobs();
    // Nothing to record again, but the array is still marked for sorting.
    if (transform == m_Transforms[index])
    {
        m_NeedsSorting = true;
        return;
    }
    // Held before the old one goes: a transform moving between entries keeps its listening.
    const int32_t slot = Hold(index, transform);
    Release(index);
    m_Transforms[index] = transform;
    m_HeldSlots[index] = slot;
    m_NeedsSorting = true;
}

void TransformAccessArray::UpdateSorting()
{
    if (!m_NeedsSorting)
        return;
    WaitForJobs();
    const uint32_t count = static_cast<uint32_t>(m_Transforms.size());
    std::vector<TransformAccess> accesses(count);
    for (uint32_t i = 0; i < count; ++i)
        accesses[i] = m_Transforms[i] != nullptr ? m_Transforms[i]->GetTransformAccess() : TransformAccess{ nullptr, 0 };
    m_SortedToUser.resize_uninitialized(count);
    std::iota(m_SortedToUser.begin(), m_SortedToUser.end(), 0);
    // Stable, so entries with equal keys, such as empty ones or one transform added twice, keep
    // their user order. Entries (H2, 5), empty, (H1, 3), with H1 sorting before H2, give the user
    // indices 1, 2, 0.
    std::stable_sort(m_SortedToUser.begin(), m_SortedToUser.end(),
                     [&](int32_t a, int32_t b) { return SortsBefore(accesses[a], accesses[b]); });
    m_Sorted.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; ++i)
        m_Sorted[i] = accesses[m_SortedToUser[i]];

    const uint32_t maxRoots = m_DesiredJobCount > 0 ? static_cast<uint32_t>(m_DesiredJobCount) : GetJobQueueThreadCount();
    // Sized for the largest number of groups first, then cut to the number written. The minimum of
    // 1 matters when the thread count is 0, as a limit of 0 would give no groups at all.
    m_Roots.resize_uninitialized(std::max(maxRoots, 1u));
    m_Roots.resize_uninitialized(PartitionTransformAccessByHierarchy(m_Sorted.data(), count, std::max(maxRoots, 1u), m_Roots.data()));
    m_NeedsSorting = false;
}

const TransformAccess* TransformAccessArray::GetSortedTransformAccess()
{
    // The pointer returned is good only until the next rebuild, which may reallocate the table.
    UpdateSorting();
    return m_Sorted.data();
}

const int32_t* TransformAccessArray::GetSortedToUserIndex()
{
    UpdateSorting();
    return m_SortedToUser.data();
}

uint32_t TransformAccessArray::GetRootCount()
{
    UpdateSorting();
    return static_cast<uint32_t>(m_Roots.size());
}

// Reads the groups as they stand, without sorting, so UpdateSorting must have run since the last
// change.
void TransformAccessArray::CollectRootFences(uint32_t root, dynamic_array<JobFence>& out)
{
    const TransformAccessRange range = m_Roots[root];
    std::vector<TransformHierarchy*> hierarchies;
    for (uint32_t i = range.start; i < range.start + range.count; ++i)
    {
        TransformHierarchy* hierarchy = m_Sorted[i].hierarchy;
        // Looking at the previous hierarchy is enough, because sorting puts equal ones side by
        // side. None is null: the groups start after the empty entries.
        if (!hierarchies.empty() && hierarchies.back() == hierarchy)
            continue;
        hierarchies.push_back(hierarchy);
        if (TransformChangeDispatch* dispatch = hierarchy->GetChangeDispatch())
            dispatch->QueueChangedHierarchy(*hierarchy);
    }
    const size_t first = out.size();
    // Makes room for one fence per hierarchy, then trims to those collected. With 2 fences already
    // in `out` and 3 hierarchies of which one has a fence, the size goes from 2 to 5 and back to
    // 3.
    out.resize_initialized(first + hierarchies.size(), JobFence());
    out.resize_initialized(first + CollectHierarchyWriteFences(hierarchies.data(), static_cast<uint32_t>(hierarchies.size()), out.data() + first),
                           JobFence());
}

void TransformAccessArray::SetRootFence(uint32_t root, const JobFence& fence)
{
    const TransformAccessRange range = m_Roots[root];
    TransformHierarchy* previous = nullptr;
    for (uint32_t i = range.start; i < range.start + range.count; ++i)
    {
        TransformHierarchy* hierarchy = m_Sorted[i].hierarchy;
        if (hierarchy == previous)
            continue;
        previous = hierarchy;
        hierarchy->SetWriteFence(fence);
    }
}

void TransformAccessArray::WaitForJobs()
{
    if (!m_Fence.IsEmpty())
        WaitForFence(m_Fence);
}

void TransformAccessArray::TransformsMoved(const TransformAccess*, uint32_t)
{
    // The transforms passed in are ignored and every array is marked; the cost of sorting falls on
    // the next use.
    for (TransformAccessArray* array : LiveArrays())
        array->m_NeedsSorting = true;
}

void TransformAccessArray::TransformsDestroyed(const TransformAccess* transforms, uint32_t count)
{
    HeldEntryMap& held = HeldEntries();
    for (uint32_t i = 0; i < count; ++i)
    {
        // Finds the transform through its node, so the node must still point to it when this
        // notice arrives.
        const auto found = held.find(transforms[i].hierarchy->GetTransform(transforms[i].index));
        if (found == held.end())
            continue;
        for (const HeldEntry& entry : found->second)
        {
            ++g_DestroyedEntryVisits;
            // The entry is emptied, not removed, so the user indices of the others do not shift.
            entry.array->m_Transforms[entry.index] = nullptr;
        }
        // Drops the key as well, since a new transform could later be allocated at the same
        // address.
        held.erase(found);
    }
    for (TransformAccessArray* array : LiveArrays())
        array->m_NeedsSorting = true;
}

void TransformAccessArray::TransformReplaced(const Transform* old, Transform* replacement)
{
    HeldEntryMap& held = HeldEntries();
    const auto found = held.find(old);
    if (found == held.end() || old == replacement)
        return;
    // Taken out before the insertion below, which may rehash the map. No interest is switched
    // here, because it belongs to the node and the replacement takes that over.
    const std::vector<HeldEntry> entries = std::move(found->second);
    held.erase(found);
    std::vector<HeldEntry>& into = held[replacement];
    for (const HeldEntry& entry : entries)
    {
        entry.array->m_Transforms[entry.index] = replacement;
        // Slots continue after any records the replacement already has: with two present, the
        // first one moved gets slot 2.
        entry.array->m_HeldSlots[entry.index] = static_cast<int32_t>(into.size());
        into.push_back(entry);
    }
}

uint64_t TransformAccessArray::GetDestroyedEntryVisits()
{
    return g_DestroyedEntryVisits;
}

uint64_t TransformAccessArray::GetReleasedEntryVisits()
{
    return g_ReleasedEntryVisits;
}
