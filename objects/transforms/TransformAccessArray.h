#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/strings/DynamicArray.h"
#include "objects/transforms/TransformAccess.h"

class Transform;

// A run of entries of a sorted TransformAccess list.
struct TransformAccessRange
{
    uint32_t start;
    uint32_t count;
};

// Splits a list sorted by hierarchy into at most `maxRanges` ranges of about
// equal length, each extended while the hierarchy stays the same, so that no
// hierarchy is shared by two ranges. Leading null entries are skipped.
// Returns the number of ranges written.
uint32_t PartitionTransformAccessByHierarchy(const TransformAccess* sorted, uint32_t count, uint32_t maxRanges, TransformAccessRange* out);

// Copies the distinct non-empty write fences of the hierarchies to `out`
// (equal consecutive ones once) and clears each hierarchy's fence. Returns
// the number copied.
uint32_t CollectHierarchyWriteFences(TransformHierarchy* const* hierarchies, uint32_t count, JobFence* out);

// Transforms that jobs process in parallel. Users add transforms in their own
// order; jobs see them sorted by hierarchy and grouped into root groups, one
// job per group, so that no two jobs write the same hierarchy.
class TransformAccessArray
{
public:
    // `desiredJobCount` bounds the number of root groups; 0 or less: one per job thread.
    static TransformAccessArray* Create(int32_t capacity, int32_t desiredJobCount);
    // Waits for its jobs first, then stops listening for its transforms.
    static void Destroy(TransformAccessArray* array);

    // These wait for the array's jobs first. A null transform makes an empty entry.
    void Add(Transform* transform);
    void RemoveAtSwapBack(int32_t index);
    void SetTransform(int32_t index, Transform* transform);
    Transform* GetTransform(int32_t index) const { return m_Transforms[index]; }
    int32_t GetLength() const { return static_cast<int32_t>(m_Transforms.size()); }

    // Rebuilds the sorted table and the root groups when the entries, or the
    // place of their transforms in the hierarchies, changed since last time.
    void UpdateSorting();
    // Entries sorted by hierarchy (empty entries first) and each one's user index.
    const TransformAccess* GetSortedTransformAccess();
    const int32_t* GetSortedToUserIndex();
    uint32_t GetRootCount();
    TransformAccessRange GetRootRange(uint32_t root) const { return m_Roots[root]; }

    // Appends the write fences of the root group's hierarchies, clearing them.
    // Since a job is about to write them, each joins its dispatch's changed
    // list here, on this thread: the job cannot touch that list.
    void CollectRootFences(uint32_t root, dynamic_array<JobFence>& out);
    // Every hierarchy of the root group takes the fence as its write fence.
    void SetRootFence(uint32_t root, const JobFence& fence);
    // The fence of the last job scheduled over the array.
    const JobFence& GetFence() const { return m_Fence; }
    void SetFence(const JobFence& fence) { m_Fence = fence; }
    void WaitForJobs();

    // A transform left its place or was destroyed (see the hierarchy-change dispatch).
    static void TransformsMoved(const TransformAccess* transforms, uint32_t count);
    static void TransformsDestroyed(const TransformAccess* transforms, uint32_t count);
    // Another Transform object took the place of `old` (which is destroyed next).
    static void TransformReplaced(const Transform* old, Transform* replacement);
    // Entries looked at so far to empty those of destroyed transforms.
    static uint64_t GetDestroyedEntryVisits();
    // Entries looked at so far to let entries go (removed, set, or their array destroyed).
    static uint64_t GetReleasedEntryVisits();

    TransformAccessArray();

private:
    // Records that the entry holds the transform, answering the record's place
    // among the transform's; the last entry of a transform to go stops the
    // listening for it.
    int32_t Hold(int32_t index, Transform* transform);
    void Release(int32_t index);

    dynamic_array<Transform*> m_Transforms;
    // Per entry, the place of its record among its transform's (see Hold).
    dynamic_array<int32_t> m_HeldSlots;
    dynamic_array<TransformAccess> m_Sorted;
    dynamic_array<int32_t> m_SortedToUser;
    dynamic_array<TransformAccessRange> m_Roots;
    int32_t m_DesiredJobCount = 0;
    JobFence m_Fence;
    bool m_NeedsSorting = true;
};
