/*
 * Checks the lock-free stack and queue, first on one thread, where exact node order and ownership
 * can be asserted, and then with four or more threads racing on one container. The concurrent
 * tests give every item a distinct number, so that after the joins a sort or a sum shows whether
 * anything was lost or delivered twice. Queue tests rest on one rule: a dequeue hands back the old
 * sentinel with the payload copied into it, and the node that carried the payload becomes the new
 * sentinel. That rule decides which node each test frees, and how.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/threads/LockFreeQueue.h"
#include "core/threads/LockFreeStack.h"
#include "core/memory/MemoryManager.h"

namespace
{
struct Item
{
    // Must stay the first member: the drain below casts a popped node pointer straight back to its
    // Item.
    LockFreeStackNode link;
    int value;
};

constexpr int kThreads = 4;
constexpr int kPerThread = 20000;
} // namespace

TEST(LockFreeStack, LifoChainsAndPopAll)
{
    LockFreeStack* stack = CreateLockFreeStack();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stack) % 64, 0u);
    EXPECT_TRUE(LockFreeStackIsEmpty(stack));
    Item items[4] = {};
    for (int i = 0; i < 4; ++i)
        items[i].value = i;
    LockFreeStackPush(stack, &items[0].link);
    // The caller links the inside of a chain itself; the push receives only its first and last
    // node.
    items[1].link.next = &items[2].link;
    LockFreeStackPushChain(stack, &items[1].link, &items[2].link);
    // A chain keeps its own order on top of what was there, so the stack now reads 1, 2, 0.
    EXPECT_EQ(LockFreeStackPop(stack), &items[1].link);
    EXPECT_EQ(LockFreeStackPop(stack), &items[2].link);
    LockFreeStackPush(stack, &items[3].link);
    // The whole list comes off in one call, still linked from newest to oldest: 3, then 0, then
    // null.
    LockFreeStackNode* all = LockFreeStackPopAll(stack);
    ASSERT_EQ(all, &items[3].link);
    EXPECT_EQ(all->next, &items[0].link);
    EXPECT_EQ(all->next->next, nullptr);
    EXPECT_EQ(LockFreeStackPop(stack), nullptr);
    DestroyLockFreeStack(stack);
    DestroyLockFreeStack(nullptr);
}

TEST(LockFreeStack, ConcurrentPushPopLosesAndDuplicatesNothing)
{
    LockFreeStack* stack = CreateLockFreeStack();
    std::vector<Item> items(kThreads * kPerThread);
    for (size_t i = 0; i < items.size(); ++i)
    {
        items[i].value = static_cast<int>(i);
        LockFreeStackPush(stack, &items[i].link);
    }
    // Every thread pops and pushes back repeatedly (the ABA pattern), then drains.
    std::vector<std::vector<int>> drained(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
            {
                if (LockFreeStackNode* node = LockFreeStackPop(stack))
                    LockFreeStackPush(stack, node);
            }
        });
    // The draining must wait for these joins. A thread still holding a popped node could push it
    // back after the drainers had seen an empty stack and stopped, and the node would seem lost.
    for (std::thread& thread : threads)
        thread.join();
    // The joined threads have to go before the vector is reused, as the second loop would
    // otherwise join them again, which throws.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each drainer appends only to its own vector, so the results need no lock.
            while (LockFreeStackNode* node = LockFreeStackPop(stack))
                drained[t].push_back(reinterpret_cast<Item*>(node)->value);
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int> all;
    for (const std::vector<int>& part : drained)
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    // The size exposes lost or extra nodes; the comparison with 0 to 79,999 exposes a duplicate
    // that hides a loss.
    ASSERT_EQ(all.size(), items.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<int>(i));
    DestroyLockFreeStack(stack);
}

TEST(LockFreeQueue, DequeueReturnsFormerSentinelWithPayload)
{
    LockFreeQueue* queue = CreateLockFreeQueue(MemLabelId::Thread);
    EXPECT_TRUE(LockFreeQueueIsEmpty(queue));
    // Remembered before the enqueue, because the first dequeue moves the head on and returns this
    // node.
    LockFreeQueueNode* sentinel = static_cast<LockFreeQueueNode*>(queue->head.pointer);
    auto* node = static_cast<LockFreeQueueNode*>(MemAllocate(sizeof(LockFreeQueueNode), 8, MemLabelId::Thread, AllocateOptions::None, __FILE__, __LINE__));
    node->payload[0] = reinterpret_cast<void*>(11);
    node->payload[1] = reinterpret_cast<void*>(22);
    node->payload[2] = reinterpret_cast<void*>(33);
    LockFreeQueueEnqueue(queue, node);
    EXPECT_FALSE(LockFreeQueueIsEmpty(queue));
    LockFreeQueueNode* out = LockFreeQueueDequeue(queue);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(out->payload[0], reinterpret_cast<void*>(11));
    EXPECT_EQ(out->payload[2], reinterpret_cast<void*>(33));
    // The enqueued node stays in the queue as its sentinel, so the test frees only the node it got
    // back.
    EXPECT_EQ(queue->head.pointer, node);
    EXPECT_EQ(LockFreeQueueDequeue(queue), nullptr);
    MemFree(out, MemLabelId::Thread, __FILE__, __LINE__);
    DestroyLockFreeQueue(queue, MemLabelId::Thread);
}

TEST(LockFreeQueue, ManyProducersAndConsumersKeepEveryPayloadAndPerProducerOrder)
{
    LockFreeQueue* queue = CreateLockFreeQueue(MemLabelId::Thread);
    LockFreeQueueNode* originalSentinel = static_cast<LockFreeQueueNode*>(queue->head.pointer);
    // The nodes belong to this vector, so none of them may be passed to MemFree, not even the one
    // that ends up as sentinel.
    std::vector<LockFreeQueueNode> nodes(kThreads * kPerThread);
    std::atomic<int> consumed{0};
    std::vector<std::vector<intptr_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                LockFreeQueueNode& node = nodes[t * kPerThread + i];
                // Producer 0 stores a null payload here. That is harmless, since an empty queue is
                // reported by a null node and not by its payload.
                node.payload[0] = reinterpret_cast<void*>(static_cast<intptr_t>(t));
                node.payload[1] = reinterpret_cast<void*>(static_cast<intptr_t>(i));
                LockFreeQueueEnqueue(queue, &node);
            }
        });
        threads.emplace_back([&, t] {
            // A null dequeue may only mean that the producers are behind, so consumers stop on the
            // shared count and not on an empty queue.
            while (consumed.load() < kThreads * kPerThread)
            {
                if (LockFreeQueueNode* node = LockFreeQueueDequeue(queue))
                {
                    consumed.fetch_add(1);
                    // Producer and index become one number: producer 2 with index 5 gives 40,005,
                    // and dividing by kPerThread gives the producer back.
                    seen[t].push_back(reinterpret_cast<intptr_t>(node->payload[0]) * kPerThread + reinterpret_cast<intptr_t>(node->payload[1]));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<intptr_t> all;
    for (const auto& part : seen)
    {
        // One consumer sees each producer's items in enqueue order.
        for (size_t i = 1; i < part.size(); ++i)
        {
            // Only neighbours from the same producer are compared, as the order between different
            // producers is not fixed.
            if (part[i] / kPerThread == part[i - 1] / kPerThread)
            {
                ASSERT_LT(part[i - 1], part[i]);
            }
        }
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), nodes.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<intptr_t>(i));
    // The queue's sentinel is now one of `nodes`; the original one came out through a dequeue.
    MemFree(originalSentinel, MemLabelId::Thread, __FILE__, __LINE__);
    // Frees the queue object alone; its current sentinel is an element of the vector, which
    // releases it.
    MemFree(queue, MemLabelId::Thread, __FILE__, __LINE__);
}

// Consumers free every node they get at once while others still race for the
// head: none may read a node after another consumer handed it out. The nodes
// come from the C heap so that the address sanitizer sees each free.
TEST(LockFreeQueue, ConsumersFreeTheNodesTheyGetWhileOthersDequeue)
{
    constexpr int kRounds = 20000;
    LockFreeQueue* queue = CreateLockFreeQueue(MemLabelId::Thread);
    LockFreeQueueNode* const originalSentinel = static_cast<LockFreeQueueNode*>(queue->head.pointer);
    std::atomic<intptr_t> sum{0};
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // Each thread enqueues one node and takes one out per round, so the queue stays
        // short and the consumers keep meeting on the same head.
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kRounds; ++i)
            {
                auto* node = new LockFreeQueueNode{};
                // Thread 0 sends 1 to 20,000, thread 1 sends 20,001 to 40,000 and so on, so the
                // four threads cover 1 to 80,000 without gaps or repeats.
                node->payload[0] = reinterpret_cast<void*>(static_cast<intptr_t>(t * kRounds + i));
                LockFreeQueueEnqueue(queue, node);
                // The retry loop ends because a thread in it has enqueued one node more than it
                // has taken, and no thread takes more than it put in, so a node is left for it.
                LockFreeQueueNode* out;
                // The emptiness hint reads the head's node as a dequeue does.
                while ((out = LockFreeQueueDequeue(queue)) == nullptr)
                    LockFreeQueueIsEmpty(queue);
                // Relaxed additions are enough, as the totals are read only after the joins.
                sum.fetch_add(reinterpret_cast<intptr_t>(out->payload[0]), std::memory_order_relaxed);
                consumed.fetch_add(1, std::memory_order_relaxed);
                // The first sentinel came from the queue's own allocation, not from new, so it is
                // set aside and given to MemFree at the end.
                if (out != originalSentinel)
                    delete out;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The count is widened because the expected sum, 80,000 * 80,001 / 2 = 3,200,040,000, does not
    // fit in a 32-bit int.
    const intptr_t count = intptr_t{kThreads} * kRounds;
    EXPECT_EQ(consumed.load(), count);
    EXPECT_EQ(sum.load(), count * (count + 1) / 2) << "every payload came out once";
    EXPECT_TRUE(LockFreeQueueIsEmpty(queue));
    // The last node enqueued is the sentinel now, and the queue's own first one came out.
    auto* sentinel = static_cast<LockFreeQueueNode*>(queue->head.pointer);
    MemFree(originalSentinel, MemLabelId::Thread, __FILE__, __LINE__);
    // The head has to be read before the queue is freed, and this node is deleted because it was
    // made with new.
    delete sentinel;
    MemFree(queue, MemLabelId::Thread, __FILE__, __LINE__);
}

TEST(LockFreeQueue, ChainsKeepOrderAndDrainFreesEveryNode)
{
    LockFreeQueue* queue = CreateLockFreeQueue(MemLabelId::Thread);
    LockFreeQueueNode* nodes[4];
    for (int i = 0; i < 4; ++i)
    {
        // Allocated under the label later passed to the drain, which frees the nodes still queued.
        nodes[i] = static_cast<LockFreeQueueNode*>(MemAllocate(sizeof(LockFreeQueueNode), 8, MemLabelId::Thread, AllocateOptions::None, __FILE__, __LINE__));
        nodes[i]->payload[0] = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    }
    LockFreeQueueEnqueue(queue, nodes[0]);
    nodes[1]->next = nodes[2];
    LockFreeQueueEnqueueChain(queue, nodes[1], nodes[2]);
    LockFreeQueueEnqueue(queue, nodes[3]);
    // This is the queue's first sentinel carrying payload 0; the next dequeue returns nodes[0]
    // carrying payload 1. Both now belong to the test.
    LockFreeQueueNode* first = LockFreeQueueDequeue(queue);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->payload[0], reinterpret_cast<void*>(0));
    LockFreeQueueNode* second = LockFreeQueueDequeue(queue);
    EXPECT_EQ(second->payload[0], reinterpret_cast<void*>(1));
    MemFree(first, MemLabelId::Thread, __FILE__, __LINE__);
    MemFree(second, MemLabelId::Thread, __FILE__, __LINE__);
    // Two queued nodes and the sentinel are freed; the leak checker sees any left behind.
    LockFreeQueueDrainAndDestroy(queue, MemLabelId::Thread);
    LockFreeQueueDrainAndDestroy(nullptr, MemLabelId::Thread);
}
