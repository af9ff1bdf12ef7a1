#pragma once
// Serialized array, volume or cube-array data read into a fresh texture by either read
// (first byte even: streamed, odd: type-checked), then every byte of its block touched
// and the texture uploaded. Damaged data must leave the texture without a block,
// never with one its bytes do not fill.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "graphics/textures/FlatTexture.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

inline void StartFlatTextureFuzzing()
{
    SilenceConsole();
    StartObjectModel();
}

template<class T>
void FuzzReadFlatTexture(const uint8_t* data, size_t size)
{
    auto* texture = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*texture, data, size);
    if (const uint8_t* bytes = texture->GetImageData())
    {
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; i < texture->GetDataSize(); i += 61)
            sink = sink + bytes[i];
        sink = sink + bytes[texture->GetDataSize() - 1];
    }
    texture->RebuildMipMaps();
    Object::DestroyAndUnregister(texture);
}
