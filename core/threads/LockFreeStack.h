#pragma once

#include <cstdint>

// An intrusive lock-free stack for any number of producers and consumers. A node
// is any structure whose first member is a LockFreeStackNode; the stack never
// allocates nodes.
struct LockFreeStackNode
{
    LockFreeStackNode* next;
};

// Links a node that may have been on a stack: a popper holding a stale head
// can still read the link, so it is written as an atomic word.
inline void LockFreeStackSetNext(LockFreeStackNode* node, LockFreeStackNode* next)
{
    __atomic_store_n(&node->next, next, __ATOMIC_RELAXED);
}

struct LockFreeStack;

LockFreeStack* CreateLockFreeStack();
void DestroyLockFreeStack(LockFreeStack* stack);
void LockFreeStackInit(LockFreeStack* stack);
// A hint that may be stale at once.
bool LockFreeStackIsEmpty(const LockFreeStack* stack);
void LockFreeStackPush(LockFreeStack* stack, LockFreeStackNode* node);
// Pushes a chain already linked from `first` to `last`.
void LockFreeStackPushChain(LockFreeStack* stack, LockFreeStackNode* first, LockFreeStackNode* last);
LockFreeStackNode* LockFreeStackPop(LockFreeStack* stack);
// The whole chain, or null.
LockFreeStackNode* LockFreeStackPopAll(LockFreeStack* stack);
