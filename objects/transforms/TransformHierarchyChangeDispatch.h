#pragma once

#include <cstdint>

#include "objects/transforms/TransformAccess.h"

class Transform;

// What happened to a transform in its tree.
enum TransformHierarchyChangeKind : uint32_t
{
    kHierarchyChangeAccess = 1,    // its (hierarchy, index) changed
    kHierarchyChangeChildren = 2,  // a child came or went
    kHierarchyChangeParent = 4,    // it has a new parent
    kHierarchyChangeDestroyed = 8, // it is about to be destroyed
    kHierarchyChangeReplaced = 16, // another Transform object took its place
};

// The systems that want to hear of structural changes (re-parenting,
// destruction, replacement) of the transforms they subscribed. Each system
// holds one of 31 bits of the hierarchies' per-node masks; its handler gets
// the changed transforms in batches, on the thread that made the change.
class TransformHierarchyChangeDispatch
{
public:
    static constexpr int32_t kMaxSystems = 31;
    typedef void SystemHandler(const TransformAccess* transforms, uint32_t count);

    TransformHierarchyChangeDispatch() = default;
    TransformHierarchyChangeDispatch(const TransformHierarchyChangeDispatch&) = delete;
    TransformHierarchyChangeDispatch& operator=(const TransformHierarchyChangeDispatch&) = delete;

    // The system's id, or -1 with an error when every slot is taken.
    int32_t RegisterSystem(const char* name, uint32_t changeKinds, SystemHandler* handler);
    // Frees the slot and clears its bit on every node of the hierarchies the
    // transform change dispatch knows; sets `system` to -1; -1 does nothing.
    void UnregisterSystem(int32_t& system);
    const char* GetSystemName(int32_t system) const { return m_Names[system]; }

    // Tells the systems interested in `kind` about the nodes [first, end) of
    // the hierarchy that subscribed to them.
    void DispatchChange(TransformHierarchy& hierarchy, uint32_t first, uint32_t end, TransformHierarchyChangeKind kind) const;
    // Tells them about the node of `transform`, wherever it is at each system's
    // turn: an earlier handler may have moved it, within its hierarchy or to another.
    void DispatchTransformChange(Transform& transform, TransformHierarchyChangeKind kind) const;

private:
    uint32_t m_UsedSystems = 0;
    uint32_t m_ChangeKinds[kMaxSystems] = {};
    SystemHandler* m_Handlers[kMaxSystems] = {};
    const char* m_Names[kMaxSystems] = {};
};

TransformHierarchyChangeDispatch& GetTransformHierarchyChangeDispatch();

// Subscribes (or not) one node to a hierarchy-change system.
void SetTransformHierarchySystemInterest(TransformHierarchy& hierarchy, uint32_t index, int32_t system, bool interested);
