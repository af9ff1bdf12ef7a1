#include "core/threads/LockFreeQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"

namespace
{
constexpr uint32_t kMaxBackoffPauses = 64;
constexpr uint32_t kSpinsBeforeYield = 100;

// A consumer announces in a reader slot the nodes it is about to read, and a
// consumer that takes a node out hands it to its caller, who may free it at
// once, only when no slot announces it any more. A slot is held for one call,
// so the slots bound the calls inside the queue at once, not the threads.
constexpr uint32_t kReaderSlotCount = 128;
struct alignas(64) ReaderSlot
{
    std::atomic<bool> taken;
    std::atomic<const LockFreeQueueNode*> nodes[2];
};
ReaderSlot g_ReaderSlots[kReaderSlotCount];
// One past the highest slot ever taken: a scan reads no further.
std::atomic<uint32_t> g_ReaderSlotsInUse{0};
// The slot this thread took last, most likely free again and in its cache.
thread_local uint32_t t_ReaderSlotHint = 0;

// The forking thread is the child's only one and is inside no call: slots
// the parent's other threads held would hold back the child's consumers for good.
void ForgetReadersOfOtherThreads()
{
    for (ReaderSlot& slot : g_ReaderSlots)
    {
        slot.nodes[0].store(nullptr, std::memory_order_relaxed);
        slot.nodes[1].store(nullptr, std::memory_order_relaxed);
        slot.taken.store(false, std::memory_order_relaxed);
    }
}
[[maybe_unused]] const int g_ForkHandler = pthread_atfork(nullptr, nullptr, &ForgetReadersOfOtherThreads);

ReaderSlot& TakeReaderSlot()
{
    for (;;)
    {
        for (uint32_t i = 0; i < kReaderSlotCount; ++i)
        {
            const uint32_t index = (t_ReaderSlotHint + i) % kReaderSlotCount;
            ReaderSlot& slot = g_ReaderSlots[index];
            if (slot.taken.load(std::memory_order_relaxed) || slot.taken.exchange(true, std::memory_order_acquire))
                continue;
            t_ReaderSlotHint = index;
            // Raised before the slot announces anything, so a scan that must see the announcement reads this far.
            uint32_t inUse = g_ReaderSlotsInUse.load(std::memory_order_seq_cst);
            while (inUse <= index && !g_ReaderSlotsInUse.compare_exchange_weak(inUse, index + 1, std::memory_order_seq_cst))
            {
            }
            return slot;
        }
        ThreadYield();
    }
}

void ReleaseReaderSlot(ReaderSlot& slot)
{
    slot.nodes[0].store(nullptr, std::memory_order_release);
    slot.nodes[1].store(nullptr, std::memory_order_release);
    slot.taken.store(false, std::memory_order_release);
}

// Announces `node`, read from the head as `observed`, and checks that the head
// has not moved since: every change counts up the tag. When it holds, no consumer
// hands the node out before the announcement ends; otherwise `observed` is reloaded.
bool Announce(std::atomic<const LockFreeQueueNode*>& announced, const LockFreeQueueNode* node, const LockFreeQueue* queue, TaggedPointer& observed)
{
    announced.store(node, std::memory_order_seq_cst);
    if (__atomic_load_n(&queue->head.tag, __ATOMIC_SEQ_CST) == observed.tag)
        return true;
    observed = TaggedPointerLoad(&queue->head);
    return false;
}

// Called with the node already off the head, so that no new announcement of it can hold.
void WaitUntilNoReaderAnnounces(const LockFreeQueueNode* node)
{
    const uint32_t inUse = g_ReaderSlotsInUse.load(std::memory_order_seq_cst);
    for (uint32_t i = 0; i < inUse; ++i)
    {
        for (const std::atomic<const LockFreeQueueNode*>& announced : g_ReaderSlots[i].nodes)
        {
            // The reader is a few instructions from letting go, unless it was preempted.
            for (uint32_t spins = 1; announced.load(std::memory_order_seq_cst) == node; ++spins)
                spins % kSpinsBeforeYield != 0 ? ThreadYieldProcessor() : ThreadYield();
        }
    }
}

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
    ReaderSlot& slot = TakeReaderSlot();
    LockFreeQueueNode* taken = nullptr;
    void* payload[3];
    // Consumers that lose the head back off, doubling their pause up to a
    // limit, so that many of them do not keep the head's line bouncing.
    uint32_t backoff = 1;
    for (TaggedPointer observed = TaggedPointerLoad(&queue->head);; backoff = std::min(backoff * 2, kMaxBackoffPauses))
    {
        auto* sentinel = static_cast<LockFreeQueueNode*>(observed.pointer);
        if (Announce(slot.nodes[0], sentinel, queue, observed))
        {
            LockFreeQueueNode* next = __atomic_load_n(&sentinel->next, __ATOMIC_ACQUIRE);
            if (next == nullptr)
                break;
            if (Announce(slot.nodes[1], next, queue, observed))
            {
                // Read the payload before the swap: once it succeeds, `next` belongs to
                // the queue as its sentinel and may be handed to another consumer.
                for (int i = 0; i < 3; ++i)
                    payload[i] = __atomic_load_n(&next->payload[i], __ATOMIC_RELAXED);
                if (TaggedPointerCompareExchange(&queue->head, observed, next))
                {
                    taken = sentinel;
                    break;
                }
            }
        }
        // The head moved on: the consumer that moved it may be waiting for these to go.
        slot.nodes[0].store(nullptr, std::memory_order_release);
        slot.nodes[1].store(nullptr, std::memory_order_release);
        for (uint32_t i = 0; i < backoff; ++i)
            ThreadYieldProcessor();
    }
    ReleaseReaderSlot(slot);
    if (taken == nullptr)
        return nullptr;
    WaitUntilNoReaderAnnounces(taken);
    for (int i = 0; i < 3; ++i)
        __atomic_store_n(&taken->payload[i], payload[i], __ATOMIC_RELAXED);
    return taken;
}

bool LockFreeQueueIsEmpty(const LockFreeQueue* queue)
{
    ReaderSlot& slot = TakeReaderSlot();
    TaggedPointer observed = TaggedPointerLoad(&queue->head);
    while (!Announce(slot.nodes[0], static_cast<const LockFreeQueueNode*>(observed.pointer), queue, observed))
    {
    }
    const bool empty = __atomic_load_n(&static_cast<const LockFreeQueueNode*>(observed.pointer)->next, __ATOMIC_ACQUIRE) == nullptr;
    ReleaseReaderSlot(slot);
    return empty;
}
