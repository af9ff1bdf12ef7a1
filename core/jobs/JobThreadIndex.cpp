/*
 * Hands out the 128 job thread slots from a lock-free stack and keeps each thread's slot in a
 * thread-local value. Acquire pops a node and Release pushes the same node back, so a slot has at
 * most one holder.
 */
#include "core/jobs/JobThreadIndex.h"

#include "core/threads/LockFreeStack.h"

namespace
{
struct SlotNode
{
    // Must stay the first member: a popped link pointer is cast straight back to its SlotNode.
    LockFreeStackNode link;
    uint32_t slot;
};

struct SlotStack
{
    SlotNode nodes[kJobThreadIndexCount];
    LockFreeStack* free;

    SlotStack()
    {
        // Links node i to node i + 1 and ends at slot 127 with null, so the whole array goes onto
        // the stack as one chain.
        for (uint32_t i = 0; i < kJobThreadIndexCount; ++i)
            nodes[i] = {{i + 1 < kJobThreadIndexCount ? &nodes[i + 1].link : nullptr}, i};
        free = CreateLockFreeStack();
        LockFreeStackPushChain(free, &nodes[0].link, &nodes[kJobThreadIndexCount - 1].link);
    }
};

SlotStack& Slots()
{
    // Never destroyed: a worker may still be starting, and take a slot, while
    // the process runs its exit handlers.
    static SlotStack* slots = new SlotStack;
    return *slots;
}

thread_local uint32_t t_JobThreadIndex = 0;
} // namespace

// The thread must not hold a slot already, or the old one would be lost. When the stack is empty
// the value stays 0.
void AcquireJobThreadIndex()
{
    if (auto* node = reinterpret_cast<SlotNode*>(LockFreeStackPop(Slots().free)))
        t_JobThreadIndex = node->slot | kJobThreadIndexFlag;
}

void ReleaseJobThreadIndex()
{
    if (t_JobThreadIndex == 0)
        return;
    SlotStack& slots = Slots();
    // Only bit 28 is stripped: 0x10000005 gives node 5. Any other flag still set would index far
    // past the array, so ManagedJobScope clears its own flags first.
    LockFreeStackPush(slots.free, &slots.nodes[t_JobThreadIndex & ~kJobThreadIndexFlag].link);
    t_JobThreadIndex = 0;
}

uint32_t GetJobThreadIndexValue()
{
    return t_JobThreadIndex;
}

void SetJobThreadIndexValue(uint32_t value)
{
    t_JobThreadIndex = value;
}
