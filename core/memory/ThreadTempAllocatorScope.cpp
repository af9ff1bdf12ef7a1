/*
 * Keeps a per-thread chain of temporary-allocation scopes, linked through `previous` from a
 * thread-local head. Pushing a scope borrows an allocator entry from a process-wide lock-free
 * pool, or builds one when the pool is empty. Popping resets the allocator and returns the entry
 * to the pool, where another thread may pick it up. Entries are recycled this way until the pool's
 * destructor frees those it holds.
 */
#include "core/memory/ThreadTempAllocatorScope.h"

#include <new>

#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeStack.h"
#include "core/utilities/StaticInstance.h"

struct TempScopePoolEntry
{
    // Must stay the first member: the pool casts node pointers straight to entry pointers, which
    // works only at offset 0.
    LockFreeStackNode link;
    TempScopePoolEntry* self;
    ScopeBlockAllocator allocator;

    TempScopePoolEntry() : link{nullptr}, self(this), allocator(MemLabelIdentifier::Utility) {}
};

namespace
{
constexpr MemLabelId kPoolLabel = MemLabelIdentifier::Utility;

thread_local ThreadTempAllocatorScope* t_CurrentScope;

StaticInstance<TempScopePool> g_Pool(kPoolLabel, 16, 0, StaticInstanceStartup::CreateOnFirstUse);
[[maybe_unused]] const bool g_PoolNamed = (StaticInstanceSetRootNames(g_Pool.record(), "Malloc(Temp) Pool", "UnsafeUtility"), true);
}

TempScopePool& TempScopePool::Get()
{
    return g_Pool.Get();
}

void TempScopePool::Cleanup()
{
    StaticInstanceDestroy(g_Pool.record());
}

TempScopePool::TempScopePool() : m_Entries(CreateLockFreeStack()) {}

TempScopePool::~TempScopePool()
{
    while (LockFreeStackNode* node = LockFreeStackPop(m_Entries))
        VISTREL_DELETE(reinterpret_cast<TempScopePoolEntry*>(node), kPoolLabel);
    DestroyLockFreeStack(m_Entries);
}

TempScopePoolEntry* TempScopePool::PopEntry()
{
    return reinterpret_cast<TempScopePoolEntry*>(LockFreeStackPop(m_Entries));
}

void TempScopePool::PushEntry(TempScopePoolEntry* entry)
{
    LockFreeStackPush(m_Entries, &entry->link);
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
        // The pop reads the scope's `entry` and `previous`, so it has to come before the free.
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
    // Reset comes before the entry is pushed back, because another thread may pop it as soon as it
    // is in the pool.
    scope.entry->allocator.Reset();
    t_CurrentScope = scope.previous;
    TempScopePool::Get().PushEntry(scope.entry);
}
