#pragma once

#include <memory>
#include <vector>

#include "core/math/EulerAngles.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/String.h"
#include "objects/gameobjects/Component.h"
#include "objects/transforms/TransformAccess.h"
#include "objects/types/MessageIdentifier.h"

struct Scene;
struct ScriptingExceptionPtr;
struct StoredTransformLinks;

// The position of a GameObject in the scene tree and its pose. The pose lives
// in the TransformHierarchy of the tree's root (see EnsureHierarchy); the
// cached fields hold it while the tree has none, and for serialization.
class Transform : public Zeroza::Component
{
    VISTREL_CLASS(Transform, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kVersion = 1;

    // How SetParent treats the pose and the messages.
    enum SetParentOption : int32_t
    {
        kWorldPositionStays = 1,
        kLocalPositionStays = 2,
        kDisableParentChangeNotification = 8,
    };

    explicit Transform(MemLabelId label);
    ~Transform() override;
    // Leaves the tree and the hierarchies on the main thread (see LeaveTree).
    void CleanupBeforeDestroy() override;
    // Told just before this transform goes when its parent goes later in the
    // same destroy: its node then stays for the parent's removal to take
    // along. Removing each node of a deep chain on its own walks all its
    // ancestors, quadratic in the depth.
    void MarkGoingWithParent() { m_GoesWithParent = true; }

    // A loaded transform links the tree its stored references describe, once
    // they have been checked (see TransformTransfer.cpp).
    void AwakeFromLoad(int32_t mode) override;
    // Links that tree now when this transform's stored references wait for it:
    // its game object wakes first and must know its parents.
    void LinkStoredTree();

    // The tree.
    Transform* GetParent() const { return m_Parent; }
    const std::vector<Transform*>& GetChildren() const { return m_Children; }
    int32_t GetChildCount() const { return static_cast<int32_t>(m_Children.size()); }
    // For managed callers: the child at `index`, or null with the exception to
    // raise when the index is outside the children.
    Transform* GetChildChecked(int32_t index, ScriptingExceptionPtr& exception) const;
    // Moves this transform under `parent` (null: a root), at the end of its
    // children. Refuses (false) a parent that is this transform or below it,
    // and while either GameObject is being destroyed or the parent's is being
    // activated or deactivated; also false when a handler of the before-change
    // message destroys this transform or the new parent, or places the new
    // parent below this transform. Made a root, it stays in the scene of its
    // old root; the scene manager hears of every move.
    bool SetParent(Transform* parent, int32_t options = kLocalPositionStays);
    bool SetParentKeepingWorld(Transform* parent, bool keepWorld);
    // Links a subtree made by cloning under `parent` (null: a root) as its last
    // child, keeping the local poses: no refusals, no messages (the clone tells
    // the parent once the copies are awake).
    void AttachClonedSubtree(Transform* parent);
    // Makes every child a root, keeping its world pose; stops at a refusal.
    // Each child leaves once: one that a handler put back stays.
    void DetachChildren();
    int32_t GetSiblingIndex() const;
    // Negative indices and indices past the end mean the last position.
    void SetSiblingIndex(int32_t index);
    // Moves this transform just after `sibling`, or to the front for null.
    void MoveAfterSibling(Transform* sibling);
    Transform& GetRoot();
    // True when `other` is this transform or one of its ancestors.
    bool IsChildOf(const Transform& other) const;
    // True when `ancestor` is above this transform (not this one itself): at
    // once from the subtree ranges when this one is in a hierarchy, else by
    // walking up.
    bool IsBelow(const Transform& ancestor) const;
    // The child's entry in the parent's child list, or null.
    static Transform** FindChildSlot(Transform& parent, const Transform& child);
    Scene* GetSceneHandle() const;
    void SetSceneHandle(Scene* scene) { m_Scene = scene; }
    // Hands this transform's place (parent, children, hierarchy node, pose) to
    // `replacement`, a Transform of another class not yet in any tree, and
    // leaves this one detached. Tells no hierarchy-change system: the caller
    // does (NotifyReplaced) once the game object holds the replacement.
    void ReplaceWith(Transform& replacement);
    // Tells the hierarchy-change systems that this transform took another's place.
    void NotifyReplaced();

    // The hierarchy.
    // (hierarchy, index), after waiting for the jobs that write the hierarchy.
    TransformAccess GetTransformAccess();
    // Gives this transform's whole tree a hierarchy when it has none; after the
    // clean-up, one that no dispatch lists.
    void EnsureHierarchy();
    bool HasHierarchy() const { return m_Hierarchy != nullptr; }
    int32_t GetHierarchyCount();
    int32_t GetHierarchyCapacity();
    // Room asked beyond this is not reserved up front: the tree still grows past it as nodes come.
    static constexpr int32_t kMaxReservedHierarchyCapacity = 1 << 20;
    void SetHierarchyCapacity(int32_t capacity);
    void CopyPoseToCachedFields();
    uint8_t GetTransformTypeFlags();

    // The pose. Setters store a value that differs from the current one and
    // tell the change systems interested in that kind of change.
    Vector3f GetLocalPosition();
    void SetLocalPosition(const Vector3f& position);
    Quaternionf GetLocalRotation();
    void SetLocalRotation(const Quaternionf& rotation);
    Vector3f GetLocalScale();
    void SetLocalScale(const Vector3f& scale);
    Vector3f GetPosition();
    void SetPosition(const Vector3f& position);
    Quaternionf GetRotation();
    void SetRotation(const Quaternionf& rotation);
    void GetPositionAndRotation(Vector3f& position, Quaternionf& rotation);
    void SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation);
    // World scale approximated from the chain of rotations and scales.
    Vector3f GetLossyScale();
    // Angles in degrees.
    Vector3f GetLocalEulerAngles(RotationOrder order = kOrderDefault);
    void SetLocalEulerAngles(const Vector3f& degrees, RotationOrder order = kOrderDefault);

    Matrix4x4f GetLocalToWorldMatrix();
    Matrix4x4f GetWorldToLocalMatrix();
    Matrix4x4f GetLocalToWorldMatrixNoScale();
    Matrix4x4f GetWorldToLocalMatrixNoScale();

    Vector3f TransformPoint(const Vector3f& point);
    Vector3f InverseTransformPoint(const Vector3f& point);
    // Rotation only.
    Vector3f TransformDirection(const Vector3f& direction);
    Vector3f InverseTransformDirection(const Vector3f& direction);
    // Rotation and scale.
    Vector3f TransformVector(const Vector3f& vector);
    Vector3f InverseTransformVector(const Vector3f& vector);

    // Turns the forward axis towards a world point.
    void LookAt(const Vector3f& target, const Vector3f& up);
    // Angles in radians; the first axis is in world space, the second in local space.
    void RotateAround(const Vector3f& axis, float angle);
    void RotateAroundLocal(const Vector3f& axis, float angle);

    bool GetHasChanged();
    void SetHasChanged(bool changed);

protected:
    // Subscribes the new node of this transform to the change systems it needs.
    virtual void SubscribeToChangeSystems(TransformHierarchy& hierarchy, uint32_t index);

private:
    friend class TransformHierarchy;

    bool RefuseReparenting(Transform* parent) const;
    bool RefuseSiblingMove() const;
    // Moves the subtree under `parent` as its child number `childPosition`
    // (among the children other than this), in the tree and the hierarchies.
    void MoveSubtree(Transform* parent, uint32_t childPosition);
    // The nodes of each hierarchy that a move shifted, told once it is made.
    struct ShiftedNodes;
    void MoveSubtreeInHierarchy(Transform* parent, uint32_t childPosition, ShiftedNodes& shifted);
    void DetachFromTree();
    // Children become roots, the node leaves its hierarchy (freeing it when
    // this is the root) and this transform its parent.
    void LeaveTree();
    void SetWorldPose(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    void ApplyCachedPose();
    void LinkLoadedTree();

    Transform* m_Parent = nullptr;
    std::vector<Transform*> m_Children;
    TransformHierarchy* m_Hierarchy = nullptr;
    uint32_t m_HierarchyIndex = 0;
    Scene* m_Scene = nullptr;
    // Set by the clean-up: the tree left, only the destructor is still to run.
    bool m_CleanedUp = false;
    bool m_GoesWithParent = false;
    Vector3f m_LocalPosition;
    Quaternionf m_LocalRotation;
    Vector3f m_LocalScale{ 1, 1, 1 };
    // The parent and children a read stored, until the loaded tree is linked.
    std::unique_ptr<StoredTransformLinks> m_StoredLinks;
};

// Delivers a message to the GameObject of the transform, then depth first to
// those of its descendants, parents first; what a handler destroys hears nothing more.
// An engine notice: it raises no warning while loaded objects are being awakened.
void SendMessageToHierarchy(Transform& transform, const MessageIdentifier& message);

extern MessageIdentifier kOnTransformChildrenChanged;
extern MessageIdentifier kOnTransformParentChanged;
extern MessageIdentifier kOnBeforeTransformParentChanged;
