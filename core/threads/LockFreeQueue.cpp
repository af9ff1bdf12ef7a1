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
// A slot is taken while its first word is set: one swap takes the slot and
// announces the head's node, and its full barrier orders the announcement
// before the check of the head.
struct alignas(64) ReaderSlot
{
    std::atomic<const LockFreeQueueNode*> nodes[2];
};
ReaderSlot g_ReaderSlots[kReaderSlotCount];
// Keeps a slot taken between two announcements: no node has this address.
const LockFreeQueueNode g_NoNode{};
// One past the highest slot ever taken: a scan reads no further.
std::atomic<uint32_t> g_ReaderSlotsInUse{0};
// The slot this thread took last, most likely free again and in its cache.
// Initial-exec: a dynamic lookup of the variable would cost as much as the slot.
thread_local uint32_t t_ReaderSlotHint __attribute__((tls_model("initial-exec"))) = 0;

// The forking thread is the child's only one and is inside no call: slots
// the parent's other threads held would hold back the child's consumers for good.
void ForgetReadersOfOtherThreads()
{
    for (ReaderSlot& slot : g_ReaderSlots)
    {
        slot.nodes[0].store(nullptr, std::memory_order_relaxed);
        slot.nodes[1].store(nullptr, std::memory_order_relaxed);
    }
}
[[maybe_unused]] const int g_ForkHandler = pthread_atfork(nullptr, nullptr, &ForgetReadersOfOtherThreads);

// Takes a free slot and announces in it `node`, read from the head.
ReaderSlot& TakeReaderSlot(const LockFreeQueueNode* node)
{
    for (;;)
    {
        for (uint32_t i = 0; i < kReaderSlotCount; ++i)
        {
            const uint32_t index = (t_ReaderSlotHint + i) % kReaderSlotCount;
            ReaderSlot& slot = g_ReaderSlots[index];
            const LockFreeQueueNode* free = nullptr;
            if (slot.nodes[0].load(std::memory_order_relaxed) != nullptr ||
                !slot.nodes[0].compare_exchange_strong(free, node, std::memory_order_seq_cst))
                continue;
            t_ReaderSlotHint = index;
            // Raised before the head is checked, so a scan that must see the announcement reads this far.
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
    slot.nodes[1].store(nullptr, std::memory_order_release);
    slot.nodes[0].store(nullptr, std::memory_order_release);
}

// Checks that the head has not moved since `observed` was read: every change
// counts up the tag. When it holds, the node announced before stays safe to
// read until the announcement ends; otherwise `observed` is reloaded.
bool HeadUnmoved(const LockFreeQueue* queue, TaggedPointer& observed)
{
    if (__atomic_load_n(&queue->head.tag, __ATOMIC_SEQ_CST) == observed.tag)
        return true;
    observed = TaggedPointerLoad(&queue->head);
    return false;
}

// Empty when the head's node is the last one and the head did not move
// meanwhile (then it is not a later life of that node). Reads only, so idle
// consumers polling an empty queue take no slot and write to no shared line.
bool SeenEmpty(const LockFreeQueue* queue)
{
    const TaggedPointer observed = TaggedPointerLoad(&queue->head);
    return __atomic_load_n(&queue->tail, __ATOMIC_ACQUIRE) == observed.pointer &&
           __atomic_load_n(&queue->head.tag, __ATOMIC_ACQUIRE) == observed.tag;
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
    if (SeenEmpty(queue))
        return nullptr;
    TaggedPointer observed = TaggedPointerLoad(&queue->head);
    ReaderSlot& slot = TakeReaderSlot(static_cast<const LockFreeQueueNode*>(observed.pointer));
    LockFreeQueueNode* taken = nullptr;
    LockFreeQueueNode* next = nullptr;
    // Consumers that lose the head back off, doubling their pause up to a
    // limit, so that many of them do not keep the head's line bouncing.
    for (uint32_t backoff = 1;; backoff = std::min(backoff * 2, kMaxBackoffPauses))
    {
        if (HeadUnmoved(queue, observed))
        {
            auto* sentinel = static_cast<LockFreeQueueNode*>(observed.pointer);
            next = __atomic_load_n(&sentinel->next, __ATOMIC_ACQUIRE);
            if (next == nullptr)
                break;
            // The swap publishes this announcement to the consumer that takes `next`
            // out after it, so `next` needs no check of its own: its payload is read
            // only once it is the head, and its taker waits for the read.
            slot.nodes[1].store(next, std::memory_order_relaxed);
            if (TaggedPointerCompareExchange(&queue->head, observed, next))
            {
                taken = sentinel;
                break;
            }
            slot.nodes[1].store(nullptr, std::memory_order_release);
        }
        // The head moved on: the consumer that moved it may be waiting for this to go.
        slot.nodes[0].store(&g_NoNode, std::memory_order_release);
        for (uint32_t i = 0; i < backoff; ++i)
            ThreadYieldProcessor();
        slot.nodes[0].store(static_cast<const LockFreeQueueNode*>(observed.pointer), std::memory_order_seq_cst);
    }
    if (taken == nullptr)
    {
        ReleaseReaderSlot(slot);
        return nullptr;
    }
    void* payload[3];
    for (int i = 0; i < 3; ++i)
        payload[i] = __atomic_load_n(&next->payload[i], __ATOMIC_RELAXED);
    ReleaseReaderSlot(slot);
    WaitUntilNoReaderAnnounces(taken);
    for (int i = 0; i < 3; ++i)
        __atomic_store_n(&taken->payload[i], payload[i], __ATOMIC_RELAXED);
    return taken;
}

bool LockFreeQueueIsEmpty(const LockFreeQueue* queue)
{
    if (SeenEmpty(queue))
        return true;
    TaggedPointer observed = TaggedPointerLoad(&queue->head);
    ReaderSlot& slot = TakeReaderSlot(static_cast<const LockFreeQueueNode*>(observed.pointer));
    while (!HeadUnmoved(queue, observed))
        slot.nodes[0].store(static_cast<const LockFreeQueueNode*>(observed.pointer), std::memory_order_seq_cst);
    const bool empty = __atomic_load_n(&static_cast<const LockFreeQueueNode*>(observed.pointer)->next, __ATOMIC_ACQUIRE) == nullptr;
    ReleaseReaderSlot(slot);
    return empty;
}
