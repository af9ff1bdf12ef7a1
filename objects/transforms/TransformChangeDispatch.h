#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "objects/transforms/TransformAccess.h"

// The change systems (rendering, physics, audio, ...) that want to hear which
// transforms moved. Each system holds one bit of the hierarchies' 64-bit
// interest and changed masks and names the change kinds it cares about. The
// dispatch keeps the hierarchies with pending changes so that a system's
// query visits only those.
class TransformChangeDispatch
{
public:
    static constexpr int32_t kMaxSystems = 64;

    TransformChangeDispatch() = default;
    TransformChangeDispatch(const TransformChangeDispatch&) = delete;
    TransformChangeDispatch& operator=(const TransformChangeDispatch&) = delete;
    ~TransformChangeDispatch();

    // The system's bit, or -1 with an error when every bit is taken. Both
    // these wait for the jobs writing the hierarchies whose masks they change.
    int32_t RegisterSystem(const char* name, uint32_t changeKinds);
    // Frees the bit, clears it everywhere and sets `system` to -1; -1 does nothing.
    void UnregisterSystem(int32_t& system);
    // The systems interested in any of the kinds.
    uint64_t GetSystemMaskForChangeKinds(uint32_t changeKinds) const;
    const char* GetSystemName(int32_t system) const { return m_Names[system]; }

    // A registered hierarchy reports its changes here; destroying it unregisters it.
    void RegisterHierarchy(TransformHierarchy& hierarchy);
    void UnregisterHierarchy(TransformHierarchy& hierarchy);
    const dynamic_array<TransformHierarchy*>& GetHierarchies() const { return m_Hierarchies; }
    // Entries looked at so far to take hierarchies out of the lists.
    static uint64_t GetEntriesLookedAt();
    // Enters the hierarchy once in the list of hierarchies with pending changes.
    void QueueChangedHierarchy(TransformHierarchy& hierarchy);

    // Appends every transform with a pending change for the system and clears
    // those changes.
    void GetChangedTransforms(int32_t system, dynamic_array<TransformAccess>& out);

    // False only when no transform has a pending change for a system of the
    // mask; past the first few queued hierarchies it answers true unseen. Waits
    // for the jobs writing the hierarchies it looks at.
    bool MayHavePendingChanges(uint64_t systemMask);

    typedef void ChangedTransformsFunc(void* userData, const TransformAccess* transforms, uint32_t count);
    // Calls `callback` with the transforms that have pending changes for any
    // system of the mask, one batch per hierarchy, after clearing those changes.
    void ForEachChangedTransform(uint64_t systemMask, ChangedTransformsFunc* callback, void* userData);
    // The same on worker jobs, in batches that never split a hierarchy; waits for them.
    void RunSystemJobs(uint64_t systemMask, ChangedTransformsFunc* job, void* userData);

private:
    // Appends the changed transforms of the mask, grouped by hierarchy, and clears their changes.
    void CollectChanged(uint64_t systemMask, dynamic_array<TransformAccess>& out);
    void PushKindMasks(TransformHierarchy& hierarchy) const;
    void RemoveFromQueue(TransformHierarchy& hierarchy);

    uint64_t m_UsedSystems = 0;
    uint32_t m_ChangeKinds[kMaxSystems] = {};
    const char* m_Names[kMaxSystems] = {};
    dynamic_array<TransformHierarchy*> m_Hierarchies{ MemLabelIdentifier::Transform };
    dynamic_array<TransformHierarchy*> m_Queued{ MemLabelIdentifier::Transform };
};

// The dispatch of every hierarchy that transforms create.
TransformChangeDispatch& GetTransformChangeDispatch();

// Sets or clears the system's interest in one node; clearing also drops its pending change.
void SetTransformSystemInterest(TransformHierarchy& hierarchy, uint32_t index, int32_t system, bool interested);
