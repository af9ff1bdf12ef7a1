#pragma once

// ThreadSanitizer builds (-fsanitize=thread defines __SANITIZE_THREAD__).
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

// ThreadSanitizer pairs a release with an acquire only at the same address, so
// an acquiring load of one word inside a wider atomic sees nothing the wider
// atomic's stores published. This acquires what was published at `address`.
inline void ThreadSanitizerAcquire([[maybe_unused]] const void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(address));
#endif
}
