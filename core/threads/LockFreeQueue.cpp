#include "core/threads/LockFreeQueue.h"

#include <algorithm>
#include <new>

#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"

namespace
{
constexpr uint32_t kMaxBackoffPauses = 64;

LockFreeQueueNode* AllocateNode(MemLabelId label)
{
    void* memory = MemAllocate(sizeof(LockFreeQueueNode), 8, label, AllocateOptions::None, __FILE__, __LINE__);
    return new (memory) LockFreeQueueNode{nullptr, {nullptr, nullptr, nullptr}};
}
} // namespace

LockFreeQueue* CreateLockFreeQueue(MemLabelId label)
{
    void* memory = MemAllocate(sizeof(LockFreeQueue), 64, label, AllocateOptions::None, __FILE__, __LINE__);
    LockFreeQueue* queue = new (memory) LockFreeQueue;
    LockFreeQueueInit(queue, label);
    return queue;
}

void DestroyLockFreeQueue(LockFreeQueue* queue, MemLabelId label)
{
    if (queue == nullptr)
        return;
    LockFreeQueueDestroyInPlace(queue, label);
    MemFree(queue, label, __FILE__, __LINE__);
}

void LockFreeQueueInit(LockFreeQueue* queue, MemLabelId label)
{
    LockFreeQueueNode* sentinel = AllocateNode(label);
    queue->head = TaggedPointer{sentinel, 0};
    queue->tail = sentinel;
    queue->label = label;
}

void LockFreeQueueDestroyInPlace(LockFreeQueue* queue, MemLabelId label)
{
    MemFree(queue->tail, label, __FILE__, __LINE__);
    queue->tail = nullptr;
    queue->head = TaggedPointer{nullptr, 0};
}

void LockFreeQueueDrainAndDestroy(LockFreeQueue* queue, MemLabelId label)
{
    if (queue == nullptr)
        return;
    while (LockFreeQueueNode* node = LockFreeQueueDequeue(queue))
        MemFree(node, label, __FILE__, __LINE__);
    DestroyLockFreeQueue(queue, label);
}

void LockFreeQueueEnqueue(LockFreeQueue* queue, LockFreeQueueNode* node)
{
    LockFreeQueueEnqueueChain(queue, node, node);
}

void LockFreeQueueEnqueueChain(LockFreeQueue* queue, LockFreeQueueNode* first, LockFreeQueueNode* last)
{
    __atomic_store_n(&last->next, nullptr, __ATOMIC_RELAXED);
    LockFreeQueueNode* previous = __atomic_exchange_n(&queue->tail, last, __ATOMIC_ACQ_REL);
    __atomic_store_n(&previous->next, first, __ATOMIC_RELEASE);
}

LockFreeQueueNode* LockFreeQueueDequeue(LockFreeQueue* queue)
{
    TaggedPointer observed = TaggedPointerLoad(&queue->head);
    // Consumers that lose the swap back off, doubling their pause up to a
    // limit, so that many of them do not keep the head's line bouncing.
    uint32_t backoff = 1;
    for (;; backoff = std::min(backoff * 2, kMaxBackoffPauses))
    {
        auto* sentinel = static_cast<LockFreeQueueNode*>(observed.pointer);
        LockFreeQueueNode* next = __atomic_load_n(&sentinel->next, __ATOMIC_ACQUIRE);
        if (next == nullptr)
            return nullptr;
        // Read the payload before the swap: once it succeeds, `next` belongs to
        // the queue as its sentinel and may be handed to another consumer.
        void* payload[3];
        for (int i = 0; i < 3; ++i)
            payload[i] = __atomic_load_n(&next->payload[i], __ATOMIC_RELAXED);
        if (TaggedPointerCompareExchange(&queue->head, observed, next))
        {
            // A consumer holding a stale head may still read these words; its swap then fails.
            for (int i = 0; i < 3; ++i)
                __atomic_store_n(&sentinel->payload[i], payload[i], __ATOMIC_RELAXED);
            return sentinel;
        }
        for (uint32_t i = 0; i < backoff; ++i)
            ThreadYieldProcessor();
    }
}

bool LockFreeQueueIsEmpty(const LockFreeQueue* queue)
{
    const auto* sentinel = static_cast<const LockFreeQueueNode*>(__atomic_load_n(&queue->head.pointer, __ATOMIC_ACQUIRE));
    return __atomic_load_n(&sentinel->next, __ATOMIC_ACQUIRE) == nullptr;
}
