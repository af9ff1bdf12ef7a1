#include "startup/AssetReferenceStorage.h"

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/StaticInstance.h"
#include "objects/types/GarbageCollector.h"

namespace
{
    struct StorageInstance : StaticInstance<AssetReferenceStorage>
    {
        StorageInstance() : StaticInstance(MemLabelId::AssetReference, alignof(AssetReferenceStorage), 0, StaticInstanceStartup::CreateOnFirstUse)
        {
            StaticInstanceSetRootNames(record(), "AssetReferenceStorage", "Managers");
        }
    };

    StorageInstance g_Storage;

    uint32_t CountOf(void* value) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)); }
    void* AsValue(uint32_t count) { return reinterpret_cast<void*>(static_cast<uintptr_t>(count)); }
}

AssetReferenceStorage::AssetReferenceStorage(MemLabelId label) : m_Counts(label)
{
    GetGlobalCallbacks().markGarbageCollectorRoots.Register(&MarkHeldAssets, this);
}

AssetReferenceStorage::~AssetReferenceStorage()
{
    GetGlobalCallbacks().markGarbageCollectorRoots.Unregister(&MarkHeldAssets, this);
}

void AssetReferenceStorage::Retain(int32_t instanceID)
{
    if (instanceID == 0)
        return;
    void*& value = m_Counts.find_or_add(instanceID);
    value = AsValue(CountOf(value) + 1);
}

void AssetReferenceStorage::Release(int32_t instanceID)
{
    auto found = m_Counts.find(instanceID);
    if (found == m_Counts.end())
        return;
    const uint32_t count = CountOf(found->value);
    if (count <= 1)
        m_Counts.erase(instanceID);
    else
        found->value = AsValue(count - 1);
}

uint32_t AssetReferenceStorage::GetReferenceCount(int32_t instanceID)
{
    auto found = m_Counts.find(instanceID);
    return found != m_Counts.end() ? CountOf(found->value) : 0;
}

void AssetReferenceStorage::MarkHeldAssets(const void* storage, GarbageCollector* collector)
{
    auto& self = *const_cast<AssetReferenceStorage*>(static_cast<const AssetReferenceStorage*>(storage));
    for (const auto& entry : self.m_Counts)
        collector->MarkReferenced(entry.key);
}

AssetReferenceStorage& GetAssetReferenceStorage()
{
    return g_Storage.Get();
}

AssetReferenceStorage* TryGetAssetReferenceStorage()
{
    return g_Storage.TryGet();
}

AssetReference::AssetReference(int32_t instanceID) : m_InstanceID(instanceID)
{
    GetAssetReferenceStorage().Retain(instanceID);
}

AssetReference::~AssetReference()
{
    ReleaseAssetReference(*this);
}

void ReleaseAssetReference(AssetReference& holder)
{
    if (holder.m_InstanceID == 0)
        return;
    if (AssetReferenceStorage* storage = TryGetAssetReferenceStorage())
        storage->Release(holder.m_InstanceID);
    holder.m_InstanceID = 0;
}
