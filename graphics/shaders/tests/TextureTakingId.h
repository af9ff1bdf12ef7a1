#pragma once
// A freed texture id comes back only after the allocator's reuse delay: this
// creates and destroys textures until one is handed `id` again and returns it,
// alive and registered (null when the id never came back).

#include "graphics/device/TextureIDAllocator.h"
#include "graphics/textures/Texture.h"
#include "objects/types/Object.h"

template<class T>
T* NewTextureTakingId(TextureID id)
{
    for (int i = 0; i < 2 * TextureIDAllocator::kReuseDelay; ++i)
    {
        auto* texture = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        if (texture->GetTextureID() == id)
        {
            texture->RegisterTextureID();
            return texture;
        }
        Object::DestroyAndUnregister(texture);
    }
    return nullptr;
}
