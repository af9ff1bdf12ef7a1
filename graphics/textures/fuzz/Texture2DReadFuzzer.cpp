// Serialized Texture2D data read into a fresh texture, by the streamed read (first
// byte even) or the type-checked read against the texture's own tree (odd), then
// its pixels read back. Damaged data must leave the texture without pixels, never
// with a store its bytes do not fill.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
Texture2D* NewTexture()
{
    return static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
}

void TouchPixels(const Texture2D& texture)
{
    const SharedTextureData* store = texture.GetSharedTextureData();
    if (store == nullptr || store->GetData() == nullptr)
        return;
    volatile uint8_t sink = 0;
    for (int32_t image = 0; image < store->GetImageCount(); ++image)
    {
        ImageReference level;
        if (store->GetImageReference(image, store->GetMipCount() - 1, level))
            sink = sink + static_cast<const uint8_t*>(level.data)[0];
    }
    sink = sink + store->GetData()[store->GetDataSize() - 1];
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Texture2D* texture = NewTexture();
    ReadObjectFromFuzzInput(*texture, data, size);
    TouchPixels(*texture);
    Object::DestroyAndUnregister(texture);
    return 0;
}
