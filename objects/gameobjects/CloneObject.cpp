#include "objects/gameobjects/CloneObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "files/serialization/CacheReaderBase.h"
#include "objects/gameobjects/BlockMemoryCacheWriter.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/Scene.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
    constexpr float kMinScale = 1e-9f;

    CloneScriptBinder gCloneScriptBinder = nullptr;

    void BindToScriptOfSource(const Object& source, Object& copy)
    {
        if (gCloneScriptBinder != nullptr)
            gCloneScriptBinder(source, copy);
    }

    // Made under the object lock, which the caller holds.
    Object* ProduceCopy(const Object& source, RemapFunctorTempRemapTable& table)
    {
        const TypeInfo& type = source.GetRuntimeType();
        Object* copy = Object::CreateOfType(type, &type, 0, MemLabelId::BaseObject, kCreateObjectDefaultNoLock);
        if (copy == nullptr)
        {
            char text[256];
            std::snprintf(text, sizeof(text), "Cannot clone an object of class '%s': the class cannot be created.", type.className);
            LogWithContext(text, kLogError, source);
            return nullptr;
        }
        BindToScriptOfSource(source, *copy);
        table.Add(source.GetInstanceID(), copy->GetInstanceID());
        return copy;
    }

    // Copies the GameObject and its components, the copies linked to each other.
    GameObject* CloneGameObject(const GameObject& source, RemapFunctorTempRemapTable& table)
    {
        GameObject* copy = static_cast<GameObject*>(ProduceCopy(source, table));
        GameObject::CopyFieldsForClone(source, *copy);
        // A component that cannot be created is left out of the copy.
        std::vector<Zeroza::Component*> components;
        components.reserve(static_cast<size_t>(source.GetComponentCount()));
        for (int32_t i = 0; i < source.GetComponentCount(); ++i)
        {
            if (Object* componentCopy = ProduceCopy(*source.ComponentAt(i), table))
                components.push_back(static_cast<Zeroza::Component*>(componentCopy));
        }
        copy->ResizeComponentsForClone(static_cast<int32_t>(components.size()));
        for (size_t i = 0; i < components.size(); ++i)
            copy->SetComponentPairForClone(static_cast<int32_t>(i), *components[i]);
        return copy;
    }

    // Copies the GameObject and, through its Transform's children, everything
    // under it, depth first and linked as in the source; the copied root is not
    // linked anywhere yet. Poses are copied afterwards. Its own stack: a loaded
    // hierarchy can be deeper than the call stack allows.
    GameObject* CloneGameObjectTree(const GameObject& sourceRoot, RemapFunctorTempRemapTable& table)
    {
        struct Pending
        {
            const GameObject* source;
            Transform* copyParent;
        };
        GameObject* copyRoot = nullptr;
        std::vector<Pending> pending{ { &sourceRoot, nullptr } };
        while (!pending.empty())
        {
            const Pending next = pending.back();
            pending.pop_back();
            GameObject* copy = CloneGameObject(*next.source, table);
            Transform* copyTransform = copy->GetTransform();
            if (next.copyParent == nullptr)
                copyRoot = copy;
            else if (copyTransform != nullptr)
                copyTransform->AttachClonedSubtree(next.copyParent);
            Transform* sourceTransform = next.source->GetTransform();
            if (sourceTransform == nullptr || copyTransform == nullptr)
                continue;
            // A child that is not its game object's Transform is left out.
            const std::vector<Transform*>& children = sourceTransform->GetChildren();
            for (auto child = children.rbegin(); child != children.rend(); ++child)
            {
                if (GameObject* childObject = GetGameObjectOfChild(**child))
                    pending.push_back({ childObject, copyTransform });
            }
        }
        return copyRoot;
    }

    // Walks source and copy together, past the source's children that were
    // left out of the copy; the first pose set gives the copied tree one
    // hierarchy for all of it.
    void CopyLocalPoses(Transform& sourceRoot, Transform& copyRoot)
    {
        std::vector<std::pair<Transform*, Transform*>> pending{ { &sourceRoot, &copyRoot } };
        std::vector<std::pair<Transform*, Transform*>> children;
        while (!pending.empty())
        {
            const auto [source, copy] = pending.back();
            pending.pop_back();
            copy->SetLocalPosition(source->GetLocalPosition());
            copy->SetLocalRotation(source->GetLocalRotation());
            copy->SetLocalScale(source->GetLocalScale());
            const std::vector<Transform*>& copyChildren = copy->GetChildren();
            children.clear();
            for (Transform* child : source->GetChildren())
            {
                if (children.size() == copyChildren.size())
                    break;
                if (GetGameObjectOfChild(*child) != nullptr)
                    children.emplace_back(child, copyChildren[children.size()]);
            }
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }

    // The copied root takes the source root's local pose and goes under the
    // parent; without one it joins the source's scene.
    void PlaceClonedTree(GameObject& sourceRoot, GameObject& copyRoot, Transform* parent)
    {
        Transform* sourceTransform = sourceRoot.GetTransform();
        Transform* copyTransform = copyRoot.GetTransform();
        if (sourceTransform == nullptr || copyTransform == nullptr)
            return;
        CopyLocalPoses(*sourceTransform, *copyTransform);
        if (parent != nullptr)
            copyTransform->AttachClonedSubtree(parent);
        else
            copyTransform->SetSceneHandle(sourceTransform->GetSceneHandle());
    }

    // Components and GameObjects leave out their links to each other, which the
    // hierarchy copy already made; references travel as instance ids.
    constexpr uint32_t kCloneWriteFlags = kTransferSkipGameObjectLinks;
    constexpr uint32_t kCloneReadFlags = kTransferSkipGameObjectLinks | kDontCallDeserializationCallbacks;
    constexpr uint32_t kCloneRemapFlags = kTransferSkipGameObjectLinks | kDontCallDeserializationCallbacks;

    // Copies each source's data into its copy through the streamed passes, then
    // points the copy's references at the copies of the sources they name.
    void CopyClonedData(RemapFunctorTempRemapTable& table, bool treeCopied)
    {
        RemapPPtrTransfer remap(kCloneRemapFlags, true);
        remap.SetGenerateIDFunctor(&table);
        BlockMemoryCacheWriter writer(MemLabelId::TempAlloc);
        for (const auto& [sourceID, copyID] : table.pairs())
        {
            Object* source = Object::IDToPointer(sourceID);
            if (source == nullptr)
                continue;
            // Their state came with the hierarchy copy; a Transform copied alone has only this.
            const TypeInfo& type = source->GetRuntimeType();
            if (treeCopied && (&type == &Transform::GetTypeInfo() || &type == &GameObject::GetTypeInfo()))
                continue;
            if (Object::IDToPointer(copyID) == nullptr)
                continue;

            StreamedBinaryWrite write(kCloneWriteFlags);
            write.BeginWriting(writer);
            source->TransferStreamedWrite(write);
            if (!write.EndWriting())
                continue;
            // A script's serialization callback in the write may have destroyed
            // the copy (with the parent it went under): looked up again.
            Object* copy = Object::IDToPointer(copyID);
            if (copy == nullptr)
                continue;
            MemoryCacherReadBlocks reader(writer.blocks(), writer.length(), BlockMemoryCacheWriter::kBlockSize);
            StreamedBinaryRead read(kCloneReadFlags);
            read.BeginReading(reader, 0, writer.length());
            copy->TransferStreamedRead(read);
            read.EndReading();
            copy->TransferRemapPPtr(remap);
        }
    }

    // A loaded game object not yet awake may list components gone meanwhile,
    // or held by another: the copy takes what waking would leave it. Settled
    // before the lock, since settling logs and tells the components.
    void SettleLoadedTree(GameObject& root)
    {
        std::vector<GameObject*> pending{ &root };
        while (!pending.empty())
        {
            GameObject& gameObject = *pending.back();
            pending.pop_back();
            gameObject.SettleLoadedComponents();
            Transform* transform = gameObject.GetTransform();
            if (transform == nullptr)
                continue;
            for (Transform* child : transform->GetChildren())
            {
                if (GameObject* childObject = GetGameObjectOfChild(*child))
                    pending.push_back(childObject);
            }
        }
    }

    Object* CloneObjectCore(Object& source, Transform* parent, RemapFunctorTempRemapTable& table)
    {
        // Kept aside: a script called while the data is copied may destroy the source.
        const int32_t sourceID = source.GetInstanceID();
        Transform* copiedRoot = nullptr;
        bool treeCopied = false;
        if (GameObject* gameObject = GetOwningGameObject(source))
            SettleLoadedTree(*gameObject);
        {
            ObjectLockWriteScope lock;
            if (GameObject* gameObject = GetOwningGameObject(source))
            {
                GameObject* copy = CloneGameObjectTree(*gameObject, table);
                treeCopied = true;
                const int32_t copyID = copy->GetInstanceID();
                PlaceClonedTree(*gameObject, *copy, parent);
                // Going under the parent shifts the nodes after it, whose
                // handlers may destroy the parent and the copy with it.
                if (FindLiveObject(copyID) == copy)
                    copiedRoot = copy->GetTransform();
            }
            else
            {
                ProduceCopy(source, table);
            }
        }
        // The scene manager takes the copy into its scene (a root into its root
        // list), which it could not know of while the tree was being made.
        if (copiedRoot != nullptr)
            NotifyTransformSceneMove(*copiedRoot, nullptr, false);
        table.Sort();
        CopyClonedData(table, treeCopied);
        // Every copy has an id of its own: an unchanged id means no copy was made.
        const int32_t copyID = table.Remap(sourceID);
        return copyID != sourceID ? Object::IDToPointer(copyID) : nullptr;
    }

    void Rename(Object& copy)
    {
        const std::string name = std::string(copy.GetName()) + "(Clone)";
        copy.SetName(name.c_str());
    }

    // A parent being destroyed would take the copy with it.
    bool RefuseParent(Transform& parent)
    {
        GameObject* parentObject = parent.GetGameObjectPtr();
        if (parentObject != nullptr && (parentObject->GetActivationPhase() & GameObject::kBeingDestroyed) != 0)
        {
            LogWithContext("Cannot instantiate objects with a parent which is being destroyed. New object will be created without a parent.",
                           kLogError, *parentObject);
            return true;
        }
        if (!parent.IsPersistent())
            return false;
        LogFormat(kLogError, "Cannot instantiate objects with a parent which is persistent. New object will be created without a parent.");
        return true;
    }

    bool IsExactlyRectTransform(const Transform& transform)
    {
        return &transform.GetRuntimeType() == &UI::RectTransform::GetTypeInfo();
    }

    // Scale divided by the scale a unit local scale would give; 0 where that is 0.
    float ScaleRatio(float wanted, float unit) { return std::fabs(unit) < kMinScale ? 0.0f : wanted / unit; }

    // The copy's local pose is set so that its world pose matches the source's:
    // position and rotation directly, the scale through the copy's new parent chain.
    void CopyWorldPose(Transform& source, Transform& copy)
    {
        const bool rect = IsExactlyRectTransform(source);
        Vector3f rectPosition;
        Vector2f rectSize;
        if (rect)
            static_cast<UI::RectTransform&>(source).CaptureWorldRect(rectPosition, rectSize);
        const Vector3f lossyScale = source.GetLossyScale();
        copy.SetPositionAndRotation(source.GetPosition(), source.GetRotation());
        copy.SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
        const Vector3f unit = copy.GetLossyScale();
        copy.SetLocalScale(Vector3f(ScaleRatio(lossyScale.x, unit.x), ScaleRatio(lossyScale.y, unit.y), ScaleRatio(lossyScale.z, unit.z)));
        if (rect && IsExactlyRectTransform(copy))
            static_cast<UI::RectTransform&>(copy).ApplyWorldRect(rectPosition, rectSize);
    }

    // A rect transform wakes first and its layout follows the move at once.
    void PlaceAt(Object& copy, const Vector3f& position, const Quaternionf& rotation)
    {
        Transform* transform = GetTransformOfObject(copy);
        if (transform == nullptr)
            return;
        const bool rect = IsExactlyRectTransform(*transform);
        if (rect)
            transform->AwakeFromLoad(kDefaultAwakeFromLoad);
        transform->SetPosition(position);
        transform->SetRotation(rotation);
        if (rect)
            UI::RectTransform::UpdateAllRectTransforms();
    }

    // The answer as scripts left it: null once destroyed; a Transform answers
    // its game object's current one (a script may have swapped it).
    Object* CurrentAnswer(int32_t answerID)
    {
        Object* answer = answerID != 0 ? Object::IDToPointer(answerID) : nullptr;
        if (answer != nullptr && answer->Is<Transform>())
        {
            GameObject* gameObject = static_cast<Transform*>(answer)->GetGameObjectPtr();
            if (gameObject != nullptr)
                answer = gameObject->GetTransform();
        }
        return answer;
    }

    // The copies' scripts have woken by now and may have destroyed the parent;
    // the parent's hierarchy-change systems and scripts may destroy it or the
    // copy: answers the copy if it is still there.
    Object* NotifyNewChild(Transform& parent, int32_t parentID, Object* copy)
    {
        const int32_t copyID = copy != nullptr ? copy->GetInstanceID() : 0;
        const auto parentLives = [&] { return parentID == 0 || Object::IDToPointer(parentID) == &parent; };
        if (parentLives())
        {
            const TransformAccess access = parent.GetTransformAccess();
            GetTransformHierarchyChangeDispatch().DispatchChange(*access.hierarchy, access.index, access.index + 1, kHierarchyChangeChildren);
        }
        if (parentLives())
            parent.DeliverMessage(kOnTransformChildrenChanged);
        return CurrentAnswer(copyID);
    }

    // Every copy is awoken as created from code, with hide flags cleared.
    Object* AwakeClonedObjects(const RemapFunctorTempRemapTable& table, Object* answer)
    {
        const int32_t answerID = answer != nullptr ? answer->GetInstanceID() : 0;
        LoadedObjectAwakeQueue queue(MemLabelId::TempAlloc);
        queue.Reserve(table.pairs().size());
        for (const auto& [source, copyID] : table.pairs())
        {
            if (Object* copy = Object::IDToPointer(copyID))
            {
                copy->SetHideFlags(0);
                queue.Add(*copy);
            }
        }
        queue.AwakeAll(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return CurrentAnswer(answerID);
    }
}

void RemapFunctorTempRemapTable::Sort()
{
    std::sort(m_Pairs.begin(), m_Pairs.end());
}

int32_t RemapFunctorTempRemapTable::Remap(int32_t instanceID) const
{
    auto it = std::lower_bound(m_Pairs.begin(), m_Pairs.end(), std::make_pair(instanceID, INT32_MIN));
    return it != m_Pairs.end() && it->first == instanceID ? it->second : instanceID;
}

void SetCloneScriptBinder(CloneScriptBinder binder)
{
    gCloneScriptBinder = binder;
}

Object* CloneObject(Object& source)
{
    RemapFunctorTempRemapTable table;
    Object* copy = CloneObjectCore(source, nullptr, table);
    if (copy != nullptr)
        Rename(*copy);
    return AwakeClonedObjects(table, copy);
}

Object* CloneObjectWithParent(Object& source, Transform& parent, bool keepWorldPose)
{
    if (RefuseParent(parent))
        return CloneObject(source);
    const int32_t parentID = parent.GetInstanceID();
    const int32_t sourceID = source.GetInstanceID();
    RemapFunctorTempRemapTable table;
    Object* copy = CloneObjectCore(source, &parent, table);
    if (copy != nullptr)
    {
        Rename(*copy);
        // A source destroyed while its data was copied has no pose to give.
        const bool sourceLives = sourceID == 0 || FindLiveObject(sourceID) == &source;
        Transform* sourceTransform = sourceLives ? GetTransformOfObject(source) : nullptr;
        Transform* copyTransform = GetTransformOfObject(*copy);
        if (keepWorldPose && sourceTransform != nullptr && copyTransform != nullptr)
            CopyWorldPose(*sourceTransform, *copyTransform);
    }
    return NotifyNewChild(parent, parentID, AwakeClonedObjects(table, copy));
}

Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation)
{
    RemapFunctorTempRemapTable table;
    Object* copy = CloneObjectCore(source, nullptr, table);
    if (copy != nullptr)
    {
        Rename(*copy);
        PlaceAt(*copy, position, rotation);
    }
    return AwakeClonedObjects(table, copy);
}

Object* InstantiateObjectWithParent(Object& source, Transform& parent, const Vector3f& position, const Quaternionf& rotation)
{
    if (RefuseParent(parent))
        return InstantiateObject(source, position, rotation);
    const int32_t parentID = parent.GetInstanceID();
    RemapFunctorTempRemapTable table;
    Object* copy = CloneObjectCore(source, &parent, table);
    if (copy != nullptr)
    {
        Rename(*copy);
        PlaceAt(*copy, position, rotation);
    }
    return NotifyNewChild(parent, parentID, AwakeClonedObjects(table, copy));
}
