#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/threads/TaggedPointer.h"

// An intrusive lock-free FIFO for any number of producers and consumers.
// The queue always holds one sentinel node: a dequeue hands back the former
// sentinel carrying the dequeued payload, and the dequeued node becomes the new
// sentinel. Every node the queue hands out may be reused or freed by the caller:
// a dequeue hands a node out only once no other consumer still reads it.
struct LockFreeQueueNode
{
    LockFreeQueueNode* next;
    void* payload[3];
};

// Fill a node for the queue: consumers read its link and payload atomically.
inline void LockFreeQueueSetPayload(LockFreeQueueNode* node, int32_t index, void* value)
{
    __atomic_store_n(&node->payload[index], value, __ATOMIC_RELAXED);
}
inline void LockFreeQueueSetNext(LockFreeQueueNode* node, LockFreeQueueNode* next)
{
    __atomic_store_n(&node->next, next, __ATOMIC_RELAXED);
}

struct LockFreeQueue
{
    alignas(64) TaggedPointer head;
    alignas(64) LockFreeQueueNode* tail;
    MemLabelId label;
};

LockFreeQueue* CreateLockFreeQueue(MemLabelId label);
// Frees the sentinel, then the queue; the queue must be empty.
void DestroyLockFreeQueue(LockFreeQueue* queue, MemLabelId label);
// For queues embedded in other objects.
void LockFreeQueueInit(LockFreeQueue* queue, MemLabelId label);
void LockFreeQueueDestroyInPlace(LockFreeQueue* queue, MemLabelId label);
// Dequeues and frees every node with the label, then destroys the queue.
void LockFreeQueueDrainAndDestroy(LockFreeQueue* queue, MemLabelId label);

void LockFreeQueueEnqueue(LockFreeQueue* queue, LockFreeQueueNode* node);
void LockFreeQueueEnqueueChain(LockFreeQueue* queue, LockFreeQueueNode* first, LockFreeQueueNode* last);
LockFreeQueueNode* LockFreeQueueDequeue(LockFreeQueue* queue);
// A hint that may be stale at once.
bool LockFreeQueueIsEmpty(const LockFreeQueue* queue);
