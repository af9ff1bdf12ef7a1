// Enqueue and dequeue pairs per second on one shared queue, and dequeues from
// an empty one, one thread alone and four at once, against the dequeue as it
// was before consumers announced the nodes they read (which let a consumer
// read a node another had freed).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/threads/Thread.h"

namespace
{
LockFreeQueueNode* UnannouncedDequeue(LockFreeQueue* queue)
{
    TaggedPointer observed = TaggedPointerLoad(&queue->head);
    for (uint32_t backoff = 1;; backoff = std::min(backoff * 2, 64u))
    {
        auto* sentinel = static_cast<LockFreeQueueNode*>(observed.pointer);
        LockFreeQueueNode* next = __atomic_load_n(&sentinel->next, __ATOMIC_ACQUIRE);
        if (next == nullptr)
            return nullptr;
        void* payload[3];
        for (int i = 0; i < 3; ++i)
            payload[i] = __atomic_load_n(&next->payload[i], __ATOMIC_RELAXED);
        if (TaggedPointerCompareExchange(&queue->head, observed, next))
        {
            for (int i = 0; i < 3; ++i)
                __atomic_store_n(&sentinel->payload[i], payload[i], __ATOMIC_RELAXED);
            return sentinel;
        }
        for (uint32_t i = 0; i < backoff; ++i)
            ThreadYieldProcessor();
    }
}

LockFreeQueue* g_Queue = nullptr;
LockFreeQueueNode* g_FirstSentinel = nullptr;
LockFreeQueueNode g_Nodes[64];

// Each thread keeps one node in flight: it enqueues it and carries on with the
// node its dequeue hands back, so no node is freed while the run lasts.
template<LockFreeQueueNode* (*Dequeue)(LockFreeQueue*)>
void EnqueueDequeue(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_Queue = CreateLockFreeQueue(MemLabelId::Thread);
        g_FirstSentinel = static_cast<LockFreeQueueNode*>(g_Queue->head.pointer);
    }
    // The threads start timing together, after the setup above, and stop together.
    LockFreeQueueNode* node = &g_Nodes[state.thread_index()];
    for (auto _ : state)
    {
        LockFreeQueueEnqueue(g_Queue, node);
        while ((node = Dequeue(g_Queue)) == nullptr)
        {
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        MemFree(g_FirstSentinel, MemLabelId::Thread, __FILE__, __LINE__);
        MemFree(g_Queue, MemLabelId::Thread, __FILE__, __LINE__);
    }
}
// Idle consumers polling an empty queue, as job workers do between groups.
template<LockFreeQueueNode* (*Dequeue)(LockFreeQueue*)>
void DequeueEmpty(benchmark::State& state)
{
    if (state.thread_index() == 0)
        g_Queue = CreateLockFreeQueue(MemLabelId::Thread);
    for (auto _ : state)
        benchmark::DoNotOptimize(Dequeue(g_Queue));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        DestroyLockFreeQueue(g_Queue, MemLabelId::Thread);
}
} // namespace

BENCHMARK_TEMPLATE(DequeueEmpty, LockFreeQueueDequeue)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(DequeueEmpty, UnannouncedDequeue)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(EnqueueDequeue, LockFreeQueueDequeue)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(EnqueueDequeue, UnannouncedDequeue)->ThreadRange(1, 4)->UseRealTime();

BENCHMARK_MAIN();
