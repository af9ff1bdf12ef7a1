/*
 * Forwards each temporary allocation to the calling thread's own StackAllocator, found through a
 * pthread key, so the allocation path takes no lock. A thread must first call
 * CreateThreadStackAllocator; until then its allocations return null. ReleaseCurrentThread, called
 * on the same thread, takes the stack down again and keeps its address range for reuse. m_Mutex
 * guards the three lists of live stacks, free ranges and statistics of ended threads, which other
 * threads may walk.
 */
#include "core/memory/TLSAllocator.h"

#include <mutex>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/memory/Groundlib.h"
#include "core/memory/LowLevelVirtualAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"

// Lets the statistics and the destructor reach stacks that belong to other threads, whose slots
// cannot be read from here.
struct TLSAllocator::ThreadEntry
{
    StackAllocator* stack;
    pthread_t thread;
    ThreadEntry* next;
};

// An address range that is still reserved but has no committed pages.
struct TLSAllocator::FreeReservation
{
    void* start;
    size_t size;
    FreeReservation* next;
};

// Means over the ended threads' stacks of one name.
struct TLSAllocator::NameStatistics
{
    // A copy, because the record outlives the stack it was named after.
    char name[kNameCapacity];
    // How many stacks the means cover, and so the weight of the old mean in the next fold.
    int32_t count;
    size_t meanInitialBytes;
    size_t meanCommittedBytes;
    size_t meanPeakAllocatedBytes;
    size_t meanOverflowCount;
    NameStatistics* next;
};

namespace
{
// The slot key is shared by the whole process, so two instances would find each other's stacks.
int g_InstanceCount;
bool g_SlotKeyCreated;
Groundlib_TLS_Key g_SlotKey;

pthread_key_t SlotKey()
{
    // Created during static initialisation (below) or at first use, whichever comes first.
    if (!g_SlotKeyCreated)
    {
        g_SlotKey = Groundlib_TLS_Alloc();
        g_SlotKeyCreated = true;
    }
    return static_cast<pthread_key_t>(g_SlotKey);
}

// Creates the key at load, normally before other threads exist, since SlotKey() tests its flag
// without a lock.
[[maybe_unused]] const pthread_key_t g_SlotKeyAtLoad = SlotKey();

// The runtime clean-up pass renews the key so that a later engine start in this
// process begins with empty slots.
AutoInitializeAndCleanup g_SlotRenewal(nullptr, [](void*) { TLSAllocator::ResetThreadSlots(); }, -1000000);

StackAllocator* CurrentStack()
{
    return static_cast<StackAllocator*>(pthread_getspecific(SlotKey()));
}

template<typename T>
T* NewManagerObject(size_t alignment = alignof(T))
{
    // Returns raw memory: callers must assign or construct the object before using it.
    return static_cast<T*>(MemAllocate(sizeof(T), alignment, MemLabelIdentifier::Manager, AllocateOptions::None, __FILE__, __LINE__));
}

size_t FoldMean(size_t value, size_t mean, int32_t oldCount)
{
    // A mean of 100 over 3 stacks and a new value of 200 give (200 + 300) / 4 = 125. The division
    // drops any fraction.
    return (value + static_cast<size_t>(oldCount) * mean) / static_cast<size_t>(oldCount + 1);
}
}

void TLSAllocator::ResetThreadSlots()
{
    if (g_SlotKeyCreated)
        Groundlib_TLS_Free(g_SlotKey);
    g_SlotKeyCreated = false;
    // Made at once, so that no later thread has to create it. A new pthread key reads null in
    // every thread, which is what empties the slots.
    SlotKey();
}

TLSAllocator::TLSAllocator(LowLevelVirtualAllocator& pages, const char* name)
    : BaseAllocator(name, true), m_Reserver(pages, GetAllocatorIdentifier()), m_Pages(pages)
{
    if (g_InstanceCount != 0)
        LogFormat(kLogError, "Only one instance of the TLS allocator is allowed because of TLS implementation");
    ++g_InstanceCount;
}

TLSAllocator::~TLSAllocator()
{
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        while (m_Threads != nullptr)
        {
            ThreadEntry* entry = m_Threads;
            m_Threads = entry->next;
            // Needs the start and size held by the stack, so it must come before DestroyEntry.
            m_Pages.DecommitPages(entry->stack->GetStart(), entry->stack->GetCommittedBytes());
            DestroyEntry(entry);
        }
        while (m_FreeReservations != nullptr)
        {
            FreeReservation* reservation = m_FreeReservations;
            m_FreeReservations = reservation->next;
            MemFree(reservation, MemLabelIdentifier::Manager, __FILE__, __LINE__);
        }
        while (m_NameStatistics != nullptr)
        {
            NameStatistics* statistics = m_NameStatistics;
            m_NameStatistics = statistics->next;
            MemFree(statistics, MemLabelIdentifier::Manager, __FILE__, __LINE__);
        }
    }
    // Other threads' slots may still name their destroyed stacks.
    ResetThreadSlots();
    --g_InstanceCount;
}

void TLSAllocator::DestroyEntry(ThreadEntry* entry)
{
    // The stack was built with placement new, so its destructor and the release of its memory are
    // separate steps.
    entry->stack->~StackAllocator();
    MemFree(entry->stack, MemLabelIdentifier::Manager, __FILE__, __LINE__);
    MemFree(entry, MemLabelIdentifier::Manager, __FILE__, __LINE__);
}

StackAllocator* TLSAllocator::GetCurrentThreadStack() const
{
    return CurrentStack();
}

void TLSAllocator::CreateThreadStackAllocator(size_t size, const char* name)
{
    // A thread keeps its first stack: replacing it would strand the old one in the
    // list past thread exit and leave its live blocks unfreeable.
    if (CurrentStack() != nullptr)
        return;
    // The request is held between 32 bytes and 256 MiB, then rounded to pages. Twice that is
    // reserved, so a stack that starts with 1 MiB committed can grow to 2 MiB without moving.
    size_t stackSize = size < kMaxStackSize ? size : kMaxStackSize;
    if (stackSize < kMinStackSize)
        stackSize = kMinStackSize;
    const size_t committed = m_Pages.RoundToPages(stackSize);
    size_t reservation;
    if (__builtin_mul_overflow(committed, size_t{2}, &reservation))
        reservation = committed;

    void* start = nullptr;
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        for (FreeReservation** link = &m_FreeReservations; *link != nullptr; link = &(*link)->next)
        {
            // Only an exact match will do, since `reservation` becomes the new stack's growth
            // limit.
            if ((*link)->size == reservation)
            {
                FreeReservation* reused = *link;
                *link = reused->next;
                // Walking by link address lets the first and later nodes be unlinked in the same
                // way.
                start = reused->start;
                MemFree(reused, MemLabelIdentifier::Manager, __FILE__, __LINE__);
                break;
            }
        }
        if (start == nullptr)
            start = m_Reserver.Reserve(reservation);
    }
    // The thread is left without a stack. Nothing is returned, so a caller can learn this from
    // GetCurrentThreadStack.
    if (start == nullptr)
        return;
    if (m_Pages.CommitPages(start, committed) == 0)
    {
        // Kept for the next thread asking this size, like an ended thread's.
        auto* kept = NewManagerObject<FreeReservation>();
        std::lock_guard<Mutex> lock(m_Mutex);
        *kept = {start, reservation, m_FreeReservations};
        m_FreeReservations = kept;
        return;
    }

    auto* stack = new (NewManagerObject<StackAllocator>(64)) StackAllocator(start, committed, reservation, name, &m_Pages);
    // From here on this thread can allocate; other threads see the stack only once its entry is
    // linked below.
    pthread_setspecific(SlotKey(), stack);
    auto* entry = NewManagerObject<ThreadEntry>();
    *entry = {stack, pthread_self(), nullptr};
    std::lock_guard<Mutex> lock(m_Mutex);
    entry->next = m_Threads;
    m_Threads = entry;
}

// The caller must hold m_Mutex, as this searches and extends the shared list.
void TLSAllocator::FoldIntoNameStatistics(const StackAllocator& stack)
{
    NameStatistics* statistics = m_NameStatistics;
    while (statistics != nullptr && strcmp(statistics->name, stack.GetName()) != 0)
        statistics = statistics->next;
    if (statistics == nullptr)
    {
        // Starts zeroed, so the first fold has an old count of 0 and yields the stack's own
        // values.
        statistics = NewManagerObject<NameStatistics>();
        *statistics = {};
        snprintf(statistics->name, sizeof(statistics->name), "%s", stack.GetName());
        statistics->next = m_NameStatistics;
        m_NameStatistics = statistics;
    }
    // Read once and raised only at the end, so that all four means are folded with the same
    // weight.
    const int32_t count = statistics->count;
    statistics->meanInitialBytes = FoldMean(stack.GetInitialCommittedBytes(), statistics->meanInitialBytes, count);
    statistics->meanCommittedBytes = FoldMean(stack.GetCommittedBytes(), statistics->meanCommittedBytes, count);
    statistics->meanPeakAllocatedBytes = FoldMean(stack.PeakAllocatedBytes(), statistics->meanPeakAllocatedBytes, count);
    statistics->meanOverflowCount = FoldMean(stack.GetOverflowCount(), statistics->meanOverflowCount, count);
    statistics->count = count + 1;
}

void TLSAllocator::ReleaseCurrentThread()
{
    StackAllocator* stack = CurrentStack();
    if (stack == nullptr)
        return;
    // Cleared before the stack is destroyed, so later requests on this thread get null and not a
    // dangling stack.
    pthread_setspecific(SlotKey(), nullptr);
    auto* reservation = NewManagerObject<FreeReservation>();
    std::lock_guard<Mutex> lock(m_Mutex);
    for (ThreadEntry** link = &m_Threads; *link != nullptr; link = &(*link)->next)
    {
        if ((*link)->stack != stack)
            continue;
        ThreadEntry* entry = *link;
        *link = entry->next;
        // Decommitting, recording the range and folding the statistics all read the stack, so
        // DestroyEntry must come last. The lock is held throughout, so no new thread can take the
        // range halfway.
        m_Pages.DecommitPages(stack->GetStart(), stack->GetCommittedBytes());
        *reservation = {stack->GetStart(), stack->GetReservationSize(), m_FreeReservations};
        m_FreeReservations = reservation;
        FoldIntoNameStatistics(*stack);
        DestroyEntry(entry);
        return;
    }
    // Reached when no entry names this stack: the node prepared above was not used.
    MemFree(reservation, MemLabelIdentifier::Manager, __FILE__, __LINE__);
}

void* TLSAllocator::Allocate(size_t size, size_t alignment)
{
    StackAllocator* stack = CurrentStack();
    return stack != nullptr ? stack->Allocate(size, alignment) : nullptr;
}

void* TLSAllocator::Reallocate(void* pointer, size_t size, size_t alignment)
{
    StackAllocator* stack = CurrentStack();
    // A block from another thread's stack also gives null, because the stack checks ownership
    // first.
    return stack != nullptr ? stack->Reallocate(pointer, size, alignment) : nullptr;
}

bool TLSAllocator::DeallocateIfOwned(void* pointer)
{
    StackAllocator* stack = CurrentStack();
    // Null counts as handled when the thread has a stack, but gives false when it has none.
    return stack != nullptr && stack->DeallocateIfOwned(pointer);
}

void TLSAllocator::Deallocate(void* pointer)
{
    if (StackAllocator* stack = CurrentStack())
        stack->Deallocate(pointer);
    else
        LogFormat(kLogScriptingWarning, "Calling Deallocate on pointer, that can not be deallocated by allocator %s", "ALLOC_TEMP_TLS");
}

bool TLSAllocator::Owns(const void* pointer) const
{
    StackAllocator* stack = CurrentStack();
    // Speaks for the calling thread only: a block on another thread's stack is not owned here.
    return stack != nullptr && stack->Owns(pointer);
}

size_t TLSAllocator::BlockSize(const void* pointer) const
{
    StackAllocator* stack = CurrentStack();
    // The pointer must be a block of this thread's stack, because its header is read without a
    // check.
    return stack != nullptr ? stack->BlockSize(pointer) : 0;
}

bool TLSAllocator::IsActiveOnCurrentThread() const
{
    return CurrentStack() != nullptr;
}

void TLSAllocator::FrameMaintenance(bool final)
{
    if (StackAllocator* stack = CurrentStack())
        stack->FrameMaintenance(final);
}

size_t TLSAllocator::SumOverThreads(size_t (StackAllocator::*statistic)() const) const
{
    // Keeps stacks from being destroyed during the walk. Their owners go on allocating meanwhile,
    // so the sum is no exact snapshot.
    std::lock_guard<Mutex> lock(m_Mutex);
    size_t total = 0;
    for (const ThreadEntry* entry = m_Threads; entry != nullptr; entry = entry->next)
        total += (entry->stack->*statistic)();
    return total;
}

size_t TLSAllocator::AllocatedBytes() const
{
    return SumOverThreads(&StackAllocator::AllocatedBytes);
}

size_t TLSAllocator::ReservedBytes() const
{
    return SumOverThreads(&StackAllocator::ReservedBytes);
}

size_t TLSAllocator::OverheadBytes() const
{
    return SumOverThreads(&StackAllocator::OverheadBytes);
}

void TLSAllocator::PrintStatistics(int indent) const
{
    // Held for the whole report, so threads that create or release a stack wait until it is
    // printed.
    std::lock_guard<Mutex> lock(m_Mutex);
    const char* prefix = StatisticsIndent(indent);
    PrintToConsole("%s[%s] TLS Allocator\n", prefix, GetName());
    PrintToConsole("%s  StackAllocators : \n", prefix);
    for (const ThreadEntry* entry = m_Threads; entry != nullptr; entry = entry->next)
        entry->stack->PrintStatistics(indent + 1);
    const char* inner = StatisticsIndent(indent + 1);
    for (const NameStatistics* statistics = m_NameStatistics; statistics != nullptr; statistics = statistics->next)
    {
        // A single ended thread prints its own figures; several share one line marked with their
        // count, followed by means.
        if (statistics->count == 1)
            PrintToConsole("%s[%s]\n", inner, statistics->name);
        else
            PrintToConsole("%s[%s] x %i\n", inner, statistics->name, statistics->count);
        PrintToConsole("%s  Initial Block Size %s\n", inner, FormatMemorySize(static_cast<int64_t>(statistics->meanInitialBytes)).c_str());
        PrintToConsole("%s  Current Block Size %s\n", inner, FormatMemorySize(static_cast<int64_t>(statistics->meanCommittedBytes)).c_str());
        PrintToConsole("%s  Peak Allocated Bytes %s\n", inner, FormatMemorySize(static_cast<int64_t>(statistics->meanPeakAllocatedBytes)).c_str());
        // A whole-number mean: one overflow over two threads prints 0.
        PrintToConsole("%s  Overflow Count %zu\n", inner, statistics->meanOverflowCount);
    }
}
