/*
 * Creates, names and destroys the object behind a StaticInstance without knowing its type, through
 * the function pointers kept in the record. Creation and clearing share one write lock.
 */
#include "core/utilities/StaticInstance.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/strings/StringUtilities.h"

void StaticInstanceCreateLocked(StaticInstanceRecord& record, size_t size, StaticInstanceRecord::Construct construct)
{
    record.lock.WriteLock();
    // Checked again under the lock: a thread that lost the race finds the pointer set and builds
    // nothing.
    if (record.instance.load(std::memory_order_relaxed) == nullptr)
    {
        void* memory = VISTREL_MALLOC_ALIGNED(record.label, size, record.alignment);
        // The release store pairs with the acquire load in Get, so a reader seeing the pointer
        // sees a finished object.
        record.instance.store(construct(memory, record.label), std::memory_order_release);
    }
    record.lock.WriteUnlock();
}

void StaticInstanceSetRootNames(StaticInstanceRecord& record, const char* objectName, const char* areaName)
{
    objectName = objectName != nullptr ? objectName : "";
    areaName = areaName != nullptr ? areaName : "";
    CopyStringTruncated(record.objectName, objectName, sizeof(record.objectName), std::strlen(objectName));
    CopyStringTruncated(record.areaName, areaName, sizeof(record.areaName), std::strlen(areaName));
}

void StaticInstanceDestroy(StaticInstanceRecord& record)
{
    record.lock.WriteLock();
    void* object = record.instance.load(std::memory_order_relaxed);
    record.instance.store(nullptr, std::memory_order_release);
    record.lock.WriteUnlock();
    if (object == nullptr)
        return;
    // Runs after the lock is released.
    record.destruct(object);
    VISTREL_FREE(record.label, object);
}
