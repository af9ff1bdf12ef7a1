#include "core/utilities/StaticInstance.h"

#include <cstring>

#include "core/memory/MemoryManager.h"

namespace
{
    void CopyStringTruncated(char* field, const char* text, size_t fieldSize)
    {
        size_t length = text != nullptr ? std::strlen(text) : 0;
        if (length > fieldSize - 1)
            length = fieldSize - 1;
        if (length != 0)
            std::memcpy(field, text, length);
        field[length] = '\0';
    }
}

void StaticInstanceCreateLocked(StaticInstanceRecord& record, size_t size, StaticInstanceRecord::Construct construct)
{
    record.lock.WriteLock();
    if (record.instance.load(std::memory_order_relaxed) == nullptr)
    {
        void* memory = VISTREL_MALLOC_ALIGNED(record.label, size, record.alignment);
        record.instance.store(construct(memory, record.label), std::memory_order_release);
    }
    record.lock.WriteUnlock();
}

void StaticInstanceSetRootNames(StaticInstanceRecord& record, const char* objectName, const char* areaName)
{
    CopyStringTruncated(record.objectName, objectName, sizeof(record.objectName));
    CopyStringTruncated(record.areaName, areaName, sizeof(record.areaName));
}

void StaticInstanceDestroy(StaticInstanceRecord& record)
{
    record.lock.WriteLock();
    void* object = record.instance.load(std::memory_order_relaxed);
    record.instance.store(nullptr, std::memory_order_release);
    record.lock.WriteUnlock();
    if (object == nullptr)
        return;
    record.destruct(object);
    VISTREL_FREE(record.label, object);
}
