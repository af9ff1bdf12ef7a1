#include "core/utilities/InitializeAndCleanup.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
    // Constant-initialised, so records of any translation unit may link in during load.
    InitializeAndCleanupRecord* g_Head = nullptr;

    // Equal orders fall back to the records' addresses: fixed, but arbitrary.
    std::vector<InitializeAndCleanupRecord*> SortedRecords()
    {
        std::vector<InitializeAndCleanupRecord*> records;
        for (InitializeAndCleanupRecord* record = g_Head; record != nullptr; record = record->next)
            records.push_back(record);
        std::sort(records.begin(), records.end(), [](const InitializeAndCleanupRecord* a, const InitializeAndCleanupRecord* b) {
            if (a->order != b->order)
                return a->order < b->order;
            return std::less<const InitializeAndCleanupRecord*>()(a, b);
        });
        return records;
    }
}

void RegisterInitializeAndCleanupCallbacks(InitializeAndCleanupRecord& record, InitializeAndCleanupCallback initialize,
                                           InitializeAndCleanupCallback cleanup, int32_t order, void* userData)
{
    // A record linked already moves to the head: linking it twice would close
    // the list into a loop. Found by walking the list, as the links of a record
    // never registered hold anything.
    for (const InitializeAndCleanupRecord* linked = g_Head; linked != nullptr; linked = linked->next)
    {
        if (linked == &record)
        {
            UnregisterInitializeAndCleanupCallbacks(record);
            break;
        }
    }
    record.order = order;
    record.userData = userData;
    record.initialize = initialize;
    record.cleanup = cleanup;
    record.initialized = 0;
    record.previous = nullptr;
    record.next = g_Head;
    if (g_Head != nullptr)
        g_Head->previous = &record;
    g_Head = &record;
}

void UnregisterInitializeAndCleanupCallbacks(InitializeAndCleanupRecord& record)
{
    if (record.previous != nullptr)
        record.previous->next = record.next;
    else if (g_Head == &record)
        g_Head = record.next;
    if (record.next != nullptr)
        record.next->previous = record.previous;
    record.next = nullptr;
    record.previous = nullptr;
}

void ExecuteInitializeCallbacks()
{
    for (InitializeAndCleanupRecord* record : SortedRecords())
    {
        if (record->initialize != nullptr && !record->initialized)
            record->initialize(record->userData);
        record->initialized = 1;
    }
}

void ExecuteCleanupCallbacks()
{
    std::vector<InitializeAndCleanupRecord*> records = SortedRecords();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
    {
        InitializeAndCleanupRecord* record = *it;
        if (record->cleanup != nullptr && record->initialized)
            record->cleanup(record->userData);
        record->initialized = 0;
    }
}
