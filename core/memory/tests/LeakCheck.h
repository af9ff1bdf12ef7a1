#pragma once
// Tests that prove a path frees what it took ask LeakSanitizer directly.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// True when LeakSanitizer finds memory nothing points to any more; false without it.
inline bool LeaksFound()
{
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}
