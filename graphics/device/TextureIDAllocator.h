#pragma once

#include <atomic>
#include <vector>

#include "core/strings/SlotAllocator.h"
#include "core/threads/Mutex.h"
#include "graphics/device/GfxDeviceTypes.h"

// Hands out texture ids from 11 up, from any thread. A freed id returns only
// after more than 1,024 others were freed, first in first out, so late work
// naming an old texture never reaches a new one.
class TextureIDAllocator
{
public:
    static constexpr TextureID kFirstID = 11;
    static constexpr int32_t kReuseDelay = 1024;

    // Counts its reuses in `reuseCount` when given (the process's allocator), else in its own counter.
    explicit TextureIDAllocator(std::atomic<uint64_t>* reuseCount = nullptr);
    TextureID Create();
    // 0 is ignored; an id that is not live (freed already, or never handed
    // out) is refused with an error, as queueing it would give it to two textures.
    void Free(TextureID texture);

    // How many times a freed id was handed out again. A holder that keeps ids
    // past their textures notes the count and later asks WasReusedSince.
    uint64_t GetReuseCount() const { return m_ReuseCount->load(std::memory_order_acquire); }
    // Whether `texture` went to a new texture after the reuse count was `seen`.
    bool WasReusedSince(TextureID texture, uint64_t seen) const;

private:
    bool IsLive(TextureID texture) const;

    mutable Mutex m_Lock;
    SlotAllocator m_Ids;
    // Indexed by slot. System memory: the process's allocator outlives the
    // engine's memory manager, which ends before static destruction.
    std::vector<bool> m_Live;
    // Indexed by slot: the reuse count when the slot was last handed out again, 0 never.
    std::vector<uint64_t> m_ReusedAt;
    std::atomic<uint64_t> m_OwnReuseCount{0};
    std::atomic<uint64_t>* const m_ReuseCount;
};

// The process's allocator behind CreateTextureID and FreeTextureID.
TextureIDAllocator& GetTextureIDAllocator();
