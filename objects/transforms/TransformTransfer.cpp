// Transform's stored form and the linking of a loaded tree. Stored links are
// outside input: a tree is linked only where both ends agree, and a link that
// does not fit is reported and dropped, leaving that transform a root.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/SerializedVector.h"
#include "objects/transforms/StoredTransformLinks.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
    // One entry of the stored child list.
    struct TransformReference
    {
        int32_t instanceID = 0;
        static const char* GetTypeString() { return "PPtr<Transform>"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
    };

    bool AllFinite(const float* values, int count)
    {
        return std::all_of(values, values + count, [](float value) { return std::isfinite(value); });
    }

    Transform* TransformOfID(int32_t instanceID)
    {
        return instanceID != 0 ? dynamic_cast<Transform*>(Object::IDToPointer(instanceID)) : nullptr;
    }

    // A linked transform as it is: one the loading thread read is taken as it
    // awaits its integration rather than woken alone, which would link it, and
    // then this tree, apart. One not read at all is read.
    Transform* LinkedTransformOfID(int32_t instanceID)
    {
        if (instanceID == 0)
            return nullptr;
        if (Object* object = Object::LookupInstanceIDShared(instanceID, true))
            return dynamic_cast<Transform*>(object);
        return TransformOfID(instanceID);
    }

    void ReportLink(const Transform& transform, const core::string& message)
    {
        LogWithContext(message.c_str(), kLogError, transform);
    }

    void ReportRefusedPose(const Transform& transform)
    {
        ReportLink(transform, FormatToString("The stored pose of the Transform of '%s' is not finite; it takes the identity pose.",
                                             transform.GetName()));
    }

    using StoredTree = std::unordered_map<Transform*, StoredTransformLinks>;

    // The stored links of every loaded transform that this one's links reach,
    // taken off the transforms in instance-id order, so that nothing is linked twice.
    std::vector<Transform*> CollectLoadedTree(Transform& start, StoredTree& stored,
                                              std::unique_ptr<StoredTransformLinks>& (*linksOf)(Transform&))
    {
        std::vector<Transform*> loaded;
        std::vector<Transform*> pending{ &start };
        while (!pending.empty())
        {
            Transform* transform = pending.back();
            pending.pop_back();
            std::unique_ptr<StoredTransformLinks>& links = linksOf(*transform);
            if (links == nullptr)
                continue;
            StoredTransformLinks& record = stored[transform] = std::move(*links);
            links.reset();
            loaded.push_back(transform);
            if (Transform* parent = LinkedTransformOfID(record.parent))
                pending.push_back(parent);
            for (int32_t child : record.children)
            {
                if (Transform* transformChild = LinkedTransformOfID(child))
                    pending.push_back(transformChild);
            }
        }
        std::sort(loaded.begin(), loaded.end(),
                  [](const Transform* a, const Transform* b) { return a->GetInstanceID() < b->GetInstanceID(); });
        return loaded;
    }

    // Every (parent, listed child id) pair of the loaded tree.
    using ListedChildren = std::set<std::pair<const Transform*, int32_t>>;

    ListedChildren CollectListedChildren(const StoredTree& stored)
    {
        ListedChildren listed;
        for (const auto& [parent, links] : stored)
        {
            for (int32_t child : links.children)
                listed.emplace(parent, child);
        }
        return listed;
    }

    // The child side: the parent it names must list it.
    void CheckNamedParent(const ListedChildren& listed, Transform& transform, int32_t parentID)
    {
        if (parentID == 0)
            return;
        Transform* parent = LinkedTransformOfID(parentID);
        if (parent == nullptr)
            ReportLink(transform, FormatToString("The Transform of '%s' names an object that is not a Transform as its parent; it becomes a root.",
                                                 transform.GetName()));
        else if (listed.count({ parent, transform.GetInstanceID() }) == 0)
            ReportLink(transform, FormatToString("The Transform of '%s' names '%s' as its parent, which does not list it as a child; it becomes a root.",
                                                 transform.GetName(), parent->GetName()));
    }
}

template<class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    Super::Transfer(transfer);
    if (transfer.IsWriting() && m_Hierarchy != nullptr)
        CopyPoseToCachedFields();
    TransferVector(transfer, &m_LocalRotation.x, 4, "m_LocalRotation", "Quaternionf");
    TransferVector(transfer, &m_LocalPosition.x, 3, "m_LocalPosition", "Vector3f");
    TransferVector(transfer, &m_LocalScale.x, 3, "m_LocalScale", "Vector3f");

    // Clones are linked by the clone itself.
    const bool withLinks = (transfer.GetFlags() & kTransferSkipGameObjectLinks) == 0;
    StoredTransformLinks links;
    if (withLinks)
    {
        links.parent = m_Parent != nullptr ? m_Parent->GetInstanceID() : 0;
        dynamic_array<TransformReference> children(MemLabelId::TempAlloc);
        for (const Transform* child : m_Children)
            children.push_back({ child->GetInstanceID() });
        TransferReference(transfer, links.parent, "m_Parent", "PPtr<Transform>");
        transfer.Transfer(children, "m_Children");
        for (const TransformReference& child : children)
            links.children.push_back(child.instanceID);
    }
    if (!transfer.IsReading())
        return;

    if (!AllFinite(&m_LocalRotation.x, 4) || !AllFinite(&m_LocalPosition.x, 3) || !AllFinite(&m_LocalScale.x, 3))
    {
        m_LocalRotation = Quaternionf::Identity();
        m_LocalPosition = Vector3f(0, 0, 0);
        m_LocalScale = Vector3f(1, 1, 1);
        links.refusedPose = true;
    }
    if (m_Hierarchy != nullptr)
        ApplyCachedPose();
    if (!withLinks)
    {
        if (links.refusedPose)
            ReportRefusedPose(*this);
        return;
    }
    m_StoredLinks = std::make_unique<StoredTransformLinks>(std::move(links));
    // A tree read on demand is read in this same load, so that its transforms
    // wake together: one read only when another wakes would link alone and
    // find the links of those already taken.
    // Copied first: outside a load (a reload) what is read wakes at once, and
    // its linking takes these links.
    // A level read in batches reads its own tree and wakes it whole.
    if (transfer.IsReadingPPtr())
    {
        const std::vector<int32_t> children = m_StoredLinks->children;
        const int32_t parent = m_StoredLinks->parent;
        const PersistentManager& manager = GetPersistentManager();
        for (int32_t linked : children)
        {
            if (!manager.IsReadByItsBatch(linked))
                TransformOfID(linked);
        }
        if (!manager.IsReadByItsBatch(parent))
            TransformOfID(parent);
    }
}

VISTREL_IMPLEMENT_TRANSFER(Transform)

void Transform::ApplyCachedPose()
{
    const Vector3f position = m_LocalPosition;
    const Quaternionf rotation = m_LocalRotation;
    const Vector3f scale = m_LocalScale;
    SetLocalPosition(position);
    SetLocalRotation(rotation);
    SetLocalScale(scale);
}

void Transform::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    LinkStoredTree();
}

void Transform::LinkStoredTree()
{
    if (m_StoredLinks != nullptr)
        LinkLoadedTree();
}

// Links a child under a parent only when the parent lists it once, the child
// names that parent and the link closes no cycle; then gives each new root's
// tree its hierarchy.
void Transform::LinkLoadedTree()
{
    StoredTree stored;
    const std::vector<Transform*> loaded =
        CollectLoadedTree(*this, stored, [](Transform& transform) -> std::unique_ptr<StoredTransformLinks>& { return transform.m_StoredLinks; });

    // A transform not yet awake may name a game object that does not hold it,
    // which a script may have destroyed meanwhile: walks of the linked tree
    // would read it. The link goes now, as its own wake would drop it.
    for (Transform* transform : loaded)
    {
        if (!transform->IsListedByItsGameObject())
            transform->SetGameObjectInternal(nullptr);
    }

    const ListedChildren listed = CollectListedChildren(stored);
    for (Transform* transform : loaded)
    {
        const StoredTransformLinks& links = stored[transform];
        if (links.refusedPose)
            ReportRefusedPose(*transform);
        CheckNamedParent(listed, *transform, links.parent);
    }

    // The links both ends agree on, each child under at most one parent.
    std::unordered_map<Transform*, Transform*> parentOf;
    std::vector<std::pair<Transform*, Transform*>> links; // parent, child, in stored order
    for (Transform* parent : loaded)
    {
        std::unordered_set<int32_t> seen;
        for (int32_t childID : stored[parent].children)
        {
            Transform* child = LinkedTransformOfID(childID);
            if (child == nullptr)
            {
                ReportLink(*parent, FormatToString("The Transform of '%s' lists an object that is not a Transform as a child; the link is dropped.",
                                                   parent->GetName()));
                continue;
            }
            if (!seen.insert(childID).second)
            {
                ReportLink(*parent, FormatToString("The Transform of '%s' lists '%s' twice as a child; the repeat is dropped.",
                                                   parent->GetName(), child->GetName()));
                continue;
            }
            const auto childLinks = stored.find(child);
            if (childLinks == stored.end() || childLinks->second.parent != parent->GetInstanceID())
            {
                ReportLink(*parent, FormatToString("The Transform of '%s' lists '%s' as a child, which names another parent; the link is dropped.",
                                                   parent->GetName(), child->GetName()));
                continue;
            }
            parentOf[child] = parent;
            links.emplace_back(parent, child);
        }
    }

    // Each transform has one parent at most, so a cycle shows as a walk up
    // the parents that comes back to a transform of the same walk.
    enum class Walk { kOnPath, kDone };
    std::unordered_map<Transform*, Walk> walked;
    for (Transform* start : loaded)
    {
        std::vector<Transform*> path;
        Transform* transform = start;
        while (transform != nullptr && walked.count(transform) == 0)
        {
            walked[transform] = Walk::kOnPath;
            path.push_back(transform);
            const auto parent = parentOf.find(transform);
            transform = parent != parentOf.end() ? parent->second : nullptr;
        }
        if (transform != nullptr && walked[transform] == Walk::kOnPath)
        {
            Transform* parent = parentOf[transform];
            ReportLink(*transform, FormatToString("The Transforms of '%s' and '%s' form a cycle; '%s' becomes a root.", parent->GetName(),
                                                  transform->GetName(), transform->GetName()));
            parentOf.erase(transform);
        }
        for (Transform* done : path)
            walked[done] = Walk::kDone;
    }

    for (const auto& [parent, child] : links)
    {
        const auto kept = parentOf.find(child);
        if (kept != parentOf.end() && kept->second == parent)
            child->MoveSubtree(parent, static_cast<uint32_t>(parent->GetChildCount()));
    }

    for (Transform* transform : loaded)
    {
        if (transform->m_Parent == nullptr)
            transform->EnsureHierarchy();
    }
}
