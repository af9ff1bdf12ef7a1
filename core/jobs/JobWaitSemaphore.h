#pragma once

class Semaphore;

// The semaphore a thread blocks on while it waits for a fence, created on its
// first blocking wait. A completing group may still release it just after the
// waiter left, so when a thread ends its semaphore is kept for the next thread
// instead of being freed; a stray token only costs that thread one extra turn.
Semaphore* GetThreadWaitSemaphore();
