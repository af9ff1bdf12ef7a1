#include "graphics/device/TextureIDAllocator.h"

#include <mutex>

TextureIDAllocator::TextureIDAllocator()
{
    m_Ids.SetReuseDelay(kReuseDelay);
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
    m_Ids.Free(static_cast<uint32_t>(texture - kFirstID));
}

TextureIDAllocator& GetTextureIDAllocator()
{
    static TextureIDAllocator allocator;
    return allocator;
}
