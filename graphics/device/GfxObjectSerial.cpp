/*
 * Hands out serials from one atomic counter; relaxed order is enough because only uniqueness
 * matters.
 */
#include "graphics/device/GfxObjectSerial.h"

#include <atomic>

uint64_t AllocateGfxObjectSerial()
{
    static std::atomic<uint64_t> s_Next{1};
    return s_Next.fetch_add(1, std::memory_order_relaxed);
}
