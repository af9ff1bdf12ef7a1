#include "core/memory/StaticArena.h"

#include <atomic>
#include <cstdint>

namespace
{
// The manager (with its 256 KiB region table top) and about a dozen allocators
// per set-up, some 12 KiB; a process may set up, end and set up again a few
// hundred times. Untouched static storage costs no memory.
constexpr size_t kArenaSize = 8 * 1024 * 1024;
alignas(64) unsigned char g_Arena[kArenaSize];
std::atomic<size_t> g_ArenaUsed{0};
}

void* StaticArenaCarve(size_t size, size_t alignment)
{
    size_t used = g_ArenaUsed.load(std::memory_order_relaxed);
    size_t start;
    do
    {
        start = (used + alignment - 1) & ~(alignment - 1);
        if (start + size > kArenaSize)
            __builtin_trap();
    } while (!g_ArenaUsed.compare_exchange_weak(used, start + size, std::memory_order_relaxed));
    return g_Arena + start;
}
