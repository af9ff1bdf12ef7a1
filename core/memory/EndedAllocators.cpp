#include "core/memory/EndedAllocators.h"

#include <atomic>

#include "core/memory/BaseAllocator.h"
#include "core/memory/StaticArena.h"

namespace
{
struct EndedAllocator
{
    BaseAllocator* allocator;
    std::atomic<EndedAllocator*> next;
};

// Read by frees on any thread, also from exit handlers that run after this file's.
constinit std::atomic<EndedAllocator*> g_EndedAllocators{nullptr};
}

void KeepEndedAllocator(BaseAllocator* allocator)
{
    // Carved like the allocators themselves: keeping one never allocates.
    EndedAllocator* entry = StaticArenaNew<EndedAllocator>();
    entry->allocator = allocator;
    entry->next.store(g_EndedAllocators.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g_EndedAllocators.store(entry, std::memory_order_release);
}

BaseAllocator* FindEndedAllocatorOf(const void* pointer)
{
    for (EndedAllocator* entry = g_EndedAllocators.load(std::memory_order_acquire); entry != nullptr;
         entry = entry->next.load(std::memory_order_acquire))
    {
        if (entry->allocator->Owns(pointer))
            return entry->allocator;
    }
    return nullptr;
}

void ForgetEmptyEndedAllocators()
{
    // Unlinked, never destroyed: a free on another thread may have just read the
    // entry and still asks its allocator, which answers no for every block then.
    std::atomic<EndedAllocator*>* link = &g_EndedAllocators;
    while (EndedAllocator* entry = link->load(std::memory_order_relaxed))
    {
        if (entry->allocator->AllocationCount() != 0)
        {
            link = &entry->next;
            continue;
        }
        link->store(entry->next.load(std::memory_order_relaxed), std::memory_order_release);
    }
}
