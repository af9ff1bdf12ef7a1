#include "graphics/device/TextureIDAllocator.h"

#include <mutex>

#include "core/log/Log.h"

TextureIDAllocator::TextureIDAllocator()
{
    m_Ids.SetReuseDelay(kReuseDelay);
    m_Ids.AddBitColumn(&m_LiveBits, nullptr, 1);
}

TextureIDAllocator::~TextureIDAllocator()
{
    m_Ids.RemoveBitColumn(&m_LiveBits);
}

bool TextureIDAllocator::IsLive(TextureID texture) const
{
    if (texture < kFirstID || texture - kFirstID >= m_Ids.GetCapacity())
        return false;
    const uint32_t slot = static_cast<uint32_t>(texture - kFirstID);
    return (m_LiveBits[slot / 32] & (1u << (slot % 32))) != 0;
}

TextureID TextureIDAllocator::Create()
{
    std::lock_guard<Mutex> guard(m_Lock);
    return kFirstID + static_cast<TextureID>(m_Ids.Allocate());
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
    m_Ids.Free(static_cast<uint32_t>(texture - kFirstID));
}

TextureIDAllocator& GetTextureIDAllocator()
{
    static TextureIDAllocator allocator;
    return allocator;
}
