/*
 * Asks the heap itself about a pointer, through the sanitizer runtime where one is built in and
 * through glibc otherwise.
 */
#include "core/memory/SystemHeap.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime's allocator interface (g++ ships no header for it).
extern "C" int __sanitizer_get_ownership(const volatile void* pointer);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

size_t SystemHeapBlockSize(const void* pointer)
{
    if (pointer == nullptr)
        return 0;
#if defined(__SANITIZE_ADDRESS__)
    // Ownership comes first, because the sanitizer reports an error when asked the size of a
    // foreign pointer.
    return __sanitizer_get_ownership(pointer) ? __sanitizer_get_allocated_size(pointer) : 0;
#else
    // May exceed the requested size, as glibc rounds blocks up.
    return malloc_usable_size(const_cast<void*>(pointer));
#endif
}

bool IsSanitizerHeapBlock([[maybe_unused]] const void* pointer)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return pointer != nullptr && __sanitizer_get_ownership(pointer) != 0;
#else
    return false;
#endif
}
