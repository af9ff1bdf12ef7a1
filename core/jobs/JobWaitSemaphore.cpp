/*
 * Gives each thread one semaphore for its blocking waits, taken from a pool of those left by ended
 * threads and allocated only when the pool is empty. Nodes go back to the pool and are not freed
 * here, so their number follows the peak of threads holding one at once.
 */
#include "core/jobs/JobWaitSemaphore.h"

#include <new>

#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeStack.h"
#include "core/threads/Semaphore.h"

namespace
{
struct WaitSemaphoreNode
{
    // Must stay first, because the pool returns link pointers that are cast to the whole node.
    LockFreeStackNode link;
    Semaphore semaphore;
};

LockFreeStack* SparePool()
{
    static LockFreeStack* pool = CreateLockFreeStack();
    return pool;
}

struct ThreadWaitSemaphore
{
    WaitSemaphoreNode* node = nullptr;
    ~ThreadWaitSemaphore()
    {
        if (node != nullptr)
            LockFreeStackPush(SparePool(), &node->link);
    }
};

thread_local ThreadWaitSemaphore t_WaitSemaphore;
} // namespace

// The pointer stays the same for the rest of the thread's life, and no other thread is given it
// before this one ends.
Semaphore* GetThreadWaitSemaphore()
{
    ThreadWaitSemaphore& local = t_WaitSemaphore;
    if (local.node == nullptr)
    {
        local.node = reinterpret_cast<WaitSemaphoreNode*>(LockFreeStackPop(SparePool()));
        if (local.node == nullptr)
            local.node = VISTREL_NEW(WaitSemaphoreNode, MemLabelId::Thread)();
    }
    return &local.node->semaphore;
}
