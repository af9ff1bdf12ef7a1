#pragma once
// How many times the process's texture id allocator handed out a freed id
// again: one load for holders of ids that check whether theirs may be stale.

#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> g_TextureIDReuseCount;

inline uint64_t GetTextureIDReuseCount()
{
    return g_TextureIDReuseCount.load(std::memory_order_acquire);
}
