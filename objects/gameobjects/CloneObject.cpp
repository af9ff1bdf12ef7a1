#include "objects/gameobjects/CloneObject.h"

#include <algorithm>
#include <string>

#include "core/log/Log.h"
#include "files/serialization/CacheReaderBase.h"
#include "objects/gameobjects/BlockMemoryCacheWriter.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "files/persistence/LoadedObjectAwakeQueue.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
    // Made under the object lock, which the caller holds.
    Object* ProduceCopy(const Object& source, RemapFunctorTempRemapTable& table)
    {
        const TypeInfo& type = source.GetRuntimeType();
        Object* copy = Object::CreateOfType(type, &type, 0, MemLabelId::BaseObject, kCreateObjectDefaultNoLock);
        if (copy != nullptr)
            table.Add(source.GetInstanceID(), copy->GetInstanceID());
        return copy;
    }

    // Copies the GameObject, its components and, through its Transform's
    // children, everything under it; the copied Transform goes under `parent`.
    GameObject* CloneGameObjectTree(const GameObject& source, Transform* parent, RemapFunctorTempRemapTable& table)
    {
        GameObject* copy = static_cast<GameObject*>(ProduceCopy(source, table));
        GameObject::CopyFieldsForClone(source, *copy);
        copy->ResizeComponentsForClone(source.GetComponentCount());
        for (int32_t i = 0; i < source.GetComponentCount(); ++i)
        {
            Zeroza::Component* componentCopy = static_cast<Zeroza::Component*>(ProduceCopy(*source.ComponentAt(i), table));
            copy->SetComponentPairForClone(i, *componentCopy);
        }
        Transform* sourceTransform = source.GetTransform();
        Transform* copyTransform = copy->GetTransform();
        if (sourceTransform == nullptr || copyTransform == nullptr)
            return copy;
        copyTransform->SetParent(parent);
        for (Transform* child : sourceTransform->GetChildren())
        {
            if (GameObject* childObject = child->GetGameObjectPtr())
                CloneGameObjectTree(*childObject, copyTransform, table);
        }
        return copy;
    }

    // Components and GameObjects leave out their links to each other, which the
    // hierarchy copy already made; references travel as instance ids.
    constexpr uint32_t kCloneWriteFlags = kTransferSkipGameObjectLinks;
    constexpr uint32_t kCloneReadFlags = kTransferSkipGameObjectLinks | kDontCallDeserializationCallbacks;
    constexpr uint32_t kCloneRemapFlags = kTransferSkipGameObjectLinks | kDontCallDeserializationCallbacks;

    // Copies each source's data into its copy through the streamed passes, then
    // points the copy's references at the copies of the sources they name.
    void CopyClonedData(RemapFunctorTempRemapTable& table)
    {
        RemapPPtrTransfer remap(kCloneRemapFlags, true);
        remap.SetGenerateIDFunctor(&table);
        BlockMemoryCacheWriter writer(MemLabelId::TempAlloc);
        for (const auto& [sourceID, copyID] : table.pairs())
        {
            Object* source = Object::IDToPointer(sourceID);
            if (source == nullptr)
                continue;
            // Their state came with the hierarchy copy.
            const TypeInfo& type = source->GetRuntimeType();
            if (&type == &Transform::GetTypeInfo() || &type == &GameObject::GetTypeInfo())
                continue;
            Object* copy = Object::IDToPointer(copyID);
            if (copy == nullptr)
                continue;

            StreamedBinaryWrite write(kCloneWriteFlags);
            write.BeginWriting(writer);
            source->TransferStreamedWrite(write);
            if (!write.EndWriting())
                continue;
            MemoryCacherReadBlocks reader(writer.blocks(), writer.length(), BlockMemoryCacheWriter::kBlockSize);
            StreamedBinaryRead read(kCloneReadFlags);
            read.BeginReading(reader, 0, writer.length());
            copy->TransferStreamedRead(read);
            read.EndReading();
            copy->TransferRemapPPtr(remap);
        }
    }

    Object* CloneObjectCore(Object& source, Transform* parent, RemapFunctorTempRemapTable& table)
    {
        {
            ObjectLockWriteScope lock;
            if (GameObject* gameObject = GetOwningGameObject(source))
                CloneGameObjectTree(*gameObject, parent, table);
            else
                ProduceCopy(source, table);
        }
        table.Sort();
        CopyClonedData(table);
        return Object::IDToPointer(table.Remap(source.GetInstanceID()));
    }

    void Rename(Object& copy)
    {
        const std::string name = std::string(copy.GetName()) + "(Clone)";
        copy.SetName(name.c_str());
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
        Object* awake = answerID != 0 ? Object::IDToPointer(answerID) : nullptr;
        if (awake != nullptr && awake->Is<Transform>())
        {
            GameObject* gameObject = static_cast<Transform*>(awake)->GetGameObjectPtr();
            if (gameObject != nullptr)
                awake = gameObject->GetTransform();
        }
        return awake;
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

Object* CloneObject(Object& source)
{
    RemapFunctorTempRemapTable table;
    Object* copy = CloneObjectCore(source, nullptr, table);
    if (copy != nullptr)
        Rename(*copy);
    return AwakeClonedObjects(table, copy);
}

Object* CloneObjectWithParent(Object& source, Transform& parent)
{
    if (parent.IsPersistent())
    {
        LogFormat(kLogError, "Cannot instantiate objects with a parent which is persistent. New object will be created without a parent.");
        return CloneObject(source);
    }
    RemapFunctorTempRemapTable table;
    Object* copy = CloneObjectCore(source, &parent, table);
    if (copy != nullptr)
        Rename(*copy);
    copy = AwakeClonedObjects(table, copy);
    parent.SendMessage(kOnTransformChildrenChanged);
    return copy;
}
