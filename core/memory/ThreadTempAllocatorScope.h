#pragma once

#include "core/memory/ScopeBlockAllocator.h"

struct LockFreeStack;
struct TempScopePoolEntry;

// A thread temporary-allocator scope, kept on the caller's stack: memory taken
// from `allocator` while it is the thread's current scope is dropped at once
// when it is popped. Scopes are popped in reverse order of pushing.
struct ThreadTempAllocatorScope
{
    ScopeBlockAllocator* allocator = nullptr;
    TempScopePoolEntry* entry = nullptr;
    ThreadTempAllocatorScope* previous = nullptr;
};

// With `discardFallback`, a thread without a current scope first drops the
// pool's fallback scope (main-thread script work starts afresh).
void PushThreadTempAllocatorScope(ThreadTempAllocatorScope& scope, bool discardFallback);
void PopThreadTempAllocatorScope(ThreadTempAllocatorScope& scope);
ThreadTempAllocatorScope* GetCurrentThreadTempAllocatorScope();

// The process-wide pool of scope block allocators ("Malloc(Temp) Pool"), a
// lazily created global of label Utility.
class TempScopePool
{
public:
    static TempScopePool& Get();
    // Frees the pool and its entries (the global's clean-up); the next use creates it afresh.
    static void Cleanup();

    TempScopePoolEntry* PopEntry();
    void PushEntry(TempScopePoolEntry* entry);

    // Scope that temporary managed allocations outside any scope fall back to
    // (allocated with label TempJobAlloc by its owner).
    ThreadTempAllocatorScope* fallbackScope = nullptr;

    TempScopePool();
    ~TempScopePool();
    TempScopePool(const TempScopePool&) = delete;
    TempScopePool& operator=(const TempScopePool&) = delete;

private:

    LockFreeStack* m_Entries;
};
