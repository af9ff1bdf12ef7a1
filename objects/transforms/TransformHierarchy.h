#pragma once

#include <cstdint>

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

// All transforms of one root in packed arrays, in depth-first order from the
// root at index 0, so that a subtree is a run of consecutive entries. Jobs read
// and write the arrays directly. Each node carries a mask of the change systems
// interested in it and a mask of the systems it has pending changes for.
class TransformHierarchy
{
public:
    // Room for `capacity` nodes, all free.
    static TransformHierarchy* Create(uint32_t capacity, MemLabelId label);
    static void Destroy(TransformHierarchy* hierarchy);

    uint32_t GetCount() const { return m_Count; }
    uint32_t GetCapacity() const { return m_Capacity; }

    // Adds a node as the last child of `parent` (-1: the root of an empty
    // hierarchy), with the identity pose. Returns its index, or -1 when the
    // hierarchy is full or the parent is not a node.
    int32_t AddNode(int32_t parent, Transform* transform = nullptr);

    const TransformPose& GetLocalPose(uint32_t index) const { return m_LocalPoses[index]; }
    int32_t GetParentIndex(uint32_t index) const { return m_ParentIndices[index]; }
    // Number of nodes below the node (children, their children, ...).
    uint32_t GetDeepChildCount(uint32_t index) const { return m_DeepChildCounts[index]; }
    Transform* GetTransform(uint32_t index) const { return m_Transforms[index]; }

    Vector3f GetWorldPosition(uint32_t index) const;
    Quaternionf GetWorldRotation(uint32_t index) const;
    Matrix4x4f GetLocalToWorldMatrix(uint32_t index) const;
    Matrix4x4f GetWorldToLocalMatrix(uint32_t index) const;

    // Each setter stores the pose and marks the node, and for changes that
    // move the world pose of the descendants also those, as changed.
    void SetLocalPosition(uint32_t index, const Vector3f& position);
    void SetLocalRotation(uint32_t index, const Quaternionf& rotation);
    void SetLocalScale(uint32_t index, const Vector3f& scale);
    void SetWorldPosition(uint32_t index, const Vector3f& position);
    void SetWorldRotation(uint32_t index, const Quaternionf& rotation);

    // Change systems: a system occupies one bit of the 64-bit masks.
    void SetSystemInterest(uint32_t index, uint32_t system, bool interested);
    bool IsSystemInterested(uint32_t index, uint32_t system) const;
    uint64_t GetChangedMask(uint32_t index) const { return m_ChangedMasks[index]; }
    // The OR of the pending changes of every node.
    uint64_t GetCombinedChangedMask() const { return m_CombinedChangedMask; }
    // Clears the system's pending change on every node.
    void ClearSystemChanges(uint32_t system);
    // Drops the system's interest and pending change on every node.
    void ClearSystemInterestEverywhere(uint32_t system);
    // The systems each change kind concerns (set by the change dispatch).
    void SetSystemsForChangeKind(TransformChangeKind kind, uint64_t systems);

    // The dispatch that hears of this hierarchy's changes (see TransformChangeDispatch).
    TransformChangeDispatch* GetChangeDispatch() const { return m_Dispatch; }
    void SetChangeDispatch(TransformChangeDispatch* dispatch) { m_Dispatch = dispatch; }
    bool IsQueuedForDispatch() const { return m_QueuedForDispatch; }
    void SetQueuedForDispatch(bool queued) { m_QueuedForDispatch = queued; }

private:
    TransformHierarchy() = default;
    void MarkChanged(uint32_t index, uint32_t kinds);
    uint64_t SystemsFor(uint32_t kinds) const;

    MemLabelId m_Label = MemLabelIdentifier::Transform;
    uint32_t m_Capacity = 0;
    uint32_t m_Count = 0;
    TransformPose* m_LocalPoses = nullptr;
    int32_t* m_ParentIndices = nullptr;
    uint32_t* m_DeepChildCounts = nullptr;
    Transform** m_Transforms = nullptr;
    uint64_t* m_InterestMasks = nullptr;
    uint64_t* m_ChangedMasks = nullptr;
    uint64_t m_CombinedChangedMask = 0;
    uint64_t m_SystemsForKind[3] = {};
    TransformChangeDispatch* m_Dispatch = nullptr;
    bool m_QueuedForDispatch = false;
};
