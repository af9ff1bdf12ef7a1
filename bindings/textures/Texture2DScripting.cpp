#include "bindings/textures/Texture2DScripting.h"

#include <cstring>

#include "core/log/Log.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"

namespace
{
bool IsCrunched(const Texture2D& texture)
{
    const SharedTextureData* data = texture.GetSharedTextureData();
    const TextureFormat format = data != nullptr ? data->GetTextureFormat() : texture.GetTextureFormat();
    return IsCrunchTextureFormat(format) || (texture.GetCreationFlags() & kTextureCreateCrunched) != 0;
}
}

namespace Texture2DScripting
{
bool LoadRawTextureData(Texture2D& texture, const void* data, int64_t size)
{
    if (size < 0)
        return false;
    return LoadRawTextureDataArray(texture, data, static_cast<size_t>(size));
}

bool LoadRawTextureDataArray(Texture2D& texture, const void* data, size_t length)
{
    // Crunched data re-initialises the texture to the given byte count, which
    // the texture class does not offer yet: refused rather than copied wrongly.
    if (IsCrunched(texture))
    {
        LogFormat(kLogError, "LoadRawTextureData: crunched texture data cannot be loaded into '%s'", texture.GetName());
        return false;
    }
    const SharedTextureData* image = texture.GetSharedTextureData();
    if (image == nullptr)
        return true;
    const uint64_t imageSize = image->GetDataSize();
    if (length < imageSize)
        return false;
    if (imageSize != 0)
        std::memcpy(texture.GetImageDataPointer(0), data, imageSize);
    return true;
}
}
