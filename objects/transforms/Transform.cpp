#include "objects/transforms/Transform.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "core/log/Log.h"
#include "core/math/Matrix3x3f.h"
#include "core/math/MatrixQuaternion.h"
#include "core/math/Rotation.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/Scene.h"
#include "objects/transforms/StoredTransformLinks.h"
#include "objects/transforms/TransformAccessArray.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"

VISTREL_IMPLEMENT_CLASS(Transform, 4, {});

MessageIdentifier kOnTransformChildrenChanged("OnTransformChildrenChanged", MessageIdentifier::kSendToScripts);
MessageIdentifier kOnTransformParentChanged("OnTransformParentChanged", MessageIdentifier::kSendToScripts);
MessageIdentifier kOnBeforeTransformParentChanged("OnBeforeTransformParentChanged", MessageIdentifier::kSendToScripts);

namespace
{
    constexpr float kRadiansToDegrees = 57.29577951308232f;
    constexpr float kDegreesToRadians = 0.017453292519943295f;

    // The change system behind GetHasChanged: every transform is interested in it.
    // -1 when other systems took every bit first: then no change is recorded.
    int32_t HasChangedSystem()
    {
        static const int32_t system = GetTransformChangeDispatch().RegisterSystem(
            "Transform.hasChanged", kTransformChangePosition | kTransformChangeRotation | kTransformChangeScale);
        return system;
    }

    // A zero, NaN or infinite quaternion has no direction: false, with the
    // identity, rather than spreading NaN through every world pose below it.
    // A huge one is brought down by its largest component first, or its
    // squared length overflows and takes the direction with it.
    bool UnitRotation(const Quaternionf& q, Quaternionf& unit)
    {
        unit = Quaternionf::Identity();
        const float largest = std::max({ std::fabs(q.x), std::fabs(q.y), std::fabs(q.z), std::fabs(q.w) });
        if (!std::isfinite(largest))
            return false;
        const Quaternionf scaled = largest > 1.0f ? q * (1.0f / largest) : q;
        const float squared = Dot(scaled, scaled);
        if (!(squared > 1e-30f))
            return false;
        unit = scaled * (1.0f / std::sqrt(squared));
        return true;
    }

    // NaN equals nothing, itself included: setting a NaN already stored is no change.
    bool SameStoredValue(const Vector3f& stored, const Vector3f& value)
    {
        const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        return same(stored.x, value.x) && same(stored.y, value.y) && same(stored.z, value.z);
    }

    Quaternionf NormalizedRotation(const Quaternionf& q)
    {
        Quaternionf unit;
        UnitRotation(q, unit);
        return unit;
    }

    // Brought down by its largest component: a huge direction's squared length
    // overflows though the direction is sound. A non-finite one comes out NaN.
    Vector3f WithinRange(const Vector3f& direction)
    {
        const float largest = std::max({ std::fabs(direction.x), std::fabs(direction.y), std::fabs(direction.z) });
        return largest > 1.0f ? direction / largest : direction;
    }

    // The unit axis of a turn; false when there is none to give: an axis too
    // short, NaN or infinite, or an angle that is not finite.
    bool TurnAxis(const Vector3f& axis, float angle, Vector3f& unitAxis)
    {
        const Vector3f direction = WithinRange(axis);
        if (!std::isfinite(angle) || !(SqrMagnitude(direction) > 0.00001f))
            return false;
        unitAxis = Normalize(direction);
        return true;
    }

    Quaternionf AxisAngleToQuaternion(const Vector3f& unitAxis, float angle)
    {
        const float half = angle * 0.5f;
        const Vector3f v = unitAxis * std::sin(half);
        return Quaternionf(v.x, v.y, v.z, std::cos(half));
    }

    // The diagonal of the linear part of `matrix` once `rotation` is taken out of it.
    Vector3f ScaleUnderRotation(const Matrix4x4f& matrix, const Quaternionf& rotation)
    {
        Matrix3x3f unrotated;
        QuaternionToMatrix(Conjugate(rotation), unrotated);
        Matrix3x3f linear;
        linear.FromMatrix4x4(matrix);
        unrotated.MultiplyInPlace(linear);
        return Vector3f(unrotated.Get(0, 0), unrotated.Get(1, 1), unrotated.Get(2, 2));
    }

    bool IsBeingDestroyed(const GameObject* gameObject)
    {
        return gameObject != nullptr && (gameObject->GetActivationPhase() & GameObject::kBeingDestroyed) != 0;
    }

    bool IsInActivationPass(const GameObject* gameObject)
    {
        return gameObject != nullptr && (gameObject->GetActivationPhase() & GameObject::kActivationPassRunning) != 0;
    }

    void NotifyAccessChanged(TransformHierarchy& hierarchy, uint32_t first)
    {
        GetTransformHierarchyChangeDispatch().DispatchChange(hierarchy, first, hierarchy.GetCount(), kHierarchyChangeAccess);
    }

    void NotifyNode(Transform* transform, TransformHierarchyChangeKind kind)
    {
        if (transform == nullptr || !transform->HasHierarchy())
            return;
        const TransformAccess access = transform->GetTransformAccess();
        GetTransformHierarchyChangeDispatch().DispatchChange(*access.hierarchy, access.index, access.index + 1, kind);
    }

    // Scripts hear the re-parenting messages and may destroy objects at once:
    // what a later step reaches is looked up again by instance id (0: not registered, kept),
    // in memory only: one they unloaded (deleted, still in its file) is not read back.
    int32_t InstanceIDOf(const Object* object) { return object != nullptr ? object->GetInstanceID() : 0; }
    bool StillExists(const Object* object, int32_t instanceID) { return instanceID == 0 || FindLiveObject(instanceID) == object; }

    void SendMessageToGameObject(Transform* transform, const MessageIdentifier& message)
    {
        if (transform == nullptr)
            return;
        if (GameObject* gameObject = transform->GetGameObjectPtr())
            gameObject->DeliverMessage(message);
    }
}

// A handler told of one hierarchy may free another (destroy its root or move
// it under another root): each is told only while its root still roots it.
struct Transform::ShiftedNodes
{
    struct Notice
    {
        TransformHierarchy* hierarchy;
        uint32_t first;
        Transform* root;
        int32_t rootID;
    };
    Notice notices[2];
    int32_t count = 0;

    void Add(TransformHierarchy& hierarchy, uint32_t first)
    {
        Transform* root = hierarchy.GetTransform(0);
        notices[count++] = { &hierarchy, first, root, InstanceIDOf(root) };
    }

    void Tell() const
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const Notice& notice = notices[i];
            if (StillExists(notice.root, notice.rootID) && notice.root->m_Hierarchy == notice.hierarchy && notice.root->m_HierarchyIndex == 0)
                NotifyAccessChanged(*notice.hierarchy, notice.first);
        }
    }
};

Transform::Transform(MemLabelId label) : Zeroza::Component(label) {}

Transform::~Transform()
{
    // Done at the clean-up already, unless deleted without one.
    LeaveTree();
}

void Transform::CleanupBeforeDestroy()
{
    // The tree, the hierarchies and their dispatch belong to the main thread:
    // a batch deletion runs the destructor on its own thread while the main
    // thread builds and changes other trees.
    LeaveTree();
    m_CleanedUp = true;
    Zeroza::Component::CleanupBeforeDestroy();
}

void Transform::LeaveTree()
{
    // Children that outlive this transform become roots of its tree's scene,
    // as a child made a root by re-parenting does. A tree of no scene (an
    // asset's, deleted wholesale, its game objects maybe first) tells nobody.
    // A subtree goes children first: a leaf does not walk up to its root.
    Scene* scene = m_Children.empty() ? nullptr : GetSceneHandle();
    while (!m_Children.empty())
    {
        Transform* child = m_Children.back();
        const int32_t childID = child->GetInstanceID();
        child->MoveSubtree(nullptr, 0);
        // The nodes it shifted have heard of the move, and their handlers may
        // have destroyed the child or moved it again: a later move stands.
        if (scene == nullptr || !StillExists(child, childID) || child->m_Parent != nullptr)
            continue;
        child->m_Scene = scene;
        NotifyTransformSceneMove(*child, scene, false);
    }
    if (m_Hierarchy != nullptr)
    {
        GetTransformHierarchyChangeDispatch().DispatchTransformChange(*this, kHierarchyChangeDestroyed);
        // A handler may have moved the node: destroyed a sibling before it, or
        // moved its root under another, freeing the hierarchy it was in.
        TransformHierarchy* hierarchy = m_Hierarchy;
        const uint32_t index = m_HierarchyIndex;
        hierarchy->WaitForWriteJobs();
        m_Hierarchy = nullptr;
        if (index == 0)
        {
            TransformHierarchy::Destroy(hierarchy);
        }
        else if (m_GoesWithParent && m_Parent != nullptr)
        {
            hierarchy->ReleaseNode(index);
        }
        else
        {
            hierarchy->RemoveSubtree(index);
            NotifyAccessChanged(*hierarchy, index);
        }
    }
    DetachFromTree();
}

// The tree.

bool Transform::SetParent(Transform* parent, int32_t options)
{
    if (parent == m_Parent)
        return true;
    if (parent != nullptr && parent->IsChildOf(*this))
        return false;
    if (RefuseReparenting(parent))
        return false;

    const int32_t selfID = GetInstanceID();
    const int32_t parentID = InstanceIDOf(parent);
    GameObject* gameObject = GetGameObjectPtr();
    const int32_t gameObjectID = InstanceIDOf(gameObject);
    if ((options & kDisableParentChangeNotification) == 0)
    {
        SendMessageToHierarchy(*this, kOnBeforeTransformParentChanged);
        if (!StillExists(this, selfID) || !StillExists(parent, parentID))
            return false;
        // A handler may have placed the new parent below this transform meanwhile,
        // or made the move itself, which was heard of then.
        if (parent != nullptr && parent->IsChildOf(*this))
            return false;
        if (parent == m_Parent)
            return true;
    }
    Transform* oldParent = m_Parent;
    const int32_t oldParentID = InstanceIDOf(oldParent);
    Scene* previousScene = GetSceneHandle();
    const uint32_t position = parent != nullptr ? static_cast<uint32_t>(parent->GetChildCount()) : 0;
    const bool keepWorld = (options & kWorldPositionStays) != 0;
    Matrix4x4f world;
    world.SetIdentity();
    Quaternionf rotation = Quaternionf::Identity();
    if (keepWorld)
    {
        world = GetLocalToWorldMatrix();
        rotation = GetRotation();
    }
    MoveSubtree(parent, position);
    // The nodes it shifted have heard of the move, and their handlers may have
    // destroyed this transform or moved it again: a later move stands.
    if (StillExists(this, selfID) && GetParent() == parent)
    {
        if (keepWorld)
            SetWorldPose(world.GetPosition(), rotation, ScaleUnderRotation(world, rotation));
        // A child made a root stays in the scene of its old root.
        if (parent == nullptr)
            m_Scene = previousScene;
        NotifyTransformSceneMove(*this, previousScene, oldParent == nullptr);
    }

    // A hierarchy-change handler may destroy any of the three.
    if (StillExists(this, selfID))
        NotifyNode(this, kHierarchyChangeParent);
    if (StillExists(oldParent, oldParentID))
        NotifyNode(oldParent, kHierarchyChangeChildren);
    if (StillExists(parent, parentID))
        NotifyNode(parent, kHierarchyChangeChildren);
    if (StillExists(this, selfID))
        SendMessageToHierarchy(*this, kOnTransformParentChanged);
    if (StillExists(oldParent, oldParentID))
        SendMessageToGameObject(oldParent, kOnTransformChildrenChanged);
    if (StillExists(parent, parentID))
        SendMessageToGameObject(parent, kOnTransformChildrenChanged);
    // A handler may have replaced this Transform: its game object still takes its new place.
    if (gameObject != nullptr && StillExists(gameObject, gameObjectID))
        gameObject->RefreshActivation();
    return true;
}

void Transform::AttachClonedSubtree(Transform* parent)
{
    MoveSubtree(parent, parent != nullptr ? static_cast<uint32_t>(parent->GetChildCount()) : 0);
}

bool Transform::SetParentKeepingWorld(Transform* parent, bool keepWorld)
{
    return SetParent(parent, keepWorld ? kWorldPositionStays : kLocalPositionStays);
}

bool Transform::RefuseReparenting(Transform* parent) const
{
    const GameObject* self = GetGameObjectPtr();
    const char* name = self != nullptr ? self->GetName() : "";
    if (IsBeingDestroyed(self))
    {
        LogFormat(kLogError, "Cannot set the parent of the GameObject '%s' while it is being destroyed.", name);
        return true;
    }
    const GameObject* newParent = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    if (IsBeingDestroyed(newParent))
    {
        LogFormat(kLogError, "Cannot set the parent of the GameObject '%s' while its new parent '%s' is being destroyed", name,
                  newParent->GetName());
        return true;
    }
    for (const Transform* affected : { m_Parent, parent })
    {
        const GameObject* parentObject = affected != nullptr ? affected->GetGameObjectPtr() : nullptr;
        if (IsInActivationPass(parentObject))
        {
            LogFormat(kLogError, "Cannot set the parent of the GameObject '%s' while activating or deactivating the parent GameObject '%s'.",
                      name, parentObject->GetName());
            return true;
        }
    }
    return false;
}

void Transform::DetachChildren()
{
    // This transform hears of each child that leaves, and may be destroyed there.
    // A child's handler may put it straight back, anywhere among its siblings:
    // each child leaves once, and the detach goes on with the next one that has
    // not left yet.
    const int32_t selfID = GetInstanceID();
    std::unordered_set<int32_t> tried;
    auto untried = [&tried](const Transform* child) { return tried.count(child->GetInstanceID()) == 0; };
    while (StillExists(this, selfID))
    {
        const auto next = std::find_if(m_Children.begin(), m_Children.end(), untried);
        if (next == m_Children.end())
            break;
        Transform* child = *next;
        const int32_t childID = child->GetInstanceID();
        tried.insert(childID);
        // A child its own script destroyed is gone, not refused: the others still leave.
        if (!child->SetParent(nullptr, kWorldPositionStays) && StillExists(child, childID))
            break;
    }
}

int32_t Transform::GetSiblingIndex() const
{
    if (m_Parent == nullptr)
        return 0;
    const std::vector<Transform*>& siblings = m_Parent->m_Children;
    return static_cast<int32_t>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

// The parent's activation pass walks the children as they stand.
bool Transform::RefuseSiblingMove() const
{
    const GameObject* parentObject = m_Parent->GetGameObjectPtr();
    if (!IsInActivationPass(parentObject))
        return false;
    const GameObject* self = GetGameObjectPtr();
    LogFormat(kLogError, "Cannot change the sibling position of GameObject '%s' while activating or deactivating the parent GameObject %s",
              self != nullptr ? self->GetName() : "", parentObject->GetName());
    return true;
}

void Transform::SetSiblingIndex(int32_t index)
{
    if (m_Parent == nullptr || RefuseSiblingMove())
        return;
    const int32_t last = m_Parent->GetChildCount() - 1;
    const int32_t position = index < 0 || index > last ? last : index;
    if (position != GetSiblingIndex())
        MoveSubtree(m_Parent, static_cast<uint32_t>(position));
}

void Transform::MoveAfterSibling(Transform* sibling)
{
    if (m_Parent == nullptr)
        return; // roots keep no order among themselves here
    if (RefuseSiblingMove())
        return;
    int32_t position = 0;
    if (sibling != nullptr)
    {
        if (sibling->m_Parent != m_Parent || sibling->IsChildOf(*this))
            return;
        position = sibling->GetSiblingIndex();
        if (GetSiblingIndex() > position)
            ++position; // counted among the children other than this one
    }
    // Already there: the hierarchy-change systems hear of no move.
    if (position != GetSiblingIndex())
        MoveSubtree(m_Parent, static_cast<uint32_t>(position));
}

Transform& Transform::GetRoot()
{
    if (m_Hierarchy != nullptr)
        return *m_Hierarchy->GetTransform(0);
    Transform* root = this;
    while (root->m_Parent != nullptr)
        root = root->m_Parent;
    return *root;
}

bool Transform::IsChildOf(const Transform& other) const
{
    for (const Transform* transform = this; transform != nullptr; transform = transform->m_Parent)
    {
        if (transform == &other)
            return true;
    }
    return false;
}

bool Transform::IsBelow(const Transform& ancestor) const
{
    // A tree has a hierarchy for all its transforms or none. One that left its
    // hierarchy while it still leaves the tree has no children left, and one
    // still under its parent then has none itself: it walks up.
    if (m_Hierarchy != nullptr)
    {
        if (ancestor.m_Hierarchy != m_Hierarchy)
            return false;
        const uint32_t above = ancestor.m_HierarchyIndex;
        return above < m_HierarchyIndex && m_HierarchyIndex < m_Hierarchy->GetSubtreeEnd(above);
    }
    for (const Transform* transform = m_Parent; transform != nullptr; transform = transform->m_Parent)
    {
        if (transform == &ancestor)
            return true;
    }
    return false;
}

Transform** Transform::FindChildSlot(Transform& parent, const Transform& child)
{
    auto found = std::find(parent.m_Children.begin(), parent.m_Children.end(), &child);
    return found != parent.m_Children.end() ? &*found : nullptr;
}

Scene* Transform::GetSceneHandle() const
{
    if (m_Scene != nullptr)
        return m_Scene;
    // Culling asks it of every light each frame: a tree with a hierarchy names
    // its root at once, where the walk up costs the depth every time.
    const Transform* root = m_Hierarchy != nullptr ? m_Hierarchy->GetTransform(0) : this;
    while (root->m_Parent != nullptr)
        root = root->m_Parent;
    return root->m_Scene;
}

void Transform::DetachFromTree()
{
    if (m_Parent != nullptr)
    {
        // A subtree is destroyed, and its children made roots, last child
        // first: looked for from the back, each is found at once.
        std::vector<Transform*>& siblings = m_Parent->m_Children;
        const auto found = std::find(siblings.rbegin(), siblings.rend(), this);
        if (found != siblings.rend())
            siblings.erase(std::next(found).base());
    }
    m_Parent = nullptr;
}

void Transform::MoveSubtree(Transform* parent, uint32_t childPosition)
{
    // A tree either has a hierarchy for all its transforms or none; moving
    // between trees gives both one.
    const bool inHierarchies = m_Hierarchy != nullptr || (parent != nullptr && parent->m_Hierarchy != nullptr);
    if (inHierarchies)
    {
        GetTransformAccess();
        if (parent != nullptr)
            parent->GetTransformAccess();
    }
    const bool newParent = parent != m_Parent;
    DetachFromTree();
    if (parent != nullptr)
    {
        std::vector<Transform*>& siblings = parent->m_Children;
        siblings.insert(siblings.begin() + std::min<size_t>(childPosition, siblings.size()), this);
    }
    m_Parent = parent;
    // Only roots keep a scene: a child is in its root's.
    if (parent != nullptr)
        m_Scene = nullptr;
    if (!inHierarchies)
        return;
    ShiftedNodes shifted;
    MoveSubtreeInHierarchy(parent, childPosition, shifted);
    // The local poses now compose with other ancestors: the whole subtree's world pose moved.
    if (newParent)
        m_Hierarchy->MarkParentChanged(m_HierarchyIndex);
    // Last: their handlers may destroy or move this subtree, or free either hierarchy.
    shifted.Tell();
}

void Transform::MoveSubtreeInHierarchy(Transform* parent, uint32_t childPosition, ShiftedNodes& shifted)
{
    TransformHierarchy* source = m_Hierarchy;
    const uint32_t index = m_HierarchyIndex;
    const uint32_t count = source->GetSubtreeEnd(index) - index;
    TransformHierarchy* destination = parent != nullptr ? parent->m_Hierarchy : nullptr;
    if (destination == source)
    {
        // Within one hierarchy the subtree goes out to a scratch hierarchy and back in.
        TransformHierarchy* scratch = TransformHierarchy::Create(count, MemLabelIdentifier::Transform);
        scratch->CopySubtree(*source, index, -1, 0);
        source->RemoveSubtree(index);
        const int32_t at = source->CopySubtree(*scratch, 0, static_cast<int32_t>(parent->m_HierarchyIndex), childPosition);
        TransformHierarchy::Destroy(scratch);
        shifted.Add(*source, std::min(index, static_cast<uint32_t>(at)));
        return;
    }
    if (destination == nullptr)
    {
        destination = TransformHierarchy::Create(count, MemLabelIdentifier::Transform);
        GetTransformChangeDispatch().RegisterHierarchy(*destination);
    }
    else
    {
        destination->ReserveFor(count);
    }
    const int32_t at = destination->CopySubtree(*source, index, parent != nullptr ? static_cast<int32_t>(parent->m_HierarchyIndex) : -1,
                                                childPosition);
    if (index == 0)
    {
        TransformHierarchy::Destroy(source);
    }
    else
    {
        source->RemoveSubtree(index);
        shifted.Add(*source, index);
    }
    shifted.Add(*destination, static_cast<uint32_t>(at));
}

void SendMessageToHierarchy(Transform& transform, const MessageIdentifier& message)
{
    // Depth first with a stack of its own: a loaded hierarchy can be deeper
    // than the call stack allows. A handler may re-parent or destroy children:
    // each node's children are taken as they are once it has heard the message,
    // skipping the destroyed, and the moved meanwhile: one moved under a node
    // yet to hear it is reached there, and one moved away heard of its own move.
    struct Pending
    {
        Transform* transform;
        int32_t id;
        const Transform* parent;
    };
    std::vector<Pending> pending{ { &transform, transform.GetInstanceID(), transform.GetParent() } };
    while (!pending.empty())
    {
        const Pending current = pending.back();
        pending.pop_back();
        if (!StillExists(current.transform, current.id) || current.transform->GetParent() != current.parent)
            continue;
        SendMessageToGameObject(current.transform, message);
        if (!StillExists(current.transform, current.id))
            continue;
        const std::vector<Transform*>& children = current.transform->GetChildren();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({ *child, (*child)->GetInstanceID(), current.transform });
    }
}

// The hierarchy.

TransformAccess Transform::GetTransformAccess()
{
    EnsureHierarchy();
    m_Hierarchy->WaitForWriteJobs();
    return TransformAccess{ m_Hierarchy, m_HierarchyIndex };
}

void Transform::EnsureHierarchy()
{
    if (m_Hierarchy != nullptr)
        return;
    // Depth first, children in order, with each node's parent position; the
    // nodes below each are counted before any goes in, so that a deep tree does
    // not revisit every node's ancestors.
    std::vector<std::pair<Transform*, int32_t>> order;
    std::vector<std::pair<Transform*, int32_t>> pending{ { &GetRoot(), -1 } };
    while (!pending.empty())
    {
        const auto [transform, parent] = pending.back();
        pending.pop_back();
        const int32_t position = static_cast<int32_t>(order.size());
        order.emplace_back(transform, parent);
        for (auto child = transform->m_Children.rbegin(); child != transform->m_Children.rend(); ++child)
            pending.emplace_back(*child, position);
    }
    std::vector<uint32_t> below(order.size(), 0);
    for (size_t i = order.size() - 1; i > 0; --i)
        below[static_cast<size_t>(order[i].second)] += below[i] + 1;

    Transform* root = order.front().first;
    TransformHierarchy* hierarchy = TransformHierarchy::Create(static_cast<uint32_t>(order.size()), MemLabelIdentifier::Transform);
    // One given after the clean-up is freed by the destructor, maybe on the
    // batch-delete thread: no dispatch may list it.
    if (!root->m_CleanedUp)
        GetTransformChangeDispatch().RegisterHierarchy(*hierarchy);
    for (size_t i = 0; i < order.size(); ++i)
    {
        Transform* transform = order[i].first;
        TransformPose pose;
        pose.position = transform->m_LocalPosition;
        // Read from a file: one far from unit length (or with no direction) is
        // taken as the setters would store it; one off by rounding keeps its
        // bits, so a file read and written back stays the same.
        const Quaternionf& stored = transform->m_LocalRotation;
        pose.rotation = std::fabs(Dot(stored, stored) - 1.0f) <= 1e-4f ? stored : NormalizedRotation(stored);
        pose.scale = transform->m_LocalScale;
        const uint32_t index = static_cast<uint32_t>(hierarchy->AppendNodeInOrder(order[i].second, transform, below[i], pose));
        transform->SubscribeToChangeSystems(*hierarchy, index);
    }
}

void Transform::SubscribeToChangeSystems(TransformHierarchy& hierarchy, uint32_t index)
{
    SetTransformSystemInterest(hierarchy, index, HasChangedSystem(), true);
}

void Transform::ReplaceWith(Transform& replacement)
{
    if (m_Parent != nullptr)
        *FindChildSlot(*m_Parent, *this) = &replacement;
    replacement.m_Parent = m_Parent;
    replacement.m_Children.swap(m_Children);
    for (Transform* child : replacement.m_Children)
        child->m_Parent = &replacement;
    replacement.m_Scene = m_Scene;
    replacement.m_LocalPosition = m_LocalPosition;
    replacement.m_LocalRotation = m_LocalRotation;
    replacement.m_LocalScale = m_LocalScale;
    m_Parent = nullptr;
    m_Scene = nullptr;
    if (m_Hierarchy == nullptr)
        return;
    TransformHierarchy* hierarchy = m_Hierarchy;
    const uint32_t index = m_HierarchyIndex;
    hierarchy->WaitForWriteJobs();
    hierarchy->SetTransform(index, &replacement);
    m_Hierarchy = nullptr;
    // The arrays hold Transform objects: this one is about to go.
    TransformAccessArray::TransformReplaced(this, &replacement);
    replacement.SubscribeToChangeSystems(*hierarchy, index);
}

void Transform::NotifyReplaced()
{
    NotifyNode(this, kHierarchyChangeReplaced);
}

int32_t Transform::GetHierarchyCount()
{
    return static_cast<int32_t>(GetTransformAccess().hierarchy->GetCount());
}

int32_t Transform::GetHierarchyCapacity()
{
    return static_cast<int32_t>(GetTransformAccess().hierarchy->GetCapacity());
}

void Transform::SetHierarchyCapacity(int32_t capacity)
{
    TransformHierarchy& hierarchy = *GetTransformAccess().hierarchy;
    const int32_t count = static_cast<int32_t>(hierarchy.GetCount());
    if (capacity < count)
    {
        LogFormat(kLogScriptingWarning, "Changing desired transform hierarchy capacity (%i) to the current transform count (%i)", capacity,
                  count);
        capacity = count;
    }
    else if (capacity > kMaxReservedHierarchyCapacity && capacity > count)
    {
        LogFormat(kLogScriptingWarning, "Changing desired transform hierarchy capacity (%i) to the largest one reserved at once (%i)", capacity,
                  std::max(count, kMaxReservedHierarchyCapacity));
        capacity = std::max(count, kMaxReservedHierarchyCapacity);
    }
    hierarchy.SetCapacity(static_cast<uint32_t>(capacity));
}

void Transform::CopyPoseToCachedFields()
{
    const TransformAccess access = GetTransformAccess();
    const TransformPose& pose = access.hierarchy->GetLocalPose(access.index);
    m_LocalPosition = pose.position;
    m_LocalRotation = pose.rotation;
    m_LocalScale = pose.scale;
}

uint8_t Transform::GetTransformTypeFlags()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetCombinedScaleKind(access.index);
}

// The pose.

Vector3f Transform::GetLocalPosition()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetLocalPose(access.index).position;
}

void Transform::SetLocalPosition(const Vector3f& position)
{
    const TransformAccess access = GetTransformAccess();
    if (!SameStoredValue(access.hierarchy->GetLocalPose(access.index).position, position))
        access.hierarchy->SetLocalPosition(access.index, position);
}

Quaternionf Transform::GetLocalRotation()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetLocalPose(access.index).rotation;
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    const TransformAccess access = GetTransformAccess();
    const Quaternionf normalized = NormalizedRotation(rotation);
    if (!(access.hierarchy->GetLocalPose(access.index).rotation == normalized))
        access.hierarchy->SetLocalRotation(access.index, normalized);
}

Vector3f Transform::GetLocalScale()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetLocalPose(access.index).scale;
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    const TransformAccess access = GetTransformAccess();
    if (!SameStoredValue(access.hierarchy->GetLocalPose(access.index).scale, scale))
        access.hierarchy->SetLocalScale(access.index, scale);
}

Vector3f Transform::GetPosition()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetWorldPosition(access.index);
}

void Transform::SetPosition(const Vector3f& position)
{
    const TransformAccess access = GetTransformAccess();
    TransformHierarchy& hierarchy = *access.hierarchy;
    const int32_t parent = hierarchy.GetParentIndex(access.index);
    // Undoes the ancestors' poses one by one: no world matrix to build and invert.
    const Vector3f local = parent < 0 ? position : hierarchy.WorldToLocalPoint(static_cast<uint32_t>(parent), position);
    if (!SameStoredValue(hierarchy.GetLocalPose(access.index).position, local))
        hierarchy.SetLocalPosition(access.index, local);
}

Quaternionf Transform::GetRotation()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetWorldRotation(access.index);
}

void Transform::SetRotation(const Quaternionf& rotation)
{
    const TransformAccess access = GetTransformAccess();
    const int32_t parent = access.hierarchy->GetParentIndex(access.index);
    // One without a direction stands for no local rotation.
    Quaternionf unit;
    const bool turned = UnitRotation(rotation, unit);
    SetLocalRotation(parent < 0 || !turned ? unit : access.hierarchy->GetChildLocalRotation(static_cast<uint32_t>(parent), unit));
}

void Transform::GetPositionAndRotation(Vector3f& position, Quaternionf& rotation)
{
    position = GetPosition();
    rotation = GetRotation();
}

void Transform::SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation)
{
    SetPosition(position);
    SetRotation(rotation);
}

void Transform::SetWorldPose(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    const TransformAccess access = GetTransformAccess();
    const int32_t parent = access.hierarchy->GetParentIndex(access.index);
    Matrix4x4f world;
    world.SetTRS(position, rotation, scale);
    Matrix4x4f local = world;
    Vector3f localPosition = position;
    Quaternionf localRotation = rotation;
    if (parent >= 0)
    {
        MultiplyAffineMatrices(access.hierarchy->GetWorldToLocalMatrix(static_cast<uint32_t>(parent)), world, local);
        // As SetPosition does: the matrix product takes the far parent's
        // position off only after rounding to the far coordinates.
        localPosition = access.hierarchy->WorldToLocalPoint(static_cast<uint32_t>(parent), position);
        localRotation = access.hierarchy->GetChildLocalRotation(static_cast<uint32_t>(parent), rotation);
    }
    SetLocalPosition(localPosition);
    SetLocalRotation(localRotation);
    SetLocalScale(ScaleUnderRotation(local, NormalizedRotation(localRotation)));
}

Vector3f Transform::GetLossyScale()
{
    return ScaleUnderRotation(GetLocalToWorldMatrix(), GetRotation());
}

Vector3f Transform::GetLocalEulerAngles(RotationOrder order)
{
    return QuaternionToEulerPrecise(GetLocalRotation(), order) * kRadiansToDegrees;
}

void Transform::SetLocalEulerAngles(const Vector3f& degrees, RotationOrder order)
{
    SetLocalRotation(EulerToQuaternion(degrees * kDegreesToRadians, order));
}

Matrix4x4f Transform::GetLocalToWorldMatrix()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetLocalToWorldMatrix(access.index);
}

Matrix4x4f Transform::GetWorldToLocalMatrix()
{
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->GetWorldToLocalMatrix(access.index);
}

Matrix4x4f Transform::GetLocalToWorldMatrixNoScale()
{
    Matrix4x4f matrix;
    matrix.SetTR(GetPosition(), GetRotation());
    return matrix;
}

Matrix4x4f Transform::GetWorldToLocalMatrixNoScale()
{
    Matrix4x4f matrix;
    matrix.SetTRInverse(GetPosition(), GetRotation());
    return matrix;
}

Vector3f Transform::TransformPoint(const Vector3f& point)
{
    return GetLocalToWorldMatrix().MultiplyPoint3(point);
}

Vector3f Transform::InverseTransformPoint(const Vector3f& point)
{
    // Pose by pose: the matrix takes a far position off only after rounding to it.
    const TransformAccess access = GetTransformAccess();
    return access.hierarchy->WorldToLocalPoint(access.index, point);
}

Vector3f Transform::TransformDirection(const Vector3f& direction)
{
    return RotateVectorByQuat(GetRotation(), direction);
}

Vector3f Transform::InverseTransformDirection(const Vector3f& direction)
{
    return RotateVectorByQuat(Conjugate(GetRotation()), direction);
}

Vector3f Transform::TransformVector(const Vector3f& vector)
{
    return GetLocalToWorldMatrix().MultiplyVector3(vector);
}

Vector3f Transform::InverseTransformVector(const Vector3f& vector)
{
    return GetWorldToLocalMatrix().MultiplyVector3(vector);
}

void Transform::LookAt(const Vector3f& target, const Vector3f& up)
{
    const Vector3f forward = WithinRange(target - GetPosition());
    Quaternionf rotation = Quaternionf::Identity();
    if (QuaternionFromLookDirection(forward, WithinRange(up), rotation))
    {
        SetRotation(rotation);
        return;
    }
    const float length = Magnitude(forward);
    if (length > 0.00001f)
        SetRotation(QuaternionBetweenUnitDirections(Vector3f(0, 0, 1), forward / length));
}

void Transform::RotateAround(const Vector3f& axis, float angle)
{
    Vector3f unitAxis;
    if (TurnAxis(axis, angle, unitAxis))
        SetRotation(AxisAngleToQuaternion(unitAxis, angle) * GetRotation());
}

void Transform::RotateAroundLocal(const Vector3f& axis, float angle)
{
    Vector3f unitAxis;
    if (TurnAxis(axis, angle, unitAxis))
        SetLocalRotation(GetLocalRotation() * AxisAngleToQuaternion(unitAxis, angle));
}

bool Transform::GetHasChanged()
{
    const TransformAccess access = GetTransformAccess();
    const int32_t system = HasChangedSystem();
    return system >= 0 && (access.hierarchy->GetChangedMask(access.index) >> system & 1) != 0;
}

void Transform::SetHasChanged(bool changed)
{
    const TransformAccess access = GetTransformAccess();
    const int32_t system = HasChangedSystem();
    if (system >= 0)
        access.hierarchy->SetSystemChanged(access.index, static_cast<uint32_t>(system), changed);
}
