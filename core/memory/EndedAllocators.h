#pragma once

class BaseAllocator;

// Allocators of an ended memory manager that still held blocks. Static objects
// resize and free such blocks after the end, and after a later start in the
// same process; the system heap cannot tell them from its own, so each of these
// allocators stays findable by address, and frees its own blocks, until it
// holds none. Only the main thread adds and drops them, as a manager ends.
void KeepEndedAllocator(BaseAllocator* allocator);
BaseAllocator* FindEndedAllocatorOf(const void* pointer);
// Stops looking in the kept allocators whose last block has been freed meanwhile,
// and destroys those it stopped looking in at the call before.
void ForgetEmptyEndedAllocators();
