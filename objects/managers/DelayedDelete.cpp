#include "objects/managers/DelayedDelete.h"

#include <atomic>

#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    constexpr MemLabelId kQueueLabel = MemLabelId::Thread;

    struct DelayedDeleteQueues
    {
        DelayedDeleteQueues()
        {
            queues[0] = CreateLockFreeQueue(kQueueLabel);
            queues[1] = CreateLockFreeQueue(kQueueLabel);
        }
        ~DelayedDeleteQueues()
        {
            Process();
            Process();
            DestroyLockFreeQueue(queues[0], kQueueLabel);
            DestroyLockFreeQueue(queues[1], kQueueLabel);
        }

        void Process()
        {
            LockFreeQueue* queue = queues[current.load(std::memory_order_acquire)];
            while (LockFreeQueueNode* node = LockFreeQueueDequeue(queue))
            {
                static_cast<EndOfFrameCallback*>(node->payload[0])->Run();
                VISTREL_FREE(kQueueLabel, node);
            }
            current.fetch_xor(1, std::memory_order_acq_rel);
        }

        std::atomic<int32_t> current{0};
        LockFreeQueue* queues[2];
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
    const int32_t index = state.current.load(std::memory_order_acquire) ^ (nextFrame ? 1 : 0);
    LockFreeQueueEnqueue(state.queues[index], node);
}

void ProcessDelayedDeletes()
{
    g_Queues.Get().Process();
}
