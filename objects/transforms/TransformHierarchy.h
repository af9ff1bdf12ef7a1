#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "core/memory/MemLabelId.h"

class Transform;
class TransformChangeDispatch;

// The local pose of one node: 48 bytes, position and scale padded to four floats.
struct TransformPose
{
    Vector3f position;
    float positionPadding = 0;
    Quaternionf rotation;
    Vector3f scale{ 1, 1, 1 };
    float scalePadding = 0;
};
static_assert(sizeof(TransformPose) == 48, "jobs index poses by 48-byte strides");

// Kinds of change; each change system names the kinds it is interested in.
enum TransformChangeKind : uint32_t
{
    kTransformChangePosition = 1,
    kTransformChangeRotation = 2,
    kTransformChangeScale = 4,
};

// Scale-kind flags of a node; 0 means no scale.
enum TransformScaleKind : uint8_t
{
    kUniformScale = 1,
    kNonUniformScale = 2,
    kOddNegativeScale = 4,
};

// All transforms of one root in packed arrays, in depth-first order from the
// root at index 0, so that a subtree is a run of consecutive entries. Jobs read
// and write the arrays directly. Each node carries a mask of the change systems
// interested in it and a mask of the systems it has pending changes for, and a
// mask of the hierarchy-change systems it subscribed to.
class TransformHierarchy
{
public:
    // Room for `capacity` nodes, all free.
    static TransformHierarchy* Create(uint32_t capacity, MemLabelId label);
    static void Destroy(TransformHierarchy* hierarchy);

    uint32_t GetCount() const { return m_Count; }
    uint32_t GetCapacity() const { return m_Capacity; }
    // Changes the room to `capacity` nodes, never below the count.
    void SetCapacity(uint32_t capacity);
    // Makes room for `additional` more nodes, growing to twice the needed size when short.
    void ReserveFor(uint32_t additional);

    // Adds a node as the last child of `parent` (-1: the root of an empty
    // hierarchy), with the identity pose. Returns its index, or -1 when the
    // hierarchy is full or the parent is not a node.
    int32_t AddNode(int32_t parent, Transform* transform = nullptr);
    // Adds a node after every node there is, with its pose, as a whole tree is
    // given in depth-first order: `parent` (-1: the root of an empty hierarchy)
    // and `deepChildCount`, the nodes to follow in its subtree, are the caller's
    // to keep true. No ancestor is revisited and nothing is marked changed.
    // Returns its index, or -1 when the hierarchy is full or the parent is not a node.
    int32_t AppendNodeInOrder(int32_t parent, Transform* transform, uint32_t deepChildCount, const TransformPose& pose);
    // Copies the subtree at `sourceIndex` of `source` (another hierarchy) with
    // its poses and masks in as child number `childPosition` of `parent` (a
    // position past the last child appends), or as the root of an empty
    // hierarchy for parent -1. Returns the new index of the subtree's root, or
    // -1 without room or with a parent that is not a node.
    int32_t CopySubtree(const TransformHierarchy& source, uint32_t sourceIndex, int32_t parent, uint32_t childPosition);
    // Removes the node and everything below it.
    void RemoveSubtree(uint32_t index);
    // Leaves the node in place without a transform, of interest to no system,
    // for the removal of an ancestor's subtree to take along.
    void ReleaseNode(uint32_t index);
    // Index of the next node after the subtree of `index`.
    uint32_t GetSubtreeEnd(uint32_t index) const { return index + 1 + m_DeepChildCounts[index]; }

    const TransformPose& GetLocalPose(uint32_t index) const { return m_LocalPoses[index]; }
    int32_t GetParentIndex(uint32_t index) const { return m_ParentIndices[index]; }
    // Number of nodes below the node (children, their children, ...).
    uint32_t GetDeepChildCount(uint32_t index) const { return m_DeepChildCounts[index]; }
    Transform* GetTransform(uint32_t index) const { return m_Transforms[index]; }
    // Puts another transform object at the node and points it here.
    void SetTransform(uint32_t index, Transform* transform);
    // The node's own scale kind (see TransformScaleKind).
    uint8_t GetScaleKind(uint32_t index) const { return m_ScaleKinds[index]; }
    // The scale kind of the node combined with its ancestors': the uniform and
    // non-uniform bits combine by OR (non-uniform wins), the negative bit by XOR.
    uint8_t GetCombinedScaleKind(uint32_t index) const;

    Vector3f GetWorldPosition(uint32_t index) const;
    // Composed along the parent chain; an ancestor with negative scale
    // components mirrors the rotations below it.
    Quaternionf GetWorldRotation(uint32_t index) const;
    // The local rotation that gives a child of `parent` that world rotation.
    Quaternionf GetChildLocalRotation(uint32_t parent, const Quaternionf& worldRotation) const;
    Matrix4x4f GetLocalToWorldMatrix(uint32_t index) const;
    Matrix4x4f GetWorldToLocalMatrix(uint32_t index) const;
    // A world point in the node's local space; the origin below a zero scale.
    Vector3f WorldToLocalPoint(uint32_t index, const Vector3f& point) const;

    // Each setter stores the pose and marks the node, and for changes that
    // move the world pose of the descendants also those, as changed.
    void SetLocalPosition(uint32_t index, const Vector3f& position);
    void SetLocalRotation(uint32_t index, const Quaternionf& rotation);
    void SetLocalScale(uint32_t index, const Vector3f& scale);
    void SetWorldPosition(uint32_t index, const Vector3f& position);
    void SetWorldRotation(uint32_t index, const Quaternionf& rotation);
    // After a move to another parent: the world pose of the node and its subtree
    // changed, the node's own local position did not (systems that follow only
    // positions, such as rect layouts, keep the node's as it was).
    void MarkParentChanged(uint32_t index) { MarkChanged(index, kTransformChangeRotation | kTransformChangeScale); }

    // Change systems: a system occupies one bit of the 64-bit masks.
    void SetSystemInterest(uint32_t index, uint32_t system, bool interested);
    bool IsSystemInterested(uint32_t index, uint32_t system) const;
    uint64_t GetInterestMask(uint32_t index) const { return m_InterestMasks[index]; }
    uint64_t GetChangedMask(uint32_t index) const { return m_ChangedMasks[index]; }
    void PrefetchChangedMasks() const { __builtin_prefetch(m_ChangedMasks); }
    // What composing the node's world matrix and scale kind reads first.
    void PrefetchPose(uint32_t index) const
    {
        __builtin_prefetch(m_LocalPoses + index);
        __builtin_prefetch(m_ParentIndices + index);
        __builtin_prefetch(m_ScaleKinds + index);
    }
    // Sets or clears a pending change of the system on one node.
    void SetSystemChanged(uint32_t index, uint32_t system, bool changed);
    // The OR of the pending changes of every node (a released node's may
    // still count until its ancestor's subtree goes).
    uint64_t GetCombinedChangedMask() const { return m_CombinedChangedMask; }
    // Clears the system's pending change on every node.
    void ClearSystemChanges(uint32_t system) { ClearChanges(uint64_t(1) << system); }
    // Clears the pending changes of the systems of the mask on every node.
    void ClearChanges(uint64_t systemMask);
    // Drops the system's interest and pending change on every node.
    void ClearSystemInterestEverywhere(uint32_t system);
    // The systems each change kind concerns (set by the change dispatch).
    void SetSystemsForChangeKind(TransformChangeKind kind, uint64_t systems);

    // Hierarchy-change systems: one bit of a 32-bit mask per node.
    void SetHierarchySystemInterest(uint32_t index, uint32_t system, bool interested);
    uint32_t GetHierarchyInterestMask(uint32_t index) const { return m_HierarchyInterestMasks[index]; }
    void ClearHierarchySystemInterestEverywhere(uint32_t system);

    // The dispatch that hears of this hierarchy's changes (see TransformChangeDispatch).
    TransformChangeDispatch* GetChangeDispatch() const { return m_Dispatch; }
    void SetChangeDispatch(TransformChangeDispatch* dispatch) { m_Dispatch = dispatch; }
    bool IsQueuedForDispatch() const { return m_QueuedForDispatch; }
    void SetQueuedForDispatch(bool queued) { m_QueuedForDispatch = queued; }

    // The fence of the last job that writes this hierarchy; readers on the
    // main thread wait for it first.
    const JobFence& GetWriteFence() const { return m_WriteFence; }
    void SetWriteFence(const JobFence& fence) { m_WriteFence = fence; }
    void WaitForWriteJobs();

private:
    void InitializeNode(uint32_t position, int32_t parent, Transform* transform, uint32_t deepChildCount, const TransformPose& pose);
    TransformHierarchy() = default;
    template<typename Visitor> static void ForEachNodeArray(Visitor&& visit);
    static size_t NodeBlockSize(uint32_t capacity);
    void PointArraysAt(void* block, uint32_t capacity);
    // False while the arrays still sit in the block allocated with the header.
    bool HasSeparateNodeBlock() const;
    void Reallocate(uint32_t capacity);
    void OpenGap(uint32_t position, uint32_t count);
    void CloseGap(uint32_t position, uint32_t count);
    uint32_t ChildInsertPosition(uint32_t parent, uint32_t childPosition) const;
    void AddToAncestorCounts(int32_t parent, int32_t delta);
    void PointTransformsHere(uint32_t first, uint32_t end);
    void MarkChanged(uint32_t index, uint32_t kinds);
    void RecomputeCombinedChangedMask();
    void QueueIfChanged();
    // Inline: it runs on every pose write.
    uint64_t SystemsFor(uint32_t kinds) const
    {
        return ((kinds & 1) != 0 ? m_SystemsForKind[0] : 0) | ((kinds & 2) != 0 ? m_SystemsForKind[1] : 0) |
               ((kinds & 4) != 0 ? m_SystemsForKind[2] : 0);
    }

    // The first 64 bytes hold what marking a change and collecting changes
    // read, so that a pass over many hierarchies touches few lines of each header.
    uint32_t m_Count = 0;
    bool m_QueuedForDispatch = false;
    uint64_t m_CombinedChangedMask = 0;
    JobFence m_WriteFence;
    TransformChangeDispatch* m_Dispatch = nullptr;
    uint64_t* m_ChangedMasks = nullptr;
    uint64_t* m_InterestMasks = nullptr;
    uint32_t* m_DeepChildCounts = nullptr;
    uint64_t m_SystemsForKind[3] = {};
    TransformPose* m_LocalPoses = nullptr;
    int32_t* m_ParentIndices = nullptr;
    Transform** m_Transforms = nullptr;
    uint8_t* m_ScaleKinds = nullptr;
    uint32_t* m_HierarchyInterestMasks = nullptr;
    MemLabelId m_Label = MemLabelIdentifier::Transform;
    uint32_t m_Capacity = 0;
    // Its places in its dispatch's lists: leaving them costs no search.
    friend class TransformChangeDispatch;
    uint32_t m_DispatchListSlot = 0;
    uint32_t m_DispatchQueueSlot = 0;
};

// The scale kind of one local scale.
uint8_t ScaleKindOf(const Vector3f& scale);
