#pragma once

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

    TextureIDAllocator();
    TextureID Create();
    // 0 is ignored; an id that is not live (freed already, or never handed
    // out) is refused with an error, as queueing it would give it to two textures.
    void Free(TextureID texture);

private:
    bool IsLive(TextureID texture) const;

    Mutex m_Lock;
    SlotAllocator m_Ids;
    // Indexed by slot. System memory: the process's allocator outlives the
    // engine's memory manager, which ends before static destruction.
    std::vector<bool> m_Live;
};

// The process's allocator behind CreateTextureID and FreeTextureID.
TextureIDAllocator& GetTextureIDAllocator();
