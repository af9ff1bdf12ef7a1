#pragma once

#include <cstddef>

// Usable size of a system heap block, 0 when the heap does not know the pointer.
// AddressSanitizer answers exactly for any pointer. glibc cannot tell a foreign
// pointer from a block, so its answer is only meaningful for heap blocks: ask
// it last, after every allocator that tracks its own blocks has declined.
size_t SystemHeapBlockSize(const void* pointer);
