#include "objects/managers/DelayedDelete.h"

#include <atomic>

#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    constexpr MemLabelId kQueueLabel = MemLabelId::Thread;

    // The next processing runs queues[current], the one after it the next queue.
    // A processing moves `current` on before it runs its queue, and a third queue
    // takes what is scheduled meanwhile for two processings later: a callback
    // scheduled while a processing runs (one of its callbacks, or another thread
    // that saw the moved index) never lands in the queue being run.
    constexpr int32_t kQueueCount = 3;

    struct DelayedDeleteQueues
    {
        DelayedDeleteQueues()
        {
            for (LockFreeQueue*& queue : queues)
                queue = CreateLockFreeQueue(kQueueLabel);
        }
        ~DelayedDeleteQueues()
        {
            for (int32_t index = 0; index < kQueueCount; ++index)
                Process();
            for (LockFreeQueue* queue : queues)
                DestroyLockFreeQueue(queue, kQueueLabel);
        }

        void Process()
        {
            const int32_t running = current.load(std::memory_order_acquire);
            current.store((running + 1) % kQueueCount, std::memory_order_release);
            while (LockFreeQueueNode* node = LockFreeQueueDequeue(queues[running]))
            {
                static_cast<EndOfFrameCallback*>(node->payload[0])->Run();
                VISTREL_FREE(kQueueLabel, node);
            }
        }

        std::atomic<int32_t> current{0};
        LockFreeQueue* queues[kQueueCount];
    };

    StaticInstance<DelayedDeleteQueues> g_Queues(MemLabelId::Default, 64, 0);
}

void FreeDelayedDeletor(void* memory, MemLabelId label)
{
    VISTREL_FREE(label, memory);
}

void ScheduleDelayedDelete(EndOfFrameCallback* callback, bool nextFrame)
{
    DelayedDeleteQueues& state = g_Queues.Get();
    LockFreeQueueNode* node = static_cast<LockFreeQueueNode*>(VISTREL_MALLOC_ALIGNED(kQueueLabel, sizeof(LockFreeQueueNode), 8));
    node->payload[0] = callback;
    const int32_t index = (state.current.load(std::memory_order_acquire) + (nextFrame ? 1 : 0)) % kQueueCount;
    LockFreeQueueEnqueue(state.queues[index], node);
}

void ProcessDelayedDeletes()
{
    g_Queues.Get().Process();
}
