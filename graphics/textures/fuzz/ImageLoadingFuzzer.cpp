// Image files through LoadImageIntoTexture: whatever the bytes, the texture ends with
// decoded pixels or the placeholder, and its whole store can be read.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "objects/types/ObjectModelStartup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    LoadImageIntoTexture(*texture, data, size, false, false);
    if (const SharedTextureData* store = texture->GetSharedTextureData(); store != nullptr && store->GetDataSize() != 0)
    {
        volatile uint8_t sink = store->GetData()[0];
        sink = sink + store->GetData()[store->GetDataSize() - 1];
    }
    Object::DestroyAndUnregister(texture);
    return 0;
}
