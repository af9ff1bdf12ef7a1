#include "core/threads/LockFreeStack.h"

#include <new>

#include "core/memory/MemoryManager.h"
#include "core/threads/TaggedPointer.h"

// The head sits alone on its cache line.
struct alignas(64) LockFreeStack
{
    TaggedPointer head;
};

LockFreeStack* CreateLockFreeStack()
{
    void* memory = MemAllocate(sizeof(LockFreeStack), 64, MemLabelId::Thread, AllocateOptions::None, __FILE__, __LINE__);
    LockFreeStack* stack = new (memory) LockFreeStack;
    LockFreeStackInit(stack);
    return stack;
}

void DestroyLockFreeStack(LockFreeStack* stack)
{
    if (stack != nullptr)
        MemFree(stack, MemLabelId::Thread, __FILE__, __LINE__);
}

void LockFreeStackInit(LockFreeStack* stack)
{
    stack->head = TaggedPointer{nullptr, 0};
}

bool LockFreeStackIsEmpty(const LockFreeStack* stack)
{
    return __atomic_load_n(&stack->head.pointer, __ATOMIC_RELAXED) == nullptr;
}

void LockFreeStackPush(LockFreeStack* stack, LockFreeStackNode* node)
{
    LockFreeStackPushChain(stack, node, node);
}

void LockFreeStackPushChain(LockFreeStack* stack, LockFreeStackNode* first, LockFreeStackNode* last)
{
    TaggedPointer observed = TaggedPointerLoad(&stack->head);
    do
    {
        // A popper holding a stale head may read this link; its swap then fails.
        __atomic_store_n(&last->next, static_cast<LockFreeStackNode*>(observed.pointer), __ATOMIC_RELAXED);
    } while (!TaggedPointerCompareExchange(&stack->head, observed, first));
}

LockFreeStackNode* LockFreeStackPop(LockFreeStack* stack)
{
    TaggedPointer observed = TaggedPointerLoad(&stack->head);
    for (;;)
    {
        auto* node = static_cast<LockFreeStackNode*>(observed.pointer);
        if (node == nullptr)
            return nullptr;
        // The node may already be popped by another thread; then the swap below fails.
        LockFreeStackNode* next = __atomic_load_n(&node->next, __ATOMIC_RELAXED);
        if (TaggedPointerCompareExchange(&stack->head, observed, next))
            return node;
    }
}

LockFreeStackNode* LockFreeStackPopAll(LockFreeStack* stack)
{
    TaggedPointer observed = TaggedPointerLoad(&stack->head);
    while (observed.pointer != nullptr && !TaggedPointerCompareExchange(&stack->head, observed, nullptr))
    {
    }
    return static_cast<LockFreeStackNode*>(observed.pointer);
}
