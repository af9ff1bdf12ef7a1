#pragma once
// Serialized texture data read into a fresh texture by either read (first byte even:
// streamed, odd: type-checked against the texture's own tree), then its pixels read
// back (a 2D texture's top level decoded too). Damaged data must leave the texture
// without pixels, never with a block or store its bytes do not fill.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "graphics/textures/FlatTexture.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

inline void StartTextureFuzzing()
{
    SilenceConsole();
    StartObjectModel();
}

template<class T>
T* NewFuzzedTexture(const uint8_t* data, size_t size)
{
    auto* texture = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*texture, data, size);
    return texture;
}

// Textures keeping their pixels in a store (2D textures and cubemaps): the last level of
// every image and the store's last byte.
template<class T>
void FuzzReadStoredTexture(const uint8_t* data, size_t size)
{
    T* texture = NewFuzzedTexture<T>(data, size);
    const SharedTextureData* store = texture->GetSharedTextureData();
    if (store != nullptr && store->GetData() != nullptr)
    {
        volatile uint8_t sink = 0;
        for (int32_t image = 0; image < store->GetImageCount(); ++image)
        {
            ImageReference level;
            if (store->GetImageReference(image, store->GetMipCount() - 1, level))
                sink = sink + static_cast<const uint8_t*>(level.data)[0];
        }
        sink = sink + store->GetData()[store->GetDataSize() - 1];
        // The first image's top level, decoded where compressed, as packing and scripts take it.
        Image top(4, 4, 8, MemLabelId::TempAlloc);
        texture->ExtractImage(top, 0, false, 0);
    }
    Object::DestroyAndUnregister(texture);
}

// Arrays, volumes and cube arrays: bytes across the whole block, then mips rebuilt over it.
template<class T>
void FuzzReadFlatTexture(const uint8_t* data, size_t size)
{
    T* texture = NewFuzzedTexture<T>(data, size);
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

// The two entry points of a texture reader's fuzz target.
#define VISTREL_TEXTURE_READ_FUZZER(Reader, Class)                             \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                         \
    {                                                                          \
        StartTextureFuzzing();                                                 \
        return 0;                                                              \
    }                                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)    \
    {                                                                          \
        Reader<Class>(data, size);                                             \
        return 0;                                                              \
    }
