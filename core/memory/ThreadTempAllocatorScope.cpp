#include "core/memory/ThreadTempAllocatorScope.h"

#include <new>

#include "core/memory/MemoryManager.h"
#include "core/memory/interim/InterimMutex.h"

struct TempScopePoolEntry
{
    TempScopePoolEntry* next;
    TempScopePoolEntry* self;
    ScopeBlockAllocator allocator;

    TempScopePoolEntry() : next(nullptr), self(this), allocator(MemLabelIdentifier::Utility) {}
};

namespace
{
constexpr MemLabelId kPoolLabel = MemLabelIdentifier::Utility;

thread_local ThreadTempAllocatorScope* t_CurrentScope;
TempScopePool* g_Pool;
// Guards the entry stack until the engine's lock-free stack takes its place.
interim::Mutex& PoolMutex()
{
    static interim::Mutex mutex;
    return mutex;
}
}

TempScopePool& TempScopePool::Get()
{
    interim::MutexLock lock(PoolMutex());
    if (g_Pool == nullptr)
        g_Pool = new (VISTREL_MALLOC(kPoolLabel, sizeof(TempScopePool))) TempScopePool();
    return *g_Pool;
}

void TempScopePool::Cleanup()
{
    interim::MutexLock lock(PoolMutex());
    if (g_Pool == nullptr)
        return;
    VISTREL_DELETE(g_Pool, kPoolLabel);
    g_Pool = nullptr;
}

TempScopePool::~TempScopePool()
{
    while (m_Entries != nullptr)
    {
        TempScopePoolEntry* entry = m_Entries;
        m_Entries = entry->next;
        VISTREL_DELETE(entry, kPoolLabel);
    }
}

TempScopePoolEntry* TempScopePool::PopEntry()
{
    interim::MutexLock lock(PoolMutex());
    TempScopePoolEntry* entry = m_Entries;
    if (entry != nullptr)
        m_Entries = entry->next;
    return entry;
}

void TempScopePool::PushEntry(TempScopePoolEntry* entry)
{
    interim::MutexLock lock(PoolMutex());
    entry->next = m_Entries;
    m_Entries = entry;
}

ThreadTempAllocatorScope* GetCurrentThreadTempAllocatorScope()
{
    return t_CurrentScope;
}

void PushThreadTempAllocatorScope(ThreadTempAllocatorScope& scope, bool discardFallback)
{
    TempScopePool& pool = TempScopePool::Get();
    if (discardFallback && t_CurrentScope == nullptr && pool.fallbackScope != nullptr)
    {
        ThreadTempAllocatorScope* fallback = pool.fallbackScope;
        PopThreadTempAllocatorScope(*fallback);
        VISTREL_FREE(MemLabelIdentifier::TempJobAlloc, fallback);
        pool.fallbackScope = nullptr;
    }
    TempScopePoolEntry* entry = pool.PopEntry();
    if (entry == nullptr)
        entry = new (VISTREL_MALLOC_ALIGNED(kPoolLabel, sizeof(TempScopePoolEntry), 8)) TempScopePoolEntry();
    scope.entry = entry;
    scope.previous = t_CurrentScope;
    t_CurrentScope = &scope;
    scope.allocator = &entry->allocator;
}

void PopThreadTempAllocatorScope(ThreadTempAllocatorScope& scope)
{
    scope.entry->allocator.Reset();
    t_CurrentScope = scope.previous;
    TempScopePool::Get().PushEntry(scope.entry);
}
