/*
 * Keeps texture ids unique among live textures and records when each one is reused. Create and
 * Free take slots from a delayed-reuse allocator and mark them in tables indexed by slot, under
 * one lock. Each reuse raises a shared counter and stamps the slot with the new count, which
 * WasReusedSince compares with a count its caller noted earlier.
 */
#include "graphics/device/TextureIDAllocator.h"

#include <mutex>

#include "core/log/Log.h"
#include "graphics/device/TextureIDReuseCount.h"

std::atomic<uint64_t> g_TextureIDReuseCount{0};

TextureIDAllocator::TextureIDAllocator(std::atomic<uint64_t>* reuseCount) : m_ReuseCount(reuseCount != nullptr ? reuseCount : &m_OwnReuseCount)
{
    m_Ids.SetReuseDelay(kReuseDelay);
}

bool TextureIDAllocator::IsLive(TextureID texture) const
{
    // Takes no lock itself, so callers must hold m_Lock. The kFirstID test comes first to keep the
    // subtraction from going below zero.
    return texture >= kFirstID && static_cast<size_t>(texture - kFirstID) < m_Live.size() && m_Live[static_cast<size_t>(texture - kFirstID)];
}

TextureID TextureIDAllocator::Create()
{
    std::lock_guard<Mutex> guard(m_Lock);
    const uint32_t slot = m_Ids.Allocate();
    if (slot >= m_Live.size())
    {
        m_Live.resize(slot + 1);
        m_ReusedAt.resize(slot + 1);
    }
    else
    {
        // A slot below the size was handed out before: this is a reuse.
        m_ReusedAt[slot] = m_ReuseCount->fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    m_Live[slot] = true;
    return kFirstID + static_cast<TextureID>(slot);
}

void TextureIDAllocator::Free(TextureID texture)
{
    if (texture == 0)
        return;
    std::lock_guard<Mutex> guard(m_Lock);
    if (!IsLive(texture))
    {
        LogFormat(kLogError, "FreeTextureID: texture id %d is not in use (freed already or never created); it is not freed again.",
                  static_cast<int>(texture));
        return;
    }
    const uint32_t slot = static_cast<uint32_t>(texture - kFirstID);
    m_Live[slot] = false;
    m_Ids.Free(slot);
}

bool TextureIDAllocator::WasReusedSince(TextureID texture, uint64_t seen) const
{
    std::lock_guard<Mutex> guard(m_Lock);
    // With `seen` at 5, the next reuse stamps its slot 6 and answers true. A slot never reused
    // holds 0, which exceeds no count.
    return texture >= kFirstID && static_cast<size_t>(texture - kFirstID) < m_ReusedAt.size() &&
           m_ReusedAt[static_cast<size_t>(texture - kFirstID)] > seen;
}

TextureIDAllocator& GetTextureIDAllocator()
{
    // Never destroyed: exit handlers and threads still running may use it until the process ends, which gives its memory back.
    static TextureIDAllocator& allocator = *new TextureIDAllocator(&g_TextureIDReuseCount);
    return allocator;
}
