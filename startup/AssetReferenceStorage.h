#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/utilities/OpenHashTable.h"

class GarbageCollector;

// Reference counts by instance id of the assets that holders keep alive: while
// the storage counts an id, the asset garbage collection marks it referenced.
// Created on first use; main thread only.
class AssetReferenceStorage
{
public:
    explicit AssetReferenceStorage(MemLabelId label);
    ~AssetReferenceStorage();
    AssetReferenceStorage(const AssetReferenceStorage&) = delete;
    AssetReferenceStorage& operator=(const AssetReferenceStorage&) = delete;

    // Id 0 is nobody's and is not counted.
    void Retain(int32_t instanceID);
    // Drops one reference; the last one removes the id. An id the storage
    // does not hold is left alone.
    void Release(int32_t instanceID);
    uint32_t GetReferenceCount(int32_t instanceID);
    uint32_t size() const { return m_Counts.size(); }

private:
    static void MarkHeldAssets(const void* storage, GarbageCollector* collector);

    // The count sits in the value word of each entry.
    Int32PointerHashMap m_Counts;
};

AssetReferenceStorage& GetAssetReferenceStorage();
// Null while the storage does not exist; never creates it.
AssetReferenceStorage* TryGetAssetReferenceStorage();

// One counted reference to an asset, by instance id (0 for none), released when
// the holder goes.
class AssetReference
{
public:
    AssetReference() = default;
    explicit AssetReference(int32_t instanceID);
    ~AssetReference();
    AssetReference(const AssetReference&) = delete;
    AssetReference& operator=(const AssetReference&) = delete;

    int32_t GetInstanceID() const { return m_InstanceID; }

private:
    friend void ReleaseAssetReference(AssetReference& holder);

    int32_t m_InstanceID = 0;
};

// Releases the held id, when there is one, and leaves the holder empty.
void ReleaseAssetReference(AssetReference& holder);
