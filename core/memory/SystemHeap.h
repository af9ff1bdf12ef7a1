#pragma once

#include <cstddef>

// Usable size of a system heap block, 0 when the heap does not know the pointer.
// AddressSanitizer answers exactly for any pointer. glibc cannot tell a foreign
// pointer from a block, so its answer is only meaningful for heap blocks: ask
// it last, after every allocator that tracks its own blocks has declined.
size_t SystemHeapBlockSize(const void* pointer);

// True when the heap of a sanitizer, which knows its own blocks exactly,
// claims `pointer`; always false over the plain system heap. Such a block is
// no other allocator's, and the memory before it may be guarded or unmapped.
bool IsSanitizerHeapBlock(const void* pointer);
