#pragma once

#include <cstddef>

// AddressSanitizer builds (-fsanitize=address defines __SANITIZE_ADDRESS__).
// The allocators that carve blocks out of larger memory mark the unused bytes
// so that overruns into them are reported.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
constexpr bool kAddressSanitizerBuild = true;
#else
constexpr bool kAddressSanitizerBuild = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

inline void PoisonMemoryRegion([[maybe_unused]] const void* address, [[maybe_unused]] size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    __asan_poison_memory_region(address, size);
#endif
}

inline void UnpoisonMemoryRegion([[maybe_unused]] const void* address, [[maybe_unused]] size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(address, size);
#endif
}
