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
    // Main thread only: the entries dropped at the last end, destroyed at the next.
    EndedAllocator* dropped;
};

// Read by frees on any thread, also from exit handlers that run after this file's.
constinit std::atomic<EndedAllocator*> g_EndedAllocators{nullptr};
constinit EndedAllocator* g_Dropped = nullptr;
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
    // Dropped a whole manager's life ago: no free still asks them. Destroying
    // them gives back their identifiers and pages.
    while (EndedAllocator* entry = g_Dropped)
    {
        g_Dropped = entry->dropped;
        entry->allocator->~BaseAllocator();
    }
    // Unlinked now, destroyed at the next end: a free on another thread may have
    // just read the entry and still asks its allocator, which answers no for
    // every block then.
    std::atomic<EndedAllocator*>* link = &g_EndedAllocators;
    while (EndedAllocator* entry = link->load(std::memory_order_relaxed))
    {
        if (entry->allocator->AllocationCount() != 0)
        {
            link = &entry->next;
            continue;
        }
        link->store(entry->next.load(std::memory_order_relaxed), std::memory_order_release);
        entry->dropped = g_Dropped;
        g_Dropped = entry;
    }
}
